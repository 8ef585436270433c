// Toasts: the channel, the presenter's queue and timing (with a fake clock), painting and the
// pop-up's mouse handling, against the in-memory pop-up windows and desktop.
#include <gtest/gtest.h>

#include <map>

#include "core/clock.h"
#include "core/console.h"
#include "platform/fake/memory_desktop.h"
#include "platform/fake/memory_popup_windows.h"
#include "platform/fake/memory_registry.h"
#include "ui/popups/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::WindowHandle;

// A surface whose text heights are set by the test: each text measures lines * 16.
class FakeSurface final : public platform::PaintSurface {
public:
    // Each call is recorded before the height is looked up, so a test can check the order, font
    // and format of the measurements. A text without an entry in heights measures 16, and the
    // rectangle passed in is ignored.
    std::int32_t measure_text(const platform::FontSpec& font, std::string_view text, Rect, unsigned format) override {
        measured.push_back({font, std::string(text), format});
        return heights.count(std::string(text)) ? heights[std::string(text)] : 16;
    }
    struct Measured {
        platform::FontSpec font;
        std::string text;
        unsigned format;
    };
    std::vector<Measured> measured;
    // Filled by a test before painting, keyed by the exact text; it is how a message is made tall
    // enough to hit the height limit.
    std::map<std::string, std::int32_t> heights;
};

class ToastTest : public ::testing::Test {
protected:
    // The member initialisers have already installed the fakes when this body runs, so the class
    // is registered with the in-memory windows. Setting the theme answer to false gives light
    // colours unless a test chooses otherwise. The channel outlives a single test, so it is
    // cleared here as well as in the destructor.
    ToastTest() {
        reset_toast_channel_for_testing();
        popups.set_uxtheme_dark_mode(false);
        EXPECT_TRUE(register_toast_window_class().ok());  // as start-up does
    }
    ~ToastTest() override { reset_toast_channel_for_testing(); }

    // The toast windows not yet destroyed.
    std::vector<WindowHandle> live() const { return popups.windows_of_class("RuxoQuorvellaneToast"); }
    // A missing record fails the test but still yields an empty one, so the caller's later checks
    // report failures instead of reading an empty optional.
    platform::MemoryPopupWindows::WindowRecord window(WindowHandle w) const {
        auto r = popups.record(w);
        EXPECT_TRUE(r.has_value()) << w;
        return r.value_or(platform::MemoryPopupWindows::WindowRecord{});
    }

    WindowHandle shown_window() {
        auto w = presenter.window();
        EXPECT_TRUE(w.has_value());
        return w.value_or(0);
    }

    // Each fake is declared before the scoped object that installs it, so it outlives its
    // installation. The presenter comes last and is therefore destroyed first, while the fake
    // windows, desktop and clock are still in use.
    platform::MemoryPopupWindows popups;
    platform::ScopedPopupWindows use_popups{popups};
    platform::MemoryDesktop desktop;
    platform::ScopedDesktop use_desktop{desktop};
    platform::MemoryRegistry registry;
    platform::ScopedRegistry use_registry{registry};
    FakeClock fake_clock;
    ScopedClock use_clock{fake_clock};
    CapturingConsole console_;
    ScopedConsole use_console{console_};
    ToastPresenter presenter;
};

// --- sending

TEST_F(ToastTest, AToastSentBeforeTheChannelExistsIsDroppedWithAWarning) {
    show_toast("early", false);
    EXPECT_EQ(console_.err_text(), "Toast notification system not initialized\n");
    // Creating the channel afterwards must not bring the early toast back: it was dropped, not
    // kept for later.
    create_toast_channel();
    show_waiting_toasts();
    EXPECT_TRUE(live().empty());
}

TEST_F(ToastTest, AToastSentAfterTheReceiverIsGoneReportsTheFailedSend) {
    create_toast_channel();
    // The sending side still exists here, so the failure comes from the send itself and gives a
    // different message from the one for a channel that was never created.
    close_toast_receiver_for_testing();
    show_toast("late", false);
    EXPECT_EQ(console_.err_text(), "Failed to send toast notification: sending on a closed channel\n");
}

