// The sign-in window's behaviour without its drawing: the record AuthDialogApp, its states, the wait
// for the browser (up to 120 s), the 500 ms polls of the stored sign-in and the two hand-over files,
// the processing of tokens from a deep link, and the close 2 s after a completed sign-in. The ImGui
// window (ui/windows/sign_in_window) draws from it and forwards the buttons; tests drive it with a
// fake clock.
//
// Threading: the main thread only (the window runs modally there). Token processing blocks the
// frame during its network calls; the database lock is held only to build and store the sign-in.
// The hook state's lock is taken before the database lock when expansion is enabled.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "account/account_service.h"
#include "account/deep_link.h"

namespace qv {

struct AuthDialogState {
    enum class Kind { Idle, WaitingForBrowser, SignedIn, EmailNotVerified };
    Kind kind = Kind::Idle;
    std::string email;   // with SignedIn
    std::string uid;     // with SignedIn
};

struct AuthDialogApp {
    using Instant = std::chrono::steady_clock::time_point;
    std::string hardware_id;
    std::string version;
    std::optional<std::string> error_message;
    std::optional<AuthCallbackTokens> pending_tokens;
    AuthDialogState state;
    std::optional<Instant> wait_started_at;
    std::optional<Instant> last_poll_at;
    std::optional<Instant> signed_in_at;
    float window_width = 500.0f;
    float window_x = 0.0f;
    bool waiting = false;
};

// What the model asks of its window.
class SignInWindowCommands {
public:
    virtual ~SignInWindowCommands() = default;
    virtual void bring_to_front() = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void close() = 0;
};

class SignInWindowModel {
public:
    static constexpr std::chrono::seconds kWaitLimit{120};
    static constexpr std::chrono::milliseconds kPollInterval{500};
    static constexpr std::chrono::seconds kCloseDelay{2};

    // `app` as the opener prepared it (hardware id, version, initial state).
    SignInWindowModel(AccountService& account, SignInWindowCommands& window, AuthDialogApp app);
    ~SignInWindowModel();
    SignInWindowModel(const SignInWindowModel&) = delete;
    SignInWindowModel& operator=(const SignInWindowModel&) = delete;

    // The frame's work before drawing: pending tokens, then the wait step. True when the window
    // should repaint at once (it is waiting).
    bool frame();
    // Whether the close command is due (more than 2 s after this window completed a sign-in); sends
    // it when it is.
    bool close_if_due();

    // Buttons.
    void sign_in_pressed();            // "Sign In" and "Sign Up"
    void cancel_pressed();
    void open_sign_in_page_pressed();  // the e-mail view's button
    void ok_pressed();                 // the e-mail view's OK

    const AuthDialogApp& app() const { return app_; }
    AuthDialogApp& app_for_testing() { return app_; }
    // "Signed into Quorvellane", "Signing into Quorvellane" or "Sign In to Quorvellane".
    std::string title() const;
    // The inner height the window should have now.
    float target_height() const;
    // "Waiting for <e> seconds... (<r> seconds remaining)", none during the first second.
    std::optional<std::string> waiting_line() const;

private:
    void process_tokens(AuthCallbackTokens tokens);
    Status process_tokens_steps(const AuthCallbackTokens& tokens, FirebaseUserInfo& info, AuthToken& stored);
    void wait_step();
    void poll();
    void clear_wait();
    void sync_gate();
    void open_sign_in_browser();

    AccountService& account_;
    SignInWindowCommands& window_;
    AuthDialogApp app_;
};

}  // namespace qv
