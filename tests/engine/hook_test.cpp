// The key handler driven through the in-memory desktop: keys go through the hook thread's callback
// and then reach a focused text field, and the replacement typed by a commit key comes back through
// the hook as injected events, as on Windows.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/console.h"
#include "store/encryption.h"
#include "engine/foreground_watch.h"
#include "engine/hook.h"
#include "engine/hook_state.h"
#include "engine/hook_thread.h"
#include "engine/password_detection.h"
#include "platform/fake/memory_desktop.h"
#include "fakes/recording_popup.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using platform::GuiThreadInfo;
using platform::MemoryDesktop;
using platform::Point;
using platform::WindowHandle;
namespace vk = platform::vk;

class HookTest : public testing::StoreTest {
protected:
    void SetUp() override {
        app = desk.add_window();
        edit = desk.add_window(MemoryDesktop::WindowSpec{0, {100, 100}, {300, 20}, desk.thread_of(app)});
        desk.set_foreground(app);
        desk.set_gui_thread_info(app, GuiThreadInfo{edit, edit, {10, 2, 11, 18}});
        add("omw", "On my way!");
        add("w", "double-u");
        add("etc.", "et cetera");
        add("addr", "1 Main St\nTown");
        state = init_hook_state(store.handle);
        installed.emplace(state);
        popup_.desk = &desk;
        ASSERT_TRUE(start_hook_thread({}).ok());
    }
    void TearDown() override { ASSERT_TRUE(stop_hook_thread().ok()); }

