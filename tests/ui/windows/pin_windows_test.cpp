// The PIN windows: the rules and messages of each window's steps against a real store, their window
// options, and the headless behaviour of focus, heights and Enter.
#include <gtest/gtest.h>

#include <functional>

#include "support/editor_store.h"
#include "support/store_fixture.h"
#include "ui/headless_host.h"
#include "ui/window_registry.h"
#include "ui/windows/pin_windows.h"

namespace qv {
namespace {

using testing::StoreTest;
using ui::HeadlessHost;
using ui::HeadlessWindow;
using ui::UiKey;

// Gives the tests below a real store and three PIN helpers. Most tests drive the steps of a window
// without opening it: they fill in a model, call the step function, then compare the message in
// the model with the PIN the store really holds.
class PinWindowsTest : public StoreTest {
protected:
    // A failed ASSERT here leaves this helper but not the test that called it.
    void set_stored_pin(const char* pin) {
        auto c = store.lock();
        ASSERT_TRUE(set_pin(*c, pin).ok());
    }
    // Returns false for a failed check as well as for a wrong PIN, so a test must clear a poisoned
    // lock before it asks.
    bool pin_is(const char* pin) {
        auto r = verify_pin(store.handle, pin);
        return r.ok() && *r;
    }
    // Opens the result without checking it, so it needs a store that can be read.
    bool pin_stored() { return *has_pin(store.handle); }
};

// ---- the new-PIN rule

TEST(NewPinRule, RefusesInOrderEmptyMismatchTooShortAndCountsCharacters) {
    // The caller supplies the wording, so each window can use its own messages with the same rule.
    const NewPinWords words{"empty", "mismatch", "short"};
    struct Case {
        const char* pin;
        const char* confirm;
        std::optional<std::string> refusal;
    };
    // The rows fix the order of the checks. An empty PIN with "1234" as confirmation is "empty"
    // and not a mismatch, and "123" against "124" is a mismatch although both are too short. No
    // refusal means that the PIN is accepted.
    for (const auto& c : {Case{"", "", "empty"}, Case{"", "1234", "empty"}, Case{"123", "124", "mismatch"},
                          Case{"123", "123", "short"}, Case{"1234", "1234", std::nullopt},
                          Case{" 12 ", " 12 ", std::nullopt},  // nothing is trimmed
                          Case{"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9", "short"},  // 3 characters, 6 bytes
                          Case{"1234", "1234 ", "mismatch"}})
        EXPECT_EQ(check_new_pin(ui::PinText(c.pin), ui::PinText(c.confirm), words), c.refusal) << c.pin;
}

// ---- "PIN Setup"

TEST_F(PinWindowsTest, PinSetupStoresAFirstPinAndReportsEachRefusal) {
    struct Case {
        const char* pin;
        const char* confirm;
        const char* error;
    };
    for (const auto& c : {Case{"", "", "Please enter a PIN"}, Case{"1234", "1235", "PINs do not match"},
                          Case{"123", "123", "PIN must be at least 4 characters"}}) {
        // A fresh model for each case, so that a message cannot be left over from the one before.
        PinSetupApp app = create_pin_setup_state(store.handle);
        app.pin.assign(c.pin);
        app.confirm.assign(c.confirm);
        pin_setup_submit(store.handle, app);
        EXPECT_TRUE(app.error.shown);
        EXPECT_EQ(app.error.text, c.error);
        EXPECT_FALSE(app.close_requested);
        EXPECT_FALSE(pin_stored());
    }
    // The last refusal left the store without a PIN, so this one is a first PIN and no current PIN
    // is asked for.
    PinSetupApp app = create_pin_setup_state(store.handle);
    EXPECT_EQ(app.stored, StoredPinState::None);
    app.pin.assign("1234");
    app.confirm.assign("1234");
    pin_setup_submit(store.handle, app);
    EXPECT_TRUE(app.close_requested);
    EXPECT_TRUE(pin_is("1234"));
}

TEST_F(PinWindowsTest, PinSetupDoesNotReplaceAStoredPinWithoutIt) {
    set_stored_pin("1111");
    PinSetupApp app = create_pin_setup_state(store.handle);
    EXPECT_EQ(app.stored, StoredPinState::Present);
    // The new PIN is valid and confirmed, and the current one is left empty, so the missing
    // current PIN is the reason for the refusal.
    app.pin.assign("2222");
    app.confirm.assign("2222");
    pin_setup_submit(store.handle, app);
    EXPECT_EQ(app.error.text, "Please enter your current PIN");
    app.current.assign("9999");
    pin_setup_submit(store.handle, app);
    EXPECT_EQ(app.error.text, "Current PIN is incorrect");
    EXPECT_TRUE(pin_is("1111"));
    EXPECT_FALSE(app.close_requested);

    // The new PIN and its confirmation still hold "2222" from before. The two refusals left them
    // in place, so correcting the current PIN is enough.
    app.current.assign("1111");
    pin_setup_submit(store.handle, app);
    EXPECT_TRUE(app.close_requested);
    EXPECT_TRUE(pin_is("2222"));
}

TEST_F(PinWindowsTest, PinSetupAsksAgainAtSubmitAndRefusesWhenThePinStateIsUnreadable) {
    // The model remembers that there is no PIN, and that becomes outdated on the next line. If
    // submit relied on it, "2222" would replace "1111" without the current PIN being asked for.
    // Submit therefore reads the state again and updates app.stored.
    PinSetupApp app = create_pin_setup_state(store.handle);  // no PIN yet
    set_stored_pin("1111");                       // stored meanwhile
    app.pin.assign("2222");
    app.confirm.assign("2222");
    pin_setup_submit(store.handle, app);
    EXPECT_EQ(app.error.text, "Please enter your current PIN");
    EXPECT_EQ(app.stored, StoredPinState::Present);

    store.handle->poison_for_testing();
    pin_setup_submit(store.handle, app);
    // Unreadable is a state of its own. Treating it as None would allow a PIN that may exist to be
    // overwritten.
    EXPECT_EQ(app.stored, StoredPinState::Unreadable);
    // rfind with position 0 compares the start of the message only, which leaves the rest of the
    // lock error open.
    EXPECT_EQ(app.error.text.rfind("Failed to set PIN: Failed to acquire database lock", 0), 0u) << app.error.text;
    // The check below reads the store and would return false while the lock is still poisoned.
    store.handle->clear_poison_for_testing();
    EXPECT_TRUE(pin_is("1111"));
}

// ---- "PIN Reset"

TEST_F(PinWindowsTest, PinResetVerifiesTheCurrentPinBeforeItSetsANewOne) {
    set_stored_pin("1111");
    // A new model starts at the step that verifies the current PIN.
    PinManagementApp app;
    pin_management_verify(store.handle, app);
    EXPECT_EQ(app.error.text, "Please enter your current PIN");
    app.current_pin.assign("2222");
    pin_management_verify(store.handle, app);
    EXPECT_EQ(app.error.text, "Invalid PIN");
    EXPECT_EQ(app.mode, PinManagementMode::VerifyCurrent);

    app.new_pin.assign("3333");
    app.confirm.assign("3333");
    pin_management_set_new(store.handle, app);  // not reachable before verification
    // The set step checks the mode itself and does not count on the window to hide it, so a valid
    // pair of new PINs has no effect yet.
    EXPECT_TRUE(pin_is("1111"));

    app.current_pin.assign("1111");
    pin_management_verify(store.handle, app);
    EXPECT_EQ(app.mode, PinManagementMode::SetNew);
    // Moving on to the next step also clears the "Invalid PIN" message of the failed attempt.
    EXPECT_FALSE(app.error.shown);
    // The new PIN still holds "3333" from the refused call above, so changing the confirmation
    // alone makes the two differ.
    app.confirm.assign("3334");
    pin_management_set_new(store.handle, app);
    EXPECT_EQ(app.error.text, "PINs do not match");
    app.confirm.assign("3333");
    pin_management_set_new(store.handle, app);
    EXPECT_TRUE(app.close_requested);
    EXPECT_TRUE(pin_is("3333"));
}

TEST_F(PinWindowsTest, PinResetWithDeletionRemovesSensitiveTriggersStoresThePinAndReportsTheChange) {
    set_stored_pin("1111");
    testing::seed_plain(store, "omw", "on my way");
    testing::seed_sensitive(store, "pw", "secret");
    int changed = 0;
    PinManagementApp app;
    // Counts the notifications. Triggers are deleted on this path, so whoever uses them has to be
    // told.
    app.callbacks.triggers_changed = [&] { ++changed; };
    // This way in needs no current PIN; the price is the loss of the sensitive triggers.
    pin_management_begin_reset(app);
    EXPECT_EQ(app.mode, PinManagementMode::ResetWithDeletion);
    app.new_pin.assign("12");
    app.confirm.assign("12");
    pin_management_reset(store.handle, app);
    EXPECT_EQ(app.error.text, "PIN must be at least 4 characters");
    // The new PIN is checked before anything is deleted, so a refused reset leaves both triggers
    // in place.
    EXPECT_EQ(testing::stored_triggers(store).size(), 2u);

    app.new_pin.assign("4444");
    app.confirm.assign("4444");
    pin_management_reset(store.handle, app);
    EXPECT_TRUE(app.close_requested);
    // One notification for two attempts: the refused one did not send any.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(testing::stored_triggers(store).count("pw"), 0u);
    EXPECT_TRUE(pin_is("4444"));
}

// ---- "Reset PIN"

TEST_F(PinWindowsTest, ResetPinWalksThreeStepsAndWantsResetExactly) {
    set_stored_pin("1111");
    testing::seed_sensitive(store, "pw", "secret");
    int changed = 0, synced = 0;
    PinResetApp app;
    app.has_sensitive = true;
    // Both counters must end at one, so neither callback runs during the earlier steps or the
    // refused confirmations.
    app.callbacks = {[&] { ++changed; }, [&] { ++synced; }};
    app.new_pin.assign("123");
    app.confirm.assign("123");
    pin_reset_continue(app);
    EXPECT_EQ(app.error.text, "PIN must be at least 4 characters");
    EXPECT_EQ(app.step, PinResetStep::NewPin);
    app.new_pin.assign("5555");
    app.confirm.assign("5555");
    // This step and the next take the model alone and cannot touch the store. The new PIN waits in
    // the model until confirm_pin_reset writes it.
    pin_reset_continue(app);
    EXPECT_EQ(app.step, PinResetStep::Confirm);
    EXPECT_FALSE(app.error.shown);
    pin_reset_yes(app);
    EXPECT_EQ(app.step, PinResetStep::FinalConfirmation);

    // Letter case and spaces both count, so "RESET " with a trailing space is refused just like
    // "reset" or an empty field.
    for (const char* typed : {"reset", "RESET ", " RESET", ""}) {
        app.typed_confirmation.assign(typed);
        confirm_pin_reset(store.handle, app);
        EXPECT_EQ(app.error.text, "Please type 'RESET' exactly to confirm") << typed;
        EXPECT_FALSE(app.close_requested);
    }
    // After four refusals the sensitive trigger and the old PIN are both still there: nothing is
    // done before the word matches.
    EXPECT_EQ(testing::stored_triggers(store).count("pw"), 1u);
    EXPECT_TRUE(pin_is("1111"));

    app.typed_confirmation.assign("RESET");
    confirm_pin_reset(store.handle, app);
    EXPECT_TRUE(app.close_requested);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(synced, 1);
    // "pw" was the one trigger in the store, so its deletion leaves the store empty.
    EXPECT_TRUE(testing::stored_triggers(store).empty());
    EXPECT_TRUE(pin_is("5555"));
}

TEST_F(PinWindowsTest, ResetPinOnABrokenLockChangesNothingAndSaysSo) {
    set_stored_pin("1111");
    testing::seed_sensitive(store, "pw", "secret");
    PinResetApp app;
    app.new_pin.assign("5555");
    app.confirm.assign("5555");
    // Puts the model straight at the last step, where the store is first used, instead of walking
    // through the others.
    app.step = PinResetStep::FinalConfirmation;
    app.typed_confirmation.assign("RESET");
    bool changed = false;
    app.callbacks.triggers_changed = [&] { changed = true; };
    store.handle->poison_for_testing();
    confirm_pin_reset(store.handle, app);
    // Cleared before the trigger check below, which has to read the store.
    store.handle->clear_poison_for_testing();
    // The expected start holds the context of the step, then that of the lock attempt, then the
    // lock's own error.
    EXPECT_EQ(app.error.text.rfind("Failed to reset PIN: Failed to lock database: Failed to acquire database lock", 0), 0u)
        << app.error.text;
    EXPECT_FALSE(app.close_requested);
    // The callback must follow a completed deletion. Calling it here would announce a change that
    // did not happen.
    EXPECT_FALSE(changed);
    EXPECT_EQ(testing::stored_triggers(store).count("pw"), 1u);
}

TEST(ResetPinHeight, FollowsTheStepTheWarningAndTheErrorLine) {
    struct Case {
        PinResetStep step;
        bool has_sensitive;
        bool error;
        int height;
    };
    for (const auto& c : {Case{PinResetStep::NewPin, false, false, 250}, Case{PinResetStep::NewPin, true, false, 278},
                          Case{PinResetStep::NewPin, false, true, 274}, Case{PinResetStep::NewPin, true, true, 302},
                          Case{PinResetStep::Confirm, true, true, 270}, Case{PinResetStep::FinalConfirmation, false, false, 260},
                          Case{PinResetStep::FinalConfirmation, true, true, 284}}) {
        PinResetApp app;
        app.step = c.step;
        app.has_sensitive = c.has_sensitive;
        if (c.error) app.error.set("x");
        EXPECT_EQ(pin_reset_target_height(app), c.height);
    }
    PinResetApp app;
    EXPECT_EQ(pin_reset_resize(app, 0), std::nullopt);        // height unknown
    // The target for a new model is 250. A difference of 5 is left alone, and at 256 the
    // difference of 6 asks for a resize, with the width kept at 500.
    EXPECT_EQ(pin_reset_resize(app, 255), std::nullopt);      // within 5
    EXPECT_EQ(pin_reset_resize(app, 256), (ui::InnerSize{500, 250}));
}

// ---- "Change PIN"

TEST_F(PinWindowsTest, ChangePinChecksInOrderAndStoresOnlyAfterTheCurrentPinMatches) {
    set_stored_pin("1111");
    struct Case {
        const char* current;
        const char* new_pin;
        const char* confirm;
        const char* error;
    };
    // Each row passes the checks listed before it and fails the next one. The fifth shows that the
    // new PIN is compared with the typed current PIN before the store is asked: "9999" is not the
    // stored PIN, yet the message is about the two being equal.
    for (const auto& c : {Case{"", "2222", "2222", "Please enter your current PIN"},
                          Case{"1111", "", "", "Please enter a new PIN"},
                          Case{"1111", "2222", "2223", "New PINs do not match"},
                          Case{"1111", "222", "222", "PIN must be at least 4 characters"},
                          Case{"9999", "9999", "9999", "New PIN must be different from current PIN"},
                          Case{"9999", "2222", "2222", "Current PIN is incorrect"}}) {
        ChangePinApp app;
        app.current_pin.assign(c.current);
        app.new_pin.assign(c.new_pin);
        app.confirm.assign(c.confirm);
        change_pin_submit(store.handle, app);
        EXPECT_EQ(app.error.text, c.error);
        EXPECT_FALSE(app.close_requested);
    }
    // None of the six refused attempts touched the stored PIN.
    EXPECT_TRUE(pin_is("1111"));
    ChangePinApp app;
    app.current_pin.assign("1111");
    app.new_pin.assign("2222");
    app.confirm.assign("2222");
    change_pin_submit(store.handle, app);
    EXPECT_TRUE(app.close_requested);
    EXPECT_TRUE(pin_is("2222"));
}

// ---- the editor's gates

TEST(EditorGates, OpenOnlyWhenTheStoreSaysNoSensitiveTriggersAndFailClosedOtherwise) {
    struct Case {
        // An empty optional stands for a question that the store could not answer.
        std::optional<bool> sensitive, pin;
        bool setup, verification;
    };
    // A definite "no sensitive triggers" opens the editor whatever is known about the PIN. Setup
    // is asked for only when there are sensitive triggers and surely no PIN. The remaining rows
    // lead to verification, so an unanswered question never opens the editor or allows a new PIN
    // to be set.
    for (const auto& c : {Case{false, false, false, false}, Case{false, true, false, false},
                          Case{false, std::nullopt, false, false}, Case{true, false, true, false},
                          Case{true, true, false, true}, Case{true, std::nullopt, false, true},
                          Case{std::nullopt, false, false, true}, Case{std::nullopt, std::nullopt, false, true}}) {
        EditorPinGates g;
        decide_editor_gates(g, c.sensitive, c.pin);
        EXPECT_EQ(g.pin_setup_required, c.setup);
        EXPECT_EQ(g.pin_verification_required, c.verification);
    }
}

TEST_F(PinWindowsTest, TheSetupGateStoresAFirstPinButNeverReplacesOneStoredMeanwhile) {
    EditorPinGates g;
    g.pin_setup_required = true;
    g.pin_input.assign("123");
    g.pin_confirm_input.assign("123");
    EXPECT_FALSE(pin_setup_gate_button_enabled(g));
    // Submitting is refused here even though the button is disabled, so the rule does not depend
    // on the button.
    pin_setup_gate_submit(store.handle, g);
    EXPECT_EQ(g.pin_setup_error, std::optional<std::string>("PIN must be at least 4 characters"));
    // The confirmation still holds "123", so the message changes from the length to the mismatch.
    g.pin_input.assign("1234");
    pin_setup_gate_submit(store.handle, g);
    EXPECT_EQ(g.pin_setup_error, std::optional<std::string>("PINs do not match"));

    // Another window may store a PIN while this gate is open. The valid "1234" must then not
    // replace it, and the gate turns from setup into verification of the PIN now stored.
    set_stored_pin("9999");
    g.pin_confirm_input.assign("1234");
    EXPECT_TRUE(pin_setup_gate_button_enabled(g));
    pin_setup_gate_submit(store.handle, g);
    EXPECT_FALSE(g.pin_setup_required);
    EXPECT_TRUE(g.pin_verification_required);
    EXPECT_TRUE(pin_is("9999"));
}

TEST_F(PinWindowsTest, TheVerificationGateOpensOnlyForTheStoredPin) {
    set_stored_pin("1111");
    EditorPinGates g;
    g.pin_verification_required = true;
    pin_verification_gate_submit(store.handle, g);
    EXPECT_EQ(g.pin_verify_error, std::optional<std::string>("Please enter a PIN"));
    g.verify_pin_input.assign("2222");
    pin_verification_gate_submit(store.handle, g);
    EXPECT_EQ(g.pin_verify_error, std::optional<std::string>("Invalid PIN"));
    EXPECT_TRUE(g.pin_verification_required);
    // The flag is down again after a failed attempt, so the next one is not held up.
    EXPECT_FALSE(g.pin_verifying);

    store.handle->poison_for_testing();
    // This is the right PIN, so what keeps the gate shut is the failed check. An error must not
    // count as a match.
    g.verify_pin_input.assign("1111");
    pin_verification_gate_submit(store.handle, g);
    store.handle->clear_poison_for_testing();
    EXPECT_TRUE(g.pin_verification_required);
    EXPECT_EQ(g.pin_verify_error->rfind("Error verifying PIN: ", 0), 0u);

    // The typed PIN survived the error, so submitting again without retyping opens the gate.
    pin_verification_gate_submit(store.handle, g);
    EXPECT_FALSE(g.pin_verification_required);
}

// ---- the windows, headless

class PinWindowHostTest : public PinWindowsTest {
protected:
    void SetUp() override { reset_window_registry_for_testing(); }
    // Installs a headless host, then lets open() run its window under the script and returns its
    // status. The host is a member, so the recorded run can still be read afterwards.
    Status run(std::function<Status()> open, HeadlessHost::Script script) {
        host = std::make_unique<HeadlessHost>(std::move(script));
        ui::ScopedWindowHost use(*host);
        return open();
    }
    platform::StaticAppIcon icon{platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)}};
    platform::ScopedAppIcon use_icon{icon};
    std::unique_ptr<HeadlessHost> host;
};

