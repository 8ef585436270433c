/*
 * Checks the functions that size and place a small pop-up near the text caret, and the short-lived
 * memory of where the caret last was. The size and position functions mostly take plain numbers
 * and are compared with exact pixel results, while tests that need a window or a screen size
 * install an in-memory desktop through a scoped object. The cache tests work on process-wide
 * state, so their fixture clears it around each test and moves a fake clock to make entries
 * expire.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "core/clock.h"
#include "ui/popups/overlay.h"
#include "platform/desktop.h"
#include "platform/fake/memory_desktop.h"

namespace qv {
namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
using platform::WindowHandle;

// A desktop with one window in front whose client area (800 x 600) starts at (100, 200).
struct OriginScene {
    platform::MemoryDesktop desktop;
    // The order of the members matters: the window is created from the desktop above it, and the
    // scoped object below is destroyed before the desktop it refers to.
    WindowHandle window = desktop.add_window({.client_origin = Point{100, 200}, .client_size = Size{800, 600}});
    platform::ScopedDesktop scoped{desktop};
    OriginScene() { desktop.set_foreground(window); }
};

// --- Width and height estimates

TEST(OverlayWidth, FollowsTheLongestLineWithinItsLimits) {
    struct Case {
        const char* name;
        std::string text;
        std::int32_t width;
    };
    // The expected width is 7 pixels per character, 14 per emoji, plus 76, kept within 100 to 500.
    // Ten letters give 70 + 76 = 146, a hundred give 776 and are cut to 500, and "hi" gives 90 and
    // is raised to 100. The longest line is chosen by character count, not by pixels: five emoji
    // and "abcde" tie at five, the later line wins, and the result is 35 + 76 = 111 instead of
    // 146.
    const Case cases[] = {
        {"ten characters", "abcdefghij", 146},
        {"hundred characters", std::string(100, 'x'), 500},
        {"short text", "hi", 100},
        {"empty text", "", 100},
        {"emoji count double", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80" + std::string(10, 'a'), 174},  // 2x14 + 70 + 76
        {"longest of several lines", "ab\nabcdefghijk\nabc", 153},
        {"carriage return before a line feed is no character", "abcdefghij\r\nab", 146},
        {"last of equally long lines wins",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\nabcde", 111},
        {"padlock preview", "\xF0\x9F\x94\x90 \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2", 125},  // 14 + 5x7 + 76
    };
    for (const auto& c : cases) EXPECT_EQ(overlay_width_for(c.text), c.width) << c.name;
}

// The text area is the width less 52, a row holds that many pixels divided by 7, and the height is
// 13 per row plus 16, but at least 40. Five bytes at width 100 need one row, so 29 is raised to
// 40.
TEST(OverlayHeight, EstimatesRowsFromBytesPerRow) {
    EXPECT_EQ(overlay_height_for(std::string(60, 'a'), 146), 81);  // ceil(60 / (94 / 7)) = 5 rows
    EXPECT_EQ(overlay_height_for("", 100), 40);
    EXPECT_EQ(overlay_height_for("short", 100), 40);
    EXPECT_EQ(overlay_height_for(std::string(448, 'a'), 500), 13 * 7 + 16);  // 448 / 64 = 7 rows
    // One byte past seven full rows of 64 opens an eighth row, so this pair pins the rounding up
    // at an exact multiple.
    EXPECT_EQ(overlay_height_for(std::string(449, 'a'), 500), 13 * 8 + 16);
}

// --- Placement near the caret

TEST(OverlayPosition, StaysInsideTheScreen) {
    struct Case {
        const char* name;
        Point caret;
        const char* trigger;
        std::int32_t width, height;
        Size screen;
        Point expected;
    };
    // The wanted spot is 24 pixels left of the caret for a three-character trigger, and 8 pixels
    // plus the pop-up's height above it: (500 - 24, 500 - 40 - 8) = (476, 452). If that is too
    // high, the pop-up goes 25 below the caret, as 5 + 25 = 30 shows. Both axes are then held 10
    // pixels inside the screen, so the right edge case gives 1920 - 146 - 10 = 1764. The accented
    // trigger has five bytes but three characters, hence the same x as "omw".
    const Case cases[] = {
        {"above the caret, left by the trigger", {500, 500}, "omw", 146, 40, {1920, 1080}, {476, 452}},
        {"top-left corner goes below the caret", {5, 5}, "omw", 146, 40, {1920, 1080}, {10, 30}},
        {"right edge", {1900, 500}, "omw", 146, 40, {1920, 1080}, {1764, 452}},
        {"bottom edge after moving below", {500, 15}, "omw", 146, 100, {1920, 120}, {476, 10}},
        {"trigger counted in characters", {500, 500}, "\xC3\xA9t\xC3\xA9", 146, 40, {1920, 1080}, {476, 452}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlay_position_on_screen(c.caret, c.trigger, c.width, c.height, c.screen), c.expected) << c.name;
    }
}

// Subtracting the offsets from the smallest 32-bit value, or adding to the largest, would wrap in
// 32-bit arithmetic and could land the pop-up on the wrong side. The far point must end at the
// lower right limits, 1764 and 1080 - 40 - 10 = 1030. For the negative point only x is checked.
TEST(OverlayPosition, ExtremeCaretPointsDoNotOverflow) {
    const Point far{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()};
    EXPECT_EQ(overlay_position_on_screen(far, "omw", 146, 40, Size{1920, 1080}), (Point{1764, 1030}));
    const Point negative{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};
    EXPECT_EQ(overlay_position_on_screen(negative, "omw", 146, 40, Size{1920, 1080}).x, 10);
}

TEST(OverlayPosition, UsesThePrimaryScreenSize) {
    OriginScene scene;
    scene.desktop.set_screen_size(Size{800, 600});
    // The caret's x less 24 is 766, beyond the limit for this screen of 800 - 146 - 10 = 644; y is
    // simply 300 - 48.
    EXPECT_EQ(overlay_position(Point{790, 300}, "omw", 146, 40), (Point{644, 252}));
}

// --- Distrusted caret points

TEST(CaretAtClientOrigin, RejectsPointsAtTheScreenOrClientOrigin) {
    OriginScene scene;
    const WindowHandle w = scene.window;
    struct Case {
        const char* name;
        std::size_t chars;
        WindowHandle window;
        Point point;
        bool rejected;
    };
    // A point within 2 pixels of the client origin (100, 200) on either axis alone is rejected,
    // and 3 pixels away on both is accepted. Closeness to the screen origin is tested even without
    // a window, but a one-character trigger skips every check, so (0, 0) passes.
    const Case cases[] = {
        {"single-character trigger never rejects", 1, w, {0, 0}, false},
        {"near the screen origin", 3, platform::kNoWindow, {2, -2}, true},
        {"no window", 3, platform::kNoWindow, {500, 500}, false},
        {"client origin x", 3, w, {102, 500}, true},
        {"client origin y", 3, w, {500, 198}, true},
        {"three pixels away is trusted", 3, w, {103, 203}, false},
        {"inside the client area", 3, w, {400, 400}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_caret_at_client_origin(c.chars, c.window, c.point), c.rejected) << c.name;
    }
}

// The point is exactly the client origin, so a working query would reject it. The first failure is
// switched off before the second is switched on, which exercises each query's failure by itself.
TEST(CaretAtClientOrigin, FailedWindowQueriesTrustThePoint) {
    OriginScene scene;
    scene.desktop.set_client_rect_fails(scene.window, true);
    EXPECT_FALSE(is_caret_at_client_origin(3, scene.window, Point{100, 200}));
    scene.desktop.set_client_rect_fails(scene.window, false);
    scene.desktop.set_client_to_screen_fails(scene.window, true);
    EXPECT_FALSE(is_caret_at_client_origin(3, scene.window, Point{100, 200}));
    scene.desktop.remove_window(scene.window);
    EXPECT_FALSE(is_caret_at_client_origin(3, scene.window, Point{100, 200}));
}

// --- The last good caret point per window

class CaretCacheTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are built, so the fake clock is already in place when the
    // state is cleared.
    void SetUp() override { reset_overlay_state_for_testing(); }
    void TearDown() override { reset_overlay_state_for_testing(); }
    FakeClock clock_;
    ScopedClock scoped_{clock_};
};

TEST_F(CaretCacheTest, PointIsTrustedForTheSameWindowForOneAndAHalfSeconds) {
    EXPECT_EQ(cache_caret_point(0x42, Point{300, 400}), (Point{300, 400}));
    EXPECT_EQ(recent_caret_point(0x42), (Point{300, 400}));
    EXPECT_EQ(recent_caret_point(0x43), std::nullopt);
    // The limit is inclusive: an age of exactly 1500 ms still counts, and one millisecond more
    // does not.
    clock_.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(recent_caret_point(0x42), (Point{300, 400}));
    clock_.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(recent_caret_point(0x42), std::nullopt);
}

TEST_F(CaretCacheTest, NullWindowIsNotRecordedButThePointIsReturned) {
    cache_caret_point(0x42, Point{1, 2});
    EXPECT_EQ(cache_caret_point(platform::kNoWindow, Point{7, 8}), (Point{7, 8}));
    // Passing no window must leave the earlier entry untouched, not clear it.
    EXPECT_EQ(recent_caret_point(0x42), (Point{1, 2}));
    EXPECT_EQ(recent_caret_point(platform::kNoWindow), std::nullopt);
}

TEST_F(CaretCacheTest, NewerPointReplacesTheOlderOne) {
    cache_caret_point(0x42, Point{1, 2});
    clock_.advance(std::chrono::milliseconds(1000));
    cache_caret_point(0x43, Point{5, 6});
    // At 1000 ms the first point is still young enough, so its absence shows that there is a
    // single slot, overwritten by the other window.
    EXPECT_EQ(recent_caret_point(0x42), std::nullopt);
    // The age counts from the second recording: 2000 ms have passed since the first, but only 1000
    // since this one.
    clock_.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(recent_caret_point(0x43), (Point{5, 6}));
}

TEST_F(CaretCacheTest, BrokenLockDoesNotStopRecording) {
    // Marks the lock as broken beforehand; both the write and the read that follow must still get
    // through to the stored point.
    overlay_state().last_caret_point.poison_for_testing();
    cache_caret_point(0x42, Point{9, 9});
    EXPECT_EQ(recent_caret_point(0x42), (Point{9, 9}));
}

}  // namespace
}  // namespace qv
