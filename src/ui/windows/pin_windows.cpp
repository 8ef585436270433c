/*
 * Holds the rules and the drawing of the PIN windows and of the editor's PIN gates. The operations
 * at the top work on plain models: they check the input, call the store, and then set an error
 * line, move to another step or ask for the window to close. The window classes below draw a model
 * each frame, pass button clicks to those operations through act(), and close after the frame when
 * the model asks for it. The functions at the end build the windows, run them until they close and
 * turn a failed run into an error with a prefix.
 */
#include "ui/windows/pin_windows.h"

#include <imgui.h>

#include "store/database.h"
#include "ui/widgets.h"
#include "ui/windows/pin_form.h"
#include "ui/window_icon.h"
#include "ui/window_registry.h"

namespace qv {

namespace {

constexpr NewPinWords kNewPinWords{"Please enter a new PIN", "PINs do not match", "PIN must be at least 4 characters"};
constexpr const char* kResetWord = "RESET";

// Calling an empty std::function would throw, so a callback the caller left unset is skipped.
void run_callback(const std::function<void()>& callback) {
    if (callback) callback();
}

// Sets the error line from a store failure: the prefix and the failure's outermost text.
void fail(PinErrorLine& line, const char* prefix, const Error& error) { line.set(prefix + error.message()); }

// Deletes every sensitive trigger and stores the PIN in one transaction on the shared connection.
// Errors name the step: the lock (`lock_prefix` + its error), the deletion ("Failed to delete
// sensitive mappings"), or storing the PIN.
enum class ResetFailure { None, Lock, Delete, StorePin };
ResetFailure reset_deleting_sensitive(const DatabaseHandle& database, std::string_view pin, Error& cause) {
    // Stretched before the lock is taken, so the store is not held through the key stretching.
    auto record = make_pin_record(pin);
    // A failure here comes before anything in the store was touched. It is reported as StorePin
    // because the PIN is what could not be prepared.
    if (!record) {
        cause = std::move(record).error();
        return ResetFailure::StorePin;
    }
    auto conn = lock_database(database);
    if (!conn) {
        cause = std::move(conn).error();
        return ResetFailure::Lock;
    }
    auto done = reset_pin_deleting_sensitive(**conn, *record);
    if (done) return ResetFailure::None;
    cause = std::move(done).error();
    // The two failures are told apart by the error's text alone. If the store's wording for this
    // step changes, a failed deletion would be reported as a failure to store the PIN.
    if (cause.message() == "Failed to delete sensitive mappings") {
        // The caller puts its own prefix in front, so the outer text is dropped in favour of the
        // one beneath it. An error made of this text over "disk full" leaves "disk full" as the
        // cause.
        if (cause.chain().size() > 1) cause = Error(cause.chain()[1]);
        return ResetFailure::Delete;
    }
    return ResetFailure::StorePin;
}

}  // namespace

// Returns the refusal to show, or nothing when the PIN may be used. The order decides which
// message wins: "12" against "13" is a mismatch although both are short, "123" twice is too short,
// and "1234" twice passes.
std::optional<std::string> check_new_pin(const ui::PinText& pin, const ui::PinText& confirm, const NewPinWords& words) {
    if (pin.empty()) return std::string(words.empty);
    if (!(pin == confirm)) return std::string(words.mismatch);
    if (pin.characters() < 4) return std::string(words.too_short);
    return std::nullopt;
}

// ---- "PIN Setup"

namespace {
// A store that cannot answer gets a state of its own. Treating it as None would let a new PIN be
// set without asking for the current one.
StoredPinState read_stored_pin_state(const DatabaseHandle& database, std::optional<Error>* cause = nullptr) {
    auto has = has_pin(database);
    if (!has) {
        if (cause) *cause = std::move(has).error();
        return StoredPinState::Unreadable;
    }
    return *has ? StoredPinState::Present : StoredPinState::None;
}
}  // namespace

PinSetupApp create_pin_setup_state(const DatabaseHandle& database) {
    PinSetupApp app;
    app.stored = read_stored_pin_state(database);
    return app;
}

void pin_setup_submit(const DatabaseHandle& database, PinSetupApp& app) {
    constexpr NewPinWords words{"Please enter a PIN", "PINs do not match", "PIN must be at least 4 characters"};
    // Asked afresh: a PIN stored since the window opened must not be replaced unseen.
    std::optional<Error> cause;
    // Updating the model also updates the window: if a PIN turned up meanwhile, the next frame
    // shows the field for the current PIN that the message below asks for.
    app.stored = read_stored_pin_state(database, &cause);
    if (app.stored == StoredPinState::Unreadable) return fail(app.error, "Failed to set PIN: ", *cause);
    if (app.stored == StoredPinState::Present && app.current.empty())
        return app.error.set("Please enter your current PIN");
    if (auto refusal = check_new_pin(app.pin, app.confirm, words)) return app.error.set(*refusal);
    if (app.stored == StoredPinState::Present) {
        // A failed check and a wrong PIN both end here, so with a PIN stored set_pin() is reached
        // only after the store confirmed the current one.
        auto match = verify_pin(database, app.current.view());
        if (!match) return fail(app.error, "Error verifying current PIN: ", match.error());
        if (!*match) return app.error.set("Current PIN is incorrect");
    }
    if (auto set = set_pin(database, app.pin.view()); !set) return fail(app.error, "Failed to set PIN: ", set.error());
    // Only a request: the window's update() reads it after drawing and closes the frame then.
    // Every refusal above returns before this line, which keeps the window open with its error
    // line.
    app.close_requested = true;
}

// ---- "PIN Reset"

void pin_management_verify(const DatabaseHandle& database, PinManagementApp& app) {
    if (app.current_pin.empty()) return app.error.set("Please enter your current PIN");
    auto match = verify_pin(database, app.current_pin.view());
    if (!match) return fail(app.error, "Error: ", match.error());
    if (!*match) return app.error.set("Invalid PIN");
    // Both steps draw the same error line, so an earlier "Invalid PIN" would otherwise still stand
    // above the new step's buttons.
    app.error.hide();
    app.mode = PinManagementMode::SetNew;
}

void pin_management_set_new(const DatabaseHandle& database, PinManagementApp& app) {
    if (app.mode != PinManagementMode::SetNew) return;  // only after the current PIN was verified
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, kNewPinWords)) return app.error.set(*refusal);
    // The record is made before the lock is taken, as in reset_deleting_sensitive(), so other
    // users of the store do not wait for the key stretching.
    auto record = make_pin_record(app.new_pin.view());
    if (!record) return fail(app.error, "Failed to reset PIN: ", record.error());
    auto conn = lock_database(database);
    if (!conn) return fail(app.error, "Failed to reset PIN: ", conn.error());
    if (auto set = store_pin_record(**conn, *record); !set) return fail(app.error, "Failed to reset PIN: ", set.error());
    app.close_requested = true;
}

