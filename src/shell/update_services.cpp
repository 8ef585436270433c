/*
 * Connects the updater's callbacks to the program's toasts, update window and shutdown flag, and
 * runs update jobs on detached threads. make_update_services fills the callback record; the start
 * functions move such a record into the thread's closure, so a job owns its services and can
 * outlive its caller. PeriodicUpdateTimer stands apart: it only answers whether a check is due and
 * starts nothing itself.
 */
#include "shell/update_services.h"

#include <algorithm>
#include <thread>

#include "core/thread_guard.h"
#include "core/console.h"
#include "shell/main_loop.h"
#include "ui/popups/toast.h"
#include "ui/windows/update_window.h"
#include "update/schedule.h"

namespace qv {
namespace {

ToastKind toast_kind(update::UpdateToastKind k) {
    switch (k) {
        case update::UpdateToastKind::Info: return ToastKind::Info;
        case update::UpdateToastKind::Success: return ToastKind::Success;
        case update::UpdateToastKind::Error: return ToastKind::Error;
    }
    return ToastKind::Info;
}

// A thread that cannot be created makes std::thread throw; the catch turns that into a console
// warning, so callers return normally and get no sign that the job never ran.
void detach(std::function<void()> body) {
    try {
        std::thread(guarded("[UPDATER] Update thread", std::move(body))).detach();
    } catch (const std::exception& e) {
        print_err(std::string("[WARN] [UPDATER] Failed to start update thread: ") + e.what());
    }
}

}  // namespace

update::UpdateServices make_update_services(std::function<update::UpdateResult<update::UpdaterClient>()> make_client) {
    update::UpdateServices s;
    s.make_client = make_client;
    s.toast = [](std::string title, std::string text, update::UpdateToastKind kind) {
        // The updater's own title is dropped and the full kind kept; with another title the title
        // is kept, but the kind shrinks to error or not.
        if (title == update::kToastTitle) show_toast_kind(std::move(text), toast_kind(kind));
        else send_toast(std::move(title), std::move(text), kind == update::UpdateToastKind::Error);
    };
    s.show_dialog = [make_client](const update::UpdateDecision& d) {
        return ui::show_update_dialog(d, ui::runtime_install_starter(make_client));
    };
    s.request_shutdown = [] { shutdown_requested().store(true); };
    return s;
}

void start_startup_update_check(update::UpdateServices services) {
    detach([s = std::move(services)] { update::startup_update_check_thread(s); });
}

void start_periodic_update_check(update::UpdateServices services) {
    detach([s = std::move(services)] { update::periodic_update_check_thread(s); });
}

void start_manual_update_check(update::UpdateServices services) {
    detach([s = std::move(services)] { update::run_manual_update_check(s); });
}

void start_offered_update(update::UpdateServices services) {
    detach([s = std::move(services)] { (void)update::open_offered_update(s); });
}

bool PeriodicUpdateTimer::poll(std::chrono::steady_clock::time_point now, std::uint32_t hours,
                               const std::function<bool()>& schedule_due) {
    if (!started_) return false;
    const auto period = std::chrono::hours(std::max(hours, update::kMinCheckHours));
    if (now - *started_ < period) return false;
    // A refusal leaves started_ untouched, so the elapsed period stays elapsed and the next poll
    // asks again.
    if (!schedule_due()) return false;
    started_ = now;
    return true;
}

}  // namespace qv
