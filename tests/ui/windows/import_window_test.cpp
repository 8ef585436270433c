// The import window's choices, sizes and outcomes, and the export reminder, run headless.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/store_fixture.h"
#include "ui/headless_host.h"
#include "ui/window_registry.h"
#include "ui/windows/import_window.h"

namespace qv {
namespace {

using ui::HeadlessHost;
using ui::HeadlessWindow;
using ui::UiKey;

// Matches a whole label, so looking for "Import" is not satisfied by the longer "Import into
// existing triggers" choice.
bool has(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Runs the import window over a state object that the fixture shares with it. Scripts can
// therefore look at the state while the window is open, and run() hands back a copy once it has
// closed.
class ImportWindowTest : public ::testing::Test {
protected:
    // Runs the window over the state with a script; returns the final state.
    ImportDialogState run(std::size_t file_count, std::size_t existing, HeadlessHost::Script script) {
        // A new state for each call, so choices made in one run do not leak into the next. It must
        // be set before the window runs, because the factory below reads this member.
        state = make_import_dialog_state(file_count, existing);
        host = std::make_unique<HeadlessHost>(std::move(script));
        ui::ScopedWindowHost use(*host);
        auto ran = ui::run_window(import_window_options(), [this] { return create_import_dialog_app(state); });
        EXPECT_TRUE(ran.ok());
        // The first star opens the lock result and the second reaches the state. The state is
        // copied out before the temporary lock ends with the statement.
        return **state->lock();
    }

    platform::StaticAppIcon icon{platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)}};
    platform::ScopedAppIcon use_icon{icon};
    SharedImportDialogState state;
    std::unique_ptr<HeadlessHost> host;
};

TEST_F(ImportWindowTest, OpensWithItsOptions) {
    auto options = import_window_options();
    EXPECT_EQ(options.title, "Import Triggers");
    EXPECT_EQ(options.inner_size, (ui::InnerSize{450, 350}));
    EXPECT_EQ(options.min_size, (ui::InnerSize{450, 350}));
    // The height may grow to 500, which leaves room for the 460 that the window takes when merging
    // is chosen.
    EXPECT_EQ(options.max_size, (ui::InnerSize{450, 500}));
    EXPECT_TRUE(options.resizable);
    EXPECT_TRUE(options.topmost);
    // No position is asked for here, unlike the centred first-run notice.
    EXPECT_FALSE(options.position);
    EXPECT_TRUE(options.icon.has_value());
}

TEST_F(ImportWindowTest, ShowsTheCountsAndClearAndImportWithoutTheDuplicateSection) {
    std::vector<std::string> labels;
    ui::InnerSize size;
    auto final_state = run(3, 5, [&](HeadlessWindow& w) {
        w.frame();
        labels = w.widget_labels();
        size = w.inner_size();
    });
    EXPECT_TRUE(has(labels, "Clear all existing triggers and import 3 new trigger(s)"));
    EXPECT_TRUE(has(labels, "Import into existing triggers (5 existing + 3 new)"));
    EXPECT_FALSE(has(labels, "Skip (keep existing trigger)"));
    EXPECT_TRUE(has(labels, "Import"));
    EXPECT_TRUE(has(labels, "Cancel"));
    EXPECT_EQ(size, (ui::InnerSize{450, 350}));
    // The script ends without pressing a button, so the outcome keeps its starting value, and the
    // mode shown is the default one.
    EXPECT_EQ(final_state.outcome.kind, ImportOutcome::Kind::StillOpen);
    EXPECT_EQ(final_state.mode, ImportMode::ClearAndImport);
}

TEST_F(ImportWindowTest, MergeGrowsTheWindowAndShowsDuplicatesWithReplaceSelected) {
    std::vector<std::string> labels;
    ui::InnerSize merge_size, back_size;
    // An ASSERT inside the script returns from the lambda and not from the test. This then stays
    // empty, which is why it is checked before it is read.
    std::optional<ImportDialogState> during;
    run(3, 5, [&](HeadlessWindow& w) {
        w.frame();
        ASSERT_TRUE(w.click("Import into existing triggers (5 existing + 3 new)"));
        // The frame after the click is what draws the duplicate section and applies the new
        // height.
        w.frame();
        labels = w.widget_labels();
        merge_size = w.inner_size();
        during = **state->lock();
        // The policy moves away from its default before the mode is switched back, so the last
        // check can tell a kept choice from a reset one.
        ASSERT_TRUE(w.click("Skip (keep existing trigger)"));
        ASSERT_TRUE(w.click("Clear all existing triggers and import 3 new trigger(s)"));
        w.frame();
        back_size = w.inner_size();
    });
    // Showing the duplicate section adds 110 to the height of 350, and going back to the other
    // mode takes it away again.
    EXPECT_EQ(merge_size, (ui::InnerSize{450, 460}));
    EXPECT_EQ(back_size, (ui::InnerSize{450, 350}));
    EXPECT_TRUE(has(labels, "Skip (keep existing trigger)"));
    EXPECT_TRUE(has(labels, "Replace (use imported trigger)"));
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(during->mode, ImportMode::Merge);
    EXPECT_EQ(during->duplicate_policy, DuplicatePolicy::Replace);
    // The policy is kept while the other mode is chosen.
    EXPECT_EQ((**state->lock()).duplicate_policy, DuplicatePolicy::Skip);
}

TEST_F(ImportWindowTest, ButtonsAndTheCloseBoxGiveTheirOutcomes) {
    struct Case {
        const char* name;
        std::function<void(HeadlessWindow&)> act;
        // The choice below means something only together with Confirmed; for the other outcomes
        // the loop does not compare it.
        ImportOutcome::Kind kind;
        ImportChoice choice;
        bool closed_by_window;
    };
    const std::vector<Case> cases = {
        {"Import unchanged", [](HeadlessWindow& w) { EXPECT_TRUE(w.click("Import")); },
         ImportOutcome::Kind::Confirmed, {ImportMode::ClearAndImport, DuplicatePolicy::Replace}, true},
        {"Merge + Skip + Import",
         [](HeadlessWindow& w) {
             EXPECT_TRUE(w.click("Import into existing triggers (0 existing + 2 new)"));
             EXPECT_TRUE(w.click("Skip (keep existing trigger)"));
             EXPECT_TRUE(w.click("Import"));
         },
         ImportOutcome::Kind::Confirmed, {ImportMode::Merge, DuplicatePolicy::Skip}, true},
        {"Cancel", [](HeadlessWindow& w) { EXPECT_TRUE(w.click("Cancel")); }, ImportOutcome::Kind::Cancelled, {}, true},
        {"close box",
         [](HeadlessWindow& w) {
             // The close box sets no outcome. StillOpen therefore also describes a window that was
             // closed without an answer, which keeps it apart from Cancel.
             w.request_close();
             w.frame();
         },
         ImportOutcome::Kind::StillOpen, {}, true},
    };
    for (const auto& c : cases) {
        bool closed = false;
        // Two new triggers and no existing ones, which gives the "(0 existing + 2 new)" label that
        // the merge case clicks.
        auto final_state = run(2, 0, [&](HeadlessWindow& w) {
            w.frame();
            c.act(w);
            // Read inside the script, while the window object is still there.
            closed = w.closed();
        });
        EXPECT_TRUE(closed) << c.name;
        EXPECT_EQ(final_state.outcome.kind, c.kind) << c.name;
        if (c.kind == ImportOutcome::Kind::Confirmed) {
            EXPECT_EQ(final_state.outcome.choice, c.choice) << c.name;
        }
    }
}

// A minimal window that shows the export reminder as the editor does.
class ReminderHost final : public ui::WindowApp {
public:
    // The flag is borrowed, not owned, so the caller's bool has to outlive the window. This lets
    // the test see the flag after the window has gone.
    ReminderHost(DatabaseHandle database, bool* pending, bool close_requested)
        : database_(std::move(database)), pending_(pending), close_requested_(close_requested) {}
    void update(ui::Frame& frame) override {
        ui::CentralPanel panel;
        // The panel clears the flag when the reminder is acknowledged, so later frames no longer
        // draw it.
        if (*pending_) export_reminder_panel(database_, frame, *pending_, close_requested_);
    }

private:
    DatabaseHandle database_;
    bool* pending_;
    bool close_requested_;
};

class ExportReminderTest : public testing::StoreTest {
protected:
    // Runs the reminder until the script ends. It returns void because ASSERT_TRUE can only be
    // used in such a function. The window works on the fixture's own flag, and close_requested
    // says whether the user was already closing the editor.
    void show(bool close_requested, const HeadlessHost::Script& script) {
        HeadlessHost host(script);
        ui::ScopedWindowHost use(host);
        ui::WindowOptions options;
        options.inner_size = {500, 300};
        ASSERT_TRUE(ui::run_window(options, [&] {
                        return std::make_unique<ReminderHost>(store.handle, &pending, close_requested);
                    }).ok());
    }
    // Takes the store lock itself, so it must be called after a test's own locked block has ended
    // and after a poisoned lock has been cleared.
    std::optional<std::string> stored() {
        auto c = store.lock();
        return get_setting(*c, "export_reminder_shown").value();
    }
    bool pending = true;
};

TEST_F(ExportReminderTest, EnterOrOkRecordsTheReminderAndClosesOnlyWhenCloseWasRequested) {
    struct Case {
        const char* name;
        bool close_requested;
        std::function<void(HeadlessWindow&)> act;
    };
    // The first two cases differ in the input used, the last two in whether a close was waiting.
    for (const auto& c : {Case{"Enter", false, [](HeadlessWindow& w) { w.press_key(UiKey::Enter); }},
                          Case{"OK", false, [](HeadlessWindow& w) { EXPECT_TRUE(w.click("OK")); }},
                          Case{"OK closing", true, [](HeadlessWindow& w) { EXPECT_TRUE(w.click("OK")); }}}) {
        {
            // Removed before each case, so that a "true" found afterwards was written by that case
            // and not by the one before.
            auto conn = store.lock();
            ASSERT_TRUE(delete_setting(*conn, "export_reminder_shown").ok());
        }
        // The previous case cleared the flag, and without it the reminder would not be drawn.
        pending = true;
        bool closed = false;
        std::optional<std::string> focused;
        show(c.close_requested, [&](HeadlessWindow& w) {
            w.frame();
            focused = w.focused_widget();
            c.act(w);
            closed = w.closed();
        });
        EXPECT_EQ(focused, std::optional<std::string>("OK")) << c.name;
        EXPECT_FALSE(pending) << c.name;
        EXPECT_EQ(stored(), std::optional<std::string>("true")) << c.name;
        // Acknowledging the reminder goes on with a close that was already asked for, but does not
        // start one: the window stays open in the first two cases and closes in the third.
        EXPECT_EQ(closed, c.close_requested) << c.name;
        EXPECT_EQ(is_export_reminder_shown(store.handle), true);
    }
}

TEST_F(ExportReminderTest, AFailedWriteStillClearsThePendingFlag) {
    // With the lock poisoned the setting cannot be written. The flag must be cleared all the same,
    // or the reminder would stay up with no way to dismiss it.
    store.handle->poison_for_testing();
    show(false, [](HeadlessWindow& w) {
        w.frame();
        w.press_key(UiKey::Enter);
    });
    EXPECT_FALSE(pending);
    // A setting that cannot be read counts as not shown.
    EXPECT_FALSE(is_export_reminder_shown(store.handle));
    store.handle->clear_poison_for_testing();
    EXPECT_EQ(stored(), std::optional<std::string>("false"));  // as the store starts
}

TEST_F(ExportReminderTest, OnlyExactlyTrueCountsAsShown) {
    // Neither letter case nor spaces are forgiven: " true" with its leading space counts as not
    // shown.
    for (const auto& [value, shown] : std::vector<std::pair<std::string, bool>>{
             {"true", true}, {"TRUE", false}, {"True", false}, {"false", false}, {" true", false}, {"1", false}}) {
        {
            auto c = store.lock();
            ASSERT_TRUE(set_setting(*c, "export_reminder_shown", value).ok());
        }
        EXPECT_EQ(is_export_reminder_shown(store.handle), shown) << value;
    }
    {
        auto c = store.lock();
        ASSERT_TRUE(delete_setting(*c, "export_reminder_shown").ok());
    }
    // A missing setting also counts as not shown, and marking it then creates the value.
    EXPECT_FALSE(is_export_reminder_shown(store.handle));
    mark_export_reminder_shown(store.handle);
    EXPECT_TRUE(is_export_reminder_shown(store.handle));
}

}  // namespace
}  // namespace qv