// The way on for a user who has forgotten the PIN: it skips the check of the current one, and the
// price is that pin_management_reset() deletes the sensitive triggers together with storing the
// new PIN.
void pin_management_begin_reset(PinManagementApp& app) {
    if (app.mode != PinManagementMode::VerifyCurrent) return;
    app.error.hide();
    app.mode = PinManagementMode::ResetWithDeletion;
}

void pin_management_reset(const DatabaseHandle& database, PinManagementApp& app) {
    if (app.mode != PinManagementMode::ResetWithDeletion) return;
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, kNewPinWords)) return app.error.set(*refusal);
    // Filled in only when the result is a failure; the None case never reads it.
    Error cause("");
    switch (reset_deleting_sensitive(database, app.new_pin.view(), cause)) {
        case ResetFailure::None: break;
        case ResetFailure::Lock: return fail(app.error, "Failed to connect to database: ", cause);
        case ResetFailure::Delete: return fail(app.error, "Failed to delete sensitive mappings: ", cause);
        case ResetFailure::StorePin: return fail(app.error, "Failed to set PIN: ", cause);
    }
    // Runs only after the deletion and the new PIN are both stored. The lock was local to
    // reset_deleting_sensitive() and is released by now, so a callback that reads the store does
    // not meet a lock held here.
    run_callback(app.callbacks.triggers_changed);
    app.close_requested = true;
}

// ---- "Reset PIN"

void pin_reset_continue(PinResetApp& app) {
    // Nothing is stored at this step. The new PIN waits in the model until confirm_pin_reset()
    // uses it, and cancelling before then leaves the store as it was.
    if (app.step != PinResetStep::NewPin) return;
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, kNewPinWords)) return app.error.set(*refusal);
    app.error.hide();
    app.step = PinResetStep::Confirm;
}

