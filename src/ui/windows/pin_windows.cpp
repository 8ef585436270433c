#include "ui/windows/pin_windows.h"

#include <imgui.h>

#include "store/database.h"
#include "ui/widgets.h"
#include "ui/window_icon.h"
#include "ui/window_registry.h"

namespace qv {

namespace {

constexpr NewPinWords kNewPinWords{"Please enter a new PIN", "PINs do not match", "PIN must be at least 4 characters"};
constexpr const char* kResetWord = "RESET";

void run_callback(const std::function<void()>& callback) {
    if (callback) callback();
}

// Sets the error line from a store failure: the prefix and the failure's outermost text.
void fail(PinErrorLine& line, const char* prefix, const Error& error) { line.set(prefix + error.message()); }

// Deletes every sensitive trigger and stores the PIN in one transaction on the shared connection.
// Errors name the step: the lock (`lock_prefix` + its error), the deletion ("Failed to delete
// sensitive mappings"), or storing the PIN.
enum class ResetFailure { None, Lock, Delete, StorePin };
ResetFailure reset_deleting_sensitive(std::string_view pin, Error& cause) {
    // Stretched before the lock is taken, so the store is not held through the key stretching.
    auto record = make_pin_record(pin);
    if (!record) {
        cause = std::move(record).error();
        return ResetFailure::StorePin;
    }
    auto conn = lock_database(db_connection());
    if (!conn) {
        cause = std::move(conn).error();
        return ResetFailure::Lock;
    }
    auto done = reset_pin_deleting_sensitive(**conn, *record);
    if (done) return ResetFailure::None;
    cause = std::move(done).error();
    if (cause.message() == "Failed to delete sensitive mappings") {
        if (cause.chain().size() > 1) cause = Error(cause.chain()[1]);
        return ResetFailure::Delete;
    }
    return ResetFailure::StorePin;
}

}  // namespace

std::optional<std::string> check_new_pin(const ui::PinText& pin, const ui::PinText& confirm, const NewPinWords& words) {
    if (pin.empty()) return std::string(words.empty);
    if (!(pin == confirm)) return std::string(words.mismatch);
    if (pin.characters() < 4) return std::string(words.too_short);
    return std::nullopt;
}

// ---- "PIN Setup"

namespace {
StoredPinState read_stored_pin_state(std::optional<Error>* cause = nullptr) {
    auto has = has_pin_shared();
    if (!has) {
        if (cause) *cause = std::move(has).error();
        return StoredPinState::Unreadable;
    }
    return *has ? StoredPinState::Present : StoredPinState::None;
}
}  // namespace

PinSetupApp create_pin_setup_state() {
    PinSetupApp app;
    app.stored = read_stored_pin_state();
    return app;
}

void pin_setup_submit(PinSetupApp& app) {
    constexpr NewPinWords words{"Please enter a PIN", "PINs do not match", "PIN must be at least 4 characters"};
    // Asked afresh: a PIN stored since the window opened must not be replaced unseen.
    std::optional<Error> cause;
    app.stored = read_stored_pin_state(&cause);
    if (app.stored == StoredPinState::Unreadable) return fail(app.error, "Failed to set PIN: ", *cause);
    if (app.stored == StoredPinState::Present && app.current.empty())
        return app.error.set("Please enter your current PIN");
    if (auto refusal = check_new_pin(app.pin, app.confirm, words)) return app.error.set(*refusal);
    if (app.stored == StoredPinState::Present) {
        auto match = verify_pin(app.current.view());
        if (!match) return fail(app.error, "Error verifying current PIN: ", match.error());
        if (!*match) return app.error.set("Current PIN is incorrect");
    }
    if (auto set = set_pin_shared(app.pin.view()); !set) return fail(app.error, "Failed to set PIN: ", set.error());
    app.close_requested = true;
}

// ---- "PIN Reset"

void pin_management_verify(PinManagementApp& app) {
    if (app.current_pin.empty()) return app.error.set("Please enter your current PIN");
    auto match = verify_pin(app.current_pin.view());
    if (!match) return fail(app.error, "Error: ", match.error());
    if (!*match) return app.error.set("Invalid PIN");
    app.error.hide();
    app.mode = PinManagementMode::SetNew;
}

void pin_management_set_new(PinManagementApp& app) {
    if (app.mode != PinManagementMode::SetNew) return;  // only after the current PIN was verified
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, kNewPinWords)) return app.error.set(*refusal);
    auto record = make_pin_record(app.new_pin.view());
    if (!record) return fail(app.error, "Failed to reset PIN: ", record.error());
    auto conn = lock_database(db_connection());
    if (!conn) return fail(app.error, "Failed to reset PIN: ", conn.error());
    if (auto set = store_pin_record(**conn, *record); !set) return fail(app.error, "Failed to reset PIN: ", set.error());
    app.close_requested = true;
}

