#include "shell/app.h"

#include "account/deep_link.h"

#include <utility>

#include "store/config.h"
#include "store/database.h"
#include "core/clock.h"
#include "core/console.h"
#include "shell/account_wiring.h"
#include "shell/env_file.h"
#include "net/service_urls.h"
#include "platform/http_client.h"
#include "core/toast_channel.h"
#include "ui/windows/first_run.h"
#include "engine/hook_state.h"
#include "engine/hook_thread.h"
#include "log/logging.h"
#include "shell/main_loop.h"
#include "shell/update_services.h"
#include "shell/update_wiring.h"
#include "update/startup.h"
#include "ui/popups/overlay.h"
#include "shell/program_windows.h"
#include "shell/single_instance.h"
#include "shell/switches.h"
#include "shell/tray_commands.h"
#include "shell/tray_menu.h"
#include "platform/tray.h"
#include "platform/file_dialog.h"
#include "ui/popups/toast.h"
#include "ui/windows/pin_windows.h"
#include "ui/windows/trigger_transfer.h"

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
    (**state).adopt_config(config);
}

// The process's sign-in and sync, made on first use (it opens the store) and kept until the process
// ends: detached usage tasks refer to the account service.
AccountWiring& program_wiring(const ServiceUrls& urls) {
    static AccountWiring* const wiring = [&urls] {
        auto* w = new AccountWiring(AccountWiringDeps{&platform::system_http_client(), urls,
                                                      [](const std::string& m, bool e) { show_toast(m, e); }, {}, {}, {}, {}});
        set_program_account(w);
        return w;
    }();
    return *wiring;
}