void pin_reset_yes(PinResetApp& app) {
    // From any other step the call does nothing, so the final step can't be reached without a new
    // PIN that passed its checks.
    if (app.step == PinResetStep::Confirm) app.step = PinResetStep::FinalConfirmation;
}

void confirm_pin_reset(const DatabaseHandle& database, PinResetApp& app) {
    if (app.step != PinResetStep::FinalConfirmation) return;
    // The comparison is exact: "reset" and "RESET " are both refused.
    if (app.typed_confirmation.view() != kResetWord) return app.error.set("Please type 'RESET' exactly to confirm");
    // The new PIN passed its checks at the first step; checked again so no path stores a bad one.
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, kNewPinWords)) return app.error.set(*refusal);
    Error cause("");
    switch (reset_deleting_sensitive(database, app.new_pin.view(), cause)) {
        case ResetFailure::None: break;
        case ResetFailure::Lock: return app.error.set("Failed to reset PIN: Failed to lock database: " + cause.message());
        case ResetFailure::Delete: return app.error.set("Failed to reset PIN: Failed to delete sensitive mappings");
        case ResetFailure::StorePin: return app.error.set("Failed to reset PIN: Failed to set new PIN");
    }
    // Both callbacks run only after a successful reset, first the one for the changed triggers,
    // then the one that follows the reset, and both before the window is asked to close.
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
    // A height of zero or below says nothing about the window's real size, so no resize is derived
    // from it.
    if (current_height <= 0) return std::nullopt;
    const float off = current_height - static_cast<float>(target);
    // A difference of up to 5 either way is accepted, so small deviations do not cause a resize on
    // every frame. For a target of 250, a height of 254 is left alone and 256 brings the window
    // back to 500 x 250.
    if (off <= 5 && off >= -5) return std::nullopt;
    return ui::InnerSize{500, target};
}

// ---- "Change PIN"

void change_pin_submit(const DatabaseHandle& database, ChangePinApp& app) {
    if (app.current_pin.empty()) return app.error.set("Please enter your current PIN");
    constexpr NewPinWords words{"Please enter a new PIN", "New PINs do not match", "PIN must be at least 4 characters"};
    if (auto refusal = check_new_pin(app.new_pin, app.confirm, words)) return app.error.set(*refusal);
    // The checks that need only the typed text come before verify_pin(), so a PIN that can't be
    // accepted anyway does not cost a trip to the store.
    if (app.new_pin == app.current_pin) return app.error.set("New PIN must be different from current PIN");
    auto match = verify_pin(database, app.current_pin.view());
    if (!match) return fail(app.error, "Error verifying current PIN: ", match.error());
    if (!*match) return app.error.set("Current PIN is incorrect");
    if (auto set = set_pin(database, app.new_pin.view()); !set) return fail(app.error, "Failed to change PIN: ", set.error());
    app.close_requested = true;
}

// ---- the editor's gates

void decide_editor_gates(EditorPinGates& gates, std::optional<bool> has_sensitive, std::optional<bool> has_pin) {
    // Both flags are cleared first and at most one is set below, so the editor never faces both
    // gates, and a second call replaces the earlier decision.
    gates.pin_setup_required = false;
    gates.pin_verification_required = false;
    // An empty optional equals neither true nor false. Only a known "no sensitive triggers" opens
    // the editor without a gate, and only a known "sensitive but no PIN" leads to the setup; a
    // failed read of either falls through to verification.
    if (has_sensitive == false) return;
    if (has_sensitive == true && has_pin == false) {
        gates.pin_setup_required = true;
        return;
    }
    // A stored PIN, or anything unknown: only a PIN the store confirms opens the editor.
    gates.pin_verification_required = true;
}

// Mirrors the first two checks of pin_setup_gate_submit(); a change to the minimum length has to
// be made in both places.
bool pin_setup_gate_button_enabled(const EditorPinGates& gates) {
    return gates.pin_input.characters() >= 4 && gates.pin_input == gates.pin_confirm_input;
}