TEST_F(PinWindowHostTest, EachWindowOpensWithItsTitleSizePlaceAndIconAndRegistersNothing) {
    struct Case {
        std::function<Status()> open;
        const char* title;
        ui::InnerSize size;
        std::optional<ui::WindowPosition> position;
        bool resizable;
    };
    // On the 1280 x 1024 screen the two placed windows keep 20 from the right edge and 100 from
    // the bottom. For Change PIN, 760 + 500 = 1260 and 644 + 280 = 924; for Reset PIN, 664 + 260 =
    // 924. The other two ask for no position.
    for (const auto& c : {Case{[this] { return open_pin_setup_window(store.handle); }, "PIN Setup", {400, 300},
                               std::nullopt, false},
                          Case{[this] { return open_pin_management_window(store.handle); }, "PIN Reset", {500, 400},
                               std::nullopt, false},
                          Case{[this] { return open_change_pin_window(store.handle); }, "Change PIN", {500, 280},
                               ui::WindowPosition{1280 - 520, 1024 - 380}, false},
                          Case{[this] { return open_pin_reset_window(store.handle, false); }, "Reset PIN", {500, 260},
                               ui::WindowPosition{1280 - 520, 1024 - 360}, true}}) {
        // Starts as true, so the check below fails if the script never ran. The registry has to be
        // read while the window is open.
        bool registered = true;
        ASSERT_TRUE(run(c.open, [&](HeadlessWindow& w) {
                        w.frame();
                        registered = any_window_open();
                    }).ok());
        const auto& r = host->runs().at(0);
        EXPECT_EQ(r.options.title, c.title);
        EXPECT_EQ(r.options.inner_size, c.size);
        EXPECT_EQ(r.position, c.position) << c.title;
        EXPECT_EQ(r.options.resizable, c.resizable);
        EXPECT_TRUE(r.options.icon.has_value());
        EXPECT_FALSE(registered) << c.title;
    }
}