void pin_management_begin_reset(PinManagementApp& app) {
    if (app.mode != PinManagementMode::VerifyCurrent) return;
    app.error.hide();
    app.mode = PinManagementMode::ResetWithDeletion;
}

void pin_management_reset(PinManagementApp& app) {
    if (app.mode != PinManagementMode::ResetWithDeletion) return;
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, kNewPinWords)) return app.error.set(*refusal);
    Error cause("");
    switch (reset_deleting_sensitive(app.new_pin.view(), cause)) {
        case ResetFailure::None: break;
        case ResetFailure::Lock: return fail(app.error, "Failed to connect to database: ", cause);
        case ResetFailure::Delete: return fail(app.error, "Failed to delete sensitive mappings: ", cause);
        case ResetFailure::StorePin: return fail(app.error, "Failed to set PIN: ", cause);
    }
    run_callback(app.callbacks.triggers_changed);
    app.close_requested = true;
}

// ---- "Reset PIN"

void pin_reset_continue(PinResetApp& app) {
    if (app.step != PinResetStep::NewPin) return;
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, kNewPinWords)) return app.error.set(*refusal);
    app.error.hide();
    app.step = PinResetStep::Confirm;
}

void pin_reset_yes(PinResetApp& app) {
    if (app.step == PinResetStep::Confirm) app.step = PinResetStep::FinalConfirmation;
}

void confirm_pin_reset(PinResetApp& app) {
    if (app.step != PinResetStep::FinalConfirmation) return;
    if (app.typed_confirmation.view() != kResetWord) return app.error.set("Please type 'RESET' exactly to confirm");
    // The new PIN passed its checks at the first step; checked again so no path stores a bad one.
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, kNewPinWords)) return app.error.set(*refusal);
    Error cause("");
    switch (reset_deleting_sensitive(app.new_pin.view(), cause)) {
        case ResetFailure::None: break;
        case ResetFailure::Lock: return app.error.set("Failed to reset PIN: Failed to lock database: " + cause.message());
        case ResetFailure::Delete: return app.error.set("Failed to reset PIN: Failed to delete sensitive mappings");
        case ResetFailure::StorePin: return app.error.set("Failed to reset PIN: Failed to set new PIN");
    }
    run_callback(app.callbacks.triggers_changed);
    run_callback(app.callbacks.after_reset);
    app.close_requested = true;
}

int pin_reset_target_height(const PinResetApp& app) {
    switch (app.step) {
        case PinResetStep::NewPin: return (app.has_sensitive ? 278 : 250) + (app.error.shown ? 24 : 0);
        case PinResetStep::Confirm: return 270;
        case PinResetStep::FinalConfirmation: return app.error.shown ? 284 : 260;
    }
    return 250;
}

std::optional<ui::InnerSize> pin_reset_resize(const PinResetApp& app, float current_height) {
    const int target = pin_reset_target_height(app);
    if (current_height <= 0) return std::nullopt;
    const float off = current_height - static_cast<float>(target);
    if (off <= 5 && off >= -5) return std::nullopt;
    return ui::InnerSize{500, target};
}

// ---- "Change PIN"

