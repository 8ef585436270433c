// A mutex-guarded value that can be "found broken": when a holder leaves its critical section by an
// exception, the lock is marked poisoned and every later lock() fails with a lock error instead of
// handing out state that may be half-written. Callers turn that error into their own texts, such as
// "Failed to acquire database lock: " + error.message().
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.h"

namespace qv {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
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
        T& get() { return owner_->value_; }

    private:
        friend class Guarded;
        Locked(Guarded* owner, std::unique_lock<std::mutex> lk)
            : owner_(owner), lk_(std::move(lk)), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lk_;
        int exceptions_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Blocks until the lock is free; fails when a previous holder failed while holding it.
    Result<Locked> lock() {
        std::unique_lock<std::mutex> lk(mutex_);
        if (poisoned_.load()) return Error(kPoisonedLockText);
        return Locked(this, std::move(lk));
    }

    // Non-blocking variant for callers with a time budget (the keyboard hook).
    std::optional<Result<Locked>> try_lock() {
        std::unique_lock<std::mutex> lk(mutex_, std::try_to_lock);
        if (!lk.owns_lock()) return std::nullopt;
        if (poisoned_.load()) return Result<Locked>(Error(kPoisonedLockText));
        return Result<Locked>(Locked(this, std::move(lk)));
    }

    // For the few values whose users go on after a holder failed (the window registry, the pop-up's
    // last caret point): the value under the lock, with the lock error when it was found broken.
    // The value may then be half-updated; the caller decides whether to use it.
    struct Access {
        Locked locked;
        std::optional<Error> broken;
    };
    Access lock_even_if_broken() {
        std::unique_lock<std::mutex> lk(mutex_);
        std::optional<Error> broken;
        if (poisoned_.load()) broken = Error(kPoisonedLockText);
        return Access{Locked(this, std::move(lk)), std::move(broken)};
    }

    bool is_poisoned() const { return poisoned_.load(); }
    // For tests of the "found broken" paths.
    void poison_for_testing() { poisoned_.store(true); }
    void clear_poison_for_testing() { poisoned_.store(false); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace qv
