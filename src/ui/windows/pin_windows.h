// The PIN windows: "PIN Setup" (--pin-setup), "PIN Reset" (--pin-reset), "Reset PIN" and
// "Change PIN" (tray), and the two gates the triggers editor draws before it shows any trigger.
//
// Each window is a record (the model: texts, step, error line) whose operations do the checks and
// the calls on the store they are given, and a WindowApp that holds that store, draws the record
// and calls those operations. Everything runs on the main thread; the store calls take the store's
// lock themselves, and no operation holds it while calling back (the "triggers changed" callback
// reloads the keyboard hook's lookup, which takes the hook's lock before the database's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/database.h"
#include "ui/theme.h"
#include "ui/window_shell.h"
#include "ui/windows/pin_form.h"
#include "ui/windows/text_fields.h"

namespace qv {

// What the PIN windows may ask of the running program.
struct PinWindowCallbacks {
    // Sensitive triggers were deleted: the caller reloads what holds them (the hook's lookup), so
    // deleted secrets stop expanding at once.
    std::function<void()> triggers_changed;
    // A reset from the tray's "Reset PIN" completed: the caller starts a background sync.
    std::function<void()> after_reset;
};

// The error line of a window: shown or not, and its text.
struct PinErrorLine {
    bool shown = false;
    std::string text;
    void set(std::string message) {
        shown = true;
        text = std::move(message);
    }
    void hide() { shown = false; }
};

// The new-PIN rule's three refusals, in a window's own words and order.
struct NewPinWords {
    const char* empty;
    const char* mismatch;
    const char* too_short;
};
// None when the PIN is acceptable, else the first refusal in the order empty, mismatch, too short.
std::optional<std::string> check_new_pin(const ui::PinText& pin, const ui::PinText& confirm, const NewPinWords& words);

// ---- "PIN Setup" (--pin-setup)

// Whether a PIN is stored, as far as the window knows.
enum class StoredPinState : std::uint8_t { None, Present, Unreadable };

struct PinSetupApp {
    ui::PinText pin, confirm;
    // Asked for only when a PIN is already stored: replacing it needs the current one.
    ui::PinText current;
    StoredPinState stored = StoredPinState::None;
    PinErrorLine error;
    bool close_requested = false;
};

// A record with every text empty and the stored PIN state read from the store (an error reads as
// Unreadable, which lets no PIN be set).
PinSetupApp create_pin_setup_state(const DatabaseHandle& database);
// "Set PIN". The store is asked again first: an unreadable state refuses ("Failed to set PIN: ..."),
// a stored PIN must be entered ("Please enter your current PIN", "Current PIN is incorrect").
void pin_setup_submit(const DatabaseHandle& database, PinSetupApp& app);

// ---- "PIN Reset" (--pin-reset)

enum class PinManagementMode : std::uint8_t { VerifyCurrent = 0, SetNew = 1, ResetWithDeletion = 2 };

struct PinManagementApp {
    ui::PinText current_pin, new_pin, confirm;
    PinErrorLine error;
    bool close_requested = false;
    PinManagementMode mode = PinManagementMode::VerifyCurrent;
    PinWindowCallbacks callbacks;
};

void pin_management_verify(const DatabaseHandle& database, PinManagementApp& app);
// "Set New PIN" (mode SetNew only: reached after the current PIN was verified).
void pin_management_set_new(const DatabaseHandle& database, PinManagementApp& app);
void pin_management_begin_reset(PinManagementApp& app);
// "Reset PIN and Delete Sensitive Triggers": deletes every sensitive trigger and stores the new PIN
// in one transaction, then reports the change through callbacks.triggers_changed.
void pin_management_reset(const DatabaseHandle& database, PinManagementApp& app);

// ---- "Reset PIN" (tray)

enum class PinResetStep : std::uint8_t { NewPin = 0, Confirm = 1, FinalConfirmation = 2 };
inline constexpr std::uint8_t kNoFocusedStep = 3;

struct PinResetApp {
    ui::PinText new_pin, confirm, typed_confirmation;
    PinErrorLine error;
    bool close_requested = false;
    bool has_sensitive = false;
    PinResetStep step = PinResetStep::NewPin;
    std::uint8_t focused_step = kNoFocusedStep;
    PinWindowCallbacks callbacks;
};

void pin_reset_continue(PinResetApp& app);   // NewPin -> Confirm after the new-PIN checks
void pin_reset_yes(PinResetApp& app);        // Confirm -> FinalConfirmation
// "RESET PIN": the typed word must be exactly "RESET"; then sensitive triggers are deleted and the
// new PIN stored in one transaction, callbacks.triggers_changed and callbacks.after_reset run, and
// the window closes. A failure changes nothing in the store.
void confirm_pin_reset(const DatabaseHandle& database, PinResetApp& app);
// The inner height the window should have for its step and error line.
int pin_reset_target_height(const PinResetApp& app);
// The size to ask for, when the current inner height is known (> 0) and more than 5 off the target.
std::optional<ui::InnerSize> pin_reset_resize(const PinResetApp& app, float current_height);

// ---- "Change PIN" (tray)

struct ChangePinApp {
    ui::PinText current_pin, new_pin, confirm;
    PinErrorLine error;
    bool close_requested = false;
};

void change_pin_submit(const DatabaseHandle& database, ChangePinApp& app);

// ---- the editor's gates

// Fields of the triggers editor that its two PIN gates read and write.
struct EditorPinGates {
    ui::PinText pin_input, pin_confirm_input;
    std::optional<std::string> pin_setup_error;
    ui::PinText verify_pin_input;
    std::optional<std::string> pin_verify_error;
    bool pin_verifying = false;
    bool pin_setup_required = false;
    bool pin_verification_required = false;
    // The gate's first field had the keyboard focus last frame (it takes the focus while empty).
    bool focus_field_active = false;
};

// Decides the gates from the two store answers (an error is passed as none). Fails closed: when
// either answer is unknown and sensitive triggers may exist, the verification gate stands (it
// opens only for a PIN the store confirms); the set-up gate stands only when the store said both
// that sensitive triggers exist and that no PIN is stored.
void decide_editor_gates(EditorPinGates& gates, std::optional<bool> has_sensitive, std::optional<bool> has_pin);
// Enter in the set-up gate. A PIN found stored meanwhile (or a state that cannot be read) is not
// replaced: the gate turns into the verification gate.
void pin_setup_gate_submit(const DatabaseHandle& database, EditorPinGates& gates);
// Whether "Set PIN" acts (at least 4 characters, equal to the confirmation).
bool pin_setup_gate_button_enabled(const EditorPinGates& gates);
// Enter in the verification gate.
void pin_verification_gate_submit(const DatabaseHandle& database, EditorPinGates& gates);

// ---- drawing (the window's ImGui context current)

// Returns true when the gate's Cancel was clicked (the editor window then closes).
bool pin_setup_required_panel(const DatabaseHandle& database, EditorPinGates& gates);
// The heading and prompt default to the editor's; other callers name what the PIN unlocks.
bool pin_verification_panel(const DatabaseHandle& database, EditorPinGates& gates,
                            std::string_view heading_text = "Enter PIN to Access Sensitive Triggers",
                            std::string_view prompt = "Please enter your PIN to access the triggers editor.");

// ---- the windows

ui::WindowOptions pin_setup_window_options();
ui::WindowOptions pin_management_window_options();
ui::WindowOptions change_pin_window_options();
ui::WindowOptions pin_reset_window_options();

// The window's model, for whoever drives the window (tests reach it through HeadlessWindow::app()),
// and the store its operations work on.
template <class Model>
class PinWindow : public ui::WindowApp {
public:
    PinWindow(Model model, DatabaseHandle database) : model_(std::move(model)), database_(std::move(database)) {}
    Model& model() { return model_; }

protected:
    Model model_;
    DatabaseHandle database_;
};

std::unique_ptr<ui::WindowApp> create_pin_setup_app(DatabaseHandle database);
std::unique_ptr<ui::WindowApp> create_pin_management_app(DatabaseHandle database, PinWindowCallbacks callbacks);
std::unique_ptr<ui::WindowApp> create_pin_reset_app(DatabaseHandle database, PinResetApp app);
std::unique_ptr<ui::WindowApp> create_change_pin_app(DatabaseHandle database, ChangePinApp app);

// Run modally; fail with "Failed to run PIN setup dialog: ", "Failed to run PIN reset dialog: ",
// "Failed to run change PIN dialog: " or "Failed to run reset PIN dialog: " and the host's error.
Status open_pin_setup_window(DatabaseHandle database);
Status open_pin_management_window(DatabaseHandle database, PinWindowCallbacks callbacks = {});
Status open_change_pin_window(DatabaseHandle database);
// Asks for the stored PIN in a window of its own before something writes sensitive triggers out
// in the clear: true once the store confirmed the PIN, false when the user cancelled or closed
// the window. An error means the window could not be shown.
Result<bool> ask_for_pin(DatabaseHandle database, std::string_view prompt);
// has_sensitive: whether sensitive triggers are stored (chooses the texts and heights only).
Status open_pin_reset_window(DatabaseHandle database, bool has_sensitive, PinWindowCallbacks callbacks = {});

}  // namespace qv
