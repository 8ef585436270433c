#include "shell/app.h"

#include <utility>

#include "store/config.h"
#include "core/console.h"
#include "shell/env_file.h"
#include "ui/windows/first_run.h"
#include "engine/hook_state.h"
#include "engine/hook_thread.h"
#include "log/logging.h"
#include "shell/main_loop.h"
#include "shell/update_services.h"
#include "update/startup.h"
#include "ui/popups/overlay.h"
#include "shell/process_args.h"
#include "shell/single_instance.h"
#include "shell/switches.h"
#include "ui/popups/toast.h"

namespace qv {
namespace {

void log(const char* message) {
    if (debug_logging_enabled()) debug_log(message);
}

// The configuration goes into the hook state: the enabled flag, a copy of the record with that
// flag, and the trigger lookup rebuilt from the store (database lock taken second, inside).
void load_hook_state(const Config& config) {
    auto state = lock_hook_state(hook_state_handle());
    if (!state) {
        print_err("Warning: " + state.error().message());
        return;
    }
    HookState& s = **state;
    s.enabled = config.enabled;
    s.config = config;
    s.config.enabled = s.enabled;
    reload_trigger_lookup(s.lookup);
}

// Start-up after the scheme registration, the main loop and the shutdown. Success carries the
// exit status; an error ends the process with status 1. The mutex (a local here) is closed on
// every way out, before the caller prints an error.
Result<int> run(const std::vector<std::string>& args) {
    const std::string first = args.size() > 1 ? args[1] : std::string();

    if (args.size() > 1 && is_startup_shortcut_switch(first)) {
        auto r = run_command_line_switch(first);
        if (!r) return std::move(r).error();
        return 0;
    }

    auto instance = ensure_single_instance(args);
    if (!instance) return std::move(instance).error();
    if (instance->role == InstanceCheck::Role::AnotherInstanceRuns) return 0;
    InstanceMutex mutex = std::move(instance->mutex);

    if (args.size() > 1 && is_deep_link(first)) {
        // The sign-in completes the link here (complete_sign_in, reporting "Failed to handle auth
        // deep link: ..." on failure) once the account module exists. The process then ends
        // without writing anything more.
        return 0;
    }

    if (args.size() > 1) {
        auto r = run_command_line_switch(first);
        if (!r) return std::move(r).error();
        if (*r == SwitchOutcome::EndProcess) return 0;
    }

    log("[STARTUP] Loading configuration...");
    auto config = load_config();
    if (!config) return std::move(config).error();
    log("[STARTUP] Configuration loaded successfully");

    // The stored sign-in is evaluated here (before the toast channel exists, so its toasts are
    // lost) once the account module exists.

    load_env_file();

    create_toast_channel();
    (void)register_toast_window_class();  // its result is not looked at: a toast that cannot show is reported then

    HookThreadWindows windows;
    windows.create = [] { return create_overlay_window(); };
    windows.destroy = [] { destroy_overlay_window(); };
    QV_TRY_STATUS(start_hook_thread(std::move(windows)));

    load_hook_state(*config);

    // The tray is built here once it exists.

    show_first_run_notice_once();

    update::announce_applied_update(make_update_services(nullptr).toast);
    update::remove_stale_installers();
    // The start-up update check (start_startup_update_check with a client factory on the platform
    // HTTP client and the site address) and the automatic sign-in follow here once the network
    // module is wired in.

    const ShutdownType type = run_main_loop();
    QV_TRY_STATUS(shutdown_application(type, mutex));
    return 0;
}

}  // namespace

std::string format_fatal_error(const Error& error) {
    const auto& chain = error.chain();
    std::string out = "Error: " + chain.front() + "\n";
    if (chain.size() > 1) {
        out += "\nCaused by:\n";
        for (std::size_t i = 1; i < chain.size(); ++i) {
            out += "    ";
            if (chain.size() > 2) out += std::to_string(i - 1) + ": ";
            out += chain[i] + "\n";
        }
    }
    return out;
}

int run_program(std::vector<std::string> args) {
    (void)process_start();  // fixed at static initialisation; touched first so nothing precedes it
    register_deep_link_scheme();
    set_process_arguments(args);
    auto r = run(args);
    if (!r) {
        console().err(format_fatal_error(r.error()));
        return 1;
    }
    return *r;
}

}  // namespace qv
