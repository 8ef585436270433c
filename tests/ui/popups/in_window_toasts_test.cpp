// Toasts drawn inside the program's windows: who takes them from the channel (a window that draws
// toasts, not the main loop, while one is open), how long and how many are drawn, that none is lost
// when the window closes, and the update window drawing them over its content, headless.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/clock.h"
#include "core/console.h"
#include "platform/fake/memory_desktop.h"
#include "platform/fake/memory_popup_windows.h"
#include "platform/fake/memory_registry.h"
#include "support/store_fixture.h"
#include "ui/headless_host.h"
#include "ui/popups/in_window_toasts.h"
#include "ui/popups/toast.h"
#include "ui/windows/update_window.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> messages(const std::vector<Toast>& toasts) {
    std::vector<std::string> out;
    for (const auto& t : toasts) out.push_back(t.message);
    return out;
}
using Texts = std::vector<std::string>;

class InWindowToastsTest : public ::testing::Test {
protected:
    InWindowToastsTest() {
        reset_toast_channel_for_testing();
        reset_in_window_toasts_for_testing();
        create_toast_channel();
        EXPECT_TRUE(register_toast_window_class().ok());
    }
    ~InWindowToastsTest() override {
        toast_presenter().hide_toast_window();
        reset_in_window_toasts_for_testing();
        reset_toast_channel_for_testing();
    }

    platform::MemoryPopupWindows popups;
    platform::ScopedPopupWindows use_popups{popups};
    platform::MemoryDesktop desktop;
    platform::ScopedDesktop use_desktop{desktop};
    platform::MemoryRegistry registry;
    platform::ScopedRegistry use_registry{registry};
    FakeClock fake_clock;
    ScopedClock use_clock{fake_clock};
    CapturingConsole console;
    ScopedConsole use_console{console};
};

TEST_F(InWindowToastsTest, WhileAWindowDrawsToastsTheMainLoopLeavesThemToIt) {
    {
        InWindowToastHost host;
        EXPECT_TRUE(in_window_toast_host_open());
        show_toast("Cloud sync finished", false);
        show_waiting_toasts();  // a turn of the main loop (an update window on its own thread)
        EXPECT_FALSE(toast_presenter().showing());
        EXPECT_EQ(messages(in_window_toasts_to_draw()), Texts{"Cloud sync finished"});
    }
    EXPECT_FALSE(in_window_toast_host_open());
    // With no such window the main loop shows them natively and the in-window list stays empty.
    show_toast("Back to the pop-up", false);
    EXPECT_TRUE(in_window_toasts_to_draw().empty());
    show_waiting_toasts();
    EXPECT_TRUE(toast_presenter().showing());
    EXPECT_EQ(toast_presenter().message(), "Back to the pop-up");
}

TEST_F(InWindowToastsTest, AtMostThreeAreDrawnEachForFourSecondsThenTheNextTakesItsPlace) {
    InWindowToastHost host;
    for (const char* m : {"one", "two", "three", "four"}) show_toast(m, false);
    EXPECT_EQ(messages(in_window_toasts_to_draw()), (Texts{"one", "two", "three"}));
    fake_clock.advance(2s);
    show_toast("five", true);
    EXPECT_EQ(messages(in_window_toasts_to_draw()), (Texts{"one", "two", "three"}));
    fake_clock.advance(1999ms);
    EXPECT_EQ(messages(in_window_toasts_to_draw()), (Texts{"one", "two", "three"}));
    fake_clock.advance(1ms);  // four seconds since they were first drawn
    const auto next = in_window_toasts_to_draw();
    EXPECT_EQ(messages(next), (Texts{"four", "five"}));
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[1].title, "Quorvellane");
    EXPECT_TRUE(next[1].is_error);
    fake_clock.advance(4s);
    EXPECT_TRUE(in_window_toasts_to_draw().empty());
}

TEST_F(InWindowToastsTest, WhenTheLastWindowClosesToastsNeverDrawnGoBackAheadOfNewerOnes) {
    {
        auto first = std::make_unique<InWindowToastHost>();
        InWindowToastHost second;  // e.g. the sign-in window and an update window at once
        for (const char* m : {"a", "b", "c", "d", "e"}) show_toast(m, false);
        EXPECT_EQ(messages(in_window_toasts_to_draw()), (Texts{"a", "b", "c"}));
        first.reset();
        EXPECT_TRUE(in_window_toast_host_open());
        EXPECT_TRUE(take_waiting_toasts().empty()) << "closing one of two windows hands nothing back";
        show_toast("f", false);
    }
    // "a" to "c" were seen; "d" and "e" never were and come before "f".
    EXPECT_EQ(messages(take_waiting_toasts()), (Texts{"d", "e", "f"}));
}

TEST_F(InWindowToastsTest, TheUpdateWindowDrawsAToastSentWhileItIsOpenOverItsContent) {
    testing::TempStore store;
    std::optional<ui::WidgetRect> rect;
    std::string front_window;
    ui::HeadlessHost host([&](ui::HeadlessWindow& w) {
        w.frames(2);
        show_toast("Triggers synced with the cloud.", false);
        w.frames(2);
        rect = w.widget_rect("Triggers synced with the cloud.");
        front_window = w.context()->Windows.back()->Name;
        w.click("OK");
        w.frame();
    });
    ui::ScopedWindowHost use(host);
    update::UpdateDecision d;
    d.kind = update::DecisionKind::NoUpdate;
    (void)ui::show_update_dialog(d, nullptr);
    ASSERT_TRUE(rect.has_value()) << "the toast was not drawn in the window";
    EXPECT_GE(rect->min_x, 0.0f);
    EXPECT_GE(rect->min_y, 0.0f);
    EXPECT_LE(rect->max_x, ui::kUpdateWindowWidth);
    EXPECT_LE(rect->max_y, ui::kUpdateWindowHeight);
    EXPECT_GT(rect->min_x, ui::kUpdateWindowWidth / 4) << "near the lower right corner";
    EXPECT_EQ(front_window.rfind("##qv_in_window_toast", 0), 0u) << "drawn over the window's content";
    EXPECT_FALSE(in_window_toast_host_open());
    EXPECT_TRUE(take_waiting_toasts().empty()) << "shown once, in the window";
}

}  // namespace
}  // namespace qv
