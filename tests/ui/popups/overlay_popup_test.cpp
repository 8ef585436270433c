// The pop-up overlay driven through the in-memory pop-up windows and desktop: what is shown and
// where, what a paint draws, hover and clicks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/clock.h"
#include "core/console.h"
#include "ui/popups/overlay.h"
#include "platform/app_icon.h"
#include "platform/fake/memory_desktop.h"
#include "platform/fake/memory_popup_windows.h"
#include "platform/fake/memory_registry.h"
#include "engine/preview_mask.h"

namespace qv {
namespace {

using platform::DrawList;
using platform::MemoryPopupWindows;
using platform::MouseAction;
using platform::MouseEvent;
using platform::Point;
using platform::Rect;

// Copies the commands of one type out of a paint's list, in drawing order. The copies let callers
// pass the temporary list that paint() returns and keep the result.
template <class T>
std::vector<T> commands_of(const DrawList& list) {
    std::vector<T> out;
    for (const auto& c : list) {
        if (const T* t = std::get_if<T>(&c)) out.push_back(*t);
    }
    return out;
}

// What the click handlers were asked to do.
struct ClickLog {
    // Guards all the fields below, because the send handler runs on another thread than the test
    // that reads them.
    std::mutex m;
    std::condition_variable cv;
    int clears = 0;
    std::optional<std::string> sent_trigger;
    std::optional<std::string> sent_replacement;
    bool sent_sensitive = false;

    // Waits up to five seconds and returns false if nothing was sent by then. The condition is
    // tested before the first wait, so a send that came earlier is not missed. The lock is
    // released on return, so callers take it again to read the fields.
    bool wait_for_send() {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(5), [&] { return sent_trigger.has_value(); });
    }
};

// Each test drives the real overlay code against in-memory windows, desktop, registry and icon.
// The overlay's own state is global and outlives a test, so it is reset both before and after.
class OverlayPopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_overlay_state_for_testing();
        // Wide enough that the widest pop-up in these tests, 476 to 976, keeps its place without
        // touching the screen's edge.
        desktop_.set_screen_size(platform::Size{1920, 1080});
        target_ = desktop_.add_window();
        desktop_.set_foreground(target_);
        // A Dword is stored as four bytes with the lowest first, so {1, 0, 0, 0} is the number 1:
        // apps use the light theme.
        registry_.set_value(platform::Hive::CurrentUser,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "AppsUseLightTheme",
                            platform::RegistryValue{platform::RegType::Dword, {1, 0, 0, 0}});
    }
    // Runs before the members are destroyed, so the fakes are still installed while the state is
    // reset.
    void TearDown() override { reset_overlay_state_for_testing(); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The empty
    // check keeps front() from being called on an empty list when creation failed.
    platform::WindowHandle create() {
        Status created = create_overlay_window();
        EXPECT_TRUE(created.ok());
        auto windows = popups_.windows_of_class(kOverlayClassName);
        EXPECT_EQ(windows.size(), 1u);
        return windows.empty() ? platform::kNoWindow : windows.front();
    }

    // The shown text and the replacement are separate arguments, so that a sensitive match can
    // show a mask while the real text is what gets typed.
    void show(std::string_view text, std::string_view trigger, std::string_view replacement, Point caret,
              bool sensitive = false) {
        show_overlay(text, trigger, SecretString(replacement), caret, sensitive);
    }

    // The first handler is called to clear the match, the second to type it. The second sets all
    // three fields under one lock, so a waiter that sees sent_trigger also sees the other two.
    OverlayActions recording_actions() {
        return OverlayActions{
            [this] {
                std::lock_guard l(log_.m);
                ++log_.clears;
            },
            [this](std::string trigger, SecretString replacement, bool sensitive) {
                std::lock_guard l(log_.m);
                log_.sent_trigger = trigger;
                log_.sent_replacement = replacement.str();
                log_.sent_sensitive = sensitive;
                log_.cv.notify_all();
            },
        };
    }

    // Each fake is declared before the scope object that installs it. Members are destroyed in
    // reverse order, so the scope ends while its fake still exists.
    MemoryPopupWindows popups_;
    platform::ScopedPopupWindows scoped_popups_{popups_};
    platform::MemoryDesktop desktop_;
    platform::ScopedDesktop scoped_desktop_{desktop_};
    platform::MemoryRegistry registry_;
    platform::ScopedRegistry scoped_registry_{registry_};
    // With an error in place of an image, paints have no icon by default. The icon test installs
    // its own image on top of this one.
    platform::StaticAppIcon no_icon_{Error("no icon in this test")};
    platform::ScopedAppIcon scoped_icon_{no_icon_};
    FakeClock clock_;
    ScopedClock scoped_clock_{clock_};
    ClickLog log_;
    platform::WindowHandle target_ = platform::kNoWindow;
};

