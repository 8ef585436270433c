// The first-run notice: when it is due, the window and its keys, the message box when the window
// cannot run, and the stored setting.
#include <gtest/gtest.h>

#include "core/console.h"
#include "ui/windows/first_run.h"
#include "platform/message_box.h"
#include "support/store_fixture.h"
#include "ui/headless_host.h"
#include "ui/window_registry.h"

namespace qv {
namespace {

using ui::HeadlessHost;
using ui::HeadlessWindow;
using ui::UiKey;

class FirstRunTest : public qv::testing::StoreTest {
protected:
    // The registry of open windows outlives a single test, so it is cleared on both sides. A
    // leftover FirstRunNotification entry would keep the notice from opening in the next test.
    void SetUp() override { reset_window_registry_for_testing(); }
    void TearDown() override { reset_window_registry_for_testing(); }

    // Takes the store lock itself, so a caller must have released its own first. A failed read is
    // reported as a test failure and then returned as nullopt, the same value as a missing
    // setting.
    std::optional<std::string> stored() {
        auto c = store.lock();
        auto v = get_setting(*c, kFirstRunSettingKey);
        EXPECT_TRUE(v.ok());
        return v.ok() ? *v : std::nullopt;
    }

    // A new host replaces the previous one, so runs() covers the latest call alone. It is a member
    // because the tests read its records after the call, when the scoped host is no longer
    // installed.
    void run_once(HeadlessHost::Script script) {
        host = std::make_unique<HeadlessHost>(std::move(script));
        ui::ScopedWindowHost use(*host);
        show_first_run_notice_once(store.handle);
    }

    // 4 x 4 pixels of four bytes each need 64 bytes. Each fake is declared before the scoped
    // object that refers to it: members are destroyed in reverse order, so the scope ends while
    // its fake still exists.
    platform::StaticAppIcon icon{platform::RgbaImage{4, 4, std::vector<std::uint8_t>(64, 200)}};
    platform::ScopedAppIcon use_icon{icon};
    platform::RecordingMessageBoxes boxes;
    platform::ScopedMessageBoxes use_boxes{boxes};
    CapturingConsole console_;
    ScopedConsole use_console{console_};
    std::unique_ptr<HeadlessHost> host;
};

// The comparison is exact. A missing value, "false" and even "TRUE" still make the notice due.
TEST(FirstRunRule, OnlyTrueMeansAlreadyShown) {
    EXPECT_TRUE(first_run_notice_due(std::nullopt));
    EXPECT_TRUE(first_run_notice_due(std::string("false")));
    EXPECT_TRUE(first_run_notice_due(std::string("TRUE")));
    EXPECT_FALSE(first_run_notice_due(std::string("true")));
}

TEST_F(FirstRunTest, TheFirstStartShowsTheCentredNoticeWithOkFocusedAndEnterClosesIt) {
    // Focus and registration can be seen only while the window is up, so the script copies them
    // out for the checks below.
    std::optional<std::string> focused;
    bool registered = false;
    run_once([&](HeadlessWindow& w) {
        w.frame();
        focused = w.focused_widget();
        registered = is_window_open(WindowKind::FirstRunNotification);
        w.press_key(UiKey::Enter);
    });
    ASSERT_EQ(host->runs().size(), 1u);
    const auto& run = host->runs()[0];
    EXPECT_EQ(run.options.title, "Quorvellane is Running");
    EXPECT_EQ(run.options.inner_size, (ui::InnerSize{500, 520}));
    EXPECT_FALSE(run.options.resizable);
    // The headless screen is 1280 x 1024. Half the 500 x 520 window is 250 x 260, which puts the
    // centred corner at (390, 252).
    EXPECT_EQ(run.position, (ui::WindowPosition{1280 / 2 - 250, 1024 / 2 - 260}));
    EXPECT_TRUE(run.options.icon.has_value());
    EXPECT_TRUE(run.closed_by_window);
    EXPECT_EQ(focused, std::optional<std::string>("OK"));
    EXPECT_TRUE(registered);
    // The registration ends with the window, although it was seen as open from inside the script.
    EXPECT_FALSE(is_window_open(WindowKind::FirstRunNotification));
    EXPECT_EQ(stored(), std::optional<std::string>("true"));

    // The next start shows nothing.
    run_once([](HeadlessWindow& w) { w.frame(); });
    EXPECT_TRUE(host->runs().empty());
}

TEST_F(FirstRunTest, EscapeOkAndTheTitleBarCloseItToo) {
    for (auto act : std::vector<std::function<void(HeadlessWindow&)>>{
             [](HeadlessWindow& w) { w.press_key(UiKey::Escape); },
             [](HeadlessWindow& w) { EXPECT_TRUE(w.click("OK")); },
             [](HeadlessWindow& w) {
                 // The close request needs a following frame to be acted on before the script
                 // ends.
                 w.request_close();
                 w.frame();
             }}) {
        {
            // The previous pass stored "true", which would keep the window from opening again. The
            // inner block gives the lock back before run_once, which needs the store itself.
            auto c = store.lock();
            ASSERT_TRUE(delete_setting(*c, kFirstRunSettingKey).ok());
        }
        run_once([&](HeadlessWindow& w) {
            w.frame();
            w.click_at(10, 10);  // a click on the text does nothing
            EXPECT_FALSE(w.closed());
            act(w);
        });
        ASSERT_EQ(host->runs().size(), 1u);
        EXPECT_TRUE(host->runs()[0].closed_by_window);
        EXPECT_EQ(stored(), std::optional<std::string>("true"));
    }
}

TEST_F(FirstRunTest, AfterResetFirstRunTheNoticeComesBack) {
    {
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, kFirstRunSettingKey, "true").ok());
    }
    // With "true" stored, the script is never played and the host records no run.
    run_once([](HeadlessWindow& w) { w.press_key(UiKey::Enter); });
    EXPECT_TRUE(host->runs().empty());
    {
        auto c = store.lock();
        ASSERT_TRUE(delete_setting(*c, kFirstRunSettingKey).ok());
    }
    // Removing the setting is enough to make the notice due again; no "false" has to be written.
    run_once([](HeadlessWindow& w) { w.press_key(UiKey::Enter); });
    EXPECT_EQ(host->runs().size(), 1u);
}

