#include "shell/app.h"

#include "account/deep_link.h"
#include "account/sign_in_gate.h"

#include <memory>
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

// What start-up has checked and opened for the rest of the run: the service addresses, the store
// and the hook state bound to it (the record the keyboard hook reads), handed to everything start-up
// builds. The store and the hook state are made on first need, by program_database and
// program_hook_state: a run that ends with a switch that needs no store (an unknown argument, a deep
// link, "--benchmark") neither creates nor initialises it.
struct ProgramBasics {
    const ServiceUrls& urls;
    DatabaseHandle database;
    HookStateHandle hook_state;
};

// The program's store, opened once, on first need. A store that cannot be opened ends the process
// ("CRITICAL: Failed to initialize database: ..."), so the handle is never empty afterwards.
const DatabaseHandle& program_database(ProgramBasics& basics) {
    if (!basics.database) basics.database = open_program_database();
    return basics.database;
}

// The program's hook-state record, made once, on first need, bound to the store: it reads every
// stored trigger, which a run that ends with a maintenance switch never needs.
const HookStateHandle& program_hook_state(ProgramBasics& basics) {
    if (!basics.hook_state) basics.hook_state = make_program_hook_state(program_database(basics));
    return basics.hook_state;
}

// The process's sign-in and sync, made once and kept until the process ends: detached usage
// tasks refer to the account service.
AccountWiring& program_wiring(ProgramBasics& basics) {
    static AccountWiring* const wiring = new AccountWiring(AccountWiringDeps{
        &platform::system_http_client(), basics.urls, [](const std::string& m, bool e) { show_toast(m, e); },
        program_database(basics), program_hook_state(basics), {}, {}, {}, {}});
    return *wiring;
}

// "--add-startup" and "--remove-startup", which a running instance's tray starts: before the
// single-instance test, and without the store.
Result<int> run_startup_shortcut_switch(const std::string& first) {
    auto r = run_command_line_switch(first, SwitchDeps{});
    if (!r) return std::move(r).error();
    return 0;
}

// The first argument of a first instance: a deep link, or a switch. True when the process ends
// with it (status 0); "--debug" lets start-up go on. The store is opened only for a switch that
// works on it.
Result<bool> run_first_argument(const std::string& first, ProgramBasics& basics) {
    if (is_deep_link(first)) {
        // A link completes only a sign-in this process started (its sign-in window waiting, or its
        // sign-in page opened), and a process started with the link has started none: the link is
        // ignored as any link nobody asked for is (a log line, nothing stored), without opening the
        // store for it. The process then ends without writing anything more.
        log_ignored_sign_in_link(first);
        return true;
    }
    SwitchDeps deps;
    if (switch_uses_store(first)) deps.database = program_database(basics);
    // The editor of "--triggers-editor" pulls from the cloud and syncs after a save, through the
    // process's sync wiring; the switch waits for that sync before the process ends.
    if (first == "--triggers-editor") deps.account = &program_wiring(basics);
    auto r = run_command_line_switch(first, deps);
    if (!r) return std::move(r).error();
    return *r == SwitchOutcome::EndProcess;
}

// Loading the configuration opens the store (on a first start, creates it).
Result<Config> load_startup_config(ProgramBasics& basics) {
    debug_log("[STARTUP] Loading configuration...");
    auto config = load_config(program_database(basics));
    if (!config) return std::move(config).error();
    debug_log("[STARTUP] Configuration loaded successfully");
    return config;
}

// The hook thread with the pop-up window and the keyboard hook, then the configuration in the hook
// state: the enabled flag, a copy of the record with that flag, and the trigger lookup rebuilt from
// the store (database lock taken second, inside).
Status start_engine(const HookStateHandle& hook_state, const Config& config) {
    static OverlayPopup program_popup;
    HookThreadWindows windows;
    windows.create = [] { return create_overlay_window(); };
    windows.destroy = [] { destroy_overlay_window(); };
    windows.popup = &program_popup;
    QV_TRY_STATUS(start_hook_thread(std::move(windows)));

    auto state = lock_hook_state(hook_state);
    if (!state) {
        print_err("Warning: " + state.error().message());
        return {};
    }
    (**state).adopt_config(config);
    return {};
}

// The system tray, whose window ends the session through the program's one shutdown.
Result<std::unique_ptr<platform::Tray>> create_program_tray(ProgramShutdown& program_shutdown) {
    auto system_tray = platform::create_system_tray();
    if (!system_tray) return std::move(system_tray).error();
    (*system_tray)->set_session_end_handler(kSessionEndBlockReason,
                                            [&program_shutdown] { (void)program_shutdown.run(ShutdownType::System); });
    return system_tray;
}

// The tray's commands: the defaults around the store and the hook state, the program's windows,
// export and import, then the updater's and the account's.
TrayCommandServices program_tray_commands(const ProgramBasics& basics, AccountWiring& wiring,
                                          TriggerTransfer& transfer, const UpdateWiring& updates) {
    TrayCommandServices services = default_tray_command_services(basics.database, basics.hook_state);
    services.open_triggers_editor = [database = basics.database, hook_state = basics.hook_state, account = &wiring] {
        return open_program_triggers_editor(database, hook_state, account);
    };
    services.change_pin = [database = basics.database] { return open_change_pin_window(database); };
    services.reset_pin = [database = basics.database, hook_state = basics.hook_state](bool has_sensitive) {
        return open_program_pin_reset(database, hook_state, has_sensitive);
    };
    services.export_triggers = [&transfer] { transfer.export_triggers(); };
    services.import_triggers = [&transfer] { transfer.import_triggers(); };
    updates.register_tray_commands(services);
    wiring.add_tray_commands(services);
    return services;
}