TEST_F(OverlayPopupTest, CreationRegistersTheClassAndMakesAHiddenTranslucentWindow) {
    auto window = create();
    // The name is written out here instead of using kOverlayClassName, so a changed constant fails
    // the test.
    EXPECT_TRUE(popups_.class_registered("RuxoQuorvellaneOverlay"));
    auto record = popups_.record(window);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, "Quorvellane Overlay");
    // Creation gives a placeholder place and size; the first show moves the window to the caret.
    EXPECT_EQ(record->rect, (Rect{0, 0, 500, 40}));
    EXPECT_EQ(record->alpha, std::optional<std::uint8_t>(230));
    EXPECT_FALSE(record->visible);
    // lock() can fail, so value() comes first and the star then reads the guarded value. The lock
    // lasts only until the end of the statement.
    EXPECT_EQ(*overlay_state().window.lock().value(), std::optional<platform::WindowHandle>(window));
}

TEST_F(OverlayPopupTest, FailedCreationIsReturnedAndLeavesNoWindow) {
    popups_.fail_next_create("Cannot create window");
    Status created = create_overlay_window();
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message(), "Cannot create window");
    // After a failed creation the state must hold no window, since show_overlay does nothing when
    // there is none.
    EXPECT_EQ(*overlay_state().window.lock().value(), std::nullopt);
}

TEST_F(OverlayPopupTest, ShowPlacesTheEstimatedSizeAboveTheCaretWithoutTakingFocus) {
    auto window = create();
    show("on my way!", "omw", "on my way!", Point{500, 500});
    auto record = popups_.record(window);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->visible);
    // The left edge is 24 pixels left of the caret (500 - 24 = 476) and the bottom edge 8 above it
    // (492). With the minimum height of 40 the top is 452. The ten characters give a width of 146;
    // nine give 139 in the tests below.
    EXPECT_EQ(record->rect, (Rect{476, 452, 476 + 146, 452 + 40}));
    EXPECT_EQ(desktop_.foreground_window(), target_);  // focus untouched
    EXPECT_EQ(overlay_target_window().value(), std::optional<platform::WindowHandle>(target_));
    EXPECT_EQ(*overlay_state().shown_text.lock().value(), "on my way!");
    EXPECT_EQ(*overlay_state().caret_anchor.lock().value(), std::optional<Point>(Point{500, 500}));
}

// create() is left out on purpose: without a window there is nothing to show, and no match may
// stay pending that the user cannot see.
TEST_F(OverlayPopupTest, ShowWithoutAWindowShowsAndRecordsNothing) {
    show("on my way", "omw", "on my way", Point{500, 500});
    EXPECT_EQ(*overlay_state().pending_trigger.lock().value(), std::nullopt);
    EXPECT_EQ(*overlay_state().shown_text.lock().value(), "");
    hide_overlay();  // only clears the state
}

