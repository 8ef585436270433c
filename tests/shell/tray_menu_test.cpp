/*
 * Checks the tray menu at three levels. Pure functions first: a stored token becomes an account
 * state, and a filled-in state struct becomes a tree of menu items whose texts, order, enabled
 * flags and check marks are compared exactly. Next come reads of that state from a test database,
 * the hook state, the window registry and two callbacks. Last, a menu object pushes icon and items
 * into an in-memory tray that counts add and modify calls and can be told to fail. Time comes from
 * fake clocks, so expiry limits are tested to the second.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "platform/app_icon.h"
#include "platform/fake/memory_tray.h"
#include "shell/tray_menu.h"
#include "support/store_fixture.h"
#include "ui/window_registry.h"

namespace qv {
namespace {

using platform::TrayMenuItem;
using platform::TrayMenuItems;
using Kind = TrayMenuItem::Kind;

// A fixed moment, so that token times can be written as exact offsets from it and a case on the
// limit does not depend on when the test runs.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

// The search also goes down into submenus: "Start with Windows" is found from the top although it
// sits under "Options". A command without an item gives null, which is how the tests check that an
// item is absent.
const TrayMenuItem* item(const TrayMenuItems& menu, TrayCommand c) {
    return platform::find_tray_item(menu, tray_command_id(c));
}

// Looks at one level and does not descend, so a nested submenu needs a second call on the children
// of the first. The pointer refers into the given menu, which must outlive it.
const TrayMenuItem* submenu(const TrayMenuItems& menu, const std::string& text) {
    for (const auto& i : menu)
        if (i.kind == Kind::Submenu && i.text == text) return &i;
    return nullptr;
}

// The texts of one level, with "-" for a line.
std::vector<std::string> texts(const TrayMenuItems& menu) {
    std::vector<std::string> out;
    for (const auto& i : menu) out.push_back(i.kind == Kind::Separator ? "-" : i.text);
    return out;
}

// Walks depth first, adding a parent before its children. Submenu entries themselves are collected
// too, so checks on the result cover them as well as the items inside. The pointers are valid only
// while the menu lives.
void collect(const TrayMenuItems& menu, std::vector<const TrayMenuItem*>& out) {
    for (const auto& i : menu) {
        if (i.kind == Kind::Separator) continue;
        out.push_back(&i);
        collect(i.children, out);
    }
}

TrayMenuState signed_in_state(std::string email = "ann@example.com") {
    TrayMenuState s;
    s.account = {std::move(email), true};
    return s;
}

// --- who counts as signed in

struct AccountCase {
    const char* name;
    // Seconds from kNow to the expiry; a negative value is a token that has already expired.
    std::optional<std::int64_t> expires_in;  // none: no stored sign-in
    // Seconds between the creation of the token and kNow. It decides the outcome only once the
    // token has expired.
    std::int64_t session_age;
    const char* refresh_token;
    bool signed_in;
};

class TrayAccountStateTest : public ::testing::TestWithParam<AccountCase> {};

TEST_P(TrayAccountStateTest, FollowsTheExpiryAndRefreshRules) {
    const AccountCase& c = GetParam();
    FakeClock clock(kNow);
    // The function under test is given no time, so the fake clock has to be in place before it is
    // called.
    ScopedClock scoped(clock);
    std::optional<AuthToken> token;
    if (c.expires_in) {
        token.emplace();
        token->email = "ann@example.com";
        token->expires_at = kNow + *c.expires_in;
        token->created_at = kNow - c.session_age;
        token->refresh_token = SecretString(std::string_view(c.refresh_token));
    }
    const auto state = tray_account_state_of(token);
    EXPECT_EQ(state.signed_in, c.signed_in);
    // The email goes with the sign-in: a token that no longer counts yields a state without an
    // email, although the token itself carries one.
    EXPECT_EQ(state.email.has_value(), c.signed_in);
    if (c.signed_in) {
        EXPECT_EQ(*state.email, "ann@example.com");
    }
}

// An unexpired token is enough by itself, even at 40 days. An expired one needs a refresh token
// and a session of at most 30 days: an age of exactly 2,592,000 seconds still counts, one second
// more does not. An expiry equal to the current second is already expired.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayAccountStateTest,
    ::testing::Values(AccountCase{"NoStoredSignIn", std::nullopt, 0, "", false},
                      AccountCase{"UnexpiredTokenWithoutRefreshToken", 3600, kDay, "", true},
                      AccountCase{"UnexpiredTokenOfAnOldSession", 3600, 40 * kDay, "", true},
                      AccountCase{"ExpiredTokenWithRefreshTokenYoungSession", -10, 29 * kDay, "refresh", true},
                      AccountCase{"ExpiredTokenWithoutRefreshToken", -10, 29 * kDay, "", false},
                      AccountCase{"ExpiredTokenSessionOver", -10, 30 * kDay + 1, "refresh", false},
                      AccountCase{"ExpiredTokenSessionExactlyThirtyDays", -10, 30 * kDay, "refresh", true},
                      AccountCase{"TokenExpiringThisSecond", 0, kDay, "", false}),
    [](const auto& tp) { return std::string(tp.param.name); });

// --- the menu model

TEST(TrayMenuModel, SignedInMenuInDisplayOrder) {
    // This state has no pending conflicts and no offered update, so neither of those optional
    // items may appear. Comparing whole levels also catches a missing or doubled line between
    // groups.
    auto menu = build_tray_menu_items(signed_in_state());
    EXPECT_EQ(texts(menu), (std::vector<std::string>{"Enabled", "Show Pop-Up", "Define Triggers", "-", "Options", "-",
                                                     "Account", "-", "Check for Updates", "About ..",
                                                     "Status: Signed In (ann@example.com)", "Exit"}));
    EXPECT_EQ(texts(submenu(menu, "Options")->children),
              (std::vector<std::string>{"Backup Triggers to Cloud", "Manage Cloud Backups", "-", "Export Triggers...",
                                        "Import Triggers...", "-", "Start with Windows", "PIN Management",
                                        "Open Config Folder"}));
    EXPECT_EQ(texts(submenu(submenu(menu, "Options")->children, "PIN Management")->children),
              (std::vector<std::string>{"Change PIN", "Reset PIN"}));
    EXPECT_EQ(texts(submenu(menu, "Account")->children),
              (std::vector<std::string>{"Account Dashboard", "-", "Manage Cloud Triggers", "-",
                                        "Sign out ann@example.com"}));
    EXPECT_TRUE(item(menu, TrayCommand::DefineTriggers)->enabled);
}

TEST(TrayMenuModel, SignedOutHasNoCloudItemsAndOffersSignIn) {
    // A default state has no account, which is what signed out means to the menu builder.
    TrayMenuState s;
    auto menu = build_tray_menu_items(s);
    EXPECT_FALSE(item(menu, TrayCommand::DefineTriggers)->enabled);
    for (auto gone : {TrayCommand::BackupToCloud, TrayCommand::ManageCloudBackups, TrayCommand::ManageCloudTriggers,
                      TrayCommand::AccountDashboard})
        EXPECT_EQ(item(menu, gone), nullptr);
    // The whole submenu goes away, yet the sign-in command is still found below: it is the same
    // command as signing out, with another text.
    EXPECT_EQ(submenu(menu, "Account"), nullptr);
    EXPECT_EQ(item(menu, TrayCommand::SignInOut)->text, "Sign in / Sign up");
    // The line that followed the two cloud items has to go with them, or the submenu would open
    // with a separator.
    EXPECT_EQ(texts(submenu(menu, "Options")->children),
              (std::vector<std::string>{"Export Triggers...", "Import Triggers...", "-", "Start with Windows",
                                        "PIN Management", "Open Config Folder"}));
    // Counted from the end because optional items shift the positions before it; "Exit" is last
    // and the status line comes just ahead of it.
    EXPECT_EQ(menu[menu.size() - 2].text, "Status: Sign-In Required");
}

TEST(TrayMenuModel, AnOpenWindowDisablesEveryItemAndClearsTheEnabledMark) {
    // Both account states are tried because they produce different sets of items, and the rule has
    // to hold for each set.
    for (bool signed_in : {false, true}) {
        TrayMenuState s = signed_in ? signed_in_state() : TrayMenuState{};
        s.any_window_open = true;
        s.enabled = true;
        s.show_popup = true;
        s.start_with_windows = true;
        // Conflicts and an update are set so that their optional items exist and are covered by
        // the loop below.
        s.pending_conflicts = 2;
        s.offered_update_version = "2.0.0";
        const auto menu = build_tray_menu_items(s);
        std::vector<const TrayMenuItem*> all;
        collect(menu, all);
        for (const auto* i : all) EXPECT_FALSE(i->enabled) << i->text;
        // The mark is off although the state says enabled, so an open window overrides the flag
        // for this one item.
        EXPECT_FALSE(item(menu, TrayCommand::Enabled)->checked);
        // The other marks still show the state.
        EXPECT_TRUE(item(menu, TrayCommand::ShowPopup)->checked);
        EXPECT_TRUE(item(menu, TrayCommand::StartWithWindows)->checked);
    }
}

TEST(TrayMenuModel, WithNoWindowOpenEveryCommandItemButTheStatusLineIsEnabled) {
    // Signed in, because "Define Triggers" is disabled for a signed-out user even with no window
    // open.
    TrayMenuState s = signed_in_state();
    s.pending_conflicts = 1;
    s.offered_update_version = "2.0.0";
    std::vector<const TrayMenuItem*> all;
    const auto menu = build_tray_menu_items(s);
    collect(menu, all);
    for (const auto* i : all) {
        if (i->text.starts_with("Status:")) {
            EXPECT_FALSE(i->enabled);
            // Id 0 belongs to no command, so the status line can't be mistaken for something to
            // run.
            EXPECT_EQ(i->id, 0u);
        } else {
            EXPECT_TRUE(i->enabled) << i->text;
        }
    }
}

struct WindowCase {
    const char* name;
    bool editor_open, about_open, conflict_open;
    // The one command, out of the three the test looks at, that must be disabled while the window
    // is open.
    TrayCommand disabled;
};

class TrayMenuOpenWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TrayMenuOpenWindowTest, TheOpenWindowsOwnItemIsDisabled) {
    const auto& c = GetParam();
    TrayMenuState s = signed_in_state();
    // Without a pending conflict there is no conflict item, and the lookup in the loop below would
    // give null.
    s.pending_conflicts = 1;
    // The general any_window_open flag stays off. It would disable the entire menu and hide which
    // item belongs to which window.
    s.editor_open = c.editor_open;
    s.about_open = c.about_open;
    s.conflict_window_open = c.conflict_open;
    const auto menu = build_tray_menu_items(s);
    for (auto cmd : {TrayCommand::DefineTriggers, TrayCommand::About, TrayCommand::ResolveConflicts})
        EXPECT_EQ(item(menu, cmd)->enabled, cmd != c.disabled) << tray_command_id(cmd);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrayMenuOpenWindowTest,
                         ::testing::Values(WindowCase{"Editor", true, false, false, TrayCommand::DefineTriggers},
                                           WindowCase{"About", false, true, false, TrayCommand::About},
                                           WindowCase{"Conflicts", false, false, true, TrayCommand::ResolveConflicts}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(TrayMenuModel, CheckMarksFollowTheState) {
    for (bool on : {false, true}) {
        TrayMenuState s;
        s.enabled = on;
        // Set opposite to the other two flags, so a mark wired to the wrong flag fails in both
        // rounds.
        s.show_popup = !on;
        s.start_with_windows = on;
        const auto menu = build_tray_menu_items(s);
        EXPECT_EQ(item(menu, TrayCommand::Enabled)->checked, on);
        EXPECT_EQ(item(menu, TrayCommand::ShowPopup)->checked, !on);
        EXPECT_EQ(item(menu, TrayCommand::StartWithWindows)->checked, on);
        EXPECT_EQ(item(menu, TrayCommand::Enabled)->kind, Kind::Check);
    }
}

TEST(TrayMenuModel, ConflictItemCountsWhatWaits) {
    // Zero conflicts means no item at all rather than a count of zero; one uses the singular text
    // and three the plural.
    const std::vector<std::pair<std::size_t, std::optional<std::string>>> cases = {
        {0, std::nullopt}, {1, "Resolve Conflict (1 pending)"}, {3, "Resolve Conflicts (3 pending)"}};
    for (const auto& [pending, text] : cases) {
        TrayMenuState s;
        s.pending_conflicts = pending;
        const auto menu = build_tray_menu_items(s);
        const auto* conflict = item(menu, TrayCommand::ResolveConflicts);
        // Presence is asserted first, so that past this point a found item is known to have an
        // expected text to compare with.
        ASSERT_EQ(conflict != nullptr, text.has_value()) << pending;
        if (conflict) {
            EXPECT_EQ(conflict->text, *text);
        }
    }
    // It sits right after the line that follows "Options".
    TrayMenuState s;
    s.pending_conflicts = 2;
    EXPECT_EQ(texts(build_tray_menu_items(s))[6], "Resolve Conflicts (2 pending)");
}

// A Windows menu takes a single ampersand as the mark for an access key, so text that comes from
// data must have each one doubled to be shown as written.
TEST(TrayMenuModel, TextsFromDataShowAmpersandsLiterally) {
    TrayMenuState s = signed_in_state("r&d@example.com");
    s.offered_update_version = "2.0&beta";
    const auto menu = build_tray_menu_items(s);
    EXPECT_EQ(item(menu, TrayCommand::SignInOut)->text, "Sign out r&&d@example.com");
    EXPECT_EQ(item(menu, TrayCommand::UpdateAvailable)->text, "Update Available (v2.0&&beta)");
    EXPECT_EQ(menu[menu.size() - 2].text, "Status: Signed In (r&&d@example.com)");
    // Pairs that are already there are not treated as escaped: the three ampersands become six.
    // Escaping a text twice would therefore show too many.
    EXPECT_EQ(escape_menu_text("&&a&"), "&&&&a&&");
    EXPECT_EQ(escape_menu_text("plain"), "plain");
    // The status text itself stays unescaped for other users of it.
    EXPECT_EQ(tray_status_text({"r&d@example.com", true}), "Status: Signed In (r&d@example.com)");
}

TEST(TrayMenuModel, UpdateItemSitsBeforeCheckForUpdates) {
    TrayMenuState s;
    s.offered_update_version = "1.0.76";
    const auto t = texts(build_tray_menu_items(s));
    const auto at = std::find(t.begin(), t.end(), "Update Available (v1.0.76)");
    // Stops here if the item is missing, since the next line steps past the found position and
    // must not do that from the end.
    ASSERT_NE(at, t.end());
    EXPECT_EQ(*(at + 1), "Check for Updates");
}

struct UpdateCase {
    const char* name;
    // The stored update record as raw JSON text; none means that nothing was stored.
    std::optional<std::string> stored;
    std::optional<std::string> offered;
};

class OfferedUpdateVersionTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(OfferedUpdateVersionTest, OnlyANewerParsableReleaseIsOffered) {
    // The offer depends on the version text being different from the running "1.0.75", not on
    // which is higher: "1.0.1" is offered, and so is "1.0.75 " with its trailing blank, returned
    // unchanged. Missing, empty or malformed JSON, a value that is not an object and a version
    // that is not a string all give no offer instead of an error.
    EXPECT_EQ(offered_update_version(GetParam().stored, "1.0.75"), GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OfferedUpdateVersionTest,
    ::testing::Values(UpdateCase{"Missing", std::nullopt, std::nullopt}, UpdateCase{"Empty", "", std::nullopt},
                      UpdateCase{"RunningVersion", R"({"version":"1.0.75","downloadUrl":"x"})", std::nullopt},
                      UpdateCase{"NewerVersion", R"({"version":"1.0.76","downloadUrl":"x"})", "1.0.76"},
                      UpdateCase{"OlderVersionIsStillOffered", R"({"version":"1.0.1"})", "1.0.1"},
                      UpdateCase{"Unparsable", "{not json", std::nullopt},
                      UpdateCase{"VersionNotText", R"({"version":176})", std::nullopt},
                      UpdateCase{"NoVersion", R"({"downloadUrl":"x"})", std::nullopt},
                      UpdateCase{"NotAnObject", R"(["1.0.76"])", std::nullopt},
                      UpdateCase{"VersionWithBlank", R"({"version":"1.0.75 "})", "1.0.75 "}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(TrayMenuModel, CommandIdsRoundTripAndUnknownIdsHaveNoCommand) {
    // Relies on the command ids running without gaps from Enabled to Exit. A new command must keep
    // to that range, with these two still at its ends, or the loop and the check past the end no
    // longer hold.
    for (std::uint32_t id = tray_command_id(TrayCommand::Enabled); id <= tray_command_id(TrayCommand::Exit); ++id)
        EXPECT_EQ(tray_command_id(*tray_command_from_id(id)), id);
    EXPECT_FALSE(tray_command_from_id(0));
    EXPECT_FALSE(tray_command_from_id(tray_command_id(TrayCommand::Exit) + 1));
}

// --- reading the state from the program

class TrayStateReading : public testing::StoreTest {
protected:
    // The store belongs to the base class, so it exists before the hook state is initialised from
    // it. The window registry is shared beyond a single fixture, so it is reset here and again on
    // destruction to keep one test's windows out of the next.
    TrayStateReading() : hook(init_hook_state(store.handle)) { reset_window_registry_for_testing(); }
    ~TrayStateReading() override { reset_window_registry_for_testing(); }

    TrayStateSources sources() {
        TrayStateSources s;
        s.database = store.handle;
        s.hook_state = hook;
        // The callbacks capture the fixture and read its members when called, so a test may set
        // them at any time before the read. The sources must not outlive the fixture.
        s.startup_shortcut_exists = [this] { return shortcut; };
        s.pending_conflict_count = [this] { return conflicts; };
        return s;
    }
    // Stores a token that expires the given number of seconds from the store's clock; negative
    // means expired. The session is always one day old, well inside the 30-day limit, so for an
    // expired token the refresh text alone decides whether the user counts as signed in.
    void sign_in(std::int64_t expires_in, const char* refresh) {
        AuthToken t;
        t.id_token = SecretString(std::string_view("id-token"));
        t.refresh_token = SecretString(std::string_view(refresh));
        t.email = "ann@example.com";
        t.uid = "uid-1";
        t.expires_at = store.clock().unix_now() + expires_in;
        t.created_at = store.clock().unix_now() - kDay;
        auto c = store.lock();
        ASSERT_TRUE(store_auth_token(*c, t).ok());
    }

    HookStateHandle hook;
    bool shortcut = false;
    std::size_t conflicts = 0;
};

TEST_F(TrayStateReading, GathersFlagsSignInWindowsShortcutConflictsAndUpdate) {
    {
        // The block limits how long the hook state stays locked, so the lock is gone before the
        // state is read below.
        auto s = lock_hook_state(hook);
        (**s).enabled = false;
        (**s).config.show_popup = false;
    }
    // Expired ten seconds ago but with a refresh token, so the account must still read as signed
    // in.
    sign_in(-10, "refresh");
    shortcut = true;
    conflicts = 4;
    {
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, "available_update_info", R"({"version":"9.9.9"})").ok());
    }
    const auto editor = register_window(WindowKind::TriggersEditor);
    const auto state = read_tray_menu_state(sources());
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(state.show_popup);
    EXPECT_EQ(state.account, (TrayAccountState{"ann@example.com", true}));
    EXPECT_TRUE(state.any_window_open);
    EXPECT_TRUE(state.editor_open);
    EXPECT_FALSE(state.about_open);
    EXPECT_TRUE(state.start_with_windows);
    EXPECT_EQ(state.pending_conflicts, 4u);
    EXPECT_EQ(state.offered_update_version, "9.9.9");
    // Reading again after the window is gone shows that the flag follows the registry at each read
    // and is not remembered.
    unregister_window(*editor);
    EXPECT_FALSE(read_tray_menu_state(sources()).any_window_open);
}

TEST_F(TrayStateReading, AnExpiredTokenWithoutRefreshTokenReadsAsSignedOut) {
    sign_in(-10, "");
    EXPECT_EQ(read_tray_menu_state(sources()).account, TrayAccountState{});
    // The direct account lookup must agree with the full read; both give the default, empty
    // account.
    EXPECT_EQ(tray_account_state(store.handle), TrayAccountState{});
}

TEST_F(TrayStateReading, ABrokenDatabaseLockReadsAsSignedOutWithoutUpdate) {
    // A valid sign-in and a newer version are stored first, so the empty results below can come
    // only from the broken lock and not from missing data.
    sign_in(3600, "refresh");
    {
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, "available_update_info", R"({"version":"9.9.9"})").ok());
    }
    // Comes after the writes, which need a working lock. The read that follows must still return a
    // state instead of failing.
    store.handle->poison_for_testing();
    const auto state = read_tray_menu_state(sources());
    EXPECT_FALSE(state.account.signed_in);
    EXPECT_FALSE(state.offered_update_version);
}

TEST_F(TrayStateReading, RebuildRequestsAreTakenOnce) {
    // With nothing stored yet, there is no request to take.
    EXPECT_FALSE(take_tray_menu_rebuild_request(store.handle));
    request_tray_menu_rebuild(store.handle);
    EXPECT_TRUE(take_tray_menu_rebuild_request(store.handle));
    EXPECT_FALSE(take_tray_menu_rebuild_request(store.handle));
    auto c = store.lock();
    // Taking a request writes "false" under the key rather than removing it, which is why the
    // second take finds nothing.
    EXPECT_EQ(*get_setting(*c, std::string(kMenuRebuildSettingKey)), std::optional<std::string>("false"));
}

// --- the icon and applying the menu

platform::RgbaImage solid(std::int32_t w, std::int32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    platform::RgbaImage image;
    image.width = w;
    image.height = h;
    // Four bytes per pixel in the order red, green, blue, alpha, with alpha at 255 for fully
    // opaque.
    for (std::int32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
    return image;
}

std::array<std::uint8_t, 4> pixel(const platform::RgbaImage& image, int x, int y) {
    // Rows are stored one after another. In an image 32 wide, pixel (17, 5) is number 5 * 32 + 17
    // = 177 and starts at byte 708. The coordinates must lie inside the image.
    const auto i = static_cast<std::size_t>(y * image.width + x) * 4;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

TEST(TrayIcon, TheEmbeddedIconIsScaledToThirtyTwoPixels) {
    // A single colour stays the same under scaling, so the pixel check below does not depend on
    // the scaling filter.
    platform::StaticAppIcon icon(solid(256, 256, 10, 20, 30));
    platform::ScopedAppIcon scoped(icon);
    auto image = load_tray_icon();
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 32);
    EXPECT_EQ(pixel(*image, 17, 5), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
}

TEST(TrayIcon, AnIconThatCannotBeDecodedGivesTheGradient) {
    platform::StaticAppIcon icon(Error("Failed to decode the icon image"));
    platform::ScopedAppIcon scoped(icon);
    auto image = load_tray_icon();
    // A decoding failure is absorbed by the loader: the caller gets a usable image and no error.
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(pixel(*image, 0, 0), (std::array<std::uint8_t, 4>{50, 150, 0, 255}));
    // Red and green are constant while blue grows with x + y: 62 * 0.015625 * 255 = 247.03, cut
    // down to 247.
    EXPECT_EQ(pixel(*image, 31, 31), (std::array<std::uint8_t, 4>{50, 150, 247, 255}));
    EXPECT_EQ(pixel(*image, 10, 6), (std::array<std::uint8_t, 4>{50, 150, 63, 255}));  // 16 * 0.015625 * 255 = 63.75
}

class TrayMenuApplying : public ::testing::Test {
protected:
    TrayMenuApplying() : scoped_console(console) {}

    platform::MemoryTray tray;
    TrayMenuState state;
    CapturingConsole console;
    ScopedConsole scoped_console;
    Result<platform::RgbaImage> icon = solid(32, 32, 1, 2, 3);
    // Declared last because it works on the members above, and so it is also destroyed before
    // them. State and icon are fetched through callbacks, so a test changes the members and then
    // builds again to see the effect.
    TrayMenu menu{tray, [this] { return state; }, [this] { return icon; }};
};

TEST_F(TrayMenuApplying, TheFirstBuildShowsTheIconWithTooltipAndMenu) {
    ASSERT_TRUE(menu.build().ok());
    EXPECT_TRUE(tray.icon_shown());
    EXPECT_EQ(tray.tooltip(), "Quorvellane");
    EXPECT_EQ(tray.image()->pixels, icon->pixels);
    EXPECT_EQ(tray.menu(), build_tray_menu_items(state));
    EXPECT_EQ(menu.items(), tray.menu());
}

TEST_F(TrayMenuApplying, ARebuildReplacesTheMenuAndKeepsOneIcon) {
    ASSERT_TRUE(menu.build().ok());
    state.account = {"ann@example.com", true};
    menu.rebuild();
    // The count of one is from the first build; the rebuild modifies the icon already shown
    // instead of adding a second.
    EXPECT_EQ(tray.add_calls, 1);
    EXPECT_EQ(tray.modify_calls, 1);
    EXPECT_TRUE(menu.has_item(TrayCommand::AccountDashboard));
    EXPECT_EQ(tray.menu(), build_tray_menu_items(state));
}

TEST_F(TrayMenuApplying, ARebuildThatCanShowNoIconGoesOnWithoutOneAndKeepsTheNewMenu) {
    ASSERT_TRUE(menu.build().ok());
    state.account = {"ann@example.com", true};
    // Both ways have to fail: with the modify call alone failing, the menu would add the icon anew
    // and recover.
    tray.fail_modify = "Shell_NotifyIconW failed";
    tray.fail_add = "Shell_NotifyIconW failed";
    menu.rebuild();
    EXPECT_TRUE(menu.fallback_icon_failed());
    EXPECT_FALSE(tray.icon_shown());
    EXPECT_EQ(tray.menu(), build_tray_menu_items(state));
    EXPECT_TRUE(menu.has_item(TrayCommand::AccountDashboard));
    menu.rebuild();  // said once, not at every try
    EXPECT_EQ(console.err_text(), "CRITICAL: Failed to create fallback icon: Shell_NotifyIconW failed\n");
}

TEST_F(TrayMenuApplying, AnIconTheNotificationAreaLostIsAddedAgainAtTheNextRebuild) {
    ASSERT_TRUE(menu.build().ok());
    tray.fail_modify = "The notification area has no such icon";
    state.enabled = false;
    menu.rebuild();
    EXPECT_TRUE(tray.icon_shown());
    // The failed modify is answered by a second add, and since that works nothing is written to
    // the console.
    EXPECT_EQ(tray.add_calls, 2);
    EXPECT_EQ(tray.menu(), build_tray_menu_items(state));
    EXPECT_EQ(console.err_text(), "");
}

TEST_F(TrayMenuApplying, AFirstBuildThatCanShowNoIconLetsStartUpGoOnAndALaterBuildShowsIt) {
    tray.fail_add = "no notification area";
    // The build reports success even though no icon could be shown; the failure is visible through
    // the flag and the console message instead.
    ASSERT_TRUE(menu.build().ok());
    EXPECT_TRUE(menu.fallback_icon_failed());
    EXPECT_EQ(tray.add_calls, 2);  // the icon, then plain white
    EXPECT_EQ(menu.items(), build_tray_menu_items(state));
    EXPECT_EQ(console.err_text(), "CRITICAL: Failed to create fallback icon: no notification area\n");

    tray.fail_add.reset();
    menu.rebuild();
    EXPECT_FALSE(menu.fallback_icon_failed());
    EXPECT_TRUE(tray.icon_shown());
    // The recovery goes back to the real icon and does not stay with the white one tried before.
    EXPECT_EQ(tray.image()->pixels, icon->pixels);
}

TEST_F(TrayMenuApplying, AnIconThatCannotBeLoadedIsReplacedByWhite) {
    // Here the icon callback itself fails, unlike a decoding error inside load_tray_icon, which
    // ends in the gradient. The menu then warns, puts the error text into the message and uses
    // white.
    icon = Error("Failed to create icon: broken");
    ASSERT_TRUE(menu.build().ok());
    EXPECT_EQ(console.err_text(), "Warning: Failed to load icon: Failed to create icon: broken. Using default.\n");
    EXPECT_EQ(tray.image()->pixels, tray_white_icon().pixels);
    EXPECT_EQ(tray.image()->width, 32);
}

TEST_F(TrayMenuApplying, SettingACheckMarkChangesOnlyThatItem) {
    state.enabled = true;
    ASSERT_TRUE(menu.build().ok());
    // A copy of the menu taken before the change, so that the comparison below shows every other
    // item untouched.
    auto expected = tray.menu();
    menu.set_checked(TrayCommand::Enabled, false);
    // The lookup returns a pointer to const, but the copy it points into is not const, so writing
    // through the cast is allowed.
    const_cast<TrayMenuItem*>(platform::find_tray_item(expected, tray_command_id(TrayCommand::Enabled)))->checked = false;
    EXPECT_EQ(tray.menu(), expected);
    // The mark is changed without going through a modify of the icon, so no rebuild is involved.
    // The state struct still says enabled, and a later rebuild would take the mark from there.
    EXPECT_EQ(tray.modify_calls, 0);
}

TEST_F(TrayMenuApplying, ReleasingTakesTheIconAway) {
    ASSERT_TRUE(menu.build().ok());
    menu.release();
    EXPECT_FALSE(tray.icon_shown());
}

}  // namespace
}  // namespace qv