TEST_F(ToastTest, ToastKindsOfTwoOrMoreAreErrors) {
    create_toast_channel();
    show_toast_kind("info", ToastKind::Info);
    show_toast_kind_str("success", ToastKind::Success);
    show_toast_kind("error", ToastKind::Error);
    // Takes the toasts out of the channel without showing them, so their fields can be compared
    // directly. Both sending functions are used, and only Error sets the last field.
    auto waiting = take_waiting_toasts();
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting[0], (Toast{"Quorvellane", "info", false}));
    EXPECT_EQ(waiting[1], (Toast{"Quorvellane", "success", false}));
    EXPECT_EQ(waiting[2], (Toast{"Quorvellane", "error", true}));
}

TEST_F(ToastTest, TheMainLoopShowsToastsFromAnyThreadTitledQuorvellaneInSendingOrder) {
    create_toast_channel();
    std::thread sender([] {
        show_toast("first", false);
        show_toast_kind("second", ToastKind::Success);
        show_toast_kind_str("third", ToastKind::Error);
    });
    // Joining before the toasts are shown guarantees that all three are in the channel, which
    // makes the queue count of 2 below certain.
    sender.join();
    show_waiting_toasts();  // shows the first on the process-wide presenter
    // This is the shared presenter, not the fixture's own. Each dismissal brings up the next
    // waiting toast, and dismissing the third leaves it showing nothing, so no toast is carried
    // over into another test.
    auto& shown = toast_presenter();
    EXPECT_EQ(shown.title(), "Quorvellane");
    EXPECT_EQ(shown.message(), "first");
    EXPECT_EQ(shown.queued(), 2u);
    shown.dismiss_toast();
    EXPECT_EQ(shown.message(), "second");
    shown.dismiss_toast();
    EXPECT_EQ(shown.message(), "third");
    shown.dismiss_toast();
    EXPECT_FALSE(shown.showing());
}

// --- showing and the queue

TEST_F(ToastTest, AShownToastIsATopMostOpaqueWindowInTheLowerRightWithItsTimer) {
    presenter.show_native_toast("Quorvellane", "Saved.", false);
    const WindowHandle w = shown_window();
    const auto win = window(w);
    EXPECT_EQ(win.class_name, "RuxoQuorvellaneToast");
    EXPECT_EQ(win.title, "Quorvellane Toast");
    EXPECT_TRUE(win.visible);
    EXPECT_EQ(win.alpha, std::optional<std::uint8_t>(255));
    EXPECT_EQ(win.timers.at(1), 100u);
    // The window is 350 wide, 20 from the right edge and 70 from the bottom. Before any painting
    // its height is the minimum of 50, so the top is 1080 - 70 - 50 = 960.
    EXPECT_EQ(win.rect, (Rect{1920 - 370, 1080 - 120, 1920 - 20, 1080 - 70}));
}

// The four seconds start anew for each toast when it appears, not when it is queued. All three are
// queued at the same moment, yet the clock has to advance by four seconds before every change.
TEST_F(ToastTest, ThreeToastsAreShownOneAfterTheOtherEachInANewWindow) {
    presenter.show_native_toast("t", "one", false);
    presenter.show_native_toast("t", "two", true);
    presenter.show_native_toast("t", "three", false);
    EXPECT_EQ(presenter.message(), "one");
    EXPECT_EQ(presenter.queued(), 2u);
    const WindowHandle first = shown_window();

    fake_clock.advance(4s);
    presenter.toast_timer_tick();
    EXPECT_EQ(presenter.message(), "two");
    // A tick from the main loop, as here, both closes the old window and destroys it, unlike a
    // click handled inside the window's own callback.
    EXPECT_TRUE(window(first).destroyed);
    EXPECT_NE(shown_window(), first);

    fake_clock.advance(4s);
    presenter.toast_timer_tick();
    EXPECT_EQ(presenter.message(), "three");
    fake_clock.advance(4s);
    presenter.toast_timer_tick();
    EXPECT_FALSE(presenter.showing());
    EXPECT_TRUE(live().empty());
}