TEST_F(OverlayPopupTest, HideClearsTheMatchButKeepsTextAndSize) {
    auto window = create();
    show("on my way", "omw", "on my way", Point{500, 500});
    // Puts the mouse over the close box first, so that the hover check below has something to
    // clear. The width is 139, so the box spans 111 to 131, and x = 126 lies inside it.
    popups_.mouse(window, MouseEvent{MouseAction::Move, 146 - 20, 15});
    hide_overlay();
    EXPECT_FALSE(popups_.is_visible(window));
    auto& s = overlay_state();
    EXPECT_EQ(*s.pending_trigger.lock().value(), std::nullopt);
    EXPECT_FALSE(s.pending_replacement.lock().value()->has_value());
    EXPECT_EQ(*s.placement_trigger.lock().value(), std::nullopt);
    EXPECT_EQ(*s.caret_anchor.lock().value(), std::nullopt);
    EXPECT_EQ(overlay_target_window().value(), std::nullopt);
    EXPECT_FALSE(*s.close_hovered.lock().value());
    // Text and size stay because only the match has to go: with no pending trigger a click can no
    // longer type anything.
    EXPECT_EQ(*s.shown_text.lock().value(), "on my way");
    EXPECT_EQ(*s.width.lock().value(), 139);
    EXPECT_EQ(*s.height.lock().value(), 40);
}

TEST_F(OverlayPopupTest, SensitiveMatchShowsOnlyTheMaskedPreview) {
    auto window = create();
    const std::string secret = "hunter2secret";
    show(mask_sensitive_text(secret), "pw", secret, Point{500, 500}, true);
    auto texts = commands_of<platform::TextCommand>(popups_.paint(window));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, mask_sensitive_text(secret));
    // The mask is also checked against the plain text, so a mask function that returned its input
    // would fail here.
    EXPECT_EQ(texts[0].text.find(secret), std::string::npos);
    EXPECT_EQ(texts[0].text.rfind("\xF0\x9F\x94\x90 ", 0), 0u);  // the padlock prefix
}

TEST_F(OverlayPopupTest, PaintCorrectsTheHeightToTheMeasuredTextAndReplacesTheWindow) {
    auto window = create();
    const std::string text(120, 'a');  // estimated 13 * ceil(120 / 64) + 16 = 42
    show(text, "omw", text, Point{500, 500});
    // The estimate before any paint: 120 characters count as two lines, 13 * 2 + 16 = 42. The
    // width has reached its limit of 500.
    ASSERT_EQ(popups_.record(window)->rect.bottom - popups_.record(window)->rect.top, 42);

    auto list = popups_.paint(window);
    // Text area 36..460 holds 60 characters per line: two lines of 16 pixels.
    const std::int32_t measured = 32;
    // The paint measures the real text height and stores 32 + 16 = 48 in place of the estimated
    // 42.
    EXPECT_EQ(*overlay_state().height.lock().value(), measured + 16);
    auto record = popups_.record(window);
    // The bottom edge stays at 492, 8 pixels above the caret, so the extra 6 pixels go upward and
    // the top moves from 450 to 444. Growing downward would cover the line being typed.
    EXPECT_EQ(record->rect, (Rect{476, 500 - 48 - 8, 476 + 500, 500 - 8}));

    auto texts = commands_of<platform::TextCommand>(list);
    ASSERT_EQ(texts.size(), 1u);
    // With the height corrected, (48 - 32 - 16) / 2 + 8 = 8, so the text runs from 8 to 40 and
    // leaves 8 pixels above and below.
    const std::int32_t top = (48 - measured - 16) / 2 + 8;
    EXPECT_EQ(texts[0].rect, (Rect{36, top, 460, top + measured}));
    EXPECT_EQ(texts[0].font.face, "Segoe UI Variable");
    // A negative font height asks Windows for a character height of 12 pixels instead of a cell
    // height.
    EXPECT_EQ(texts[0].font.height, -12);
}

TEST_F(OverlayPopupTest, PaintCentresShortTextInTheMinimumHeight) {
    auto window = create();
    // Two characters give the minimum width of 100, so the text area ends at 100 - 40 = 60.
    show("hi", "omw", "hi", Point{500, 500});
    auto texts = commands_of<platform::TextCommand>(popups_.paint(window));
    ASSERT_EQ(texts.size(), 1u);
    // One line of 16 pixels in the 40-pixel minimum: top = (40 - 16 - 16) / 2 + 8.
    EXPECT_EQ(texts[0].rect, (Rect{36, 12, 60, 28}));
}