void change_pin_submit(ChangePinApp& app) {
    if (app.current_pin.empty()) return app.error.set("Please enter your current PIN");
    constexpr NewPinWords words{"Please enter a new PIN", "New PINs do not match", "PIN must be at least 4 characters"};
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, words)) return app.error.set(*refusal);
    if (app.new_pin == app.current_pin) return app.error.set("New PIN must be different from current PIN");
    auto match = verify_pin(app.current_pin.view());
    if (!match) return fail(app.error, "Error verifying current PIN: ", match.error());
    if (!*match) return app.error.set("Current PIN is incorrect");
    if (auto set = set_pin_shared(app.new_pin.view()); !set) return fail(app.error, "Failed to change PIN: ", set.error());
    app.close_requested = true;
}

// ---- the editor's gates

void decide_editor_gates(EditorPinGates& gates, std::optional<bool> has_sensitive, std::optional<bool> has_pin) {
    gates.pin_setup_required = false;
    gates.pin_verification_required = false;
    if (has_sensitive == false) return;
    if (has_sensitive == true && has_pin == false) {
        gates.pin_setup_required = true;
        return;
    }
    // A stored PIN, or anything unknown: only a PIN the store confirms opens the editor.
    gates.pin_verification_required = true;
}

bool pin_setup_gate_button_enabled(const EditorPinGates& gates) {
    return gates.pin_input.characters() >= 4 && gates.pin_input == gates.pin_confirm_input;
}

void pin_setup_gate_submit(EditorPinGates& gates) {
    if (gates.pin_input.characters() < 4) {
        gates.pin_setup_error = "PIN must be at least 4 characters";
        return;
    }
    if (!(gates.pin_input == gates.pin_confirm_input)) {
        gates.pin_setup_error = "PINs do not match";
        return;
    }
    auto has = has_pin_shared();
    if (!has || *has) {
        // Never replace a PIN that was stored meanwhile, nor one the store cannot tell about.
        gates.pin_setup_required = false;
        gates.pin_verification_required = true;
        gates.pin_verify_error = has ? std::string("A PIN is already set. Please enter it.")
                                     : "Error verifying PIN: " + has.error().message();
        gates.pin_input.clear();
        gates.pin_confirm_input.clear();
        return;
    }
    if (auto set = set_pin_shared(gates.pin_input.view()); !set) {
        gates.pin_setup_error = "Failed to set up PIN: " + set.error().message();
        return;
    }
    gates.pin_input.clear();
    gates.pin_confirm_input.clear();
    gates.pin_setup_required = false;
}

void pin_verification_gate_submit(EditorPinGates& gates) {
    gates.pin_verifying = true;
    if (gates.verify_pin_input.empty()) {
        gates.pin_verify_error = "Please enter a PIN";
        gates.pin_verifying = false;
        return;
    }
    auto match = verify_pin(gates.verify_pin_input.view());
    if (!match) {
        gates.pin_verify_error = "Error verifying PIN: " + match.error().message();
        gates.pin_verifying = false;
        return;
    }
    if (!*match) {
        gates.pin_verify_error = "Invalid PIN";
        gates.pin_verifying = false;
        return;
    }
    gates.verify_pin_input.clear();
    gates.pin_verification_required = false;
}

// ---- drawing

