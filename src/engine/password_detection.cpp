/*
 * Runs focus and caret lookups on a worker thread so that callers never make the UI Automation
 * calls themselves. An ask starts the thread if needed, queues a request carrying a one-shot reply
 * sender, and waits on the matching receiver until its deadline. The thread serves requests in
 * queue order, writes each result into a cache where the rules allow, and only then replies. The
 * object and the thread share the queue and both caches through one shared_ptr. After the thread
 * ends, sends fail and asks return none.
 */
#include "engine/password_detection.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/console.h"
#include "core/thread_guard.h"

namespace qv {

template <>
PasswordDetection& Injected<PasswordDetection>::default_instance() {
    // Never destroyed: the detection thread is detached in effect and lives until the process ends.
    static PasswordDetection* instance = new PasswordDetection();
    return *instance;
}

PasswordDetection::PasswordDetection()
    : PasswordDetection([] { return platform::desktop().open_ui_automation(); }) {}

// The opener is only stored here; the detection thread calls it, so constructing the object opens
// nothing.
PasswordDetection::PasswordDetection(UiaOpener opener)
    : opener_(std::move(opener)), shared_(std::make_shared<Shared>()) {}

PasswordDetection::~PasswordDetection() {
    bool was_started;
    {
        std::lock_guard l(start_mutex_);
        was_started = started_;
    }
    // start_mutex_ is already released here. Shutdown queues behind earlier requests, so the join
    // lasts until those have been served. If the thread has already ended, the send fails and the
    // join returns at once.
    if (was_started) {
        (void)send(PasswordRequest{PasswordRequest::Shutdown{}});
        if (thread_.joinable()) thread_.join();
    }
}

void PasswordDetection::start() {
    std::lock_guard l(start_mutex_);
    if (started_) return;
    try {
        // A throw ends the thread quietly (its channel closes, askers get no answer), never the
        // program.
        thread_ = std::thread([shared = shared_, opener = opener_] {
            (void)run_guarded("[password_detection] Password detection thread",
                              [&] { password_detection_thread(shared, opener); });
        });
    } catch (const std::system_error& e) {
        print_err(std::string("CRITICAL: Failed to spawn password detection thread: ") + e.what());
        print_err("Failed to spawn password detection thread - application cannot continue");
        // std::_Exit runs no destructors or exit handlers and may leave stream buffers unwritten,
        // so the messages are flushed first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // Set only once the thread exists, and still under start_mutex_, so a second caller cannot
    // create another. Nothing sets it back: after stop() a later start() does nothing.
    started_ = true;
}

bool PasswordDetection::started() {
    std::lock_guard l(start_mutex_);
    return started_;
}

Status PasswordDetection::send(PasswordRequest request) {
    {
        std::lock_guard l(shared_->channel.m);
        // Checked under the same mutex that ReceiverGuard holds while it sets the flag and clears
        // the queue. A request is therefore either refused here or dropped with the queue, and its
        // asker never waits on a dead thread.
        if (shared_->channel.receiver_gone) return Error("sending on a closed channel");
        shared_->channel.queue.push_back(std::move(request));
    }
    shared_->channel.cv.notify_one();
    return {};
}

std::optional<bool> PasswordDetection::ask_is_password(platform::WindowHandle caret_window, FocusContext context,
                                                       std::chrono::milliseconds wait) {
    start();
    // The answer will belong to this context: make it the cache's, dropping answers of another.
    (void)cached_password_answer(platform::kNoWindow, context, std::nullopt);
    auto [sender, receiver] = make_reply_channel<bool>();
    const SteadyTime deadline = clock().steady_now() + wait;  // counted from the moment of sending
    // The cache took on this context above, before the send, because answer_is_password stores a
    // result only when the contexts match. With the order reversed, a quick answer could be
    // discarded.
    auto sent = send(PasswordRequest{PasswordRequest::IsPassword{std::move(sender), caret_window, context}});
    if (!sent) {
        print_err("[password_detection] Failed to send lookup request: " + sent.error().message());
        return std::nullopt;
    }
    // None covers both a passed deadline and a reply channel closed without a value, as when the
    // thread ends or the request throws.
    return receiver.wait_until(deadline);
}

std::optional<CaretReply> PasswordDetection::ask_caret(std::chrono::milliseconds wait) {
    start();
    auto [sender, receiver] = make_reply_channel<CaretReply>();
    const SteadyTime deadline = clock().steady_now() + wait;  // counted from the moment of sending
    auto sent = send(PasswordRequest{PasswordRequest::Caret{std::move(sender)}});
    if (!sent) {
        print_err("[password_detection] Failed to send caret request: " + sent.error().message());
        return std::nullopt;
    }
    return receiver.wait_until(deadline);
}

std::optional<bool> PasswordDetection::cached_password_answer(platform::WindowHandle caret_window,
                                                              FocusContext context,
                                                              std::optional<std::chrono::milliseconds> max_age) {
    auto cache = shared_->password_field_cache.lock();
    if (!cache) return std::nullopt;
    // Answers and context change together under one lock, so no old answer is ever filed under the
    // new context.
    if ((*cache)->context != context) {
        (*cache)->answers.clear();
        (*cache)->context = context;
    }
    // A null caret window is shared by every window without a system caret (most browsers and
    // modern applications), so an answer under it would leak from one field to another.
    if (caret_window == platform::kNoWindow) return std::nullopt;
    auto it = (*cache)->answers.find(caret_window);
    if (it == (*cache)->answers.end()) return std::nullopt;
    // The limit is inclusive: with max_age 2000 ms, an answer exactly 2000 ms old is returned and
    // one of 2001 ms is not. An expired entry stays in the map until it is overwritten or cleared.
    if (max_age && clock().steady_now() - it->second.at > *max_age) return std::nullopt;
    return it->second.is_password;
}

std::optional<CaretAnswer> PasswordDetection::cached_caret(std::chrono::milliseconds max_age) {
    auto cache = shared_->caret_cache.lock();
    // The first test is for the lock handle, the second for the optional inside it, which is empty
    // until a caret has been found.
    if (!cache || !**cache) return std::nullopt;
    const CaretAnswer& a = ***cache;
    if (clock().steady_now() - a.at > max_age) return std::nullopt;
    return a;
}

void PasswordDetection::clear_password_answers() {
    // The context is kept, so a lookup still under way for it can store its answer after this
    // call.
    if (auto cache = shared_->password_field_cache.lock()) (*cache)->answers.clear();
}

void PasswordDetection::stop() {
    // Shutdown is not waited for, so the thread may still be serving a request while the caches
    // are emptied below. Resetting the context makes a late password answer for any other context
    // fail the match and go unstored.
    if (started()) (void)send(PasswordRequest{PasswordRequest::Shutdown{}});
    if (auto cache = shared_->password_field_cache.lock()) {
        (*cache)->answers.clear();
        (*cache)->context = {};
    }
    if (auto cache = shared_->caret_cache.lock()) (*cache)->reset();
}

void stop_password_detection() { password_detection().stop(); }

// --- the thread -------------------------------------------------------------------------------

void PasswordDetection::password_detection_thread(std::shared_ptr<Shared> shared, UiaOpener opener) {
    platform::desktop().name_current_thread("password-detection");
    // Whatever way the thread ends, later senders see a closed channel.
    struct ReceiverGuard {
        Channel& c;
        ~ReceiverGuard() {
            std::lock_guard l(c.m);
            c.receiver_gone = true;
            c.queue.clear();  // drops pending reply senders, which closes their channels
        }
    } guard{shared->channel};

    // The guard already exists, so a failed or throwing open also closes the channel, and askers
    // already waiting wake at once instead of at their deadline.
    platform::UiaOpen opened = opener();
    if (auto* failure = std::get_if<platform::UiaOpenFailure>(&opened)) {
        if (failure->stage == platform::UiaOpenFailure::Stage::ComApartment)
            print_err("[password_detection] CoInitializeEx failed: " + failure->error);
        else
            print_err("[password_detection] CoCreateInstance(CUIAutomation) failed: " + failure->error);
        return;
    }
    std::unique_ptr<platform::UiAutomation> uia = std::move(std::get<0>(opened));

    for (;;) {
        std::optional<PasswordRequest> next;
        {
            std::unique_lock l(shared->channel.m);
            // The predicate is tested before sleeping, so requests queued while UI Automation was
            // opening are served without another notification.
            shared->channel.cv.wait(l, [&] { return !shared->channel.queue.empty(); });
            // Moved out under the lock but served after it is released, so senders can keep
            // queueing during a slow lookup.
            next.emplace(std::move(shared->channel.queue.front()));
            shared->channel.queue.pop_front();
        }
        PasswordRequest& request = *next;
        // Requests queued behind Shutdown are not served; the guard drops them.
        if (std::holds_alternative<PasswordRequest::Shutdown>(request.kind)) break;
        // One request that throws goes unanswered (its reply channel closes); the next is served.
        (void)run_guarded("[password_detection] Request", [&] {
            if (auto* r = std::get_if<PasswordRequest::IsPassword>(&request.kind))
                answer_is_password(*shared, *uia, *r);
            else if (auto* c = std::get_if<PasswordRequest::Caret>(&request.kind))
                answer_caret(*shared, *uia, *c);
        });
    }
    uia.reset();  // releases the automation object, then leaves the apartment
}

void PasswordDetection::answer_is_password(Shared& shared, platform::UiAutomation& uia,
                                           PasswordRequest::IsPassword& r) {
    // A failed lookup or a missing property value is sent, and cached, as false; only a missing
    // reply gives the asker none.
    bool answer = false;
    auto element = uia.focused_element();
    if (!element) {
        print_err("[password_detection] GetFocusedElement failed: " + element.error().message());
    } else {
        answer = (*element)->is_password().value_or(false);
    }
    if (r.caret_window != platform::kNoWindow) {
        if (auto cache = shared.password_field_cache.lock()) {
            // An answer for a context the hook has since left would describe another control.
            if ((*cache)->context == r.context)
                (*cache)->answers[r.caret_window] = PasswordAnswer{clock().steady_now(), answer};
        }
    }
    r.reply.send(answer);
}

CaretReply caret_of_element(platform::UiaElement& element) {
    // UI Automation lists each rectangle as left, top, width and height, so one needs four
    // numbers: {100, 200, 1, 18} gives the point (100, 200). An empty list falls through to the
    // element's bounds.
    if (auto rects = element.caret_range_rectangles(); rects && rects->size() > 3)
        return CaretReply{true, (*rects)[0], (*rects)[1]};
    if (auto bounds = element.bounding_rectangle()) return CaretReply{true, bounds->left, bounds->top};
    return CaretReply{};
}

void PasswordDetection::answer_caret(Shared& shared, platform::UiAutomation& uia, PasswordRequest::Caret& r) {
    CaretReply reply;
    auto element = uia.focused_element();
    if (element) reply = caret_of_element(**element);
    if (auto cache = shared.caret_cache.lock()) {
        if (reply.found)
            **cache = CaretAnswer{clock().steady_now(), reply.x, reply.y};
        else
            (*cache)->reset();
    }
    // Sent after the cache is written, so an asker that wakes on the reply finds the cache already
    // up to date.
    r.reply.send(reply);
}

}  // namespace qv