// The lower bound is exact: a tick at 3999 ms leaves the toast up, and one at 4000 ms removes it.
TEST_F(ToastTest, AToastStaysForFourWholeSeconds) {
    presenter.show_native_toast("t", "m", false);
    fake_clock.advance(3999ms);
    presenter.toast_timer_tick();
    EXPECT_TRUE(presenter.showing());
    fake_clock.advance(1ms);
    presenter.toast_timer_tick();
    EXPECT_FALSE(presenter.showing());
}

// Time keeps running under the pointer, so after 60 seconds the toast is long overdue and goes at
// the first tick that finds the pointer outside. One pixel beyond the right edge is enough.
TEST_F(ToastTest, AToastUnderThePointerStaysAndGoesWithinOneTickAfterThePointerLeaves) {
    presenter.show_native_toast("t", "m", false);
    const Rect r = window(shown_window()).rect;
    desktop.set_cursor(platform::Point{r.right, r.bottom});  // edges count as inside
    fake_clock.advance(60s);
    presenter.toast_timer_tick();
    EXPECT_TRUE(presenter.showing());
    desktop.set_cursor(platform::Point{r.right + 1, r.bottom});
    fake_clock.advance(100ms);
    presenter.toast_timer_tick();
    EXPECT_FALSE(presenter.showing());
}

TEST_F(ToastTest, AFailedCursorQueryCountsAsThePointerElsewhere) {
    presenter.show_native_toast("t", "m", false);
    // An empty cursor stands for a failed query. If that counted as hovering, the toast could stay
    // up for as long as the query kept failing.
    desktop.set_cursor(std::nullopt);
    fake_clock.advance(4s);
    presenter.toast_timer_tick();
    EXPECT_FALSE(presenter.showing());
}

TEST_F(ToastTest, AWindowThatCannotBeCreatedIsReportedAndLaterToastsStillShow) {
    // Only the next creation fails. The lost toast must not leave the presenter believing that
    // something is showing, or the second one would be queued behind it and never appear.
    popups.fail_next_create("Cannot create window");
    presenter.show_native_toast("t", "lost", false);
    EXPECT_EQ(console_.err_text(), "Failed to create toast window: Cannot create window\n");
    EXPECT_FALSE(presenter.showing());

    presenter.show_native_toast("t", "shown", false);
    EXPECT_TRUE(presenter.showing());
    EXPECT_EQ(presenter.message(), "shown");
    EXPECT_EQ(presenter.queued(), 0u);
}

// --- the window's mouse and timer callbacks

TEST_F(ToastTest, AClickOnTheCloseBoxDismissesAtOnceAndShowsTheNextClicksElsewhereDoNothing) {
    presenter.show_native_toast("t", "one", false);
    presenter.show_native_toast("t", "two", false);
    const WindowHandle first = shown_window();
    presenter.on_mouse(first, {platform::MouseAction::LeftDown, 100, 20});
    EXPECT_EQ(presenter.message(), "one");
    // The point (342, 28) counts as inside the close box, while (100, 20) on the same window does
    // not. The dismissal needs no time to pass and puts up the second toast in the same call.
    presenter.on_mouse(first, {platform::MouseAction::LeftDown, 342, 28});
    EXPECT_EQ(presenter.message(), "two");
    EXPECT_FALSE(window(first).visible);
    // A window is never destroyed from inside its own callback; it goes at the next main-loop tick.
    EXPECT_FALSE(window(first).destroyed);
    presenter.toast_timer_tick();
    EXPECT_TRUE(window(first).destroyed);
}

// The first move is outside the box, the second enters it at (322, 8) and the third stays inside.
// Only entering changes the hover state, so there is one repaint, and the request to be told of
// the pointer leaving is made once for all three moves.
TEST_F(ToastTest, HoveringTheCloseBoxRepaintsOnlyWhenTheHoverChangesAndTracksTheLeaveOnce) {
    presenter.show_native_toast("t", "m", false);
    const WindowHandle w = shown_window();
    presenter.on_mouse(w, {platform::MouseAction::Move, 10, 10});
    presenter.on_mouse(w, {platform::MouseAction::Move, 322, 8});
    presenter.on_mouse(w, {platform::MouseAction::Move, 330, 20});
    EXPECT_TRUE(presenter.close_hovered());
    EXPECT_EQ(window(w).invalidations, 1);
    EXPECT_EQ(window(w).leave_requests, 1);
}

