// The About window: the last-sync line from the stored sign-in and settings, the window's options,
// and its buttons, links and keys, run headless.
#include <gtest/gtest.h>

#include "ui/windows/about_window.h"
#include "core/console.h"
#include "platform/shell.h"
#include "support/store_fixture.h"
#include "ui/headless_host.h"
#include "ui/window_registry.h"
#include "fakes/fake_shell.h"

namespace qv {
namespace {

using ui::HeadlessHost;
using ui::HeadlessWindow;
using ui::UiKey;

constexpr std::int64_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

TEST(AboutInfo, StartsWithTheBuildsVersionAndNothingLoaded) {
    // A null store is enough here, because creating the info reads nothing; load_about_info does
    // the reading later.
    const AboutApp app = about_info_new(nullptr);
    EXPECT_EQ(app.version, "1.0.75");  // the project version the build defines
    EXPECT_EQ(app.last_sync_line, std::nullopt);
    EXPECT_EQ(app.last_sync_colour, std::nullopt);
    EXPECT_FALSE(app.loaded);
    EXPECT_FALSE(app.focus_requested);
}

TEST(AboutElapsed, UsesSecondsMinutesOrHours) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // Hours do not roll over into days: 90061 = 25 * 3600 + 60 + 1 gives 25h 1m 1s. Once a larger
    // unit appears the smaller ones are shown even at zero, and a negative time counts as 0s.
    for (auto c : {Case{0, "[0s ago]"}, Case{59, "[59s ago]"}, Case{60, "[1m 0s ago]"}, Case{61, "[1m 1s ago]"},
                   Case{3599, "[59m 59s ago]"}, Case{3600, "[1h 0m 0s ago]"}, Case{90061, "[25h 1m 1s ago]"},
                   Case{-30, "[0s ago]"}})
        EXPECT_EQ(format_elapsed(c.seconds), c.text) << c.seconds;
}

TEST(AboutLastSync, DescribesTheAttemptByItsExactStatus) {
    const std::string at = std::to_string(kNow - 59);
    struct Case {
        std::optional<std::string> status;
        const char* label;
        Rgba colour;
    };
    // The status is compared with its case, so "Success" is as unknown as a missing status and
    // gets the same grey.
    for (const auto& c : {Case{"success", "Success", {0, 150, 0}}, Case{"error", "Error", {200, 0, 0}},
                          Case{"conflict", "Conflict", {200, 165, 0}}, Case{"Success", "Unknown", {160, 160, 160}},
                          Case{std::nullopt, "Unknown", {160, 160, 160}}}) {
        LastSync s = describe_last_sync(at, c.status, kNow);
        EXPECT_EQ(s.line, std::string("Last Sync: 2023-11-14 22:12:21 (") + c.label + ") [59s ago]");
        EXPECT_EQ(s.colour, c.colour);
    }
}

TEST(AboutLastSync, AMissingOrUnreadableTimeIsNever) {
    // The whole text must be a number, so a fraction, a leading space or a lone sign is refused.
    // The twenty nines do not fit in 64 bits; the last value does, but lies hundreds of millions
    // of years ahead, beyond what is shown as a date.
    for (const auto& at : std::vector<std::optional<std::string>>{std::nullopt, "", "abc", "12.5", " 12", "+",
                                                                  "99999999999999999999", "9000000000000000"}) {
        LastSync s = describe_last_sync(at, std::string("success"), kNow);
        EXPECT_EQ(s.line, "Last Sync: Never") << at.value_or("(none)");
        // The status passed is "success", yet without a usable time the line keeps the grey and
        // not the green.
        EXPECT_EQ(s.colour, kLastSyncGrey);
    }
}

TEST(AboutLastSync, AFutureTimeCountsAsNoneElapsedAndSignsAreAccepted) {
    // 500 seconds is 8m 20s, so 22:13:20 becomes 22:21:40. The time is shown as stored; only the
    // elapsed part is held at zero.
    EXPECT_EQ(describe_last_sync("+" + std::to_string(kNow + 500), std::string("error"), kNow).line,
              "Last Sync: 2023-11-14 22:21:40 (Error) [0s ago]");
    // One second before 1970 is still a valid time. The first 30 characters are the 11 of the
    // prefix and the 19 of the date and time, which leaves out the label and the elapsed part.
    EXPECT_EQ(describe_last_sync("-1", std::string("error"), kNow).line.substr(0, 30),
              "Last Sync: 1969-12-31 23:59:59");
}

// Writes the sign-in and the settings into the test store, from which load_about_info then reads
// them.
class AboutStoreTest : public qv::testing::StoreTest {
protected:
    void sign_in() {
        AuthToken token;
        token.id_token = SecretString(std::string("id"));
        token.refresh_token = SecretString(std::string("refresh"));
        token.email = "user@example.com";
        token.uid = "uid";
        token.expires_at = kNow - 10;  // expired tokens count as signed in
        token.created_at = kNow - 100;
        // The lock is held until the method returns, so it is free again when the test goes on to
        // load the info.
        auto c = store.lock();
        ASSERT_TRUE(store_auth_token(*c, token).ok());
    }
    void set(const char* key, const std::string& value) {
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, key, value).ok());
    }
};