namespace {

constexpr float kFieldWidth = 200;

void heading(const char* text) { ui::centred_text(text, theme_font(TextStyle::Heading)); }
void label(const char* text) { ui::centred_text(text); }
void error_text(const std::string& text, const Rgba& colour = kPinErrorRed) { ui::centred_text(text, nullptr, &colour); }
void error_line(const PinErrorLine& line) {
    if (line.shown) error_text(line.text);
}
// A masked field centred in the column; focus: give it the keyboard focus this frame.
bool centred_pin_field(const char* id, ui::PinText& text, float width, bool focus = false, bool masked = true) {
    ui::centre_next(width);
    if (focus) ImGui::SetKeyboardFocusHere();
    return ui::pin_field(id, text, width, masked);
}
// Starts a row of buttons of the given total width, centred.
void centred_row(float width) { ui::centre_next(width); }
void same_line(float spacing = -1) { ImGui::SameLine(0, spacing); }

// Right-to-left rows of "Reset PIN" and "Change PIN": the first button sits at the right edge.
class RightToLeftRow {
public:
    RightToLeftRow() : right_(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x), y_(ImGui::GetCursorPosY()) {}
    void place(float width) {
        right_ -= width;
        if (!first_) ImGui::SameLine();
        ImGui::SetCursorPos(ImVec2(right_, y_));
        right_ -= ImGui::GetStyle().ItemSpacing.x;
        first_ = false;
    }

private:
    float right_;
    float y_;
    bool first_ = true;
};

// The stock light look of "Reset PIN" and "Change PIN" (they do not use the shared theme).
ImGuiStyle stock_light_visuals() {
    ImGuiStyle style;
    ImGui::StyleColorsLight(&style);
    auto grey = [](int v, int a = 255) { return Rgba{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), std::uint8_t(a)}.vec4(); };
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = grey(248);
    c[ImGuiCol_Border] = grey(190);
    c[ImGuiCol_Text] = grey(80);
    c[ImGuiCol_TextDisabled] = grey(80, 153);
    c[ImGuiCol_FrameBg] = grey(255);
    c[ImGuiCol_FrameBgHovered] = grey(220);
    c[ImGuiCol_FrameBgActive] = grey(255);
    c[ImGuiCol_Button] = grey(230);
    c[ImGuiCol_ButtonHovered] = grey(220);
    c[ImGuiCol_ButtonActive] = grey(165);
    c[ImGuiCol_Header] = grey(220);
    c[ImGuiCol_HeaderHovered] = grey(220);
    c[ImGuiCol_HeaderActive] = grey(165);
    c[ImGuiCol_TextSelectedBg] = Rgba{144, 209, 255}.vec4();
    c[ImGuiCol_NavHighlight] = Rgba{0, 83, 125}.vec4();
    c[ImGuiCol_Separator] = grey(190);
    style.WindowBorderSize = 1;
    style.WindowRounding = 6;
    style.PopupRounding = 6;
    style.FrameRounding = 2;
    style.FrameBorderSize = 1;
    return style;
}

// Gives the keyboard focus to the field drawn next while `wanted` and it did not have it last frame.
class FocusKeeper {
public:
    bool want(bool wanted) const { return wanted && !active_; }
    void after_field() { active_ = ImGui::IsItemActive(); }

private:
    bool active_ = false;
};

}  // namespace

bool pin_setup_required_panel(EditorPinGates& g) {
    bool cancelled = false;
    heading("Set Up PIN for Sensitive Triggers");
    ui::vertical_space(10);
    label("Your database contains sensitive triggers but no PIN is configured.");
    label("Please set up a PIN to protect access to this sensitive data.");
    ui::vertical_space(10);
    label("PIN:");
    centred_pin_field("##gate_pin", g.pin_input, kFieldWidth,
                      g.pin_input.empty() && g.pin_confirm_input.empty() && !g.focus_field_active);
    g.focus_field_active = ImGui::IsItemActive();
    label("Confirm PIN:");
    centred_pin_field("##gate_pin_confirm", g.pin_confirm_input, kFieldWidth);
    if (g.pin_setup_error) error_text(*g.pin_setup_error);
    ui::vertical_space(10);
    centred_row(100 + ImGui::GetStyle().ItemSpacing.x + 100);
    if (cancel_button(ImVec2(100, 40))) cancelled = true;
    same_line();
    const bool set_clicked = primary_button("Set PIN", ImVec2(100, 40));
    if (!cancelled) {
        if (ui::key_pressed(ui::UiKey::Enter)) pin_setup_gate_submit(g);
        else if (set_clicked && pin_setup_gate_button_enabled(g)) pin_setup_gate_submit(g);
    }
    return cancelled;
}