TEST_F(PinWindowHostTest, AWindowThatCannotRunNamesItsDialog) {
    HeadlessHost failing;
    // One failing host serves the four calls, so the part of the message that differs comes from
    // each open function.
    failing.fail_with("no OpenGL");
    ui::ScopedWindowHost use(failing);
    EXPECT_EQ(open_pin_setup_window(store.handle).error().message(), "Failed to run PIN setup dialog: no OpenGL");
    EXPECT_EQ(open_pin_management_window(store.handle).error().message(), "Failed to run PIN reset dialog: no OpenGL");
    EXPECT_EQ(open_change_pin_window(store.handle).error().message(), "Failed to run change PIN dialog: no OpenGL");
    EXPECT_EQ(open_pin_reset_window(store.handle, true).error().message(), "Failed to run reset PIN dialog: no OpenGL");
}

TEST_F(PinWindowHostTest, ResetPinFocusesCancelAtEachStepAndGrowsForItsErrorLine) {
    set_stored_pin("1111");
    ASSERT_TRUE(run([this] { return open_pin_reset_window(store.handle, false); },
                    [&](HeadlessWindow& w) {
                        w.frames(2);
                        EXPECT_EQ(w.focused_widget(), std::optional<std::string>("Cancel"));
                        EXPECT_TRUE(w.click("Continue"));  // empty PIN
                        w.frame();
                        // The empty PIN brings up the error line, and without the warning the
                        // height is 250 + 24 = 274.
                        EXPECT_EQ(w.inner_size(), (ui::InnerSize{500, 274}));
                        // The cast holds only because this window was opened by
                        // open_pin_reset_window. The reference is to the live model, so the script
                        // can fill in fields and watch the steps without typing.
                        auto& m = static_cast<PinWindow<PinResetApp>*>(w.app())->model();
                        EXPECT_EQ(m.error.text, "Please enter a new PIN");
                        m.new_pin.assign("4321");
                        m.confirm.assign("4321");
                        EXPECT_TRUE(w.click("Continue"));
                        w.frames(2);
                        EXPECT_EQ(m.step, PinResetStep::Confirm);
                        EXPECT_EQ(w.inner_size(), (ui::InnerSize{500, 274}));  // within 5 of 270: kept
                        pin_reset_yes(m);
                        w.frames(2);
                        // From 274 to the 260 of the last step is a difference of 14, beyond the
                        // tolerance of 5, so this time the window is resized.
                        EXPECT_EQ(w.inner_size(), (ui::InnerSize{500, 260}));
                        EXPECT_EQ(w.focused_widget(), std::optional<std::string>("Cancel"));
                        // With Cancel focused at the last step, a stray Enter closes the window
                        // instead of carrying out the reset.
                        w.press_key(UiKey::Enter);  // activates the focused Cancel
                        EXPECT_TRUE(w.closed());
                    })
                    .ok());
    EXPECT_TRUE(pin_is("1111"));
}