TEST_F(AboutStoreTest, SignedOutShowsTheGreyDashWhateverTheSettings) {
    set("last_sync_attempt_at", std::to_string(kNow - 5));
    set("last_sync_status", "success");
    AboutApp app = about_info_new(store.handle);
    load_about_info(app);
    EXPECT_TRUE(app.loaded);
    EXPECT_EQ(app.last_sync_line, std::nullopt);
    // A missing line is turned into the dash only when the value is asked for; the info itself
    // keeps it empty. This separates being signed out from "Never".
    EXPECT_EQ(last_sync_value(app), "\u2014");
    EXPECT_EQ(last_sync_value_colour(app), kLastSyncGrey);
}

TEST_F(AboutStoreTest, SignedInWithoutAnAttemptShowsNever) {
    sign_in();
    AboutApp app = about_info_new(store.handle);
    load_about_info(app);
    EXPECT_EQ(app.last_sync_line, std::optional<std::string>("Last Sync: Never"));
    // The value is the stored line without its "Last Sync: " prefix, which the line itself keeps.
    EXPECT_EQ(last_sync_value(app), "Never");
}

TEST_F(AboutStoreTest, SignedInShowsTheAttemptItsLabelAndTheTimeSince) {
    sign_in();
    set("last_sync_attempt_at", std::to_string(kNow - 3600));
    set("last_sync_status", "conflict");
    AboutApp app = about_info_new(store.handle);
    load_about_info(app);
    // load_about_info is given no time, so this result needs the clock it reads to stand at kNow:
    // one hour before 22:13:20 is 21:13:20.
    EXPECT_EQ(last_sync_value(app), "2023-11-14 21:13:20 (Conflict) [1h 0m 0s ago]");
    EXPECT_EQ(last_sync_value_colour(app), (Rgba{200, 165, 0}));
}

TEST_F(AboutStoreTest, ABrokenDatabaseLockLeavesTheDash) {
    sign_in();
    // Has to come after sign_in, which needs the lock. With a working lock this signed-in store
    // would give "Never", so the empty line below comes from the broken lock, and loading still
    // counts as done.
    store.handle->poison_for_testing();
    AboutApp app = about_info_new(store.handle);
    load_about_info(app);
    EXPECT_TRUE(app.loaded);
    EXPECT_EQ(app.last_sync_line, std::nullopt);
}

class AboutWindowTest : public AboutStoreTest {
protected:
    void SetUp() override { reset_window_registry_for_testing(); }
    void TearDown() override { reset_window_registry_for_testing(); }

    // Runs the window with the script as its user and returns once it has ended. Each call
    // replaces the host, so runs()[0] belongs to the latest call; the host is a member so that its
    // record can be read afterwards.
    Status open_with(HeadlessHost::Script script) {
        host = std::make_unique<HeadlessHost>(std::move(script));
        ui::ScopedWindowHost use(*host);
        return open_about_window(about_info_new(store.handle));
    }

    platform::StaticAppIcon icon{platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)}};
    // Declared after the icon it refers to, as use_shell is after shell: members are destroyed in
    // reverse order, so each override ends before its object does.
    platform::ScopedAppIcon use_icon{icon};
    testing::FakeShell shell;
    platform::ScopedShell use_shell{shell};
    std::unique_ptr<HeadlessHost> host;
};

TEST_F(AboutWindowTest, OpensBottomRightWithItsTitleSizeAndIcon) {
    ASSERT_TRUE(open_with([](HeadlessWindow& w) { w.frame(); }).ok());
    ASSERT_EQ(host->runs().size(), 1u);
    const auto& run = host->runs()[0];
    EXPECT_EQ(run.options.title, "About Quorvellane");
    EXPECT_EQ(run.options.inner_size, (ui::InnerSize{400, 320}));
    EXPECT_FALSE(run.options.resizable);
    // This is x 860 and y 604. Taking 420 from both sides leaves 20 beyond the inner width of 400
    // and 100 beyond the inner height of 320.
    EXPECT_EQ(run.position, (ui::WindowPosition{1280 - 420, 1024 - 420}));
    ASSERT_TRUE(run.options.icon.has_value());
    // The fixture's icon is 2 pixels wide, so this shows that the window was given the current
    // application icon.
    EXPECT_EQ(run.options.icon->width, 2);
}