// Start-up after the scheme registration, the main loop and the shutdown. Success carries the
// exit status; an error ends the process with status 1. The mutex (a local here) is closed on
// every way out, before the caller prints an error.
Result<int> run(const std::vector<std::string>& args) {
    const std::string first = args.size() > 1 ? args[1] : std::string();
    set_editor_run(is_editor_run(args));

    if (args.size() > 1 && is_startup_shortcut_switch(first)) {
        auto r = run_command_line_switch(first);
        if (!r) return std::move(r).error();
        return 0;
    }

    // The three service addresses are checked before anything can talk to a service.
    const auto& urls = service_urls();
    if (!urls) return urls.error();

    auto instance = ensure_single_instance(args);
    if (!instance) return std::move(instance).error();
    if (instance->role == InstanceCheck::Role::AnotherInstanceRuns) return 0;
    InstanceMutex mutex = std::move(instance->mutex);
    // A hand-over file left by an earlier run must not complete (or fail) a later sign-in.
    clear_auth_handoff_files();

    if (args.size() > 1 && is_deep_link(first)) {
        // Only a sign-in this program started may be completed; a link nobody asked for is ignored
        // there (a log line, nothing stored). The process then ends without writing anything more.
        if (auto done = program_wiring(*urls).account().complete_sign_in(first); !done)
            print_err("Failed to handle auth deep link: " + done.error().message());
        return 0;
    }

    // The editor of "--triggers-editor" pulls from the cloud and syncs after a save, through the
    // process's sync wiring; the switch waits for that sync before the process ends.
    if (first == "--triggers-editor") (void)program_wiring(*urls);

    if (args.size() > 1) {
        auto r = run_command_line_switch(first);
        if (!r) return std::move(r).error();
        if (*r == SwitchOutcome::EndProcess) return 0;
    }

    log("[STARTUP] Loading configuration...");
    auto config = load_config(db_connection());
    if (!config) return std::move(config).error();
    log("[STARTUP] Configuration loaded successfully");

    AccountWiring* const wiring = &program_wiring(*urls);
    // Before the toast channel exists, so its toasts are lost.
    wiring->account().evaluate_startup_auth_state();

    load_env_file();

    create_toast_channel();
    (void)register_toast_window_class();  // its result is not looked at: a toast that cannot show is reported then

    static OverlayPopup program_popup;
    use_popup(program_popup);
    HookThreadWindows windows;
    windows.create = [] { return create_overlay_window(); };
    windows.destroy = [] { destroy_overlay_window(); };
    QV_TRY_STATUS(start_hook_thread(std::move(windows)));

    load_hook_state(*config);

    // One shutdown, run by whichever comes first: the end of the session (inside the tray window's
    // WM_ENDSESSION, before Windows may end the process) or the end of the main loop.
    ProgramShutdown program_shutdown(mutex, [wiring](ShutdownType t, std::chrono::steady_clock::time_point sync_stop_at) {
        wiring->shutdown_steps(shutdown_type_text(t), sync_stop_at);
    });
    auto system_tray = platform::create_system_tray();
    if (!system_tray) {
        (void)stop_hook_thread();
        return std::move(system_tray).error();
    }
    (*system_tray)->set_session_end_handler(kSessionEndBlockReason,
                                            [&program_shutdown] { (void)program_shutdown.run(ShutdownType::System); });
    TrayStateSources tray_sources = default_tray_state_sources();
    wiring->add_tray_sources(tray_sources);
    TrayMenu tray_menu(**system_tray, [sources = std::move(tray_sources)] { return read_tray_menu_state(sources); });
    if (auto built = tray_menu.build(); !built) {
        (void)stop_hook_thread();
        return std::move(built).error();
    }
    TriggerTransfer transfer(TriggerTransferServices{platform::file_dialogs(), db_connection(),
                                                     [] { refresh_hook_lookup(); },
                                                     [] { start_program_background_sync(); },
                                                     [&tray_menu] { tray_menu.rebuild(); }});
    TrayCommandServices services = default_tray_command_services();
    services.open_triggers_editor = [] { return open_program_triggers_editor(); };
    services.change_pin = [] { return open_change_pin_window(db_connection()); };
    services.reset_pin = [](bool has_sensitive) { return open_program_pin_reset(has_sensitive); };
    services.export_triggers = [&transfer] { transfer.export_triggers(); };
    services.import_triggers = [&transfer] { transfer.import_triggers(); };
    TrayLoop* tray_loop_ptr = nullptr;  // set below; the wiring calls it on the main thread only
    UpdateWiringDeps update_deps;
    update_deps.services = program_update_services();
    update_deps.database = db_connection();
    update_deps.rebuild_menu_soon = [&tray_loop_ptr] {
        if (tray_loop_ptr) tray_loop_ptr->check_rebuild_soon();
    };
    UpdateWiring updates(std::move(update_deps));
    updates.register_tray_commands(services);
    wiring->add_tray_commands(services);
    TrayCommands tray_commands(std::move(services));
    TrayLoop tray_loop(tray_menu, tray_commands, db_connection());
    tray_loop_ptr = &tray_loop;
    wiring->on_sign_in_changed([&tray_loop, &tray_menu] {
        tray_menu.rebuild();
        tray_loop.check_rebuild_soon();
    });

    show_first_run_notice_once(db_connection());

    update::announce_applied_update(make_update_services(nullptr).toast);
    update::remove_stale_installers();
    updates.start_startup_check();
    wiring->account().auto_sign_in_at_startup();

    const ShutdownType type = run_main_loop(&tray_loop, [&updates, wiring] {
        wiring->loop_step();
        updates.turn(clock().steady_now());
    });
    QV_TRY_STATUS(program_shutdown.run(type));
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

bool is_editor_run(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg == "--triggers-editor") return true;
    return false;
}

int run_program(std::vector<std::string> args) {
    (void)process_start();  // fixed at static initialisation; touched first so nothing precedes it
    register_deep_link_scheme();
    auto r = run(args);
    if (!r) {
        console().err(format_fatal_error(r.error()));
        return 1;
    }
    return *r;
}

}  // namespace qv