void pin_setup_gate_submit(const DatabaseHandle& database, EditorPinGates& gates) {
    // Checked here again because Enter reaches this function without asking
    // pin_setup_gate_button_enabled().
    if (gates.pin_input.characters() < 4) {
        gates.pin_setup_error = "PIN must be at least 4 characters";
        return;
    }
    if (!(gates.pin_input == gates.pin_confirm_input)) {
        gates.pin_setup_error = "PINs do not match";
        return;
    }
    auto has = has_pin(database);
    if (!has || *has) {
        // Never replace a PIN that was stored meanwhile, nor one the store cannot tell about.
        gates.pin_setup_required = false;
        // The editor changes from the setup gate to the verification gate. The message therefore
        // goes to the verification gate's error line, the one drawn from now on, and the PIN typed
        // for the setup is dropped.
        gates.pin_verification_required = true;
        gates.pin_verify_error = has ? std::string("A PIN is already set. Please enter it.")
                                     : "Error verifying PIN: " + has.error().message();
        gates.pin_input.clear();
        gates.pin_confirm_input.clear();
        return;
    }
    if (auto set = set_pin(database, gates.pin_input.view()); !set) {
        gates.pin_setup_error = "Failed to set up PIN: " + set.error().message();
        return;
    }
    // The typed PIN is wiped from the model as soon as it is stored. Clearing the flag afterwards
    // is what opens the editor.
    gates.pin_input.clear();
    gates.pin_confirm_input.clear();
    gates.pin_setup_required = false;
}

void pin_verification_gate_submit(const DatabaseHandle& database, EditorPinGates& gates) {
    gates.pin_verifying = true;
    if (gates.verify_pin_input.empty()) {
        gates.pin_verify_error = "Please enter a PIN";
        gates.pin_verifying = false;
        return;
    }
    // Three answers are possible: an error, a wrong PIN and a match. The first two leave
    // pin_verification_required set, so a store that fails keeps the gate shut just as a wrong PIN
    // does.
    auto match = verify_pin(database, gates.verify_pin_input.view());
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
    // The typed PIN does not stay in memory with the gates once it has served its purpose.
    gates.verify_pin_input.clear();
    gates.pin_verification_required = false;
}

// ---- drawing