TEST_F(AboutWindowTest, TheCloseButtonHasTheFocusAndEnterEscapeOrCloseEndTheWindow) {
    struct Case {
        const char* name;
        std::function<void(HeadlessWindow&)> act;
    };
    for (const auto& c : {Case{"Enter", [](HeadlessWindow& w) { w.press_key(UiKey::Enter); }},
                          Case{"Escape", [](HeadlessWindow& w) { w.press_key(UiKey::Escape); }},
                          Case{"Close", [](HeadlessWindow& w) { EXPECT_TRUE(w.click("Close")); }},
                          Case{"title bar", [](HeadlessWindow& w) {
                                   w.request_close();
                                   // The request alone is not enough for this case; a frame is run
                                   // so that the window can act on it.
                                   w.frame();
                               }}}) {
        std::optional<std::string> focused;
        std::vector<std::string> labels;
        ASSERT_TRUE(open_with([&](HeadlessWindow& w) {
                        w.frame();
                        // Focus and labels are copied out before the action, since the action ends
                        // the window. They are checked after the run.
                        focused = w.focused_widget();
                        labels = w.widget_labels();
                        EXPECT_FALSE(w.closed());
                        c.act(w);
                    }).ok());
        EXPECT_TRUE(host->runs()[0].closed_by_window) << c.name;
        EXPECT_EQ(focused, std::optional<std::string>("Close")) << c.name;
        EXPECT_EQ(labels, (std::vector<std::string>{"Quorvellane", "Built by Ruxo", "Close"}));
    }
    // The shell is shared by all four cases, so this one check covers each way of closing: none of
    // them opens a link.
    EXPECT_TRUE(shell.opened().empty());
}

TEST_F(AboutWindowTest, ALinkOpensItsAddressAndClosesTheWindow) {
    ASSERT_TRUE(open_with([](HeadlessWindow& w) {
                    w.frame();
                    EXPECT_TRUE(w.click("Built by Ruxo"));
                }).ok());
    EXPECT_TRUE(host->runs()[0].closed_by_window);
    EXPECT_EQ(shell.opened(), std::vector<std::string>{kMakerWebAddress});

    ASSERT_TRUE(open_with([](HeadlessWindow& w) {
                    w.frame();
                    EXPECT_TRUE(w.click("Quorvellane"));
                }).ok());
    // The shell still holds the address from the first run, so only the last one is compared.
    EXPECT_EQ(shell.opened().back(), kProductWebAddress);
}

TEST_F(AboutWindowTest, ClicksElsewhereKeepTheWindowOpen) {
    ASSERT_TRUE(open_with([](HeadlessWindow& w) {
                    w.frame();
                    w.click_at(5, 5);
                    // Further frames give a close caused by the click time to take effect before
                    // the script ends.
                    w.frames(3);
                }).ok());
    EXPECT_FALSE(host->runs()[0].closed_by_window);
}

TEST_F(AboutWindowTest, RegistersAboutWhileOpenAndLeavesTheTraysEntryAlone) {
    bool open_while_running = false;
    ASSERT_TRUE(open_with([&](HeadlessWindow& w) {
                    // Read inside the script, because the entry exists only while the window runs.
                    open_while_running = is_window_open(WindowKind::About);
                    w.press_key(UiKey::Escape);
                }).ok());
    EXPECT_TRUE(open_while_running);
    EXPECT_FALSE(is_window_open(WindowKind::About));

    // Stands in for an entry that someone else made beforehand. The window cannot register a
    // second About entry but opens anyway, and on closing it must not remove an entry it does not
    // own.
    const auto trays = register_window(WindowKind::About);
    ASSERT_TRUE(trays.has_value());
    ASSERT_TRUE(open_with([](HeadlessWindow& w) { w.press_key(UiKey::Escape); }).ok());
    EXPECT_TRUE(host->runs()[0].closed_by_window);  // it opened all the same
    EXPECT_TRUE(is_window_open(WindowKind::About));
    unregister_window(*trays);
}

TEST_F(AboutWindowTest, AWindowThatCannotRunIsReportedAndReleasesItsEntry) {
    HeadlessHost failing;
    failing.fail_with("Failed to create an OpenGL context");
    // Set up by hand because open_with makes a host of its own, which would not fail.
    ui::ScopedWindowHost use(failing);
    auto ran = open_about_window(about_info_new(store.handle));
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().message(), "Failed to run about window: Failed to create an OpenGL context");
    // The entry must be released on the failing path too, or later attempts to register About
    // would be refused although no window is open.
    EXPECT_FALSE(is_window_open(WindowKind::About));
}

}  // namespace
}  // namespace qv