bool pin_verification_panel(EditorPinGates& g, std::string_view heading_text, std::string_view prompt) {
    bool cancelled = false;
    heading(std::string(heading_text).c_str());
    ui::vertical_space(10);
    label(std::string(prompt).c_str());
    ui::vertical_space(10);
    label("PIN:");
    centred_pin_field("##gate_verify_pin", g.verify_pin_input, kFieldWidth,
                      g.verify_pin_input.empty() && !g.focus_field_active);
    g.focus_field_active = ImGui::IsItemActive();
    if (g.pin_verify_error) error_text(*g.pin_verify_error);
    ui::vertical_space(10);
    centred_row(100 + ImGui::GetStyle().ItemSpacing.x + 120);
    if (cancel_button(ImVec2(100, 40))) cancelled = true;
    same_line();
    const bool verify_clicked = primary_button("Verify PIN", ImVec2(120, 40));
    if (!cancelled) {
        if (ui::key_pressed(ui::UiKey::Enter)) {
            pin_verification_gate_submit(g);
        } else if (verify_clicked && !g.verify_pin_input.empty() && !g.pin_verifying) {
            pin_verification_gate_submit(g);
        }
    }
    return cancelled;
}

namespace {

// Closes the window at the end of the frame in which close_requested was set.
template <class Model>
void close_when_requested(const Model& model, ui::Frame& frame) {
    if (model.close_requested) frame.close();
}

class PinSetupWindow final : public PinWindow<PinSetupApp> {
public:
    using PinWindow::PinWindow;
    void update(ui::Frame& frame) override {
        ImGui::GetStyle() = apply_theme_visuals();
        {
            ui::CentralPanel panel;
            auto& m = model_;
            heading("\xF0\x9F\x94\x90 PIN Setup");
            ui::vertical_space(20);
            if (m.stored == StoredPinState::Present) {
                label("A PIN is already set. Enter it to set a new one:");
                ui::vertical_space(10);
                label("Current PIN:");
                centred_pin_field("##current_pin", m.current, kFieldWidth);
            } else {
                label("Set up a PIN to protect access to sensitive triggers:");
                ui::vertical_space(10);
            }
            label("PIN:");
            centred_pin_field("##pin", m.pin, kFieldWidth);
            label("Confirm PIN:");
            centred_pin_field("##pin_confirm", m.confirm, kFieldWidth);
            error_line(m.error);
            ui::vertical_space(20);
            centred_row(100 + ImGui::GetStyle().ItemSpacing.x + 100);
            if (primary_button("Set PIN", ImVec2(100, 40))) pin_setup_submit(m);
            same_line();
            if (cancel_button(ImVec2(100, 40))) m.close_requested = true;
        }
        // Room for the current PIN's field when one must be entered.
        if (model_.stored == StoredPinState::Present && !resized_) {
            frame.set_inner_size({400, 360});
            resized_ = true;
        }
        close_when_requested(model_, frame);
    }

private:
    bool resized_ = false;
};

class PinManagementWindow final : public PinWindow<PinManagementApp> {
public:
    using PinWindow::PinWindow;
    void update(ui::Frame& frame) override {
        ImGui::GetStyle() = apply_theme_visuals();
        {
            ui::CentralPanel panel;
            switch (model_.mode) {
                case PinManagementMode::VerifyCurrent: verify_current(); break;
                case PinManagementMode::SetNew: set_new(); break;
                case PinManagementMode::ResetWithDeletion: reset_with_deletion(); break;
            }
        }
        close_when_requested(model_, frame);
    }

private:
    void verify_current() {
        auto& m = model_;
        heading("\xF0\x9F\x94\x90 Verify Current PIN");
        ui::vertical_space(20);
        label("Enter your current PIN to set a new one:");
        ui::vertical_space(10);
        label("Current PIN:");
        centred_pin_field("##current_pin", m.current_pin, kFieldWidth);
        error_line(m.error);
        ui::vertical_space(20);
        centred_row(100 + ImGui::GetStyle().ItemSpacing.x + 100);
        if (primary_button("Verify", ImVec2(100, 40))) pin_management_verify(m);
        same_line();
        if (cancel_button(ImVec2(100, 40))) m.close_requested = true;
        ui::vertical_space(20);
        ImGui::Separator();
        ui::vertical_space(10);
        label("Forgot your PIN?");
        label("You can reset it, but all sensitive triggers will be deleted.");
        ui::vertical_space(10);
        ui::centre_next(250);
        if (danger_button("Reset PIN (Delete Sensitive Triggers)", ImVec2(250, 40))) pin_management_begin_reset(m);
    }