namespace {

using pin_form::ButtonLook;
using pin_form::ButtonRow;
using pin_form::error_text;
using pin_form::Field;
using pin_form::heading;
using pin_form::label;

// The forms of the windows on the shared theme ("PIN Setup", "PIN Reset", the editor's gates) and
// of the two on the stock light look ("Reset PIN", "Change PIN").
constexpr pin_form::Layout kThemedForm{200, 0, 20, ButtonRow::ActionThenCancel};
// Fields 200 wide with no extra gap between them and 10 above the buttons; the gates put Cancel on
// the left, unlike the themed windows.
constexpr pin_form::Layout kGateForm{200, 0, 10, ButtonRow::CancelThenAction};
constexpr pin_form::Layout kChangePinForm{120, 6, 12, ButtonRow::CancelAtRightEdge};
// Differs from the form above only in Cancel's look: as Secondary it is drawn with the ordinary
// button function, which takes its text from here.
constexpr pin_form::Layout kResetPinForm{120, 6, 12, ButtonRow::CancelAtRightEdge,
                                         {"Cancel", 100, ButtonLook::Secondary}};

// The pointer leads into the model, so it is valid only as long as the model's line is unchanged.
// It is used within one draw call, before act() runs an operation that may set a new text.
const std::string* shown_error(const PinErrorLine& line) { return line.shown ? &line.text : nullptr; }
const std::string* shown_error(const std::optional<std::string>& line) { return line ? &*line : nullptr; }

// Cancel closes the window; the action runs the window's operation.
template <class Model, class Operation>
void act(const pin_form::Pressed& pressed, Model& model, Operation operation) {
    // Cancel wins when both are reported in one frame, so an action is not carried out for a user
    // who is leaving.
    if (pressed.cancel) model.close_requested = true;
    else if (pressed.action) operation(model);
}

// The stock light look of "Reset PIN" and "Change PIN" (they do not use the shared theme).
ImGuiStyle stock_light_visuals() {
    ImGuiStyle style;
    // Fills in the whole light palette first; the assignments below then replace single colours,
    // and any colour not named keeps its stock value.
    ImGui::StyleColorsLight(&style);
    // One grey level for all three channels, opaque unless an alpha is given. The disabled text
    // uses the normal text's 80 with alpha 153, which is 153 / 255 = 60 percent opacity.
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

}  // namespace

// Draws the setup gate and returns true when Cancel was pressed; what Cancel means is up to the
// caller. Success is not returned but shows in pin_setup_required having been cleared.
bool pin_setup_required_panel(const DatabaseHandle& database, EditorPinGates& g) {
    heading("Set Up PIN for Sensitive Triggers");
    ui::vertical_space(10);
    label("Your database contains sensitive triggers but no PIN is configured.");
    label("Please set up a PIN to protect access to this sensitive data.");
    ui::vertical_space(10);
    // While both fields are empty, the PIN field takes the focus whenever it was not active in the
    // last frame. The flag read here is still last frame's value, because draw() updates it only
    // after this array is built.
    const Field fields[] = {
        {"PIN:", "##gate_pin", g.pin_input,
         g.pin_input.empty() && g.pin_confirm_input.empty() && !g.focus_field_active, true, &g.focus_field_active},
        {"Confirm PIN:", "##gate_pin_confirm", g.pin_confirm_input}};
    const auto pressed = pin_form::draw(kGateForm, fields, shown_error(g.pin_setup_error), {"Set PIN", 100});
    if (!pressed.cancel) {
        // Enter submits whatever was typed, so the user sees why a PIN is refused. A click counts
        // only when the input already passes, and is otherwise ignored without a message.
        if (ui::key_pressed(ui::UiKey::Enter)) pin_setup_gate_submit(database, g);
        else if (pressed.action && pin_setup_gate_button_enabled(g)) pin_setup_gate_submit(database, g);
    }
    return pressed.cancel;
}

bool pin_verification_panel(const DatabaseHandle& database, EditorPinGates& g, std::string_view heading_text,
                            std::string_view prompt) {
    // A string_view need not end in a null character, which the drawing function expects, so a
    // terminated copy is made for the call.
    heading(std::string(heading_text).c_str());
    ui::vertical_space(10);
    label(std::string(prompt).c_str());
    ui::vertical_space(10);
    const Field fields[] = {{"PIN:", "##gate_verify_pin", g.verify_pin_input,
                             g.verify_pin_input.empty() && !g.focus_field_active, true, &g.focus_field_active}};
    const auto pressed = pin_form::draw(kGateForm, fields, shown_error(g.pin_verify_error), {"Verify PIN", 120});
    if (!pressed.cancel) {
        // Enter on an empty field gives "Please enter a PIN", while a click on the button with an
        // empty field does nothing.
        if (ui::key_pressed(ui::UiKey::Enter)) {
            pin_verification_gate_submit(database, g);
        } else if (pressed.action && !g.verify_pin_input.empty() && !g.pin_verifying) {
            pin_verification_gate_submit(database, g);
        }
    }
    return pressed.cancel;
}

namespace {

// The frame every PIN window runs: its look, its content in the central panel, what follows the
// content, and the close asked for during the frame (the window closes at the end of that frame).
template <class Model>
class DrawnPinWindow : public PinWindow<Model> {
public:
    using PinWindow<Model>::PinWindow;
    // Final, so each window differs only through look(), draw() and after_draw(). The inner block
    // ends the panel before after_draw() runs, and the close request is read last, so one made
    // during this frame's drawing takes effect in the same frame.
    void update(ui::Frame& frame) final {
        ImGui::GetStyle() = look();
        {
            ui::CentralPanel panel;
            draw();
        }
        after_draw(frame);
        // The base class depends on the template parameter, so its members are found only through
        // `this->`.
        if (this->model_.close_requested) frame.close();
    }

protected:
    virtual ImGuiStyle look() { return apply_theme_visuals(); }
    virtual void draw() = 0;
    virtual void after_draw(ui::Frame&) {}
    // An operation on the window's store, bound to it for act().
    auto on_store(void (*operation)(const DatabaseHandle&, Model&)) {
        // Captures the window itself, which is fine because act() calls the operation during the
        // same draw() and does not keep it.
        return [this, operation](Model& m) { operation(this->database_, m); };
    }
};

class PinSetupWindow final : public DrawnPinWindow<PinSetupApp> {
public:
    using DrawnPinWindow::DrawnPinWindow;

private:
    // Room for the current PIN's field when one must be entered.
    void after_draw(ui::Frame& frame) override {
        // The size is set once, from 400 x 300 to 400 x 360, and then left alone. The test runs
        // every frame rather than at creation because a submit can also find a PIN that was stored
        // after the window opened.
        if (model_.stored == StoredPinState::Present && !resized_) {
            frame.set_inner_size({400, 360});
            resized_ = true;
        }
    }

