// The sign-in window: drawn with Dear ImGui on top of SignInWindowModel (account/), which owns the
// states, the wait, the polls and the token processing. Opened by the tray's "Sign in / Sign up"
// item; runs modally on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "account/sign_in_window_model.h"
#include "core/error.h"
#include "ui/window_shell.h"

namespace qv {

// The record for one run of the window: reads the hardware identifier (failing with its cause when it
// cannot, and then touching nothing else), deletes both hand-over files, and starts SignedIn when a
// stored sign-in's ID token has not expired, else Idle. Its left edge is the primary screen's width
// less 520.
Result<AuthDialogApp> prepare_sign_in_window(AccountService& account);

ui::WindowOptions sign_in_window_options();
// Raises the sign-in window (found by any of its titles) above other programs' windows; prints
// "AuthDialog: Could not find window by title" when it is not open. The raise function the shell
// hands to the window.
void bring_sign_in_window_to_front();
// Builds the window's application; `bring_to_front` raises the native window (may be empty).
std::unique_ptr<ui::WindowApp> create_auth_dialog_app(AccountService& account, AuthDialogApp app,
                                                      std::function<void()> bring_to_front);
// Prepares, registers and runs the window until it closes. Failures are printed as
// "Failed to show auth dialog: " followed by the cause and returned.
Status open_sign_in_window(AccountService& account, std::function<void()> bring_to_front = {});

}  // namespace qv