TEST_F(FirstRunTest, AWindowThatCannotRunIsReplacedByTheMessageBoxAndStillRemembered) {
    HeadlessHost failing;
    failing.fail_with("Failed to create the window: Access is denied.");
    {
        ui::ScopedWindowHost use(failing);
        show_first_run_notice_once(store.handle);
    }
    // Each layer puts its own context in front of the host's message, so the full chain reaches
    // the error console on one line.
    EXPECT_EQ(console_.err_text(),
              "Failed to show first run notification window: Failed to run first run notification window: "
              "Failed to create the window: Access is denied.\n");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Quorvellane is Running");
    EXPECT_EQ(boxes.shown[0].text,
              "Quorvellane is now running in your system tray.\n\nIf you don't see the Quorvellane icon, click the "
              "'Show hidden icons' arrow (^) in the notification area.");
    EXPECT_FALSE(is_window_open(WindowKind::FirstRunNotification));
    // The message box counts as having shown the notice, so a machine that cannot open the window
    // is not told again at each start.
    EXPECT_EQ(stored(), std::optional<std::string>("true"));
}

TEST_F(FirstRunTest, ANoticeAlreadyOpenIsNotOpenedTwiceButIsRemembered) {
    // Registering the kind by hand plays the part of a notice already on screen. No second window
    // opens, but the setting is still written.
    const auto other = register_window(WindowKind::FirstRunNotification);
    ASSERT_TRUE(other.has_value());
    run_once([](HeadlessWindow& w) { w.frame(); });
    EXPECT_TRUE(host->runs().empty());
    EXPECT_EQ(stored(), std::optional<std::string>("true"));
}

TEST_F(FirstRunTest, ABrokenDatabaseLockShowsAndStoresNothing) {
    // A poisoned lock cannot be acquired. Unlike a window that fails to run, this does not bring
    // up the message box either.
    store.handle->poison_for_testing();
    run_once([](HeadlessWindow& w) { w.frame(); });
    EXPECT_TRUE(host->runs().empty());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(FirstRunTest, TheDatabaseIsNotLockedWhileTheWindowRuns) {
    bool lock_free = false;
    run_once([&](HeadlessWindow& w) {
        // The script runs while the window is open, so try_lock tells whether the notice code
        // holds the lock at that moment: has_value() means it was free, ok() that it was usable.
        // If the lock were held here, other users of the store would wait until the notice was
        // closed.
        auto locked = store.handle->try_lock();
        lock_free = locked.has_value() && locked->ok();
        w.press_key(UiKey::Enter);
    });
    EXPECT_TRUE(lock_free);
}

TEST(FirstRunPanel, DrawsTheApplicationIconOnceAndNoImageWithoutOne) {
    platform::RgbaImage image{4, 4, std::vector<std::uint8_t>(64, 200)};
    ui::HeadlessWindow with_icon(first_run_window_options(image), [&] { return create_first_run_app(image); });
    with_icon.frames(3);
    // Three frames leave a single 4 x 4 texture, so the icon is uploaded once and then reused
    // instead of being created in each frame.
    EXPECT_EQ(with_icon.textures(), (std::vector<ui::InnerSize>{{4, 4}}));

    ui::HeadlessWindow without(first_run_window_options(std::nullopt), [] { return create_first_run_app(std::nullopt); });
    without.frames(3);
    EXPECT_TRUE(without.textures().empty());
    // The notice text does not count as a widget, which leaves OK as the sole label.
    EXPECT_EQ(without.widget_labels(), std::vector<std::string>{"OK"});
}

}  // namespace
}  // namespace qv
