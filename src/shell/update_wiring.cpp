/*
 * Builds the updater's services on the program's store and HTTP client, and decides when update
 * jobs start. Jobs go through run_in_background and work on copied services; they report back
 * through one atomic flag in a shared block. The main loop's turn consumes that flag to have the
 * tray rebuilt, then asks the periodic schedule whether to launch another check.
 */
#include "shell/update_wiring.h"

#include <string>
#include <utility>

#include "core/thread_guard.h"
#include "core/console.h"
#include "log/logging.h"
#include "net/service_urls.h"
#include "platform/http_client.h"
#include "shell/main_loop.h"
#include "shell/tray_menu.h"
#include "ui/popups/toast.h"
#include "ui/windows/update_window.h"
#include "update/policy.h"
#include "update/schedule.h"

namespace qv {
namespace {

void detached(std::function<void()> job) {
    if (auto started = start_guarded_thread("[UPDATER] Update thread", std::move(job)); !started)
        print_err("[WARN] [UPDATER] Failed to start update thread: " + started.error().message());
}

// Runs at each call of the client factory, not when the services are built, so unusable service
// addresses surface as a failed check instead of stopping the wiring.
update::UpdateResult<update::UpdaterClient> make_program_client(const DatabaseHandle& database) {
    const auto& urls = service_urls();
    if (!urls) return update::UpdateError::check_failed(urls.error().message());
    return update::create_updater_client(platform::system_http_client(), urls->site, database);
}

ToastKind toast_kind(update::UpdateToastKind k) {
    switch (k) {
        case update::UpdateToastKind::Info: return ToastKind::Info;
        case update::UpdateToastKind::Success: return ToastKind::Success;
        case update::UpdateToastKind::Error: return ToastKind::Error;
    }
    return ToastKind::Info;
}

}  // namespace

update::UpdateServices make_update_services(std::function<update::UpdateResult<update::UpdaterClient>()> make_client) {
    update::UpdateServices s;
    s.make_client = make_client;
    s.toast = [](std::string title, std::string text, update::UpdateToastKind kind) {
        // Only the updater's own title takes the route that keeps all three kinds; other titles
        // pass through with the kind reduced to an error flag.
        if (title == update::kToastTitle) show_toast_kind(std::move(text), toast_kind(kind));
        else send_toast(std::move(title), std::move(text), kind == update::UpdateToastKind::Error);
    };
    s.show_dialog = [make_client](const update::UpdateDecision& d) {
        return ui::show_update_dialog(d, ui::runtime_install_starter(make_client));
    };
    s.request_shutdown = [] { shutdown_requested().store(true); };
    return s;
}

update::UpdateServices program_update_services(DatabaseHandle database) {
    // The factory copies the handle here; the next statement moves it away, so the two cannot be
    // swapped.
    update::UpdateServices s = make_update_services([database] { return make_program_client(database); });
    s.database = std::move(database);
    // The updater's toasts name versions and outcomes only (never an address or a secret); the
    // debug log keeps them so a run can be followed afterwards.
    s.toast = [show = std::move(s.toast)](std::string title, std::string text, update::UpdateToastKind kind) {
        // Logging comes first because the call below moves the text out.
        debug_log("[UPDATER] Toast: " + text);
        if (show) show(std::move(title), std::move(text), kind);
    };
    return s;
}

// Fills only callables left empty, so a caller may replace one and keep the rest.
// rebuild_menu_soon gets no default, which is why turn tests it before calling.
UpdateWiringDeps UpdateWiring::with_defaults(UpdateWiringDeps d) {
    if (!d.run_in_background) d.run_in_background = detached;
    if (!d.schedule_due) d.schedule_due = [services = d.services] { return update::periodic_check_due(services); };
    if (!d.startup_check) d.startup_check = update::startup_update_check_thread;
    if (!d.periodic_check) d.periodic_check = update::periodic_update_check_thread;
    if (!d.manual_check) d.manual_check = update::run_manual_update_check;
    if (!d.offered_update) d.offered_update = update::open_offered_update;
    return d;
}

// The schedule is built from d_, not from the parameter, which has been moved from by then. This
// relies on d_ being declared before periodic_, as members are initialized in declaration order.
UpdateWiring::UpdateWiring(UpdateWiringDeps deps)
    : d_(with_defaults(std::move(deps))), periodic_(d_.services.database, d_.schedule_due) {}

void UpdateWiring::start_startup_check() {
    // The check stores `menu_rebuild_needed` itself; the flag only makes the tray look sooner.
    d_.run_in_background([services = d_.services, body = d_.startup_check, shared = shared_] {
        // The flag is raised after the body returns; raised earlier, a turn could consume it
        // before the check had stored its result.
        body(services);
        shared->rebuild_wanted.store(true);
    });
}

void UpdateWiring::register_tray_commands(TrayCommandServices& tray) const {
    tray.later[TrayCommand::CheckForUpdates] = [services = d_.services, body = d_.manual_check, shared = shared_,
                                                database = d_.services.database, run = d_.run_in_background](TrayMenu&) {
        // The job captures copies and the shared block, never `this`, so it stays valid if the
        // UpdateWiring is destroyed while the job runs.
        run([services, body, shared, database] {
            body(services);
            // The request goes into the store before the flag is raised, so a turn that sees the
            // flag finds the request already there.
            request_tray_menu_rebuild(database);
            shared->rebuild_wanted.store(true);
        });
    };
    tray.later[TrayCommand::UpdateAvailable] = [services = d_.services, body = d_.offered_update, shared = shared_,
                                                database = d_.services.database, run = d_.run_in_background](TrayMenu&) {
        run([services, body, shared, database] {
            if (!body(services)) return;
            request_tray_menu_rebuild(database);
            shared->rebuild_wanted.store(true);
        });
    };
}

void UpdateWiring::turn(std::chrono::steady_clock::time_point now) {
    // exchange reads and clears in one step: several jobs ending between two turns cause one
    // rebuild, and a flag raised just after it waits for the next turn.
    if (shared_->rebuild_wanted.exchange(false) && d_.rebuild_menu_soon) d_.rebuild_menu_soon();
    if (periodic_.turn(now))
        d_.run_in_background([services = d_.services, body = d_.periodic_check] { body(services); });
}

}  // namespace qv
