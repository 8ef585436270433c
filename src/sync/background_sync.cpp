#include "sync/background_sync.h"

#include "core/thread_guard.h"
#include "sync/cloud_sync.h"

namespace qv::sync {

BackgroundSync::BackgroundSync(CloudSyncParts parts, SyncRunner runner)
    : parts_(std::move(parts)),
      runner_(runner ? std::move(runner) : SyncRunner([](CloudSyncContext& c) { return perform_sync(c); })) {}

BackgroundSync::~BackgroundSync() {
    wait_idle();
    if (thread_.joinable()) thread_.join();
}

void BackgroundSync::start_background_sync() {
    std::unique_lock l(m_);
    pending_ = true;
    if (running_) return;  // the running worker picks it up
    running_ = true;
    if (thread_.joinable()) {
        // The previous worker has finished (running_ was false); reap it before starting anew.
        std::thread done = std::move(thread_);
        l.unlock();
        done.join();
        l.lock();
    }
    thread_ = std::thread([this] { worker(); });
}

void BackgroundSync::trigger_sync_now() { start_background_sync(); }

void BackgroundSync::worker() {
    for (;;) {
        {
            std::lock_guard l(m_);
            if (!pending_) {
                running_ = false;
                idle_cv_.notify_all();
                return;
            }
            pending_ = false;
        }
        // A throw must not leave this thread (it would end the program) nor leave running_ set
        // (the next request would never start a worker): it is reported like a failed sync.
        (void)run_guarded("[SYNC_ERROR] Background sync", [this] { run_once(); }, [this](const std::string& what) {
            if (!parts_.hooks.toast) return;
            const auto info = classify_sync_error(Error(what));
            parts_.hooks.toast(info.title + "\n\n" + info.message, true);
        });
    }
}

void BackgroundSync::run_once() {
    SyncAccount* account = parts_.hooks.account;
    if (!account) return;
    auto token = account->valid_id_token();
    if (!token) return;
    auto uid = account->user_id();
    if (!uid) return;
    auto context = CloudSyncContext::make(parts_, *token, *uid);
    if (!context) return;
    auto available = account->sync_available();
    if (!available || !*available) return;
    {
        std::lock_guard l(m_);
        ++runs_;
    }
    auto result = runner_(*context);
    if (!result && parts_.hooks.toast) {
        const auto info = classify_sync_error(result.error());
        parts_.hooks.toast(info.title + "\n\n" + info.message, true);
    }
}

void BackgroundSync::wait_idle() {
    std::unique_lock l(m_);
    idle_cv_.wait(l, [&] { return !running_; });
}

std::size_t BackgroundSync::runs() const {
    std::lock_guard l(m_);
    return runs_;
}

}  // namespace qv::sync