// Leave always clears the hover mark, but it dismisses only when the four seconds are up. The
// first Leave comes at age zero and keeps the toast; the second comes at exactly four seconds and
// removes it.
TEST_F(ToastTest, ThePointerLeavingAfterFourSecondsDismissesBeforeItOnlyRepaints) {
    presenter.show_native_toast("t", "m", false);
    const WindowHandle w = shown_window();
    presenter.on_mouse(w, {platform::MouseAction::Move, 330, 20});
    presenter.on_mouse(w, {platform::MouseAction::Leave, 0, 0});
    EXPECT_TRUE(presenter.showing());
    EXPECT_FALSE(presenter.close_hovered());
    fake_clock.advance(4s);
    presenter.on_mouse(w, {platform::MouseAction::Leave, 0, 0});
    EXPECT_FALSE(presenter.showing());
}

TEST_F(ToastTest, TheWindowTimerTicksOnlyForTimerOne) {
    presenter.show_native_toast("t", "m", false);
    const WindowHandle w = shown_window();
    // The toast is already overdue, so its survival after timer 2 can only be due to the
    // identifier.
    fake_clock.advance(5s);
    presenter.on_timer(w, 2);
    EXPECT_TRUE(presenter.showing());
    presenter.on_timer(w, 1);
    EXPECT_FALSE(presenter.showing());
}

// --- painting

TEST_F(ToastTest, HeightFollowsTheTextWithinFiftyAndOneHundredForty) {
    struct Case {
        std::int32_t title, message, height;
    };
    // The height is title plus message plus 20, held between 50 and 140: 16 + 16 + 20 = 52, 10 +
    // 10 + 20 = 40 raised to 50, 16 + 500 + 20 = 536 cut to 140, and 16 + 64 + 20 = 100. The
    // bottom edge stays fixed, so a taller toast grows upwards.
    for (auto c : {Case{16, 16, 52}, Case{10, 10, 50}, Case{16, 500, 140}, Case{16, 64, 100}}) {
        EXPECT_EQ(toast_window_height(c.title, c.message), c.height) << c.title << " " << c.message;
        const Rect r = toast_window_rect({1920, 1080}, c.height);
        EXPECT_EQ(r.bottom, 1080 - 70);
        EXPECT_EQ(r.right - r.left, 350);
    }
}

TEST_F(ToastTest, PaintingResizesTheWindowToItsTextAndCutsALongMessage) {
    presenter.show_native_toast("Quorvellane", "long", false);
    const WindowHandle w = shown_window();
    FakeSurface surface;
    // With the title at the default 16, the wanted height is 16 + 400 + 20 = 436, which is cut to
    // 140.
    surface.heights["long"] = 400;
    presenter.on_paint(w, surface);
    EXPECT_EQ(window(w).rect, (Rect{1920 - 370, 1080 - 140 - 70, 1920 - 20, 1080 - 70}));

    ASSERT_EQ(surface.measured.size(), 2u);
    EXPECT_EQ(surface.measured[0].font, (platform::FontSpec{-13, 600, "Segoe UI Variable", 5}));
    EXPECT_EQ(surface.measured[1].font, (platform::FontSpec{-12, 400, "Segoe UI Variable", 5}));
    EXPECT_TRUE(surface.measured[0].format & platform::text_format::kWordBreak);
    EXPECT_TRUE(surface.measured[1].format & 0x2000u);  // wrapped as an edit control

    auto* message = std::get_if<platform::TextCommand>(&surface.commands.at(2));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, "long");
    // The message starts under the title at 12 + 16 = 28 and gets what the limit leaves, 140 - 16
    // - 20 = 104, so it ends at 132 instead of running 400 pixels down.
    EXPECT_EQ(message->rect, (Rect{12, 28, 338, 16 + 104 + 12}));
}