    void set_new() {
        auto& m = model_;
        heading("\xF0\x9F\x94\x90 Set New PIN");
        ui::vertical_space(20);
        label("Enter your new PIN:");
        ui::vertical_space(10);
        label("New PIN:");
        centred_pin_field("##new_pin", m.new_pin, kFieldWidth);
        label("Confirm New PIN:");
        centred_pin_field("##new_pin_confirm", m.confirm, kFieldWidth);
        error_line(m.error);
        ui::vertical_space(20);
        centred_row(120 + ImGui::GetStyle().ItemSpacing.x + 100);
        if (primary_button("Set New PIN", ImVec2(120, 40))) pin_management_set_new(m);
        same_line();
        if (cancel_button(ImVec2(100, 40))) m.close_requested = true;
    }

    void reset_with_deletion() {
        auto& m = model_;
        heading("\xE2\x9A\xA0\xEF\xB8\x8F Reset PIN and Delete Sensitive Triggers");
        ui::vertical_space(20);
        error_text("WARNING: This will delete ALL sensitive triggers!");
        ui::vertical_space(10);
        label("Are you sure you want to:");
        label("\xE2\x80\xA2 Delete all sensitive triggers");
        label("\xE2\x80\xA2 Set a new PIN");
        ui::vertical_space(20);
        label("Enter your new PIN:");
        ui::vertical_space(10);
        label("New PIN:");
        centred_pin_field("##new_pin", m.new_pin, kFieldWidth);
        label("Confirm New PIN:");
        centred_pin_field("##new_pin_confirm", m.confirm, kFieldWidth);
        error_line(m.error);
        ui::vertical_space(20);
        centred_row(280 + ImGui::GetStyle().ItemSpacing.x + 100);
        if (danger_button("Reset PIN and Delete Sensitive Triggers", ImVec2(280, 40))) pin_management_reset(m);
        same_line();
        if (cancel_button(ImVec2(100, 40))) m.close_requested = true;
        ui::vertical_space(20);
        ImGui::Separator();
        ui::vertical_space(10);
        label("Alternative: Use Command Line");
        label("You can also reset your PIN using the command line:");
        label("1. Close this dialog and the main application");
        label("2. Open Command Prompt");
        label("3. Run: quorvellane.exe --pin-reset");
        label("4. Follow the prompts to reset your PIN");
    }
};

class PinResetWindow final : public PinWindow<PinResetApp> {
public:
    using PinWindow::PinWindow;
    void update(ui::Frame& frame) override {
        ImGui::GetStyle() = stock_light_visuals();
        {
            ui::CentralPanel panel;
            switch (model_.step) {
                case PinResetStep::NewPin: new_pin(); break;
                case PinResetStep::Confirm: confirm(); break;
                case PinResetStep::FinalConfirmation: final_confirmation(); break;
            }
        }
        if (auto size = pin_reset_resize(model_, ImGui::GetIO().DisplaySize.y)) frame.set_inner_size(*size);
        close_when_requested(model_, frame);
    }

private:
    // The row's Cancel takes the focus once per step.
    bool cancel_first() {
        RightToLeftRow row;
        row.place(100);
        bool clicked = secondary_button("Cancel", ImVec2(100, 40));
        clicked = clicked || ui::enter_on_focused_item();
        const std::uint8_t step = static_cast<std::uint8_t>(model_.step);
        if (model_.focused_step != step) {
            ui::focus_last_item();
            model_.focused_step = step;
        }
        row_.emplace(row);
        return clicked;
    }
    bool next_button(bool (*builder)(const char*, ImVec2), const char* text, float width) {
        row_->place(width);
        const bool clicked = builder(text, ImVec2(width, 40));
        return clicked || ui::enter_on_focused_item();
    }

