// Password-field and caret detection: one thread, "password-detection", owns the program's only
// UI Automation client and answers questions sent to it over a channel. The keyboard hook never
// calls UI Automation itself; it asks here and waits a few milliseconds at most. Every answer is
// also written into one of two caches, so that an answer that comes too late for the keystroke
// that asked is still used by the next ones.
//
// Threads: ask_* and the cache readers may be called from any thread (the hook thread in practice).
// The caches are each guarded by their own lock, held only to read or write one entry; the
// detection thread takes no other lock, so it can never block an asker beyond its deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>

#include "core/clock.h"
#include "core/error.h"
#include "core/injected.h"
#include "core/lock.h"
#include "platform/desktop.h"

namespace qv {

using SteadyTime = std::chrono::steady_clock::time_point;

// How long an answer is trusted, and how long the hook waits for one.
inline constexpr std::chrono::milliseconds kPasswordAnswerTtl{2000};
inline constexpr std::chrono::milliseconds kCaretAnswerTtl{120};
inline constexpr std::chrono::milliseconds kPasswordReplyWait{10};
inline constexpr std::chrono::milliseconds kCaretReplyWait{20};

// --- one-shot reply channels ------------------------------------------------------------------

namespace detail {
template <class T>
struct ReplySlot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
    bool closed = false;  // the sender is gone, with or without a value
};
}  // namespace detail

// The sending end: sends at most once. Dropping it unsent closes the channel.
template <class T>
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& o) noexcept {
        if (this != &o) { close(); slot_ = std::move(o.slot_); }
        return *this;
    }
    ~ReplySender() { close(); }

    // Delivers the value; a receiver that has stopped waiting never sees it (no error).
    void send(T value) {
        if (!slot_) return;
        {
            std::lock_guard l(slot_->m);
            slot_->value = std::move(value);
            slot_->closed = true;
        }
        slot_->cv.notify_all();
        slot_.reset();
    }

private:
    void close() {
        if (!slot_) return;
        {
            std::lock_guard l(slot_->m);
            slot_->closed = true;
        }
        slot_->cv.notify_all();
        slot_.reset();
    }
    std::shared_ptr<detail::ReplySlot<T>> slot_;
};

template <class T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}

    // Waits until the value arrives, the sender is dropped, or clock().steady_now() reaches the
    // deadline. Time is read from the injected clock, so a test clock decides when it runs out.
    std::optional<T> wait_until(SteadyTime deadline);

private:
    std::shared_ptr<detail::ReplySlot<T>> slot_;
};