// The work start-up leaves running: the first-run notice, the applied update's announcement and
// the old installers' removal, the start-up update check and the start-up sign-in.
void start_startup_work(const DatabaseHandle& database, UpdateWiring& updates, AccountWiring& wiring) {
    show_first_run_notice_once(database);
    update::announce_applied_update(make_update_services(nullptr).toast);
    update::remove_stale_installers();
    updates.start_startup_check();
    wiring.account().auto_sign_in_at_startup();
}

// The tray, its commands and the updater around the running engine, the main loop and the
// shutdown. The tray's parts refer to one another and live until the shutdown has run.
Result<int> run_tray(const ProgramBasics& basics, AccountWiring& wiring, ProgramShutdown& program_shutdown) {
    auto system_tray = create_program_tray(program_shutdown);
    if (!system_tray) return std::move(system_tray).error();
    TrayStateSources tray_sources = default_tray_state_sources(basics.database, basics.hook_state);
    wiring.add_tray_sources(tray_sources);
    TrayMenu tray_menu(**system_tray, [sources = std::move(tray_sources)] { return read_tray_menu_state(sources); });
    QV_TRY_STATUS(tray_menu.build());

    TriggerTransfer transfer(TriggerTransferServices{platform::file_dialogs(), basics.database,
                                                     [hook_state = basics.hook_state] { refresh_hook_lookup(hook_state); },
                                                     [&wiring] { wiring.background().start_background_sync(); },
                                                     [&tray_menu] { tray_menu.rebuild(); }});
    MenuRebuildCheck rebuild_check;
    UpdateWiringDeps update_deps;
    update_deps.services = program_update_services(basics.database);
    update_deps.rebuild_menu_soon = [&rebuild_check] { rebuild_check.ask(); };
    UpdateWiring updates(std::move(update_deps));
    TrayCommands tray_commands(program_tray_commands(basics, wiring, transfer, updates));
    TrayLoop tray_loop(tray_menu, tray_commands, basics.database, &rebuild_check);

    start_startup_work(basics.database, updates, wiring);

    const ShutdownType type = run_main_loop(&tray_loop, [&] {
        // A worker that changed the sign-in (a forced sign-out, a handed-over link completed).
        if (wiring.loop_step()) {
            tray_menu.rebuild();
            tray_loop.check_rebuild_soon();
        }
        updates.turn(clock().steady_now());
    });
    QV_TRY_STATUS(program_shutdown.run(type));
    return 0;
}

// The program with its tray: the configuration, the sign-in state, the ".env" file, the toast
// channel, the engine, then the tray and the main loop. A failure after the hook thread started
// stops it before start-up ends with the error.
Result<int> run_program_with_tray(ProgramBasics& basics, InstanceMutex& mutex) {
    auto config = load_startup_config(basics);
    if (!config) return std::move(config).error();

    AccountWiring& wiring = program_wiring(basics);  // makes the hook state the engine and tray use
    // Before the toast channel exists, so its toasts are lost.
    wiring.account().evaluate_startup_auth_state();

    load_env_file();

    create_toast_channel();
    (void)register_toast_window_class();  // its result is not looked at: a toast that cannot show is reported then

    QV_TRY_STATUS(start_engine(basics.hook_state, *config));

    // One shutdown, run by whichever comes first: the end of the session (inside the tray window's
    // WM_ENDSESSION, before Windows may end the process) or the end of the main loop.
    ProgramShutdown program_shutdown(mutex, [&wiring](ShutdownType t, std::chrono::steady_clock::time_point sync_stop_at) {
        wiring.shutdown_steps(shutdown_type_text(t), sync_stop_at);
    });
    auto ran = run_tray(basics, wiring, program_shutdown);
    if (!ran && !program_shutdown.done()) (void)stop_hook_thread();
    return ran;
}

// Start-up after the scheme registration, the main loop and the shutdown. Success carries the
// exit status; an error ends the process with status 1. The mutex (a local here) is closed on
// every way out, before the caller prints an error.
Result<int> run(const std::vector<std::string>& args) {
    const std::string first = args.size() > 1 ? args[1] : std::string();
    set_editor_run(is_editor_run(args));
    if (args.size() > 1 && is_startup_shortcut_switch(first)) return run_startup_shortcut_switch(first);

    // The three service addresses are checked before anything can talk to a service.
    const auto& urls = service_urls();
    if (!urls) return urls.error();

    auto instance = ensure_single_instance(args);
    if (!instance) return std::move(instance).error();
    if (instance->role == InstanceCheck::Role::AnotherInstanceRuns) return 0;
    InstanceMutex mutex = std::move(instance->mutex);
    // A hand-over file left by an earlier run must not complete (or fail) a later sign-in.
    clear_auth_handoff_files();

    ProgramBasics basics{*urls, nullptr, nullptr};
    if (args.size() > 1) {
        auto ends = run_first_argument(first, basics);
        if (!ends) return std::move(ends).error();
        if (*ends) return 0;
    }
    return run_program_with_tray(basics, mutex);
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