    void add(std::string trigger, std::string replacement) {
        MappingRecord r;
        r.trigger = std::move(trigger);
        r.replacement_plaintext = std::move(replacement);
        auto c = store.lock();
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    void add_sensitive(std::string trigger, std::string secret) {
        auto c = store.lock();
        AuthToken token;
        token.id_token = SecretString(std::string("id"));
        token.uid = "user-1";
        token.expires_at = store.clock().unix_now() + 3600;
        token.created_at = store.clock().unix_now();
        ASSERT_TRUE(store_auth_token(*c, token).ok());
        auto sealed = encrypt_with_user_key("user-1", secret);
        ASSERT_TRUE(sealed.ok());
        MappingRecord r;
        r.trigger = std::move(trigger);
        r.replacement_encrypted = *sealed;
        r.is_sensitive = true;
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    void reload() {
        auto s = lock_hook_state(state);
        ASSERT_TRUE(s.ok());
        reload_trigger_lookup((*s)->lookup);
    }

    // Plays keys: plain characters are typed on a US layout; {Name} presses a named key and
    // {Ctrl+x}, {Alt+x}, {Win+x} hold a modifier around a letter.
    void play(std::string_view keys) {
        while (!keys.empty()) {
            if (keys.front() != '{') {
                desk.type(keys.substr(0, 1));
                keys.remove_prefix(1);
                continue;
            }
            auto end = keys.find('}');
            std::string name(keys.substr(1, end - 1));
            keys.remove_prefix(end + 1);
            if (name == "Space") desk.press(vk::kSpace);
            else if (name == "Tab") desk.press(vk::kTab);
            else if (name == "Enter") desk.press(vk::kReturn);
            else if (name == "Back") desk.press(vk::kBack);
            else if (name == "Esc") desk.press(vk::kEscape);
            else if (name == "Left") desk.press(0x25);
            else if (name == "F5") desk.press(0x74);
            else if (name.rfind("Ctrl+", 0) == 0) chord(vk::kControl, name.back());
            else if (name.rfind("Alt+", 0) == 0) chord(vk::kMenu, name.back());
            else if (name.rfind("Win+", 0) == 0) chord(vk::kLeftWin, name.back());
            else ADD_FAILURE() << "unknown key " << name;
        }
    }
    void chord(std::uint16_t modifier, char letter) {
        desk.key_down(modifier);
        desk.press(static_cast<std::uint16_t>(std::toupper(static_cast<unsigned char>(letter))));
        desk.key_up(modifier);
    }

    std::string buffer() {
        auto s = lock_hook_state(state);
        return s.ok() ? std::string((*s)->typed_buffer.view()) : "<broken>";
    }
    std::optional<std::string> pending_trigger() {
        auto s = lock_hook_state(state);
        if (!s.ok() || !(*s)->pending) return std::nullopt;
        return (*s)->pending->trigger;
    }
    void set_enabled(bool on) {
        auto s = lock_hook_state(state);
        ASSERT_TRUE(s.ok());
        (*s)->enabled = on;
        (*s)->config.enabled = on;
    }
    void set_show_popup(bool on) {
        auto s = lock_hook_state(state);
        ASSERT_TRUE(s.ok());
        (*s)->config.show_popup = on;
    }

    MemoryDesktop desk;
    platform::ScopedMemoryDesktop use_desk{desk};
    PasswordDetection detection{[this] { return desk.open_ui_automation(); }};
    ScopedPasswordDetection use_detection{detection};
    testing::RecordingPopup popup_;
    ScopedPopup use_popup{popup_};
    CapturingConsole console;
    ScopedConsole use_console{console};
    WindowHandle app = 0, edit = 0;
    HookStateHandle state;
    std::optional<ScopedHookStateForTesting> installed;
};

struct KeyCase {
    const char* name;
    const char* keys;
    const char* field;   // what the application has at the end
    const char* buffer;  // the typed buffer at the end
};

class KeyHandling : public HookTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyHandling, LeavesTheFieldAndBufferAsExpected) {
    play(GetParam().keys);
    EXPECT_EQ(desk.text(), GetParam().field);
    EXPECT_EQ(buffer(), GetParam().buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyHandling,
    ::testing::Values(
        // A commit key types the replacement over the trigger and still reaches the application.
        KeyCase{"SpaceCommits", "omw{Space}", "On my way! ", ""},
        KeyCase{"TabCommits", "omw{Tab}", "On my way!\t", ""},
        KeyCase{"EnterCommits", "omw{Enter}", "On my way!\n", ""},
        KeyCase{"LineBreaksAreTypedAsShiftEnter", "addr{Enter}", "1 Main St\nTown\n", ""},
        KeyCase{"CommitWithoutMatchOnlyClearsTheBuffer", "hello{Space}", "hello ", ""},
        KeyCase{"SecondCommitKeyTypesNothingMore", "omw{Space}{Space}", "On my way!  ", ""},
        KeyCase{"TextTypedAfterTheReplacementStartsAFreshBuffer", "omw{Space}ok", "On my way! ok", "ok"},
        // Boundaries: the whole buffer, or a trigger after punctuation; never inside a word.
        KeyCase{"TriggerInsideAWordDoesNotMatch", "xomw{Space}", "xomw ", ""},
        KeyCase{"PeriodIsABoundary", "x.omw{Space}", "x.On my way! ", ""},
        KeyCase{"LongestTriggerWins", "omw{Tab}", "On my way!\t", ""},
        KeyCase{"ShortTriggerAloneMatches", "w{Space}", "double-u ", ""},
        KeyCase{"TriggerEndingInPunctuationNeverMatches", "etc.{Space}", "etc. ", ""},
        KeyCase{"TriggersAreCaseSensitive", "OMW{Space}", "OMW ", ""},
        // Backspace drops the match and shortens the buffer; typing on can match again.
        KeyCase{"BackspaceDropsTheMatch", "omw{Back}{Space}", "om ", ""},
        KeyCase{"BackspaceThenTheLastLetterAgainMatches", "omw{Back}w{Space}", "On my way! ", ""},
        KeyCase{"BackspaceRemovesOneCharacter", "abc{Back}", "ab", "ab"},
        KeyCase{"BackspaceOnAnEmptyBufferKeepsItEmpty", "{Back}{Back}", "", ""},
        // Escape drops the match but keeps the buffer.
        KeyCase{"EscapeDropsTheMatch", "omw{Esc}{Space}", "omw ", ""},
        KeyCase{"EscapeKeepsTheBuffer", "om{Esc}", "om", "om"},
        // Ctrl, Alt or Windows held empties the buffer: "w" alone then matches its own trigger.
        KeyCase{"CtrlClearsTheBuffer", "om{Ctrl+a}w{Space}", "omdouble-u ", ""},
        KeyCase{"AltClearsTheBuffer", "om{Alt+a}w{Space}", "omdouble-u ", ""},
        KeyCase{"WinClearsTheBuffer", "om{Win+a}w{Space}", "omdouble-u ", ""},
        KeyCase{"CtrlDropsThePendingMatch", "omw{Ctrl+c}{Space}", "omw ", ""},
        // Arrows and function keys change nothing.
        KeyCase{"ArrowKeepsTheMatch", "omw{Left}{Space}", "On my way! ", ""},
        KeyCase{"FunctionKeyKeepsTheBuffer", "om{F5}", "om", "om"},
        // Shifted punctuation enters the buffer as what it types.
        KeyCase{"ShiftedPunctuationIsABoundary", "a:omw{Space}", "a:On my way! ", ""}),
    [](const ::testing::TestParamInfo<KeyCase>& tp) { return std::string(tp.param.name); });

TEST_F(HookTest, MatchBecomesPendingAndIsShownNearTheCaret) {
    play("omw");
    EXPECT_EQ(pending_trigger(), std::optional<std::string>("omw"));
    ASSERT_EQ(popup_.shown.size(), 1u);
    EXPECT_EQ(popup_.shown[0].text, "On my way!");
    EXPECT_EQ(popup_.shown[0].trigger, "omw");
    EXPECT_EQ(popup_.shown[0].replacement, "On my way!");
    EXPECT_FALSE(popup_.shown[0].sensitive);
    // No UI Automation caret here: the system caret of the foreground thread, on the screen.
    EXPECT_EQ(popup_.shown[0].caret, (Point{110, 102}));
}

TEST_F(HookTest, CommitHidesThePopupBeforeTyping) {
    play("omw");
    int hides_before = popup_.hides;
    play("{Space}");
    EXPECT_GT(popup_.hides, hides_before);
    EXPECT_EQ(pending_trigger(), std::nullopt);
}

TEST_F(HookTest, PopupWorkOfKeysThatCommitNothingRunsOnTheHookThreadAfterTheCallback) {
    play("omw");  // shows
    play("x");    // hides
    play("{Back}{Back}{Back}w");
    ASSERT_FALSE(popup_.calls.empty());
    EXPECT_EQ(popup_.calls.front().what, "show");
    for (const auto& call : popup_.calls) {
        EXPECT_TRUE(call.on_hook_thread) << call.what;
        EXPECT_FALSE(call.in_hook_callback) << call.what;
    }
}

TEST_F(HookTest, AMatchCommittedBeforeItsShowRanIsNeverShown) {
    play("om");
    // The commit key's callback comes before the work the trigger's last key posted.
    desk.press_burst({'W', vk::kSpace});
    EXPECT_EQ(desk.text(), "On my way! ");
    EXPECT_TRUE(popup_.shown.empty());
    EXPECT_EQ(pending_trigger(), std::nullopt);
}

TEST_F(HookTest, AMatchDroppedByEscapeBeforeItsShowRanIsNeverShown) {
    play("om");
    desk.press_burst({'W', vk::kEscape});
    EXPECT_TRUE(popup_.shown.empty());
    ASSERT_FALSE(popup_.calls.empty());
    EXPECT_EQ(popup_.calls.back().what, "hide");
}

TEST_F(HookTest, TheForegroundWatchHidesThePopupOnTheHookThread) {
    if (auto fs = foreground_state().lock(); fs.ok()) **fs = ForegroundState{};
    play("omw");
    watch_foreground_window();  // remembers the application's window
    desk.set_foreground(desk.add_window());
    popup_.calls.clear();
    watch_foreground_window();  // on this (the test's) thread, as the main loop does
    desk.settle_hook_thread();
    EXPECT_EQ(pending_trigger(), std::nullopt);
    ASSERT_EQ(popup_.calls.size(), 1u);
    EXPECT_EQ(popup_.calls[0].what, "hide");
    EXPECT_TRUE(popup_.calls[0].on_hook_thread);
}

TEST_F(HookTest, AHideAfterADropLeavesAMatchMadeSinceThenShown) {
    play("omw");
    const int hides_before = popup_.hides;
    // The drop came before this match was made; its hide lands afterwards and must not take the
    // pop-up from it.
    hide_popup_after_drop();
    desk.settle_hook_thread();
    EXPECT_EQ(popup_.hides, hides_before);

    clear_pending_popup();
    hide_popup_after_drop();
    desk.settle_hook_thread();
    EXPECT_EQ(popup_.hides, hides_before + 1);
}

TEST_F(HookTest, InjectedEventsComeBackThroughTheHookFlaggedAsInjected) {
    play("w");
    desk.clear_hook_events();
    play("{Space}");
    auto events = desk.hook_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().virtual_key, vk::kSpace);
    EXPECT_FALSE(events.front().injected);
    int backspaces = 0;
    std::u16string typed;
    for (const auto& e : events) {
        if (!e.injected || !e.is_key_down()) continue;
        if (e.virtual_key == vk::kBack) ++backspaces;
        if (e.virtual_key == vk::kPacket) typed += static_cast<char16_t>(e.scan_code);
    }
    EXPECT_EQ(backspaces, 1);
    EXPECT_EQ(typed, u"double-u");
    EXPECT_EQ(desk.text(), "double-u ");
}

TEST_F(HookTest, After201LettersTheBufferHoldsTheLast150) {
    play(std::string(200, 'q'));
    EXPECT_EQ(buffer().size(), 200u);
    play("z");
    EXPECT_EQ(buffer(), std::string(149, 'q') + "z");
}

TEST_F(HookTest, ABufferTrimmedToItsEndStillFindsATriggerThere) {
    play(std::string(198, 'q') + ".omw");  // trimmed to 150 at the 201st character, then one more
    EXPECT_EQ(buffer(), std::string(147, 'q') + ".omw");
    play("{Space}");
    EXPECT_EQ(desk.text(), std::string(198, 'q') + ".On my way! ");
}

TEST_F(HookTest, DisabledExpansionChangesNothingAndKeysStillPass) {
    set_enabled(false);
    play("omw{Space}");
    EXPECT_EQ(desk.text(), "omw ");
    EXPECT_EQ(buffer(), "");
    EXPECT_EQ(pending_trigger(), std::nullopt);
    EXPECT_TRUE(popup_.shown.empty());
}

TEST_F(HookTest, WithThePopupOffAMatchShowsNothingButStillCommits) {
    set_show_popup(false);
    play("omw");
    EXPECT_TRUE(popup_.shown.empty());
    EXPECT_EQ(pending_trigger(), std::optional<std::string>("omw"));
    play("{Space}");
    EXPECT_EQ(desk.text(), "On my way! ");
}

TEST_F(HookTest, CommitKeyWhenTheBufferNoLongerEndsWithTheTriggerTypesNothing) {
    play("omw");
    clear_typed_buffer();  // what the pop-up's typing thread does after a click
    play("{Space}");
    EXPECT_EQ(desk.text(), "omw ");
    EXPECT_EQ(pending_trigger(), std::nullopt);
}

TEST_F(HookTest, KeysThatNeitherMatchNorDropAMatchNeverAskUiAutomation) {
    play("hello there{Back}{Left}{Space}");
    EXPECT_EQ(desk.uia_queries(), 0);
}

// --- password fields -------------------------------------------------------------------------------

TEST_F(HookTest, ThePasswordBitOnAFocusedControlThatIsNoEditMeansSomethingElse) {
    // A tree view uses the same style bit for "show selection always".
    MemoryDesktop::WindowSpec tree{platform::kEsPassword, {100, 140}, {300, 200}, desk.thread_of(app)};
    tree.class_name = "SysTreeView32";
    WindowHandle control = desk.add_window(tree);
    desk.set_gui_thread_info(app, GuiThreadInfo{control, control, {4, 2, 5, 18}});
    play("omw{Space}");
    EXPECT_EQ(desk.text(), "On my way! ");
}

TEST_F(HookTest, ARichEditControlWithThePasswordBitIsAPasswordField) {
    MemoryDesktop::WindowSpec rich{platform::kEsPassword, {100, 140}, {300, 20}, desk.thread_of(app)};
    rich.class_name = "RICHEDIT50W";
    WindowHandle control = desk.add_window(rich);
    desk.set_gui_thread_info(app, GuiThreadInfo{control, control, {4, 2, 5, 18}});
    play("omw{Space}");
    EXPECT_EQ(desk.text(), "omw ");
}

struct PasswordCase {
    const char* name;
    bool uia_password;
    std::uint32_t foreground_style;
    std::uint32_t focus_style;
};

class PasswordField : public HookTest, public ::testing::WithParamInterface<PasswordCase> {
protected:
    // Moves the focus to a password control of the same window.
    void make_password_field() {
        WindowHandle password = desk.add_window(
            MemoryDesktop::WindowSpec{GetParam().focus_style, {100, 140}, {300, 20}, desk.thread_of(app)});
        desk.set_gui_thread_info(app, GuiThreadInfo{password, password, {4, 2, 5, 18}});
        desk.set_uia_password(GetParam().uia_password);
        desk.set_style(app, GetParam().foreground_style);
    }
};

TEST_P(PasswordField, PlainTriggerIsNotExpanded) {
    make_password_field();
    play("omw{Space}");
    EXPECT_EQ(desk.text(), "omw ");
    EXPECT_TRUE(popup_.shown.empty());
}

TEST_P(PasswordField, SensitiveTriggerIsStillExpanded) {
    add_sensitive("pin", "4321");
    reload();
    make_password_field();
    play("pin{Tab}");
    EXPECT_EQ(desk.text(), "4321\t");
    ASSERT_EQ(popup_.shown.size(), 1u);
    EXPECT_TRUE(popup_.shown[0].sensitive);
    EXPECT_EQ(popup_.shown[0].text.find("4321"), std::string::npos);  // masked
}

TEST_P(PasswordField, PendingPlainMatchIsDroppedAndTheBufferWipedOnTheNextKey) {
    play("omw");
    ASSERT_EQ(pending_trigger(), std::optional<std::string>("omw"));
    int hides_before = popup_.hides;
    make_password_field();
    play("{Left}");
    EXPECT_EQ(pending_trigger(), std::nullopt);
    EXPECT_EQ(buffer(), "");
    EXPECT_GT(popup_.hides, hides_before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PasswordField,
    ::testing::Values(PasswordCase{"UiAutomationSaysPassword", true, 0, 0},
                      PasswordCase{"ForegroundWindowHasPasswordStyle", false, platform::kEsPassword, 0},
                      PasswordCase{"FocusedControlHasPasswordStyle", false, 0, platform::kEsPassword}),
    [](const ::testing::TestParamInfo<PasswordCase>& tp) { return std::string(tp.param.name); });

TEST_F(HookTest, PasswordAnswerComesFromTheCacheWithinTwoSeconds) {
    desk.set_uia_password(true);
    play("omw");
    int queries = desk.uia_queries();
    EXPECT_EQ(queries, 1);
    play("{Back}w");  // a new match within 2 s: the cached answer is used
    EXPECT_EQ(desk.uia_queries(), queries);
    store.clock().advance(std::chrono::milliseconds(2001));
    play("{Back}w");
    EXPECT_EQ(desk.uia_queries(), queries + 1);
}

TEST_F(HookTest, CachedPasswordAnswerIsDroppedWhenTheFocusMovesToAnotherControl) {
    desk.set_uia_password(true);
    play("omw{Space}");
    EXPECT_EQ(desk.text(), "omw ");
    // Same caret window, but another focused control (the way a browser's fields share one).
    WindowHandle other = desk.add_window(MemoryDesktop::WindowSpec{0, {100, 140}, {300, 20}, desk.thread_of(app)});
    desk.set_gui_thread_info(app, GuiThreadInfo{other, edit, {10, 2, 11, 18}});
    desk.set_uia_password(false);
    play("omw{Space}");
    EXPECT_EQ(desk.text(), "omw On my way! ");
}

TEST_F(HookTest, WithoutACaretWindowEveryMatchAsksAgain) {
    desk.set_gui_thread_info(app, GuiThreadInfo{edit, platform::kNoWindow, {}});
    desk.set_uia_password(true);
    play("omw{Space}");
    desk.set_uia_password(false);
    play("omw{Space}");
    EXPECT_EQ(desk.text(), "omw On my way! ");
}

TEST_F(HookTest, FailedGuiThreadInfoCountsAsNotAPasswordField) {
    desk.set_gui_thread_info_fails(true);
    desk.set_uia_password(true);
    play("omw{Space}");
    EXPECT_EQ(desk.text(), "On my way! ");
}

// --- failures on a match ---------------------------------------------------------------------------

// Opening a sensitive match reads the stored sign-in and decrypts, so the key that makes the match
// leaves it sealed: the pop-up's preview opens it after the callback, or, with the pop-up off, the
// commit key does. Either way a secret that cannot be opened is never typed nor shown.
TEST_F(HookTest, SensitiveTriggerThatCannotBeDecryptedIsOpenedOnlyForThePreviewOrTheCommit) {
    MappingRecord r;
    r.trigger = "key";
    r.replacement_encrypted = Bytes(40, 7);
    r.is_sensitive = true;
    {
        auto c = store.lock();
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    reload();
    const std::string failure = "Failed to decrypt sensitive mapping: No auth token available for decryption\n";
    for (bool with_popup : {true, false}) {
        SCOPED_TRACE(with_popup ? "pop-up on" : "pop-up off");
        set_show_popup(with_popup);
        desk.set_text("");
        console.clear();
        play("key");
        // Without a hook thread the preview's work runs as soon as the key is handled.
        EXPECT_EQ(console.err_text(), with_popup ? failure : "");
        EXPECT_EQ(pending_trigger(), with_popup ? std::nullopt : std::optional<std::string>("key"));
        play("{Space}");
        EXPECT_EQ(desk.text(), "key ");
        EXPECT_EQ(console.err_text(), failure) << "reported once";
        EXPECT_TRUE(popup_.shown.empty());
    }
}

// A plain trigger's text is in the lookup: its match never touches the store, so a store that
// another thread holds (a PIN check stretching its key, an import, a sync's writes) or whose lock
// is broken never delays or drops it.
TEST_F(HookTest, APlainMatchExpandsWhileTheStoreIsHeldOrItsLockIsBroken) {
    play("om");
    {
        auto held = store.lock();  // another thread's long store work
        play("w{Space}");
    }
    EXPECT_EQ(desk.text(), "On my way! ");
    store.handle->poison_for_testing();
    play("omw{Space}");
    EXPECT_EQ(desk.text(), "On my way! On my way! ");
    EXPECT_EQ(console.err_text(), "");
}

// A sensitive match must decrypt through the store: it waits for a held store only briefly, and a
// broken lock is reported; either way nothing is typed but the user's own keys.
TEST_F(HookTest, ASensitiveMatchThatCannotHaveTheStoreIsReportedAndTypesNothing) {
    add_sensitive("pin", "4321");
    reload();
    set_show_popup(false);  // so the commit key is what opens the secret
    play("pin");
    {
        auto held = store.lock();
        play("{Space}");
    }
    EXPECT_EQ(desk.text(), "pin ");
    EXPECT_EQ(console.err_text(), "Failed to acquire database lock: the store is busy\n");
    console.clear();
    store.handle->poison_for_testing();
    play("pin{Space}");
    EXPECT_EQ(desk.text(), "pin pin ");
    EXPECT_EQ(console.err_text(), std::string("Failed to acquire database lock: ") + kPoisonedLockText + "\n");
}

// --- the caret -------------------------------------------------------------------------------------

TEST_F(HookTest, UiAutomationCaretIsRoundedAndRemembered) {
    desk.set_uia(MemoryDesktop::UiaScene{std::nullopt, true, false, std::vector<double>{400.5, 300.4, 1, 16}, std::nullopt});
    auto p = locate_caret("omw");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, (Point{401, 300}));
    ASSERT_EQ(popup_.cached.size(), 1u);
    EXPECT_EQ(popup_.cached[0].first, app);
}

TEST_F(HookTest, DistrustedUiAutomationCaretFallsBackToTheSystemCaret) {
    desk.set_uia(MemoryDesktop::UiaScene{std::nullopt, true, false, std::vector<double>{100, 100, 1, 16}, std::nullopt});
    popup_.distrusted = Point{100, 100};
    EXPECT_EQ(locate_caret("omw"), std::optional<Point>(Point{110, 102}));
}

TEST_F(HookTest, WithoutAnyCaretTheLastPointForTheSameWindowIsUsed) {
    desk.set_gui_thread_info(app, GuiThreadInfo{edit, platform::kNoWindow, {}});
    popup_.recent = std::make_pair(app, Point{55, 66});
    EXPECT_EQ(locate_caret("omw"), std::optional<Point>(Point{55, 66}));
}

TEST_F(HookTest, WithoutAnyCaretOrRecentPointTheMousePointerIsUsed) {
    desk.set_gui_thread_info(app, GuiThreadInfo{edit, platform::kNoWindow, {}});
    desk.set_cursor(Point{7, 8});
    EXPECT_EQ(locate_caret("omw"), std::optional<Point>(Point{7, 8}));
    desk.set_cursor(std::nullopt);
    EXPECT_EQ(locate_caret("omw"), std::nullopt);
}

TEST_F(HookTest, MatchWithoutAnyCaretPointHidesThePopupAndShowsNothing) {
    desk.set_gui_thread_info(app, GuiThreadInfo{edit, platform::kNoWindow, {}});
    desk.set_cursor(std::nullopt);
    play("omw");
    EXPECT_TRUE(popup_.shown.empty());
    EXPECT_EQ(pending_trigger(), std::optional<std::string>("omw"));
    play("{Space}");
    EXPECT_EQ(desk.text(), "On my way! ");
}

TEST(RoundSaturating, RoundsToNearestAndSaturates) {
    EXPECT_EQ(round_saturating(1.5), 2);
    EXPECT_EQ(round_saturating(-1.5), -2);
    EXPECT_EQ(round_saturating(2.4), 2);
    EXPECT_EQ(round_saturating(1e12), INT_MAX);
    EXPECT_EQ(round_saturating(-1e12), INT_MIN);
    EXPECT_EQ(round_saturating(std::nan("")), 0);
}

struct VkCase {
    std::uint32_t key;
    bool shift;
    std::optional<char> expected;
};

TEST(VkToChar, MapsAUsLayoutConsultingOnlyShift) {
    const VkCase cases[] = {
        {'A', false, 'a'},   {'Z', true, 'Z'},    {'5', true, '5'},    {0x60, false, '0'},  {0x69, true, '9'},
        {0x6A, false, '*'},  {0x6B, false, '+'},  {0x6D, true, '-'},   {0x6E, false, '.'},  {0x6F, false, '/'},
        {0xBA, false, ';'},  {0xBA, true, ':'},   {0xBB, true, '+'},   {0xBC, true, '<'},   {0xBD, true, '_'},
        {0xBE, true, '>'},   {0xBF, true, '?'},   {0xDB, true, '{'},   {0xDC, false, '\\'}, {0xDC, true, '|'},
        {0xDD, true, '}'},   {0xDE, false, '\''}, {0xDE, true, '"'},   {0x09, true, '\t'},  {0x0D, false, '\n'},
        {0x20, true, ' '},   {0x6C, false, {}},   {0xC0, false, {}},   {0x08, false, {}},   {0x1B, false, {}},
        {0x10, false, {}},   {0x25, false, {}},   {0x70, false, {}},   {0xE7, false, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(vk_to_char(c.key, c.shift), c.expected) << "key " << c.key;
}

}  // namespace
}  // namespace qv