template <class T>
std::optional<T> ReplyReceiver<T>::wait_until(SteadyTime deadline) {
    // Sleeps in short real slices so that a deadline on a test clock is noticed once the clock
    // has been moved past it, and a reply wakes the waiter at once.
    constexpr std::chrono::milliseconds kSlice{1};
    std::unique_lock l(slot_->m);
    for (;;) {
        if (slot_->value) return std::move(slot_->value);
        if (slot_->closed) return std::nullopt;
        auto now = clock().steady_now();
        if (now >= deadline) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        slot_->cv.wait_for(l, std::min<std::chrono::microseconds>(left, kSlice));
    }
}

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel() {
    auto slot = std::make_shared<detail::ReplySlot<T>>();
    return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

// --- requests ---------------------------------------------------------------------------------

// Where a caret reply found the caret: the top-left corner of the caret in screen pixels, as UI
// Automation reports it. x and y mean nothing when found is false.
struct CaretReply {
    bool found = false;
    double x = 0;
    double y = 0;
};

// The foreground window and its keyboard-focus control when a password question was asked.
// Cached answers belong to one such context: when either changes, the cached answers are dropped.
struct FocusContext {
    platform::WindowHandle foreground = platform::kNoWindow;
    platform::WindowHandle focus = platform::kNoWindow;
    friend bool operator==(const FocusContext&, const FocusContext&) = default;
};

struct PasswordRequest {
    struct IsPassword {
        ReplySender<bool> reply;
        // The caret window the answer is cached under (may be null: then it is not cached).
        platform::WindowHandle caret_window = platform::kNoWindow;
        FocusContext context;
    };
    struct Caret {
        ReplySender<CaretReply> reply;
    };
    struct Shutdown {};
    std::variant<IsPassword, Caret, Shutdown> kind;
};

// --- the caches -------------------------------------------------------------------------------

struct PasswordAnswer {
    SteadyTime at;
    bool is_password = false;
};

struct PasswordFieldCache {
    FocusContext context;
    std::unordered_map<platform::WindowHandle, PasswordAnswer> answers;
};

struct CaretAnswer {
    SteadyTime at;
    double x = 0;
    double y = 0;
};

// --- the detector -----------------------------------------------------------------------------

// The request channel, the thread and the two caches. The program uses one process-wide instance
// (password_detection()); tests install their own through ScopedPasswordDetection.
class PasswordDetection {
public:
    // How the thread opens UI Automation: by default the desktop's, on the detection thread.
    using UiaOpener = std::function<platform::UiaOpen()>;

    PasswordDetection();
    explicit PasswordDetection(UiaOpener opener);
    // Sends Shutdown and waits for the thread (test instances; the process-wide one is never
    // destroyed, so its thread is never joined).
    ~PasswordDetection();
    PasswordDetection(const PasswordDetection&) = delete;
    PasswordDetection& operator=(const PasswordDetection&) = delete;

    // start_password_detection: runs once; concurrent first callers wait until it has finished.
    // When the thread cannot be started the program ends (the detection is not optional).
    void start();
    bool started();

    // Sends a request; fails when the thread has ended ("sending on a closed channel").
    Status send(PasswordRequest request);

    // Asks whether the focused element is a password field and waits until the deadline. The
    // answer, or none when no reply came in time (a send failure is printed and gives none).
    std::optional<bool> ask_is_password(platform::WindowHandle caret_window, FocusContext context,
                                        std::chrono::milliseconds wait = kPasswordReplyWait);
    // Asks where the caret is and waits until the deadline; none when no reply came in time.
    std::optional<CaretReply> ask_caret(std::chrono::milliseconds wait = kCaretReplyWait);

    // The cached password answer for the caret window in this focus context; max_age none means
    // any age. A null caret window never has an answer. A context other than the cache's drops
    // every cached answer first.
    std::optional<bool> cached_password_answer(platform::WindowHandle caret_window, FocusContext context,
                                               std::optional<std::chrono::milliseconds> max_age);
    // The cached caret position when it is at most max_age old.
    std::optional<CaretAnswer> cached_caret(std::chrono::milliseconds max_age);

    // Drops every cached password answer (the foreground window or the focus moved).
    void clear_password_answers();

    // Shutdown: when started, sends Shutdown without waiting (a failure is ignored); then empties
    // both caches.
    void stop();

    // For tests: the raw caches.
    Guarded<PasswordFieldCache>& password_field_cache() { return shared_->password_field_cache; }
    Guarded<std::optional<CaretAnswer>>& caret_cache() { return shared_->caret_cache; }

private:
    struct Channel {
        std::mutex m;
        std::condition_variable cv;
        std::deque<PasswordRequest> queue;
        bool receiver_gone = false;
    };
    struct Shared {
        Channel channel;
        Guarded<PasswordFieldCache> password_field_cache;
        Guarded<std::optional<CaretAnswer>> caret_cache;
    };

    static void password_detection_thread(std::shared_ptr<Shared> shared, UiaOpener opener);
    static void answer_is_password(Shared& shared, platform::UiAutomation& uia, PasswordRequest::IsPassword& r);
    static void answer_caret(Shared& shared, platform::UiAutomation& uia, PasswordRequest::Caret& r);

    UiaOpener opener_;
    std::shared_ptr<Shared> shared_;
    std::mutex start_mutex_;
    bool started_ = false;
    std::thread thread_;
};

inline PasswordDetection& password_detection() { return Injected<PasswordDetection>::get(); }
using ScopedPasswordDetection = Injected<PasswordDetection>::Scoped;

// Shuts the process-wide detection down (Shutdown step): see PasswordDetection::stop.
void stop_password_detection();

// The caret point UI Automation gives for the focused element: the first rectangle of its
// TextPattern2 caret range, else the element's bounding rectangle. Runs on the detection thread.
CaretReply caret_of_element(platform::UiaElement& element);

}  // namespace qv