TEST_F(ToastTest, ErrorAndPlainToastsPaintAlike) {
    presenter.show_native_toast("Quorvellane", "same", false);
    FakeSurface plain;
    presenter.on_paint(shown_window(), plain);
    // Without this the second toast would only be queued, and both surfaces would show the same
    // plain one.
    presenter.dismiss_toast();
    presenter.show_native_toast("Quorvellane", "same", true);
    FakeSurface error;
    presenter.on_paint(shown_window(), error);
    ASSERT_EQ(plain.commands.size(), error.commands.size());
    auto* a = std::get_if<platform::FillRectCommand>(&plain.commands[0]);
    auto* b = std::get_if<platform::FillRectCommand>(&error.commands[0]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->fill, b->fill);
}

TEST_F(ToastTest, ColoursFollowTheDarkModePreference) {
    struct Case {
        std::optional<bool> uxtheme;
        std::optional<std::uint32_t> apps_use_light_theme;
        bool dark;
    };
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    // The theme library's answer wins when there is one. Otherwise the registry value decides,
    // with 0 meaning dark and 1 light, and a missing value also means dark.
    for (auto c : {Case{true, std::nullopt, true}, Case{false, std::nullopt, false},
                   Case{std::nullopt, std::nullopt, true}, Case{std::nullopt, 1u, false},
                   Case{std::nullopt, 0u, true}}) {
        popups.set_uxtheme_dark_mode(c.uxtheme);
        // A new registry for every case keeps a value written by one case from reaching the next.
        // The fixture's registry is back in use after the loop.
        platform::MemoryRegistry fresh;
        platform::ScopedRegistry use(fresh);
        if (c.apps_use_light_theme) {
            std::uint32_t v = *c.apps_use_light_theme;
            // The number is stored as four bytes with the lowest first. Only the low byte is
            // filled, which is enough for 0 and 1.
            fresh.set_value(platform::Hive::CurrentUser, key, "AppsUseLightTheme",
                            {platform::RegType::Dword, Bytes{std::uint8_t(v), 0, 0, 0}});
        }
        EXPECT_EQ(is_dark_mode(), c.dark);
    }
    // A light-theme value that is not a 32-bit number means dark.
    popups.set_uxtheme_dark_mode(std::nullopt);
    registry.set_string(platform::Hive::CurrentUser, key, "AppsUseLightTheme", "1");
    EXPECT_TRUE(is_dark_mode());

    presenter.show_native_toast("Quorvellane", "m", false);
    FakeSurface surface;
    presenter.on_paint(shown_window(), surface);
    auto* fill = std::get_if<platform::FillRectCommand>(&surface.commands.at(0));
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->fill, 0x2D2D30u);
    // The same toast is painted again without being reopened, so the mode has to be looked up at
    // each painting and not stored when the toast appears.
    popups.set_uxtheme_dark_mode(false);
    FakeSurface light;
    presenter.on_paint(shown_window(), light);
    EXPECT_EQ(std::get<platform::FillRectCommand>(light.commands.at(0)).fill, 0xF3F3F3u);
}

TEST_F(ToastTest, TheCloseMarkBrightensWhileHovered) {
    popups.set_uxtheme_dark_mode(true);
    presenter.show_native_toast("Quorvellane", "m", false);
    const WindowHandle w = shown_window();
    FakeSurface rest;
    presenter.on_paint(w, rest);
    // The close mark is drawn last, which is why the final command is read here and after the
    // hover.
    EXPECT_EQ(std::get<platform::LineCommand>(rest.commands.back()).colour, 0xB3B3B3u);
    presenter.on_mouse(w, {platform::MouseAction::Move, 330, 20});
    FakeSurface hovered;
    presenter.on_paint(w, hovered);
    EXPECT_EQ(std::get<platform::LineCommand>(hovered.commands.back()).colour, 0xFFFFFFu);
    bool has_round_rect = false;
    for (auto& cmd : hovered.commands) has_round_rect |= std::holds_alternative<platform::RoundRectCommand>(cmd);
    EXPECT_TRUE(has_round_rect);
}

TEST_F(ToastTest, RegisteringTheClassGivesTheToastClassWithoutACursor) {
    // The fixture's constructor has already registered the class, so this also shows that
    // registering it again succeeds.
    ASSERT_TRUE(register_toast_window_class().ok());
    auto cls = popups.registered_class("RuxoQuorvellaneToast");
    ASSERT_TRUE(cls.has_value());
    EXPECT_FALSE(cls->arrow_cursor);
}

}  // namespace
}  // namespace qv