    void draw() override {
        auto& m = model_;
        const bool asks_current = m.stored == StoredPinState::Present;
        heading("\xF0\x9F\x94\x90 PIN Setup");
        ui::vertical_space(20);
        label(asks_current ? "A PIN is already set. Enter it to set a new one:"
                           : "Set up a PIN to protect access to sensitive triggers:");
        ui::vertical_space(10);
        const Field fields[] = {{"Current PIN:", "##current_pin", m.current},
                                {"PIN:", "##pin", m.pin},
                                {"Confirm PIN:", "##pin_confirm", m.confirm}};
        // The current PIN is the first entry: starting at 0 shows all three fields, starting at 1
        // leaves it out and shows the two for the new PIN.
        const auto shown = std::span<const Field>(fields).subspan(asks_current ? 0 : 1);
        act(pin_form::draw(kThemedForm, shown, shown_error(m.error), {"Set PIN", 100}), m, on_store(pin_setup_submit));
    }

    bool resized_ = false;
};

// One window for three modes, of which a single one is drawn per frame. A mode set by a click
// during drawing shows on the next frame, since the switch was already made.
class PinManagementWindow final : public DrawnPinWindow<PinManagementApp> {
public:
    using DrawnPinWindow::DrawnPinWindow;

private:
    void draw() override {
        switch (model_.mode) {
            case PinManagementMode::VerifyCurrent: verify_current(); break;
            case PinManagementMode::SetNew: set_new(); break;
            case PinManagementMode::ResetWithDeletion: reset_with_deletion(); break;
        }
    }

    // The new PIN's two fields and the action that stores it.
    void new_pin_form(const pin_form::Button& action, void (*operation)(const DatabaseHandle&, PinManagementApp&)) {
        auto& m = model_;
        label("Enter your new PIN:");
        ui::vertical_space(10);
        const Field fields[] = {{"New PIN:", "##new_pin", m.new_pin}, {"Confirm New PIN:", "##new_pin_confirm", m.confirm}};
        // The two modes that use this form differ in the button and in the operation bound to it;
        // each operation checks the mode itself before it changes the store.
        act(pin_form::draw(kThemedForm, fields, shown_error(m.error), action), m, on_store(operation));
    }

    void verify_current() {
        auto& m = model_;
        heading("\xF0\x9F\x94\x90 Verify Current PIN");
        ui::vertical_space(20);
        label("Enter your current PIN to set a new one:");
        ui::vertical_space(10);
        const Field fields[] = {{"Current PIN:", "##current_pin", m.current_pin}};
        act(pin_form::draw(kThemedForm, fields, shown_error(m.error), {"Verify", 100}), m,
            on_store(pin_management_verify));
        ui::vertical_space(20);
        ImGui::Separator();
        ui::vertical_space(10);
        label("Forgot your PIN?");
        label("You can reset it, but all sensitive triggers will be deleted.");
        ui::vertical_space(10);
        ui::centre_next(250);
        // This button is not part of the form, so its click goes straight to the model. It only
        // changes the mode; nothing is deleted until the next screen is confirmed.
        if (danger_button("Reset PIN (Delete Sensitive Triggers)", ImVec2(250, 40))) pin_management_begin_reset(m);
    }

    void set_new() {
        heading("\xF0\x9F\x94\x90 Set New PIN");
        ui::vertical_space(20);
        new_pin_form({"Set New PIN", 120}, pin_management_set_new);
    }

