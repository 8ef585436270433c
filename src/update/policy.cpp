/*
 * Carries out update decisions by opening the window, sending toasts, asking for shutdown or
 * running a forced install through the callbacks in UpdateServices. The background checks go
 * through apply_update_policy, which shows a window for blocked and forced decisions and lets
 * policy_action pick one follow-up from the outcome. The manual check and the stored offer act on
 * the window's answer directly. A check's ticket stays in scope until the check returns, so the
 * window and a forced install belong to the same running check.
 */
#include "update/policy.h"

#include "core/clock.h"
#include "core/console.h"
#include "core/thread_guard.h"
#include "log/logging.h"
#include "store/database.h"
#include "update/schedule.h"
#include "update/stored_settings.h"

namespace qv::update {
namespace {

// The sink is optional: without one the text is dropped and the check goes on. The title is fixed
// here, so a toast with another title has to call s.toast itself, as the maintenance case does.
void toast(const UpdateServices& s, std::string text, UpdateToastKind kind) {
    if (s.toast) s.toast(kToastTitle, std::move(text), kind);
}

Status install(const UpdateServices& s, const UpdaterClient& client, const UpdateInfo& info) {
    if (s.install) return s.install(client, info);
    return install_update_blocking(client, info, s.toast);
}

// Without a window callback the outcome is the default one, Closed with no installer started. In
// the background policy a blocked version then still gets the critical toast, while a forced
// update or rollback installs nothing.
DialogOutcome show(const UpdateServices& s, const UpdateDecision& d) {
    if (!s.show_dialog) return {};
    return s.show_dialog(d);
}

void request_menu_rebuild(const DatabaseHandle& database) {
    auto conn = lock_update_store(database);
    if (!conn.ok()) return;
    (void)set_setting(**conn, "menu_rebuild_needed", "true");
}

// Serves both forced kinds; rollback only picks the wording. A failure ends here, in the error
// output and a toast, since no caller gets a result back.
void install_forced(const UpdateServices& s, const UpdaterClient& client, const UpdateInfo& info, bool rollback) {
    auto r = install(s, client, info);
    if (r.ok()) return;
    const std::string what = rollback ? "Failed to install rollback: " : "Failed to install update: ";
    print_err("[ERROR] [UPDATER] " + what + r.error().message());
    toast(s, what + r.error().message(), UpdateToastKind::Error);
}

}  // namespace

// Works from its two arguments alone and does nothing itself. A forced decision leads to an
// install only on Proceed with installer_started false; Proceed with true gives Nothing, because
// the window has already launched the release and a second install would repeat it.
PolicyAction policy_action(DecisionKind decision, const DialogOutcome& o) {
    switch (decision) {
        case DecisionKind::Blocked:
            if (o.choice == UpdateDialogChoice::Exit) return PolicyAction::Shutdown;
            if (o.choice == UpdateDialogChoice::Proceed) return PolicyAction::Nothing;
            // Later, Skip and Closed all land here, so putting off a blocked version still brings
            // the warning.
            return PolicyAction::CriticalToast;
        case DecisionKind::ForceRollback:
            if (o.choice == UpdateDialogChoice::Proceed && !o.installer_started) return PolicyAction::InstallRollback;
            return PolicyAction::Nothing;
        case DecisionKind::ForceUpdate:
            if (o.choice == UpdateDialogChoice::Proceed && !o.installer_started) return PolicyAction::InstallUpdate;
            return PolicyAction::Nothing;
        case DecisionKind::UpdateAvailable: return PolicyAction::AnnounceToast;
        case DecisionKind::Maintenance:
        case DecisionKind::NoUpdate: return PolicyAction::Nothing;
    }
    // Leaving out a default lets a compiler warn about a kind added later; this return covers a
    // value outside the listed kinds.
    return PolicyAction::Nothing;
}

// d.update has to hold a release whenever the chosen action is the announcement or a forced
// install, as both dereference it.
void apply_update_policy(const UpdateDecision& d, const UpdaterClient& client, const UpdateServices& s) {
    DialogOutcome outcome;
    switch (d.kind) {
        case DecisionKind::Blocked:
            print_err("[WARN] [UPDATER] Current version is BLOCKED: " + d.message.value_or(""));
            outcome = show(s, d);
            break;
        case DecisionKind::ForceRollback:
            print_err("[WARN] [UPDATER] Force rollback required: " + d.message.value_or(""));
            outcome = show(s, d);
            break;
        case DecisionKind::ForceUpdate:
            print_err("[WARN] [UPDATER] Force update required: " + d.message.value_or(""));
            outcome = show(s, d);
            break;
        // The other kinds open no window in the background and keep the default outcome, which
        // policy_action ignores for them: UpdateAvailable becomes a toast, Maintenance and
        // NoUpdate end silently.
        default: break;
    }
    switch (policy_action(d.kind, outcome)) {
        case PolicyAction::Nothing: break;
        case PolicyAction::AnnounceToast:
            toast(s,
                  "Quorvellane " + d.update->version +
                      " is available. Click 'Check for Updates' in the tray menu to install.",
                  UpdateToastKind::Info);
            break;
        case PolicyAction::CriticalToast:
            toast(s, "Your version has a critical vulnerability. Please update immediately.", UpdateToastKind::Error);
            break;
        case PolicyAction::Shutdown:
            if (s.request_shutdown) s.request_shutdown();
            break;
        case PolicyAction::InstallRollback: install_forced(s, client, *d.update, true); break;
        case PolicyAction::InstallUpdate: install_forced(s, client, *d.update, false); break;
    }
}

namespace {

void startup_check(const UpdateServices& s) {
    clock().sleep_for(std::chrono::milliseconds(1500));
    auto ticket = try_begin_update_check();
    if (!ticket) {
        // The other check writes what it finds; the menu is asked to show it all the same.
        debug_log("[UPDATER] Start-up update check skipped: another update check is running");
        request_menu_rebuild(s.database);
        return;
    }
    auto client = s.make_client();
    if (!client.ok()) {
        print_err("[WARN] [UPDATER] Failed to create updater: " + client.error().display());
        return;
    }
    auto decision = check_for_updates(*client);
    if (!decision.ok()) {
        print_err("[WARN] [UPDATER] Update check failed: " + decision.error().display());
        return;
    }
    apply_update_policy(*decision, *client, s);
    // Comes after the policy, so the request is made once the window has closed and a forced
    // install has ended. A failed check returns earlier and asks for nothing.
    request_menu_rebuild(s.database);
}

void periodic_check(const UpdateServices& s) {
    auto client = s.make_client();
    if (!client.ok()) {
        print_err("[WARN] [UPDATER] Failed to create updater: " + client.error().display());
        return;
    }
    // Asked before the ticket is taken, so a periodic check that is not due does not get in the
    // way of a tray command.
    if (!should_check_for_updates(s.database)) return;
    auto ticket = try_begin_update_check();
    if (!ticket) {
        debug_log("[UPDATER] Periodic update check skipped: another update check is running");
        return;
    }
    auto decision = check_for_updates(*client);
    if (!decision.ok()) {
        print_err("[WARN] [UPDATER] Periodic update check failed: " + decision.error().display());
        return;
    }
    apply_update_policy(*decision, *client, s);
}

void manual_check(const UpdateServices& s) {
    auto ticket = try_begin_update_check();
    if (!ticket) {
        toast(s, "An update check is already running.", UpdateToastKind::Info);
        return;
    }
    auto client = s.make_client();
    if (!client.ok()) {
        print_err("[ERROR] [UPDATER] Failed to create updater: " + client.error().display());
        toast(s, "Failed to check for updates: " + client.error().display(), UpdateToastKind::Error);
        return;
    }
    toast(s, "Checking for updates...", UpdateToastKind::Info);
    auto decision = check_for_updates(*client);
    if (!decision.ok()) {
        print_err("[ERROR] [UPDATER] Update check failed: " + decision.error().display());
        toast(s, "Failed to check for updates: " + decision.error().display(), UpdateToastKind::Error);
        return;
    }
    const UpdateDecision& d = *decision;
    // Differs from the background policy: UpdateAvailable opens the window at once, Maintenance
    // and NoUpdate answer with a toast, and a blocked version gets no critical toast when its
    // window is closed.
    switch (d.kind) {
        case DecisionKind::Blocked: {
            print_err("[WARN] [UPDATER] Current version is BLOCKED: " + d.message.value_or(""));
            auto o = show(s, d);
            if (o.choice == UpdateDialogChoice::Exit && s.request_shutdown) s.request_shutdown();
            break;
        }
        case DecisionKind::ForceRollback:
        case DecisionKind::ForceUpdate: {
            auto o = show(s, d);
            // "Rollback Now" / "Update" install for real; the window normally does it itself.
            if (o.choice == UpdateDialogChoice::Proceed && !o.installer_started)
                install_forced(s, *client, *d.update, d.kind == DecisionKind::ForceRollback);
            break;
        }
        case DecisionKind::UpdateAvailable: {
            auto o = show(s, d);
            if (o.choice == UpdateDialogChoice::Skip) {
                skip_update_version(s.database, d.update->version);
                toast(s, "Version " + d.update->version + " will not be shown again.", UpdateToastKind::Info);
            }
            break;
        }
        case DecisionKind::Maintenance:
            if (s.toast) s.toast("Maintenance", d.message.value_or(""), UpdateToastKind::Info);
            break;
        case DecisionKind::NoUpdate:
            toast(s, "Quorvellane " + std::string(kAppVersion) + " is the latest version.", UpdateToastKind::Info);
            break;
    }
}

// Shows the stored release without running a new check. Missing, empty or unreadable stored text
// returns false with no window and no toast.
bool offered_update(const UpdateServices& s) {
    std::string stored;
    {
        // The inner block gives up the store before the window opens, because the window waits for
        // the user and skip_update_version needs the same store later. The text is copied out
        // since conn and v end with the block.
        auto conn = lock_update_store(s.database);
        if (!conn.ok()) return false;
        auto v = get_setting(**conn, "available_update_info");
        if (!v.ok() || !v->has_value() || (*v)->empty()) return false;
        stored = **v;
    }
    auto info = deserialize_update_info(stored);
    if (!info.ok()) return false;
    auto ticket = try_begin_update_check();
    if (!ticket) {
        toast(s, "An update check is already running.", UpdateToastKind::Info);
        return false;
    }
    UpdateDecision d;
    d.kind = DecisionKind::UpdateAvailable;
    d.update = *info;
    auto o = show(s, d);
    if (o.choice != UpdateDialogChoice::Skip) return false;
    auto client = s.make_client();
    if (!client.ok()) return false;
    skip_update_version(s.database, info->version);
    toast(s, "Version " + info->version + " will not be shown again.", UpdateToastKind::Info);
    return true;
}

}  // namespace

// The client is made only to see whether one can be made and is then dropped; periodic_check makes
// its own and asks the schedule again. An empty make_client is tested first because calling an
// empty std::function throws.
bool periodic_check_due(const UpdateServices& s) {
    if (!s.make_client || !s.make_client().ok()) return false;
    return should_check_for_updates(s.database);
}

// Each entry below is the whole body of a thread of its own: an exception never leaves it (it would
// end the program); it is reported where the check reports its other failures.
void startup_update_check_thread(const UpdateServices& s) {
    (void)run_guarded("[UPDATER] Update check", [&] { startup_check(s); });
}

// The services are used by reference through the window and a forced install, so they must outlive
// the thread.
void periodic_update_check_thread(const UpdateServices& s) {
    (void)run_guarded("[UPDATER] Periodic update check", [&] { periodic_check(s); });
}

// The extra callback also shows an exception as a toast, worded like the check's other failures,
// so the user who asked gets an answer.
void run_manual_update_check(const UpdateServices& s) {
    (void)run_guarded("[UPDATER] Update check", [&] { manual_check(s); }, [&](const std::string& what) {
        toast(s, "Failed to check for updates: " + what, UpdateToastKind::Error);
    });
}

bool open_offered_update(const UpdateServices& s) {
    // Stays false when the check throws, because the assignment is not reached; the caller is then
    // not told to rebuild the menu.
    bool skipped = false;
    (void)run_guarded("[UPDATER] Update window", [&] { skipped = offered_update(s); });
    return skipped;
}

}  // namespace qv::update