TEST_F(OverlayPopupTest, PaintWithoutAWindowDrawsOnlyBackgroundAndBorder) {
    auto window = create();
    show("hi", "omw", "hi", Point{500, 500});
    destroy_overlay_window();
    // The fake keeps the record of a destroyed window, so the test can still look it up.
    auto record = popups_.record(window);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->destroyed);
    // A paint that arrives after the window was taken out of the state.
    struct Surface final : platform::PaintSurface {
        // Gives a fixed height of one line, since no real font is at hand. The drawn commands
        // collect in the base class's list.
        std::int32_t measure_text(const platform::FontSpec&, std::string_view, Rect, unsigned) override { return 16; }
    } surface;
    // The paint function is called directly, because the window that would normally pass the paint
    // on is gone. The counts below show that text, icon and close box are all left out.
    overlay_paint(window, surface);
    EXPECT_EQ(surface.commands.size(), 2u);
    EXPECT_EQ(commands_of<platform::FillRectCommand>(surface.commands).size(), 1u);
    EXPECT_EQ(commands_of<platform::RoundRectCommand>(surface.commands).size(), 1u);
}

TEST_F(OverlayPopupTest, ColoursFollowTheSystemMode) {
    auto window = create();
    show("hi", "omw", "hi", Point{500, 500});
    struct Case {
        const char* name;
        std::optional<bool> uxtheme;
        std::optional<platform::RegistryValue> light_theme;
        bool dark;
    };
    // In the first two rows the registry contradicts the theme library, which proves that the
    // library's answer wins. The others have no such answer and fall back to the registry, where a
    // missing value or one of another type counts as dark.
    const Case cases[] = {
        {"theme library says dark", true, platform::RegistryValue{platform::RegType::Dword, {1, 0, 0, 0}}, true},
        {"theme library says light", false, platform::RegistryValue{platform::RegType::Dword, {0, 0, 0, 0}}, false},
        {"registry light theme 0", std::nullopt, platform::RegistryValue{platform::RegType::Dword, {0, 0, 0, 0}}, true},
        {"registry light theme 1", std::nullopt, platform::RegistryValue{platform::RegType::Dword, {1, 0, 0, 0}}, false},
        {"registry value of another type", std::nullopt, platform::RegistryValue{platform::RegType::String, {0, 0}}, true},
        {"registry value missing", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // A new registry for each case keeps out the fixture's value and that of the case before;
        // otherwise the last row would not have a missing value.
        platform::MemoryRegistry registry;
        if (c.light_theme) {
            registry.set_value(platform::Hive::CurrentUser,
                               "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "AppsUseLightTheme",
                               *c.light_theme);
        }
        platform::ScopedRegistry scoped(registry);
        popups_.set_uxtheme_dark_mode(c.uxtheme);
        EXPECT_EQ(popup_dark_mode(), c.dark) << c.name;
        auto list = popups_.paint(window);
        auto fills = commands_of<platform::FillRectCommand>(list);
        auto texts = commands_of<platform::TextCommand>(list);
        ASSERT_EQ(fills.size(), 1u) << c.name;
        ASSERT_EQ(texts.size(), 1u) << c.name;
        // The pop-up contrasts with the system: dark mode gives a light fill with black text,
        // light mode a dark fill with white text.
        EXPECT_EQ(fills[0].fill, c.dark ? 0xF3F3F3u : 0x2D2D30u) << c.name;
        EXPECT_EQ(texts[0].colour, c.dark ? 0x000000u : 0xFFFFFFu) << c.name;
        auto rounds = commands_of<platform::RoundRectCommand>(list);
        ASSERT_FALSE(rounds.empty());
        // The border is the first rounded rectangle drawn, so index 0 is the one to check.
        EXPECT_EQ(rounds[0].border, c.dark ? 0xD0D0D0u : 0x404040u) << c.name;
    }
}

TEST_F(OverlayPopupTest, HoveringTheCloseBoxFillsItAndLeavingClearsTheFill) {
    auto window = create();
    show("hi", "omw", "hi", Point{500, 500});  // width 100: close box 72..92 x 8..28
    // Paints afresh and counts the rounded rectangles that lie exactly on the close box. The
    // window's border is one too, but its rectangle differs.
    auto close_fills = [&] {
        std::size_t n = 0;
        for (const auto& r : commands_of<platform::RoundRectCommand>(popups_.paint(window))) {
            n += r.rect == Rect{72, 8, 92, 28} ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(close_fills(), 0u);
    const int before = popups_.record(window)->invalidations;
    popups_.mouse(window, MouseEvent{MouseAction::Move, 80, 15});
    EXPECT_TRUE(popups_.record(window)->tracking_leave);
    // Entering the box asks for exactly one repaint. Without the leave tracking checked above, no
    // event would tell the pop-up that the mouse has gone, and the fill would stay.
    EXPECT_EQ(popups_.record(window)->invalidations, before + 1);
    EXPECT_EQ(close_fills(), 1u);
    popups_.mouse(window, MouseEvent{MouseAction::Move, 81, 16});  // still over it: no new repaint
    EXPECT_EQ(popups_.record(window)->invalidations, before + 1);
    popups_.mouse(window, MouseEvent{MouseAction::Leave, 0, 0});
    EXPECT_EQ(close_fills(), 0u);
}

TEST_F(OverlayPopupTest, PressingTheCloseBoxFillsItUntilRelease) {
    auto window = create();
    show("hi", "omw", "hi", Point{500, 500});
    // The box includes its edges: x = 72 is its left edge and y = 28 its bottom edge. One pixel
    // further left, at 71, a press does not count as on the box and leaves the flag as it was.
    popups_.mouse(window, MouseEvent{MouseAction::LeftDown, 72, 28});
    EXPECT_TRUE(*overlay_state().close_pressed.lock().value());
    popups_.mouse(window, MouseEvent{MouseAction::LeftDown, 71, 28});  // outside: unchanged
    EXPECT_TRUE(*overlay_state().close_pressed.lock().value());
}

TEST_F(OverlayPopupTest, ClickOnTheCloseBoxDropsTheMatchAndTypesNothing) {
    ScopedOverlayActions actions(recording_actions());
    auto window = create();
    show("on my way", "omw", "on my way", Point{500, 500});
    // At width 139 the box spans 111 to 131, so x = 121 is its middle.
    popups_.click(window, 139 - 18, 18);
    EXPECT_FALSE(popups_.is_visible(window));
    std::lock_guard l(log_.m);
    EXPECT_EQ(log_.clears, 1);
    EXPECT_FALSE(log_.sent_trigger.has_value());
    EXPECT_EQ(*overlay_state().pending_trigger.lock().value(), std::nullopt);
}

TEST_F(OverlayPopupTest, ClickOnTheTextTypesTheReplacementFromAnotherThread) {
    ScopedOverlayActions actions(recording_actions());
    auto window = create();
    const std::string secret = "4111 1111 1111 1111";
    show(mask_sensitive_text(secret), "card", secret, Point{500, 500}, true);
    popups_.click(window, 50, 20);
    EXPECT_FALSE(popups_.is_visible(window));
    // Must come before the lock below, because the wait takes the same mutex, which one thread may
    // not lock twice.
    ASSERT_TRUE(log_.wait_for_send());
    std::lock_guard l(log_.m);
    EXPECT_EQ(log_.sent_trigger, std::optional<std::string>("card"));
    EXPECT_EQ(log_.sent_replacement, std::optional<std::string>(secret));  // the plain text, never the mask
    EXPECT_TRUE(log_.sent_sensitive);
    EXPECT_EQ(log_.clears, 0);  // the pending match of the hook state is left alone
    EXPECT_EQ(desktop_.foreground_window(), target_);
}

TEST_F(OverlayPopupTest, ClicksOutsideTheTextAreaOrWithoutAMatchDoNothing) {
    ScopedOverlayActions actions(recording_actions());
    auto window = create();
    show("on my way", "omw", "on my way", Point{500, 500});
    // The text area starts at x = 36, so x = 20 falls short of it.
    popups_.click(window, 20, 20);  // the icon's column
    popups_.click(window, 50, 39);  // below the text area (H - 8 = 32)
    EXPECT_TRUE(popups_.is_visible(window));
    hide_overlay();
    // The same point types the replacement while a match is shown, so here only the missing match
    // can stop it.
    popups_.click(window, 50, 20);
    std::lock_guard l(log_.m);
    EXPECT_FALSE(log_.sent_trigger.has_value());
    EXPECT_EQ(log_.clears, 0);
}

TEST_F(OverlayPopupTest, TheIconIsBuiltOnceAtSixteenPixels) {
    // Every pixel gets the same colour, so scaling from 32 to 16 pixels cannot change the values
    // checked below.
    platform::RgbaImage big{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
    for (std::size_t i = 0; i < big.pixels.size(); i += 4) {
        big.pixels[i] = 200;      // red
        big.pixels[i + 3] = 255;  // opaque
    }
    platform::StaticAppIcon icon(big);
    platform::ScopedAppIcon scoped(icon);
    auto window = create();
    show("hi", "omw", "hi", Point{500, 500});
    auto icons = commands_of<platform::IconCommand>(popups_.paint(window));
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].x, 12);
    EXPECT_EQ(icons[0].width, 16);
    (void)popups_.paint(window);
    const auto made = popups_.icons();
    // Two paints but one icon: the first paint builds it and the second uses it again.
    ASSERT_EQ(made.size(), 1u);
    const auto& bgra = made[0];
    ASSERT_EQ(bgra.size(), 16u * 16 * 4);
    // The source holds red first and the built icon blue first, so the 200 at index 0 of a source
    // pixel must arrive at index 2.
    EXPECT_EQ(bgra[0], 0);    // blue
    EXPECT_EQ(bgra[2], 200);  // red
    EXPECT_EQ(bgra[3], 255);
}

TEST_F(OverlayPopupTest, UndecodableIconLeavesThePopupWithoutOne) {
    auto window = create();
    show("hi", "omw", "hi", Point{500, 500});
    // A failed icon must not stop the paint; it only leaves out the icon command.
    EXPECT_TRUE(commands_of<platform::IconCommand>(popups_.paint(window)).empty());
    EXPECT_TRUE(popups_.icons().empty());
}

TEST_F(OverlayPopupTest, AmpersandsArePreviewedAsTyped) {
    auto window = create();
    show("Tom & Jerry", "tj", "Tom & Jerry", Point{500, 500});
    auto texts = commands_of<platform::TextCommand>(popups_.paint(window));
    ASSERT_EQ(texts.size(), 1u);
    // Without this flag Windows text drawing takes "&" as the mark of a shortcut key, and the
    // preview would lose the character and underline the next one.
    EXPECT_NE(texts[0].format & platform::text_format::kNoPrefix, 0u);
    EXPECT_NE(texts[0].format & platform::text_format::kWordBreak, 0u);
}

using OverlayPopupDeathTest = OverlayPopupTest;

TEST_F(OverlayPopupDeathTest, BrokenOverlayLockEndsTheProgram) {
    // This style starts the test program again for the death check instead of forking a process
    // that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    create();
    // The lock is poisoned only in the child process, so the parent's state stays usable for
    // TearDown. The pattern is a regular expression, hence the escaped brackets around "poisoned".
    EXPECT_DEATH(
        {
            overlay_state().width.poison_for_testing();
            show("hi", "omw", "hi", Point{500, 500});
        },
        "Warning: Mutex lock failed \\(poisoned\\) in overlay handler: poisoned lock.*\n"
        "Critical overlay mutex poisoned - cannot continue");
}

}  // namespace
}  // namespace qv