    void new_pin() {
        auto& m = model_;
        heading("Reset PIN");
        ui::vertical_space(10);
        if (m.has_sensitive) {
            error_text("Warning: This will delete ALL sensitive triggers!", kPinWarningDarkRed);
            ui::vertical_space(8);
        }
        label("Enter a new PIN to replace the current one:");
        ui::vertical_space(8);
        label("New PIN:");
        centred_pin_field("##new_pin", m.new_pin, 120);
        ui::vertical_space(6);
        label("Confirm New PIN:");
        centred_pin_field("##new_pin_confirm", m.confirm, 120);
        error_line(m.error);
        ui::vertical_space(12);
        const bool cancel = cancel_first();
        const bool go = next_button(primary_button, "Continue", 100);
        if (cancel) m.close_requested = true;
        else if (go) pin_reset_continue(m);
    }

    void confirm() {
        auto& m = model_;
        heading("Confirm PIN Reset");
        ui::vertical_space(10);
        error_text("This action will:");
        if (m.has_sensitive) label("\xE2\x80\xA2 Delete ALL sensitive triggers permanently");
        label("\xE2\x80\xA2 Replace your current PIN with the new one");
        label("\xE2\x80\xA2 Cannot be undone");
        ui::vertical_space(10);
        label("Are you absolutely sure you want to continue?");
        ui::vertical_space(12);
        const bool cancel = cancel_first();
        const bool yes = next_button(primary_button, "Yes, Reset PIN", 140);
        if (cancel) m.close_requested = true;
        else if (yes) pin_reset_yes(m);
    }

    void final_confirmation() {
        auto& m = model_;
        heading("Final Confirmation");
        ui::vertical_space(10);
        error_text("LAST CHANCE!");
        ui::vertical_space(8);
        label(m.has_sensitive ? "Type 'RESET' to confirm deletion of all sensitive triggers:"
                              : "Type 'RESET' to confirm PIN reset:");
        ui::vertical_space(8);
        centred_pin_field("##typed_confirmation", m.typed_confirmation, 120, false, false);
        error_line(m.error);
        ui::vertical_space(12);
        const bool cancel = cancel_first();
        const bool reset = next_button(danger_button, "RESET PIN", 120);
        if (cancel) m.close_requested = true;
        else if (reset) confirm_pin_reset(m);
    }

    std::optional<RightToLeftRow> row_;  // the row being drawn this frame
};

class ChangePinWindow final : public PinWindow<ChangePinApp> {
public:
    using PinWindow::PinWindow;
    void update(ui::Frame& frame) override {
        ImGui::GetStyle() = stock_light_visuals();
        {
            ui::CentralPanel panel;
            auto& m = model_;
            heading("\xF0\x9F\x94\x90 Change PIN");
            ui::vertical_space(10);
            label("Enter your current PIN and new PIN:");
            ui::vertical_space(8);
            label("Current PIN:");
            centred_pin_field("##current_pin", m.current_pin, 120, focus_.want(m.current_pin.empty()));
            focus_.after_field();
            ui::vertical_space(6);
            label("New PIN:");
            centred_pin_field("##new_pin", m.new_pin, 120);
            ui::vertical_space(6);
            label("Confirm New PIN:");
            centred_pin_field("##new_pin_confirm", m.confirm, 120);
            error_line(m.error);
            ui::vertical_space(12);
            RightToLeftRow row;
            row.place(100);
            const bool cancel = cancel_button(ImVec2(100, 40));
            row.place(120);
            const bool change = primary_button("Change PIN", ImVec2(120, 40));
            if (cancel) m.close_requested = true;
            else if (change) change_pin_submit(m);
        }
        close_when_requested(model_, frame);
    }

private:
    FocusKeeper focus_;
};

ui::WindowOptions pin_options(const char* title, ui::InnerSize size, bool resizable) {
    ui::WindowOptions options;
    options.title = title;
    options.inner_size = size;
    options.resizable = resizable;
    options.icon = load_window_icon();
    return options;
}

Status run_pin_window(const ui::WindowOptions& options, const ui::AppCreator& create, const char* failure) {
    auto ran = ui::run_window(options, create);
    if (!ran) return Error(failure + ran.error().message());
    return {};
}

}  // namespace

