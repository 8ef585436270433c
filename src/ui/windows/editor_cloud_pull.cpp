/*
 * Runs one job at a time on a worker thread and hands its outcome back to the window's thread. A
 * joinable worker means an outcome is still to be taken, so no second job can start over it.
 */
#include "ui/windows/editor_cloud_pull.h"

#include <utility>

#include "core/thread_guard.h"

namespace qv {

EditorCloudPull::~EditorCloudPull() {
    if (worker_.joinable()) worker_.join();
}

bool EditorCloudPull::start(std::function<Status()> job) {
    if (worker_.joinable()) return false;
    done_.store(false);
    worker_ = std::thread([this, job = std::move(job)] {
        Status outcome;
        // A job stopped by the guard still leaves an outcome, an error that take_finished() hands
        // out.
        if (!run_guarded("Cloud pull for the editor", [&] { outcome = job(); }))
            outcome = Error("The cloud pull ended unexpectedly");
        outcome_ = std::move(outcome);
        done_.store(true, std::memory_order_release);
    });
    return true;
}

std::optional<Status> EditorCloudPull::take_finished() {
    if (!worker_.joinable() || !done_.load(std::memory_order_acquire)) return std::nullopt;
    worker_.join();
    return std::exchange(outcome_, Status{});
}

}  // namespace qv
