// A mutex-guarded value for state whose users go on after a holder failed. Guarded<T> (core/lock.h)
// refuses to hand out a value once its lock is found broken; a few process-wide values (the window
// registry, the pop-up's last caret point) are instead used all the same, with the breakage
// reported to the caller so it can print its warning.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.h"
#include "core/lock.h"

namespace qv {

template <class T>
class TolerantGuarded {
public:
    class Locked {
    public:
        Locked(Locked&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), lk_(std::move(o.lk_)), exceptions_(o.exceptions_) {}
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        Locked& operator=(Locked&&) = delete;
        ~Locked() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class TolerantGuarded;
        Locked(TolerantGuarded* owner, std::unique_lock<std::mutex> lk)
            : owner_(owner), lk_(std::move(lk)), exceptions_(std::uncaught_exceptions()) {}
        TolerantGuarded* owner_;
        std::unique_lock<std::mutex> lk_;
        int exceptions_;
    };

    // The value under the lock, and the lock error when a previous holder failed while holding it.
    // The value may then be half-updated; the caller decides whether to use it.
    struct Access {
        Locked locked;
        std::optional<Error> broken;
    };

    template <class... Args>
    explicit TolerantGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Access lock() {
        std::unique_lock<std::mutex> lk(mutex_);
        std::optional<Error> broken;
        if (poisoned_.load()) broken = Error(kPoisonedLockText);
        return Access{Locked(this, std::move(lk)), std::move(broken)};
    }

    bool is_poisoned() const { return poisoned_.load(); }
    void poison_for_testing() { poisoned_.store(true); }
    void clear_poison_for_testing() { poisoned_.store(false); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace qv
