/*
 * Exercises the detector that asks UI Automation, on its own thread, whether the focused control
 * is a password field and where its caret is. A test fills in a Scene, the first call to
 * detection() builds the detector around a fake automation object, and each request then reads the
 * Scene from the detection thread. Time comes from a fake clock that moves only when advanced, so
 * deadlines and cache ages are exact, while a Gate holds the detection thread at a chosen point.
 * Once that thread runs, changes to the Scene are made under its mutex. The last two tests
 * exercise the reply channel alone, without a detector.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/console.h"
#include "engine/password_detection.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using platform::UiaRect;
using platform::WindowHandle;

constexpr WindowHandle kEdit = 0x1234;
constexpr WindowHandle kOtherEdit = 0x5678;
constexpr FocusContext kContext{0x100, 0x110};

// What the fake UI Automation reports; changed by the test between requests.
struct Scene {
    // Guards the other fields once the detection thread is running. Tests that fill in the scene
    // before their first detection() call do so without it, since no detector exists yet.
    std::mutex m;
    bool has_focused_element = true;
    std::optional<bool> is_password = false;
    std::optional<std::vector<double>> caret_rectangles;
    std::optional<UiaRect> bounding;
    // Counts focused_element() calls that got past before_answer, failed ones included; a call
    // still held at a gate is not counted yet.
    int queries = 0;
    // Runs before each answer on the detection thread (a slow answer: advance the clock, wait).
    std::function<void()> before_answer;
};

// Holds copies of the scene's values taken when the element was made, so reading it needs no lock
// and later scene changes do not reach it.
class FakeElement final : public platform::UiaElement {
public:
    FakeElement(std::optional<bool> p, std::optional<std::vector<double>> r, std::optional<UiaRect> b)
        : password_(p), rects_(std::move(r)), bounds_(b) {}
    std::optional<bool> is_password() override { return password_; }
    std::optional<std::vector<double>> caret_range_rectangles() override { return rects_; }
    std::optional<UiaRect> bounding_rectangle() override { return bounds_; }

private:
    std::optional<bool> password_;
    std::optional<std::vector<double>> rects_;
    std::optional<UiaRect> bounds_;
};

class FakeAutomation final : public platform::UiAutomation {
public:
    explicit FakeAutomation(Scene& s) : s_(s) {}
    Result<std::unique_ptr<platform::UiaElement>> focused_element() override {
        // The callback is copied out under the lock and run without it. It may block at a gate,
        // and holding the mutex meanwhile would block a test that locks the scene.
        std::function<void()> before;
        {
            std::lock_guard l(s_.m);
            before = s_.before_answer;
        }
        if (before) before();
        // The answer is read only after the callback has returned, so a scene change made while
        // the thread was held shows up in this answer.
        std::lock_guard l(s_.m);
        ++s_.queries;
        if (!s_.has_focused_element) return Error("Unspecified error (0x80004005)");
        return std::unique_ptr<platform::UiaElement>(
            std::make_unique<FakeElement>(s_.is_password, s_.caret_rectangles, s_.bounding));
    }

private:
    // Not owned: the scene has to outlive the automation object, which is why the fixture resets
    // the detector in TearDown.
    Scene& s_;
};

// A gate the detection thread waits at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock l(m_);
        // The predicate lets a thread that arrives after open() pass straight through, and sends a
        // spurious wakeup back to waiting.
        cv_.wait(l, [&] { return open_; });
    }
    void open() {
        {
            // Setting the flag under the mutex keeps the wakeup from being lost between a waiter's
            // check of open_ and its going to sleep.
            std::lock_guard l(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Goes from false to true once and is never reset, so an opened gate stays open for later
    // requests too.
    bool open_ = false;
};

// Waits in real time (bounded) for a condition the detection thread brings about.
template <class F>
bool eventually(F f) {
    // Polls up to 5000 times with 1 ms of real sleep, so it gives up after at least 5 s. The fake
    // clock cannot serve here, since it would not move by itself.
    for (int i = 0; i < 5000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return f();
}

class PasswordDetectionTest : public ::testing::Test {
protected:
    // The lambda looks at open_failure when it is called, not when it is built, so a test must set
    // the failure before the detector starts. It captures this, so the fixture must outlive its
    // use.
    PasswordDetection::UiaOpener opener() {
        return [this]() -> platform::UiaOpen {
            if (open_failure) return *open_failure;
            return std::unique_ptr<platform::UiAutomation>(std::make_unique<FakeAutomation>(scene));
        };
    }
    int queries() {
        std::lock_guard l(scene.m);
        return scene.queries;
    }

    FakeClock fake_clock;
    // Declared after the clock it refers to, so it is destroyed first; the console pair below
    // follows the same order.
    ScopedClock scoped_clock{fake_clock};
    CapturingConsole console;
    ScopedConsole scoped_console{console};
    Scene scene;
    std::optional<platform::UiaOpenFailure> open_failure;
    std::optional<PasswordDetection> detection_;
    // Builds the detector on first use, which gives the test body time to set up scene and
    // open_failure.
    PasswordDetection& detection() {
        if (!detection_) detection_.emplace(opener());
        return *detection_;
    }
    // Destroys the detector while the rest of the fixture is still whole, because its opener
    // points back into the fixture.
    void TearDown() override { detection_.reset(); }
};

TEST_F(PasswordDetectionTest, AnswerIsRepliedAndCachedUnderTheCaretWindowForTwoSeconds) {
    scene.is_password = true;
    EXPECT_EQ(detection().ask_is_password(kEdit, kContext), std::optional<bool>(true));
    // Read straight after the reply with no polling, so the test depends on the answer being
    // cached before the reply is sent.
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, kPasswordAnswerTtl), std::optional<bool>(true));

    fake_clock.advance(2000ms);
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, kPasswordAnswerTtl), std::optional<bool>(true));
    // The age limit is inclusive: an answer 2000 ms old is still served, one of 2001 ms is not.
    fake_clock.advance(1ms);
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, kPasswordAnswerTtl), std::nullopt);
    // A late reader takes the answer whatever its age.
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, std::nullopt), std::optional<bool>(true));
    EXPECT_EQ(detection().cached_password_answer(kOtherEdit, kContext, std::nullopt), std::nullopt);
}

TEST_F(PasswordDetectionTest, AnswerUnderANullCaretWindowIsNeverCached) {
    scene.is_password = true;
    EXPECT_EQ(detection().ask_is_password(platform::kNoWindow, kContext), std::optional<bool>(true));
    EXPECT_EQ(detection().cached_password_answer(platform::kNoWindow, kContext, std::nullopt), std::nullopt);
    // Looks into the map itself, because an empty result from cached_password_answer alone would
    // not show that nothing was stored.
    auto cache = detection().password_field_cache().lock();
    ASSERT_TRUE(cache.ok());
    EXPECT_TRUE((*cache)->answers.empty());
}

TEST_F(PasswordDetectionTest, AnotherForegroundWindowOrFocusDropsTheCachedAnswers) {
    scene.is_password = true;
    ASSERT_EQ(detection().ask_is_password(kEdit, kContext), std::optional<bool>(true));

    FocusContext other_focus{kContext.foreground, 0x999};
    // The read itself does the dropping: asking with a different context discards what was stored
    // under the old one.
    EXPECT_EQ(detection().cached_password_answer(kEdit, other_focus, std::nullopt), std::nullopt);
    // The drop is for good: going back to the first control does not bring the answer back.
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, std::nullopt), std::nullopt);
}

TEST_F(PasswordDetectionTest, ClearingTheAnswersForgetsThem) {
    scene.is_password = true;
    ASSERT_EQ(detection().ask_is_password(kEdit, kContext), std::optional<bool>(true));
    detection().clear_password_answers();
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, std::nullopt), std::nullopt);
}

TEST_F(PasswordDetectionTest, SecondAnswerForTheSameWindowReplacesTheEarlierOneAndItsTime) {
    scene.is_password = true;
    ASSERT_EQ(detection().ask_is_password(kEdit, kContext), std::optional<bool>(true));
    fake_clock.advance(1500ms);
    {
        // The detection thread is already running after the first ask, so the change needs the
        // lock.
        std::lock_guard l(scene.m);
        scene.is_password = false;
    }
    ASSERT_EQ(detection().ask_is_password(kEdit, kContext), std::optional<bool>(false));
    fake_clock.advance(1500ms);  // 3 s after the first answer, 1.5 s after the second
    // Had the first time been kept, the age would be 3000 ms, over the 2000 ms limit, and the
    // result would be empty. Getting false shows that both value and time were replaced.
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, kPasswordAnswerTtl), std::optional<bool>(false));
}

TEST_F(PasswordDetectionTest, ReplyAfterTheTenMillisecondDeadlineIsFoundInTheCacheByTheNextKey) {
    Gate gate;
    scene.is_password = true;
    // Advancing 15 ms passes the asker's 10 ms deadline, and the gate then keeps the answer from
    // being cached until the empty cache has been checked.
    scene.before_answer = [&] {
        fake_clock.advance(15ms);  // the answer takes longer than the asker waits
        gate.wait();
    };
    EXPECT_EQ(detection().ask_is_password(kEdit, kContext, kPasswordReplyWait), std::nullopt);
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, std::nullopt), std::nullopt);

    gate.open();
    // Waiting for the cached answer also ensures the detection thread has left the gate, a local
    // variable that the callback holds by reference.
    ASSERT_TRUE(eventually([&] { return detection().cached_password_answer(kEdit, kContext, kPasswordAnswerTtl).has_value(); }));
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, kPasswordAnswerTtl), std::optional<bool>(true));
}

TEST_F(PasswordDetectionTest, AnswerWithinTheDeadlineIsTaken) {
    scene.is_password = true;
    // 9 ms of fake time is still inside the 10 ms wait, so the reply is taken.
    scene.before_answer = [&] { fake_clock.advance(9ms); };
    EXPECT_EQ(detection().ask_is_password(kEdit, kContext, kPasswordReplyWait), std::optional<bool>(true));
}

TEST_F(PasswordDetectionTest, AnswerForAControlTheHookHasLeftIsNotCached) {
    Gate gate;
    scene.is_password = true;
    scene.before_answer = [&] { gate.wait(); };
    std::thread asker([&] { (void)detection().ask_is_password(kEdit, kContext, 10ms); });
    // Meanwhile the focus moves on and the hook reads the cache for the new control.
    FocusContext moved{kContext.foreground, 0x777};
    EXPECT_EQ(detection().cached_password_answer(kEdit, moved, std::nullopt), std::nullopt);
    gate.open();
    fake_clock.advance(20ms);
    asker.join();
    // Requests are served in order: once this one is answered the first is fully handled.
    {
        std::lock_guard l(scene.m);
        scene.before_answer = nullptr;
    }
    // Nothing advances the clock during this ask, so the one-hour limit cannot expire and the
    // result must come from a reply.
    ASSERT_TRUE(detection().ask_caret(std::chrono::hours(1)).has_value());
    // One query for the password request and one for the caret request.
    EXPECT_EQ(queries(), 2);
    // The reply went to the asker only; the new control's cache stays empty.
    EXPECT_EQ(detection().cached_password_answer(kEdit, moved, std::nullopt), std::nullopt);
}

TEST_F(PasswordDetectionTest, FailedFocusedElementQueryAnswersNotAPasswordAndSaysSo) {
    scene.has_focused_element = false;
    EXPECT_EQ(detection().ask_is_password(kEdit, kContext), std::optional<bool>(false));
    EXPECT_EQ(console.err_text(), "[password_detection] GetFocusedElement failed: Unspecified error (0x80004005)\n");
    // A failed query leaves false in the cache just as a real answer would.
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, kPasswordAnswerTtl), std::optional<bool>(false));
}

TEST_F(PasswordDetectionTest, UnreadablePasswordPropertyAnswersNotAPassword) {
    // Here the element is found but its property gives no value, unlike the failed query above;
    // both end as false.
    scene.is_password = std::nullopt;
    EXPECT_EQ(detection().ask_is_password(kEdit, kContext), std::optional<bool>(false));
}

struct CaretCase {
    const char* name;
    std::optional<std::vector<double>> caret_rectangles;
    std::optional<UiaRect> bounding;
    CaretReply expected;
};

// Needs no detector, clock or thread: caret_of_element is called directly on a fake element.
class CaretOfElement : public ::testing::TestWithParam<CaretCase> {};

TEST_P(CaretOfElement, GivesTheFirstCaretRectangleElseTheBoundingRectangle) {
    const CaretCase& c = GetParam();
    FakeElement element(false, c.caret_rectangles, c.bounding);
    CaretReply r = caret_of_element(element);
    EXPECT_EQ(r.found, c.expected.found);
    // Coordinates are compared only for a found caret; otherwise they carry no meaning.
    if (c.expected.found) {
        EXPECT_DOUBLE_EQ(r.x, c.expected.x);
        EXPECT_DOUBLE_EQ(r.y, c.expected.y);
    }
}

// The rectangles are a flat list with four numbers each, starting with x and y. Eight numbers are
// two rectangles and the first gives (1, 2); three numbers are no whole rectangle, so the bounds'
// corner (5, 6) is used. An empty list and a missing one fall back alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaretOfElement,
    ::testing::Values(
        CaretCase{"CaretRangeRectangle", std::vector<double>{101.5, 202.25, 1, 18}, UiaRect{5, 6, 300, 20}, {true, 101.5, 202.25}},
        CaretCase{"FirstOfTwoRectangles", std::vector<double>{1, 2, 3, 4, 50, 60, 7, 8}, std::nullopt, {true, 1, 2}},
        CaretCase{"ThreeNumbersFallBackToBounds", std::vector<double>{1, 2, 3}, UiaRect{5, 6, 300, 20}, {true, 5, 6}},
        CaretCase{"EmptyCaretRangeFallsBackToBounds", std::vector<double>{}, UiaRect{7, 8, 300, 20}, {true, 7, 8}},
        CaretCase{"NoTextPatternUsesBounds", std::nullopt, UiaRect{9, 10, 300, 20}, {true, 9, 10}},
        CaretCase{"NothingKnownIsNotFound", std::nullopt, std::nullopt, {false, 0, 0}}),
    [](const ::testing::TestParamInfo<CaretCase>& tp) { return std::string(tp.param.name); });

TEST_F(PasswordDetectionTest, CaretReplyIsCachedFor120Milliseconds) {
    scene.caret_rectangles = std::vector<double>{40, 50, 1, 16};
    auto reply = detection().ask_caret();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->found);
    EXPECT_DOUBLE_EQ(reply->x, 40);
    auto cached = detection().cached_caret(kCaretAnswerTtl);
    ASSERT_TRUE(cached.has_value());
    EXPECT_DOUBLE_EQ(cached->y, 50);
    fake_clock.advance(120ms);
    EXPECT_TRUE(detection().cached_caret(kCaretAnswerTtl).has_value());
    // At 120 ms the caret was still served; at 121 ms it is too old.
    fake_clock.advance(1ms);
    EXPECT_FALSE(detection().cached_caret(kCaretAnswerTtl).has_value());
}

TEST_F(PasswordDetectionTest, CaretRequestWithoutFocusedElementEmptiesTheCacheAndRepliesNotFound) {
    scene.caret_rectangles = std::vector<double>{40, 50, 1, 16};
    // Fills the cache first, so that the later check can show it being emptied.
    ASSERT_TRUE(detection().ask_caret().value().found);
    {
        std::lock_guard l(scene.m);
        scene.has_focused_element = false;
    }
    auto reply = detection().ask_caret();
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->found);
    // The clock has not moved and the limit is an hour, so an empty result means the entry was
    // removed, not that it expired.
    EXPECT_FALSE(detection().cached_caret(std::chrono::hours(1)).has_value());
    EXPECT_EQ(console.err_text(), "");  // a caret that cannot be found is not worth a message
}

TEST_F(PasswordDetectionTest, CaretReplyAfterThe20MillisecondDeadlineIsNotWaitedFor) {
    Gate gate;
    scene.bounding = UiaRect{1, 2, 3, 4};
    // 25 ms passes the caret's 20 ms deadline; the gate holds the answer back until the asker has
    // given up.
    scene.before_answer = [&] {
        fake_clock.advance(25ms);
        gate.wait();
    };
    EXPECT_EQ(detection().ask_caret(kCaretReplyWait), std::nullopt);
    gate.open();
    ASSERT_TRUE(eventually([&] { return detection().cached_caret(kCaretAnswerTtl).has_value(); }));
}

struct OpenFailureCase {
    const char* name;
    platform::UiaOpenFailure failure;
    const char* message;
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test, and TestWithParam would bring in a second copy of that base.
class PasswordDetectionOpenFailure : public PasswordDetectionTest,
                                     public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(PasswordDetectionOpenFailure, EndsTheThreadAndEveryLaterAskReportsTheSendFailure) {
    open_failure = GetParam().failure;
    // The polling below uses send() directly and must print nothing when it fails, since the
    // console is then expected to hold the opening error alone.
    detection().start();
    // The thread ends at once; wait until its channel is closed.
    ASSERT_TRUE(eventually([&] { return !detection().send(PasswordRequest{PasswordRequest::Shutdown{}}).ok(); }));
    EXPECT_EQ(console.err_text(), std::string(GetParam().message) + "\n");
    // Cleared so that the next comparison sees only the messages from the two asks.
    console.clear();

    // A request that cannot be sent gives no answer at all, which differs from the false given
    // when a query fails.
    EXPECT_EQ(detection().ask_is_password(kEdit, kContext), std::nullopt);
    EXPECT_EQ(detection().ask_caret(), std::nullopt);
    EXPECT_EQ(console.err_text(),
              "[password_detection] Failed to send lookup request: sending on a closed channel\n"
              "[password_detection] Failed to send caret request: sending on a closed channel\n");
}

INSTANTIATE_TEST_SUITE_P(
    Stages, PasswordDetectionOpenFailure,
    ::testing::Values(
        OpenFailureCase{"ComApartment",
                        {platform::UiaOpenFailure::Stage::ComApartment, "Cannot change thread mode after it is set. (0x80010106)"},
                        "[password_detection] CoInitializeEx failed: Cannot change thread mode after it is set. (0x80010106)"},
        OpenFailureCase{"AutomationObject",
                        {platform::UiaOpenFailure::Stage::AutomationObject, "Class not registered (0x80040154)"},
                        "[password_detection] CoCreateInstance(CUIAutomation) failed: Class not registered (0x80040154)"}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& tp) { return std::string(tp.param.name); });

TEST_F(PasswordDetectionTest, StartingTwiceStartsOneThread) {
    detection().start();
    detection().start();
    EXPECT_TRUE(detection().started());
    scene.is_password = true;
    // The detector must still answer after the second start.
    EXPECT_EQ(detection().ask_is_password(kEdit, kContext), std::optional<bool>(true));
}

TEST_F(PasswordDetectionTest, StopOfADetectorNeverStartedSendsNothingAndEmptiesBothCaches) {
    {
        // The caches are filled by hand because asking would start the thread. Each lock sits in
        // its own block so that it is released before stop() and the reads below need the same
        // cache.
        auto cache = detection().password_field_cache().lock();
        ASSERT_TRUE(cache.ok());
        (*cache)->answers[kEdit] = PasswordAnswer{fake_clock.steady_now(), true};
    }
    {
        auto caret = detection().caret_cache().lock();
        ASSERT_TRUE(caret.ok());
        **caret = CaretAnswer{fake_clock.steady_now(), 1, 2};
    }
    detection().stop();
    EXPECT_FALSE(detection().started());
    EXPECT_EQ(detection().cached_password_answer(kEdit, FocusContext{}, std::nullopt), std::nullopt);
    EXPECT_FALSE(detection().cached_caret(std::chrono::hours(1)).has_value());
}

TEST_F(PasswordDetectionTest, StopEndsTheThreadWithoutWaitingAndLaterAsksFailToSend) {
    scene.is_password = true;
    ASSERT_EQ(detection().ask_is_password(kEdit, kContext), std::optional<bool>(true));
    detection().stop();
    // Checked at once after stop(), with no polling: the clearing must be done by the time it
    // returns, whereas the thread's end is polled for next.
    EXPECT_EQ(detection().cached_password_answer(kEdit, kContext, std::nullopt), std::nullopt);
    ASSERT_TRUE(eventually([&] { return !detection().send(PasswordRequest{PasswordRequest::Shutdown{}}).ok(); }));
    // Never started again.
    EXPECT_EQ(detection().ask_is_password(kEdit, kContext), std::nullopt);
}

TEST(ReplyChannel, DroppedSenderEndsTheWaitAtOnce) {
    FakeClock c;
    ScopedClock scoped(c);
    // The sender and the receiver are separate objects, so either side can be destroyed alone by
    // moving it into a block that ends at once.
    auto [sender, receiver] = make_reply_channel<bool>();
    { auto gone = std::move(sender); }
    // The fake clock never moves: only the closed channel can end this wait.
    EXPECT_EQ(receiver.wait_until(c.steady_now() + 10ms), std::nullopt);
}

TEST(ReplyChannel, ReplyToAnAskerThatGaveUpIsDroppedWithoutError) {
    auto [sender, receiver] = make_reply_channel<std::shared_ptr<int>>();
    { auto gone = std::move(receiver); }
    // The use count serves as the probe: a copy still held by the channel would make it 2 instead
    // of 1.
    auto reply = std::make_shared<int>(5);
    sender.send(reply);
    // Nobody is left holding the reply: the channel let go of it with the asker gone.
    EXPECT_EQ(reply.use_count(), 1);
    // The sender is spent: a second reply goes nowhere either.
    sender.send(reply);
    EXPECT_EQ(reply.use_count(), 1);
}

}  // namespace
}  // namespace qv