TEST_F(PinWindowHostTest, ChangePinGivesTheCurrentPinFieldTheFocusAndTypingGoesThere) {
    set_stored_pin("1111");
    ASSERT_TRUE(run([this] { return open_change_pin_window(store.handle); },
                    [&](HeadlessWindow& w) {
                        w.frames(3);
                        // No field is clicked first, so the text reaches the current PIN only if
                        // the window gave that field the focus.
                        w.type_text("1111");
                        auto& m = static_cast<PinWindow<ChangePinApp>*>(w.app())->model();
                        EXPECT_EQ(m.current_pin.view(), "1111");
                        EXPECT_TRUE(w.click("Cancel"));
                        EXPECT_TRUE(w.closed());
                    })
                    .ok());
    EXPECT_TRUE(pin_is("1111"));
}

TEST_F(PinWindowHostTest, PinSetupWithAStoredPinAsksForItAndMakesRoomForTheField) {
    set_stored_pin("1111");
    ASSERT_TRUE(run([this] { return open_pin_setup_window(store.handle); },
                    [&](HeadlessWindow& w) {
                        w.frames(2);
                        // The window opens at 400 x 300 and grows by 60 once it knows that a PIN
                        // is stored and the extra field is needed.
                        EXPECT_EQ(w.inner_size(), (ui::InnerSize{400, 360}));
                        auto& m = static_cast<PinWindow<PinSetupApp>*>(w.app())->model();
                        m.pin.assign("2222");
                        m.confirm.assign("2222");
                        EXPECT_TRUE(w.click("Set PIN"));
                        EXPECT_EQ(m.error.text, "Please enter your current PIN");
                        // A refusal keeps the window open with its message. It then takes the
                        // close request and one more frame to shut it.
                        EXPECT_FALSE(w.closed());
                        w.request_close();
                        w.frame();
                        EXPECT_TRUE(w.closed());
                    })
                    .ok());
    EXPECT_TRUE(pin_is("1111"));
}

}  // namespace
}  // namespace qv
