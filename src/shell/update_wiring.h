// The updater's place in the running program: the start-up check, the main loop's periodic check
// and the tray's two update commands, all on the update services: toasts through the toast channel,
// the update window (on whatever thread asks for it, with that thread's own ImGui context) and the
// shutdown request.
//
// Every check and every update window runs on a thread of its own (run_in_background); the main
// loop only polls a timer and, once a background tray command has ended, asks the tray to rebuild
// its menu on the main thread. Neither the keyboard hook nor the loop ever waits for the network or
// an update window.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "shell/tray_commands.h"
#include "store/database.h"
#include "update/policy.h"
#include "update/schedule.h"

namespace qv {

struct UpdateWiringDeps {
    // Their store also holds the tray's rebuild flag and the interval the loop reads.
    update::UpdateServices services;
    // Runs a job on a thread of its own and returns at once. Default: a detached thread.
    std::function<void(std::function<void()>)> run_in_background;
    // The updater's own schedule (update::periodic_check_due). Main thread.
    std::function<bool()> schedule_due;
    // Main thread: makes the tray look at `menu_rebuild_needed` on its next turn.
    std::function<void()> rebuild_menu_soon;
    // The thread bodies; the updater's own unless a test replaces them.
    std::function<void(const update::UpdateServices&)> startup_check;
    std::function<void(const update::UpdateServices&)> periodic_check;
    std::function<void(const update::UpdateServices&)> manual_check;
    std::function<bool(const update::UpdateServices&)> offered_update;
};

// Builds the services on a client factory (the composition root passes one that makes an
// UpdaterClient on the platform HTTP client and the site's base address); no store.
update::UpdateServices make_update_services(std::function<update::UpdateResult<update::UpdaterClient>()> make_client);

// The update services of the process on the given store: the platform HTTP client, the site address
// from QUORVELLANE_SITE_URL (or the built-in one), toasts, the update window, the shutdown request.
update::UpdateServices program_update_services(DatabaseHandle database);

class UpdateWiring {
public:
    explicit UpdateWiring(UpdateWiringDeps deps);

    // Start-up, after the first-run notice: starts the start-up check on its own thread.
    void start_startup_check();

    // Registers "Check for Updates" and "Update Available (vX)" in the tray's later commands. Both
    // return at once; the menu is rebuilt after the command's thread has ended (always for the
    // check, after a skipped version for the offered update).
    void register_tray_commands(TrayCommandServices& tray) const;

    // One main-loop turn (main thread): asks the tray to rebuild after a finished check, and starts
    // a periodic check when update::PeriodicCheckSchedule says so.
    void turn(std::chrono::steady_clock::time_point now);

private:
    struct Shared {
        std::atomic<bool> rebuild_wanted{false};
    };

    static UpdateWiringDeps with_defaults(UpdateWiringDeps deps);

    UpdateWiringDeps d_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    update::PeriodicCheckSchedule periodic_;
};

}  // namespace qv