ui::WindowOptions pin_setup_window_options() { return pin_options("PIN Setup", {400, 300}, false); }
ui::WindowOptions pin_management_window_options() { return pin_options("PIN Reset", {500, 400}, false); }
ui::WindowOptions change_pin_window_options() {
    auto options = pin_options("Change PIN", {500, 280}, false);
    options.position = [](ui::ScreenSize s) { return ui::WindowPosition{s.width - 520, s.height - 380}; };
    return options;
}
ui::WindowOptions pin_reset_window_options() {
    auto options = pin_options("Reset PIN", {500, 260}, true);
    options.min_size = ui::InnerSize{500, 240};
    options.position = [](ui::ScreenSize s) { return ui::WindowPosition{s.width - 520, s.height - 360}; };
    return options;
}

std::unique_ptr<ui::WindowApp> create_pin_setup_app() {
    setup_fonts();
    return std::make_unique<PinSetupWindow>(create_pin_setup_state());
}

std::unique_ptr<ui::WindowApp> create_pin_management_app(PinWindowCallbacks callbacks) {
    setup_fonts();
    PinManagementApp app;
    app.callbacks = std::move(callbacks);
    return std::make_unique<PinManagementWindow>(std::move(app));
}

std::unique_ptr<ui::WindowApp> create_pin_reset_app(PinResetApp app) {
    return std::make_unique<PinResetWindow>(std::move(app));
}

std::unique_ptr<ui::WindowApp> create_change_pin_app(ChangePinApp app) {
    return std::make_unique<ChangePinWindow>(std::move(app));
}

Status open_pin_setup_window() {
    return run_pin_window(pin_setup_window_options(), [] { return create_pin_setup_app(); },
                          "Failed to run PIN setup dialog: ");
}

Status open_pin_management_window(PinWindowCallbacks callbacks) {
    return run_pin_window(pin_management_window_options(),
                          [&callbacks] { return create_pin_management_app(std::move(callbacks)); },
                          "Failed to run PIN reset dialog: ");
}

Status open_change_pin_window() {
    return run_pin_window(change_pin_window_options(), [] { return create_change_pin_app(ChangePinApp{}); },
                          "Failed to run change PIN dialog: ");
}

Status open_pin_reset_window(bool has_sensitive, PinWindowCallbacks callbacks) {
    PinResetApp app;
    app.has_sensitive = has_sensitive;
    app.callbacks = std::move(callbacks);
    return run_pin_window(pin_reset_window_options(), [&app] { return create_pin_reset_app(std::move(app)); },
                          "Failed to run reset PIN dialog: ");
}

namespace {

// The verification gate on its own: closes once the PIN is confirmed or the user gives up.
class PinCheckWindow final : public ui::WindowApp {
public:
    PinCheckWindow(std::string prompt, bool& confirmed) : prompt_(std::move(prompt)), confirmed_(confirmed) {
        gates_.pin_verification_required = true;
    }
    void update(ui::Frame& frame) override {
        ImGui::GetStyle() = apply_theme_visuals();
        {
            ui::CentralPanel panel;
            if (pin_verification_panel(gates_, "Enter PIN", prompt_)) frame.close();
        }
        if (!gates_.pin_verification_required) {
            confirmed_ = true;
            frame.close();
        }
        if (ui::key_pressed(ui::UiKey::Escape)) frame.close();
    }

private:
    EditorPinGates gates_;
    std::string prompt_;
    bool& confirmed_;
};

}  // namespace

Result<bool> ask_for_pin(std::string_view prompt) {
    bool confirmed = false;
    auto ran = ui::run_window(pin_options("Enter PIN", {400, 300}, false), [&] {
        setup_fonts();
        return std::make_unique<PinCheckWindow>(std::string(prompt), confirmed);
    });
    if (!ran) return Error("Failed to run PIN dialog: " + ran.error().message());
    return confirmed;
}

}  // namespace qv