    void reset_with_deletion() {
        heading("\xE2\x9A\xA0\xEF\xB8\x8F Reset PIN and Delete Sensitive Triggers");
        ui::vertical_space(20);
        error_text("WARNING: This will delete ALL sensitive triggers!");
        ui::vertical_space(10);
        label("Are you sure you want to:");
        label("\xE2\x80\xA2 Delete all sensitive triggers");
        label("\xE2\x80\xA2 Set a new PIN");
        ui::vertical_space(20);
        new_pin_form({"Reset PIN and Delete Sensitive Triggers", 280, ButtonLook::Danger}, pin_management_reset);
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

// Leads through three steps: enter a new PIN, agree, and type the confirming word. Each step draws
// the same kind of form with its own action, and the window's height follows the step and its
// error line.
class PinResetWindow final : public DrawnPinWindow<PinResetApp> {
public:
    using DrawnPinWindow::DrawnPinWindow;

private:
    ImGuiStyle look() override { return stock_light_visuals(); }
    void draw() override {
        switch (model_.step) {
            case PinResetStep::NewPin: new_pin(); break;
            case PinResetStep::Confirm: confirm(); break;
            case PinResetStep::FinalConfirmation: final_confirmation(); break;
        }
    }
    void after_draw(ui::Frame& frame) override {
        // ImGui's display height is the window's present height. Comparing it after drawing means
        // that an error line or step set in this frame is already counted in the new target.
        if (auto size = pin_reset_resize(model_, ImGui::GetIO().DisplaySize.y)) frame.set_inner_size(*size);
    }

    // The step's form; its Cancel takes the focus once per step.
    pin_form::Pressed form(std::span<const Field> fields, const std::string* error, const pin_form::Button& action) {
        // The step's number serves as the focus key: entering a new step makes it differ from
        // focused_step, and Cancel then takes the focus once. Enter pressed straight away
        // therefore cancels instead of confirming the reset.
        const pin_form::Keyboard keyboard{&model_.focused_step, static_cast<std::uint8_t>(model_.step)};
        return pin_form::draw(kResetPinForm, fields, error, action, &keyboard);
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
        const Field fields[] = {{"New PIN:", "##new_pin", m.new_pin}, {"Confirm New PIN:", "##new_pin_confirm", m.confirm}};
        act(form(fields, shown_error(m.error), {"Continue", 100}), m, pin_reset_continue);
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
        // No fields and no error line, since pin_reset_yes() can only move on to the last step and
        // has no way to fail.
        act(form({}, nullptr, {"Yes, Reset PIN", 140}), m, pin_reset_yes);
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
        // The typed word is shown as typed, under no label of its own.
        const Field fields[] = {{nullptr, "##typed_confirmation", m.typed_confirmation, false, false}};
        act(form(fields, shown_error(m.error), {"RESET PIN", 120, ButtonLook::Danger}), m, on_store(confirm_pin_reset));
    }
};

// A single form without steps, on the stock light look. The fields' texts stay in the model after
// a refusal, so the user can correct one of them and try again.
class ChangePinWindow final : public DrawnPinWindow<ChangePinApp> {
public:
    using DrawnPinWindow::DrawnPinWindow;

private:
    ImGuiStyle look() override { return stock_light_visuals(); }
    void draw() override {
        auto& m = model_;
        heading("\xF0\x9F\x94\x90 Change PIN");
        ui::vertical_space(10);
        label("Enter your current PIN and new PIN:");
        ui::vertical_space(8);
        // The current PIN's field takes the focus while it is empty and did not have it last frame.
        const Field fields[] = {
            {"Current PIN:", "##current_pin", m.current_pin, m.current_pin.empty() && !current_active_, true,
             &current_active_},
            {"New PIN:", "##new_pin", m.new_pin},
            {"Confirm New PIN:", "##new_pin_confirm", m.confirm}};
        act(pin_form::draw(kChangePinForm, fields, shown_error(m.error), {"Change PIN", 120}), m,
            on_store(change_pin_submit));
    }

    bool current_active_ = false;
};

// Blocks until the window has closed. Success means only that the window ran; whether the user
// changed anything or cancelled is not told to the caller.
Status run_pin_window(const ui::WindowOptions& options, const ui::AppCreator& create, const char* failure) {
    auto ran = ui::run_window(options, create);
    if (!ran) return Error(failure + ran.error().message());
    return {};
}

}  // namespace

ui::WindowOptions pin_setup_window_options() { return program_window_options("PIN Setup", {400, 300}, false); }
ui::WindowOptions pin_management_window_options() {
    return program_window_options("PIN Reset", {500, 400}, false);
}
ui::WindowOptions change_pin_window_options() {
    auto options = program_window_options("Change PIN", {500, 280}, false);
    // The two distances are the window's 500 x 280 plus 20 across and 100 down, so they should be
    // adjusted when the size changes.
    options.position = from_bottom_right(520, 380);
    return options;
}
ui::WindowOptions pin_reset_window_options() {
    auto options = program_window_options("Reset PIN", {500, 260}, true);
    // The minimum of 240 lies below the smallest height that pin_reset_target_height() asks for,
    // 250, so it does not stand in the way of the automatic resizing.
    options.min_size = ui::InnerSize{500, 240};
    options.position = from_bottom_right(520, 360);
    return options;
}

std::unique_ptr<ui::WindowApp> create_pin_setup_app(DatabaseHandle database) {
    setup_fonts();
    // The state is read from the database before the handle is moved into the window on the next
    // line; the other order would read through a handle that had been given away.
    PinSetupApp app = create_pin_setup_state(database);
    return std::make_unique<PinSetupWindow>(std::move(app), std::move(database));
}

std::unique_ptr<ui::WindowApp> create_pin_management_app(DatabaseHandle database, PinWindowCallbacks callbacks) {
    setup_fonts();
    PinManagementApp app;
    app.callbacks = std::move(callbacks);
    return std::make_unique<PinManagementWindow>(std::move(app), std::move(database));
}

std::unique_ptr<ui::WindowApp> create_pin_reset_app(DatabaseHandle database, PinResetApp app) {
    return std::make_unique<PinResetWindow>(std::move(app), std::move(database));
}

std::unique_ptr<ui::WindowApp> create_change_pin_app(DatabaseHandle database, ChangePinApp app) {
    return std::make_unique<ChangePinWindow>(std::move(app), std::move(database));
}

Status open_pin_setup_window(DatabaseHandle database) {
    // The creator holds a reference to the parameter, which lives until run_pin_window() returns,
    // and that is after the window has closed.
    return run_pin_window(pin_setup_window_options(), [&database] { return create_pin_setup_app(database); },
                          "Failed to run PIN setup dialog: ");
}

Status open_pin_management_window(DatabaseHandle database, PinWindowCallbacks callbacks) {
    // The callbacks are moved out when the creator runs, so it is good for one call; a second
    // window built by it could find them empty.
    return run_pin_window(pin_management_window_options(),
                          [&] { return create_pin_management_app(database, std::move(callbacks)); },
                          "Failed to run PIN reset dialog: ");
}

Status open_change_pin_window(DatabaseHandle database) {
    return run_pin_window(change_pin_window_options(),
                          [&database] { return create_change_pin_app(database, ChangePinApp{}); },
                          "Failed to run change PIN dialog: ");
}

Status open_pin_reset_window(DatabaseHandle database, bool has_sensitive, PinWindowCallbacks callbacks) {
    PinResetApp app;
    // Decides the wording and the height only. confirm_pin_reset() takes the deleting path either
    // way, so a wrong value would mislead the user but not spare any triggers.
    app.has_sensitive = has_sensitive;
    app.callbacks = std::move(callbacks);
    return run_pin_window(pin_reset_window_options(), [&] { return create_pin_reset_app(database, std::move(app)); },
                          "Failed to run reset PIN dialog: ");
}

namespace {

// The verification gate on its own: closes once the PIN is confirmed or the user gives up.
class PinCheckWindow final : public ui::WindowApp {
public:
    // Keeps a reference to the caller's flag, which must outlive the window. It is how the answer
    // gets out, since the window itself is gone when run_window() returns.
    PinCheckWindow(DatabaseHandle database, std::string prompt, bool& confirmed)
        : database_(std::move(database)), prompt_(std::move(prompt)), confirmed_(confirmed) {
        // Set directly rather than through decide_editor_gates(): here the PIN is asked for
        // whether or not there are sensitive triggers.
        gates_.pin_verification_required = true;
    }
    void update(ui::Frame& frame) override {
        ImGui::GetStyle() = apply_theme_visuals();
        {
            ui::CentralPanel panel;
            if (pin_verification_panel(database_, gates_, "Enter PIN", prompt_)) frame.close();
        }
        // The flag can only have been cleared by a PIN the store confirmed during the panel above.
        // Cancel and Escape close the window without touching confirmed_, so it keeps the caller's
        // false.
        if (!gates_.pin_verification_required) {
            confirmed_ = true;
            frame.close();
        }
        if (ui::key_pressed(ui::UiKey::Escape)) frame.close();
    }

private:
    DatabaseHandle database_;
    EditorPinGates gates_;
    std::string prompt_;
    bool& confirmed_;
};

}  // namespace

// Keeps three endings apart: true when the PIN was confirmed, false when the user gave up, and an
// error when the window could not run. A caller must not take the absence of an error for a
// confirmed PIN.
Result<bool> ask_for_pin(DatabaseHandle database, std::string_view prompt) {
    bool confirmed = false;
    auto ran = ui::run_window(program_window_options("Enter PIN", {400, 300}, false), [&] {
        // Called inside the creator and not before run_window(), because the fonts belong to the
        // window's own ImGui context.
        setup_fonts();
        return std::make_unique<PinCheckWindow>(database, std::string(prompt), confirmed);
    });
    if (!ran) return Error("Failed to run PIN dialog: " + ran.error().message());
    return confirmed;
}

}  // namespace qv
