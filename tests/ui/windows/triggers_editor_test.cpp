// The triggers editor: preparation from the store (order, placeholders, gates that fail closed),
// the table's rules (hints, heights, requests that stay on their rows), Save writing only what
// changed, and the window driven headless (Enter, gates, reminder, errors on the window).
#include <gtest/gtest.h>

#include <functional>

#include "support/editor_store.h"
#include "support/store_fixture.h"
#include "ui/headless_host.h"
#include "ui/window_registry.h"
#include "ui/windows/triggers_editor.h"

namespace qv {
namespace {

using testing::StoreTest;
using testing::stored_triggers;
using ui::HeadlessHost;
using ui::HeadlessWindow;
using ui::UiKey;

// Keeps the order of the rows, so the comparisons below also prove where a row was sorted in.
std::vector<std::string> triggers_of(const TriggersEditorApp& app) {
    std::vector<std::string> out;
    for (const auto& r : app.rows) out.push_back(r.trigger);
    return out;
}

// Fixture for the model without a window. Its callbacks only count calls and set no cloud pull, so
// these tests depend on the local store alone.
class EditorTest : public StoreTest {
protected:
    TriggersEditorApp load() {
        auto app = load_mappings_for_editor(store.handle, callbacks());
        EXPECT_TRUE(app.ok()) << app.error().full();
        return app.ok() ? std::move(*app) : TriggersEditorApp{};
    }
    TriggersEditorCallbacks callbacks() {
        TriggersEditorCallbacks c;
        c.triggers_changed = [this] { ++triggers_changed; };
        c.after_save = [this] { ++saves; };
        return c;
    }
    // Requests name rows by key because an index shifts when rows are added or removed. A missing
    // trigger marks the test as failed and gives 0, and the test runs on.
    std::uint64_t key_of(const TriggersEditorApp& app, const std::string& trigger) {
        for (const auto& r : app.rows)
            if (r.trigger == trigger) return r.key;
        ADD_FAILURE() << trigger;
        return 0;
    }
    int triggers_changed = 0;
    int saves = 0;
};

// ---- preparation

TEST_F(EditorTest, RowsAreInByteOrderOfTheirTriggers) {
    // Seeded out of order on purpose. By bytes, capitals (B is 0x42) come before small letters (a
    // is 0x61), a prefix before the longer trigger, a space (0x20) before b, and the accented
    // letter, which starts with 0xC3, last.
    for (const char* t : {"ab", "a", "B", "\xC3\xA9t\xC3\xA9", "Zz", "a b"}) testing::seed_plain(store, t, "x");
    EXPECT_EQ(triggers_of(load()),
              (std::vector<std::string>{"B", "Zz", "a", "a b", "ab", "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(EditorTest, SensitiveRowsAreOpenedForTheSignedInAccountOrShowTheirPlaceholder) {
    testing::seed_plain(store, "omw", "on my way");
    testing::seed_sensitive(store, "pw", "hunter22");
    TriggersEditorApp signed_out = load();
    ASSERT_EQ(signed_out.rows.size(), 2u);
    // Row 1 is the sensitive one, since omw sorts before pw. Without a sign-in it cannot be
    // opened, and the flag beside the text lets Save tell a placeholder from a real replacement.
    EXPECT_EQ(signed_out.rows[1].replacement, kDecryptionErrorPlaceholder);
    EXPECT_TRUE(signed_out.rows[1].replacement_unavailable);

    testing::sign_in_for_editor(store);
    // Secrets are opened while the rows are being loaded, so the model has to be loaded again
    // after signing in.
    TriggersEditorApp signed_in = load();
    EXPECT_EQ(signed_in.rows[0].replacement, "on my way");
    EXPECT_EQ(signed_in.rows[1].replacement, "hunter22");
    EXPECT_TRUE(signed_in.rows[1].is_sensitive);
}

TEST_F(EditorTest, GatesStandWheneverSensitiveTriggersAreStoredAndWhenThePinStateCannotBeRead) {
    testing::seed_plain(store, "omw", "on my way");
    EXPECT_FALSE(load().gates.pin_setup_required);
    EXPECT_FALSE(load().gates.pin_verification_required);

    testing::seed_sensitive(store, "pw", "hunter22");
    // A sensitive trigger without a PIN asks for one to be set. Once a PIN is stored, the same
    // data asks for that PIN instead, so the two gates exclude each other.
    EXPECT_TRUE(load().gates.pin_setup_required);
    {
        // The block ends the lock before load() goes to the same store.
        auto c = store.lock();
        ASSERT_TRUE(set_pin(*c, "1111").ok());
    }
    TriggersEditorApp with_pin = load();
    EXPECT_FALSE(with_pin.gates.pin_setup_required);
    EXPECT_TRUE(with_pin.gates.pin_verification_required);

    {
        auto c = store.lock();
        // Without its table the PIN state cannot be read. The editor then asks for verification
        // and not for setup, which would otherwise let a new PIN be chosen while an old one may
        // exist.
        ASSERT_TRUE(c->execute("DROP TABLE pin_auth").ok());
    }
    TriggersEditorApp unreadable = load();
    EXPECT_FALSE(unreadable.gates.pin_setup_required);
    EXPECT_TRUE(unreadable.gates.pin_verification_required);
}

TEST_F(EditorTest, ABrokenLockPreparesNothing) {
    store.handle->poison_for_testing();
    auto app = load_mappings_for_editor(store.handle);
    // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
    // handle poisoned for the teardown.
    store.handle->clear_poison_for_testing();
    ASSERT_FALSE(app.ok());
    // rfind with position 0 only matches at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(app.error().message().rfind("Failed to acquire database lock", 0), 0u);
}

// ---- the table's rules

TEST(EditorTable, HintsNameTheFirstProblemWithTheTrimmedInput) {
    struct Case {
        const char* trigger;
        const char* replacement;
        std::optional<std::string> hint;
    };
    // Both fields are trimmed before they are judged: two spaces, a and a space count as the
    // single letter a and are refused, while ab with a trailing space passes.
    for (const auto& c : {Case{"", "x", "Enter a trigger"}, Case{"   ", "x", "Enter a trigger"},
                          Case{"a", "x", "Trigger must be more than 1 character"},
                          Case{"  a ", "x", "Trigger must be more than 1 character"},
                          Case{"ab", " \n ", "Enter a replacement"}, Case{"ab", "x", std::nullopt},
                          Case{"\xC3\xA9", "x", std::nullopt},  // one character, two bytes
                          Case{"ab ", "x", std::nullopt}})
        EXPECT_EQ(input_hint(c.trigger, c.replacement), c.hint) << "'" << c.trigger << "'";
}

TEST(EditorTable, TheAddLineGrowsWithItsReplacementUpToFifteenLines) {
    std::string twenty_lines;
    // Nineteen lines with a line break and one without make twenty, five more than the height
    // allows for.
    for (int i = 0; i < 19; ++i) twenty_lines += "line\n";
    twenty_lines += "last";
    // A closed add line ignores its text and keeps the base height of 30.
    EXPECT_EQ(add_line_height(false, twenty_lines), 30);
    EXPECT_EQ(add_line_height(true, ""), 30);
    // Two lines at 20 each give 40. One line would need only 20, so the minimum of 30 applies to
    // it, and twenty lines would need 400 but stop at 15 times 20, which is 300.
    EXPECT_EQ(add_line_height(true, "one\ntwo"), 40);
    EXPECT_EQ(add_line_height(true, twenty_lines), 300);
}

TEST_F(EditorTest, DeletingRowsWhileAnotherIsEditedKeepsTheEditOnItsOwnRow) {
    for (const char* t : {"aa", "bb", "cc", "dd"}) testing::seed_plain(store, t, std::string("text ") + t);
    TriggersEditorApp app = load();
    TableRequests begin;
    begin.begin_edit_requests.push_back({key_of(app, "cc"), "cc", "text cc", false});
    apply_table_requests(app, std::move(begin));
    ASSERT_EQ(app.editing_index, std::optional<std::size_t>(2));

    TableRequests del;
    // Both deleted rows stand before the edited one, so its index must fall from 2 to 0. An index
    // left at 2 would point past the two rows that remain.
    del.delete_requests = {key_of(app, "aa"), key_of(app, "bb")};
    apply_table_requests(app, std::move(del));
    ASSERT_EQ(app.editing_index, std::optional<std::size_t>(0));
    EXPECT_EQ(app.rows[*app.editing_index].trigger, "cc");

    TableRequests save;
    // The save is addressed by the key remembered when the edit began, which still names cc after
    // the rows have moved.
    save.edit_save_requests.push_back({*app.editing_key, "cc", "edited", 0, false});
    apply_table_requests(app, std::move(save));
    EXPECT_FALSE(app.editing_index.has_value());
    EXPECT_EQ(app.rows[0].replacement, "edited");
    // The neighbour is checked too, because a save that went by a stale position would have
    // written to it or been lost.
    EXPECT_EQ(app.rows[1].replacement, "text dd");

    // Deleting the edited row ends its edit.
    TableRequests again;
    again.begin_edit_requests.push_back({key_of(app, "dd"), "dd", "text dd", false});
    apply_table_requests(app, std::move(again));
    TableRequests gone;
    gone.delete_requests = {key_of(app, "dd")};
    apply_table_requests(app, std::move(gone));
    EXPECT_FALSE(app.editing_index.has_value());
    // Index and key have to be cleared together, or a later request could bring back an edit whose
    // row is gone.
    EXPECT_FALSE(app.editing_key.has_value());
}

TEST_F(EditorTest, AnAddThatSortsFirstDoesNotMoveTheSameFramesEdit) {
    for (const char* t : {"mm", "nn"}) testing::seed_plain(store, t, "x");
    TriggersEditorApp app = load();
    TableRequests r;
    // aa sorts to the front and pushes nn from index 1 to index 2 within the same call. The edit
    // still reaches nn, and mm, which now has the old index, keeps its text.
    r.add_requests.push_back({"aa", "added", 0, false});
    r.edit_save_requests.push_back({key_of(app, "nn"), "nn", "changed", 0, false});
    apply_table_requests(app, std::move(r));
    EXPECT_EQ(triggers_of(app), (std::vector<std::string>{"aa", "mm", "nn"}));
    EXPECT_EQ(app.rows[1].replacement, "x");
    EXPECT_EQ(app.rows[2].replacement, "changed");
}

TEST_F(EditorTest, AnAddIsStoredAtOnceAndARefusedOneStaysOpenWithItsReasonShown) {
    testing::seed_plain(store, "omw", "on my way");
    TriggersEditorApp app = load();
    struct Case {
        AddRequest request;
        const char* error_start;
    };
    // Two different refusals: the first trigger is already stored, the second is sensitive and
    // cannot be sealed without a signed-in account.
    for (const auto& c : {Case{{"omw", "again", 0, false}, "Failed to add mapping to database for trigger 'omw': "},
                          Case{{"pw", "secret", 0, true}, "Cannot encrypt sensitive trigger 'pw': User not authenticated"}}) {
        // Puts the add line into the state it has when the user submits it, so the checks can show
        // that the input survives a refusal and need not be typed again.
        app.adding = true;
        app.add_trigger = c.request.trigger;
        TableRequests r;
        r.add_requests.push_back(c.request);
        apply_table_requests(app, std::move(r));
        EXPECT_TRUE(app.adding);
        EXPECT_EQ(app.add_trigger, c.request.trigger);
        ASSERT_TRUE(app.error.has_value());
        EXPECT_EQ(app.error->rfind(c.error_start, 0), 0u) << *app.error;
        // A refused trigger must not appear as a row, or the table would show something the store
        // does not hold.
        EXPECT_EQ(app.rows.size(), 1u);
    }
    testing::sign_in_for_editor(store);
    TableRequests r;
    // The same request that was refused above now succeeds. That closes the add line, empties it
    // and clears the old error.
    r.add_requests.push_back({"pw", "secret", 0, true});
    apply_table_requests(app, std::move(r));
    EXPECT_FALSE(app.adding);
    EXPECT_TRUE(app.add_trigger.empty());
    EXPECT_FALSE(app.error.has_value());
    EXPECT_EQ(triggers_of(app), (std::vector<std::string>{"omw", "pw"}));
    // Read straight from the store without calling editor_save: an add is written when it is
    // applied.
    const auto stored = stored_triggers(store);
    EXPECT_TRUE(stored.at("pw").is_sensitive);
    EXPECT_EQ(stored.at("pw").replacement, "secret");
}

// ---- Save

TEST_F(EditorTest, SaveWritesOnlyTheRowsThatChanged) {
    for (const char* t : {"aa", "bb", "cc"}) testing::seed_plain(store, t, "x");
    const auto before = stored_triggers(store);
    // The store's clock moves on by a minute after seeding, so any row that Save writes gets a
    // stamp that differs from the seeded one.
    store.clock().advance(std::chrono::seconds(60));
    TriggersEditorApp app = load();
    app.rows[1].replacement = "changed";
    TableRequests del;
    del.delete_requests = {key_of(app, "cc")};
    apply_table_requests(app, std::move(del));
    editor_save(app);
    EXPECT_TRUE(app.close_requested);
    EXPECT_EQ(triggers_changed, 1);
    EXPECT_EQ(saves, 1);
    const auto after = stored_triggers(store);
    ASSERT_EQ(after.size(), 2u);
    // The untouched row keeps its old stamp, which proves it was not written again. The changed
    // row bb is exactly 60 seconds newer.
    EXPECT_EQ(after.at("aa").updated_at, before.at("aa").updated_at);
    EXPECT_EQ(after.at("bb").updated_at, before.at("bb").updated_at + 60);
    EXPECT_EQ(after.at("bb").replacement, "changed");
}

TEST_F(EditorTest, SavingAnEmptyListClearsEverythingAndRecordsThatTheUserDidIt) {
    testing::seed_plain(store, "omw", "on my way");
    {
        auto c = store.lock();
        // Set beforehand so that the last check can see Save remove it. If it were never there,
        // its absence would prove nothing.
        ASSERT_TRUE(set_setting(*c, "sample_triggers_initialized", "true").ok());
    }
    TriggersEditorApp app = load();
    TableRequests del;
    del.delete_requests = {app.rows[0].key};
    apply_table_requests(app, std::move(del));
    editor_save(app);
    EXPECT_TRUE(app.close_requested);
    EXPECT_TRUE(stored_triggers(store).empty());
    // Taken only after stored_triggers has read the store, and then held to the end of the test
    // for both settings.
    auto c = store.lock();
    EXPECT_EQ(*get_setting(*c, "user_cleared_triggers"), std::optional<std::string>("true"));
    EXPECT_FALSE(get_setting(*c, "sample_triggers_initialized")->has_value());
}

TEST_F(EditorTest, AFailedSaveKeepsTheWindowOpenShowsWhyAndStoresNothing) {
    testing::seed_plain(store, "omw", "on my way");
    testing::seed_plain(store, "brb", "be right back");
    TriggersEditorApp app = load();
    // Rows are sorted, so row 0 is brb with a valid change and row 1 is omw, which cannot be
    // sealed while signed out.
    app.rows[0].replacement = "changed";
    app.rows[1].is_sensitive = true;  // signed out: cannot be sealed
    editor_save(app);
    EXPECT_FALSE(app.close_requested);
    ASSERT_TRUE(app.error.has_value());
    EXPECT_EQ(*app.error, "Failed to save to database: Cannot encrypt sensitive trigger 'omw': User not authenticated");
    EXPECT_EQ(triggers_changed, 0);
    // The valid change to brb was not stored either: one row that cannot be written stops the
    // whole save.
    EXPECT_EQ(stored_triggers(store).at("brb").replacement, "be right back");
}

TEST_F(EditorTest, APlaceholderIsNeverStoredOverItsSecret) {
    const std::int64_t id = testing::seed_sensitive(store, "pw", "hunter22");
    (void)id;
    // The sealed bytes are kept for comparison, since the text itself cannot be read while signed
    // out.
    const Bytes sealed = stored_triggers(store).at("pw").data;
    TriggersEditorApp app = load();  // signed out: the row holds its placeholder
    // Renaming changes the row without touching its text, so Save has to write it. It carries the
    // sealed bytes over to the new name and does not encrypt the placeholder.
    app.rows[0].trigger = "pw2";
    editor_save(app);
    EXPECT_TRUE(app.close_requested);
    EXPECT_EQ(stored_triggers(store).at("pw2").data, sealed);

    TriggersEditorApp again = load();
    // Making the row plain would need its real text, but the model holds only the placeholder.
    // Save refuses and the secret stays as it was.
    again.rows[0].is_sensitive = false;
    editor_save(again);
    EXPECT_FALSE(again.close_requested);
    EXPECT_EQ(stored_triggers(store).at("pw2").data, sealed);
}

// ---- the window, headless

class EditorWindowTest : public EditorTest {
protected:
    void SetUp() override { reset_window_registry_for_testing(); }
    void TearDown() override { reset_window_registry_for_testing(); }
    // Takes the model ready-made, so a test can change its gates or callbacks before the window
    // starts. The host stays in the fixture because its record of the run is read afterwards.
    Status open(TriggersEditorApp app, HeadlessHost::Script script) {
        host = std::make_unique<HeadlessHost>(std::move(script));
        ui::ScopedWindowHost use(*host);
        return open_triggers_window(std::move(app));
    }
    static TriggersEditorApp& model(HeadlessWindow& w) { return static_cast<TriggersEditorWindow*>(w.app())->model(); }
    platform::StaticAppIcon icon{platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)}};
    platform::ScopedAppIcon use_icon{icon};
    std::unique_ptr<HeadlessHost> host;
};

TEST_F(EditorWindowTest, OpensAsTriggersBottomRightAndEnterRightAwaySavesAndCloses) {
    testing::seed_plain(store, "omw", "on my way");
    bool registered = false;
    std::vector<std::string> labels;
    ASSERT_TRUE(open(load(), [&](HeadlessWindow& w) {
                    w.frames(2);
                    registered = is_window_open(WindowKind::TriggersEditor);
                    labels = w.widget_labels();
                    EXPECT_EQ(w.focused_widget(), std::optional<std::string>("Save"));
                    w.press_key(UiKey::Enter);
                    EXPECT_TRUE(w.closed());
                }).ok());
    // The host records each run with its options and position, so these can be checked after the
    // window has closed.
    const auto& run = host->runs().at(0);
    EXPECT_EQ(run.options.title, "Triggers");
    EXPECT_EQ(run.options.inner_size, (ui::InnerSize{600, 450}));
    EXPECT_TRUE(run.options.resizable);
    // The position is 660 by 474. With an inner size of 600 by 450 the window ends 20 short of the
    // right edge at 1280 and 100 short of the bottom at 1024.
    EXPECT_EQ(run.position, (ui::WindowPosition{1280 - 620, 1024 - 550}));
    EXPECT_TRUE(registered);
    // The entry seen during the run is gone once the call returns, which allows the window to be
    // opened again.
    EXPECT_FALSE(is_window_open(WindowKind::TriggersEditor));
    EXPECT_EQ(labels, (std::vector<std::string>{"Add", "Edit", "Delete", "Cancel", "Save"}));
    EXPECT_EQ(saves, 1);
}

TEST_F(EditorWindowTest, TheVerificationGateShowsNoTriggerAndOpensOnlyForTheStoredPin) {
    testing::seed_sensitive(store, "pw", "hunter22");
    {
        auto c = store.lock();
        ASSERT_TRUE(set_pin(*c, "1111").ok());
    }
    ASSERT_TRUE(open(load(), [&](HeadlessWindow& w) {
                    w.frames(3);
                    // The gate replaces the whole table: apart from its own two buttons no widget
                    // is drawn, so no trigger can be reached behind it.
                    EXPECT_EQ(w.widget_labels(), (std::vector<std::string>{"Cancel", "Verify PIN"}));
                    EXPECT_TRUE(w.click("Verify PIN"));  // empty: nothing happens
                    EXPECT_FALSE(model(w).gates.pin_verify_error.has_value());
                    // Enter on an empty field gives a message where the button stayed silent, so
                    // the two ways of confirming are checked apart.
                    w.press_key(UiKey::Enter);
                    EXPECT_EQ(model(w).gates.pin_verify_error, std::optional<std::string>("Please enter a PIN"));
                    w.frames(2);
                    w.type_text("1111");
                    w.press_key(UiKey::Enter);
                    EXPECT_FALSE(model(w).gates.pin_verification_required);
                    // The gate opens in the model first. The table's buttons appear only when the
                    // next frame is drawn.
                    w.frame();
                    const auto labels = w.widget_labels();
                    EXPECT_NE(std::find(labels.begin(), labels.end(), "Edit"), labels.end());
                    w.request_close();
                    w.frame();
                }).ok());
}

TEST_F(EditorWindowTest, TheSetupGateButtonIgnoresAShortPinWhileEnterExplainsIt) {
    testing::seed_sensitive(store, "pw", "hunter22");
    ASSERT_TRUE(open(load(), [&](HeadlessWindow& w) {
                    w.frames(3);
                    EXPECT_EQ(w.widget_labels(), (std::vector<std::string>{"Cancel", "Set PIN"}));
                    // Both fields get the same text, so the length of three, one below the
                    // minimum, is the only thing wrong and no mismatch can hide it.
                    model(w).gates.pin_input.assign("123");
                    model(w).gates.pin_confirm_input.assign("123");
                    EXPECT_TRUE(w.click("Set PIN"));
                    EXPECT_FALSE(model(w).gates.pin_setup_error.has_value());
                    w.press_key(UiKey::Enter);
                    EXPECT_EQ(model(w).gates.pin_setup_error,
                              std::optional<std::string>("PIN must be at least 4 characters"));
                    EXPECT_TRUE(w.click("Cancel"));
                    EXPECT_TRUE(w.closed());
                }).ok());
    // Neither the click nor Enter stored the short PIN, and Cancel left the setup unfinished.
    EXPECT_FALSE(*has_pin(store.handle));
}

TEST_F(EditorWindowTest, ASaveWithASensitiveRowShowsTheReminderBeforeClosing) {
    testing::sign_in_for_editor(store);
    testing::seed_sensitive(store, "pw", "hunter22");
    TriggersEditorApp app = load();
    // The stored sensitive trigger raises the setup gate at load. It is cleared here so that the
    // script can reach Save without a PIN.
    app.gates = {};
    bool shown = false;
    int reminder_frames = 0;
    app.callbacks.is_export_reminder_shown = [&](const DatabaseHandle&) { return shown; };
    // Stands in for the reminder. The first two frames leave it pending, and the third marks it as
    // shown and closes the window, but only if Save had asked for the close.
    app.callbacks.export_reminder_panel = [&](const DatabaseHandle&, bool& pending, bool close_requested,
                                              ui::Frame& frame) {
        if (++reminder_frames < 3) return;
        shown = true;
        pending = false;
        if (close_requested) frame.close();
    };
    ASSERT_TRUE(open(std::move(app), [&](HeadlessWindow& w) {
                    w.frames(2);
                    EXPECT_TRUE(w.click("Save"));
                    // Save has done its work here, yet the close is held back while the reminder
                    // is pending.
                    EXPECT_FALSE(w.closed());
                    EXPECT_TRUE(model(w).export_reminder_pending);
                    w.frames(3);
                    EXPECT_TRUE(w.closed());
                }).ok());
    EXPECT_GE(reminder_frames, 3);
}

TEST_F(EditorWindowTest, TheWindowsCloseBoxSavesNothingButReportsAddedTriggers) {
    testing::seed_plain(store, "omw", "on my way");
    ASSERT_TRUE(open(load(), [&](HeadlessWindow& w) {
                    w.frame();
                    TriggersEditorApp& m = model(w);
                    // Changed only in the model, so the close box drops it. The add below is
                    // written at once and survives.
                    m.rows[0].replacement = "unsaved";
                    TableRequests r;
                    r.add_requests.push_back({"brb", "be right back", 0, false});
                    apply_table_requests(m, std::move(r));
                    w.request_close();
                    w.frame();
                    EXPECT_TRUE(w.closed());
                }).ok());
    const auto stored = stored_triggers(store);
    EXPECT_EQ(stored.at("omw").replacement, "on my way");
    EXPECT_EQ(stored.count("brb"), 1u);
    // The added trigger is already in the store, so the hook has to be told even though nothing
    // was saved. Without this call it would go on without brb.
    EXPECT_EQ(triggers_changed, 1);
    EXPECT_EQ(saves, 0);
}

TEST_F(EditorWindowTest, AWindowThatCannotRunIsReportedAndReleasesItsEntry) {
    HeadlessHost failing;
    // A host of its own that refuses to run takes the place of the fixture's, so no script is
    // needed and the failure comes from starting the window.
    failing.fail_with("no OpenGL");
    ui::ScopedWindowHost use(failing);
    auto ran = open_triggers_window(load());
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().message(), "Failed to run triggers editor: no OpenGL");
    // The entry must be released on the failure path too, or the editor would count as open and
    // could not be opened again.
    EXPECT_FALSE(is_window_open(WindowKind::TriggersEditor));
}

}  // namespace
}  // namespace qv
