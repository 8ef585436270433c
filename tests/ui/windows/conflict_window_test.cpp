// The conflict resolution window, run headless: answers become decisions in the queue, keyed by
// the trigger; Cancel and the close box leave the rest unanswered.
#include <gtest/gtest.h>

#include "ui/headless_host.h"
#include "ui/windows/conflict_window.h"

namespace qv {
namespace {

using ui::HeadlessWindow;

// Builds one conflict whose two sides share a trigger and differ in replacement text and in time,
// the cloud side being 100 later in its first time field. The trigger is the key under which the
// queue keeps the answer, so conflicts in one window need distinct triggers to be counted
// separately. The default kind, "mapping", is one for which Keep Both is offered.
sync::SyncConflict conflict(const std::string& trigger, const std::string& kind = "mapping") {
    sync::SyncConflict c;
    c.document_type = kind;
    c.trigger = trigger;
    c.local_value = sync::Json{{"trigger", trigger}, {"replacement_plaintext", "local"}};
    c.cloud_value = sync::Json{{"trigger", trigger}, {"replacement_plaintext", "cloud"}};
    c.local_updated_at = sync::Instant{1'700'000'000, 0};
    c.cloud_updated_at = sync::Instant{1'700'000'100, 0};
    return c;
}

struct Window {
    // The factory captures the parameter by reference and moves out of it, so it can run just once
    // and not after this constructor has returned.
    explicit Window(ConflictResolutionApp app)
        : w(conflict_window_options(), [&app] { return create_conflict_resolution_app(std::move(app)); }) {
        // Draws the first frame, so that the tests can click widgets by label straight away.
        w.frame();
    }
    HeadlessWindow w;
};

TEST(ConflictWindow, EachAnswerBecomesADecisionAndTheLastOneCloses) {
    sync::ConflictQueue queue;
    queue.record_decision({"a/b", sync::ConflictChoice::UseCloud});  // from an earlier window: replaced
    Window win({{conflict("a/b"), conflict("y"), conflict("z")}, {}, 0, false, &queue});
    // Each click answers the conflict on display and brings up the next, so the three clicks
    // answer a/b, y and z in that order.
    ASSERT_TRUE(win.w.click("Use Local"));
    ASSERT_TRUE(win.w.click("Use Cloud"));
    ASSERT_TRUE(win.w.click("Keep Both"));
    win.w.frame();
    EXPECT_TRUE(win.w.closed());
    auto decisions = queue.decisions();
    // Three rather than four entries: the new answer for a/b took the place of the earlier one.
    ASSERT_EQ(decisions.size(), 3u);
    EXPECT_EQ(queue.decision_for("a/b"), sync::ConflictChoice::UseLocal);
    EXPECT_EQ(queue.decision_for("y"), sync::ConflictChoice::UseCloud);
    EXPECT_EQ(queue.decision_for("z"), sync::ConflictChoice::KeepBoth);
}

TEST(ConflictWindow, CancelLeavesTheRemainingConflictsUnanswered) {
    sync::ConflictQueue queue;
    Window win({{conflict("x"), conflict("y"), conflict("z")}, {}, 0, false, &queue});
    ASSERT_TRUE(win.w.click("Use Local"));
    ASSERT_TRUE(win.w.click("Cancel"));
    win.w.frame();
    EXPECT_TRUE(win.w.closed());
    EXPECT_EQ(queue.decisions().size(), 1u);
}

TEST(ConflictWindow, OnlyTriggerDocumentsOfferKeepBothAndAnEmptyListClosesAtOnce) {
    sync::ConflictQueue queue;
    // Same trigger as elsewhere but another document type, so the type alone takes Keep Both away.
    Window other({{conflict("x", "settings")}, {}, 0, false, &queue});
    auto labels = other.w.widget_labels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Use Local"), labels.end());
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "Keep Both"), labels.end());
    Window empty({{}, {}, 0, false, &queue});
    EXPECT_TRUE(empty.w.closed());
}

TEST(ConflictWindow, LongVersionsAreCutAtTwoHundredBytesOnACharacterBoundary) {
    ConflictResolutionApp app{{conflict("x"), conflict("y")}, {}, 0, false, nullptr};
    EXPECT_EQ(conflict_heading(app), "Conflict 1 of 2");
    // Starts as true so that the first call has to clear it.
    bool cut = true;
    const sync::Json small{{"b", 1}, {"a", "x"}};
    // The keys come out sorted, although b was given first.
    EXPECT_EQ(version_text(small, cut), "{\n  \"a\": \"x\",\n  \"b\": 1\n}");
    EXPECT_FALSE(cut);
    // {"k": "..."} pretty-printed is 13 bytes around the text.
    EXPECT_EQ(version_text(sync::Json{{"k", std::string(187, 'x')}}, cut).size(), 200u);
    EXPECT_FALSE(cut);
    // One more byte makes 13 + 188 = 201, so the text is cut to exactly 200 and the flag is set.
    EXPECT_EQ(version_text(sync::Json{{"k", std::string(188, 'x')}}, cut).size(), 200u);
    EXPECT_TRUE(cut);
    // Ten bytes come before the text, so the 188 letters end at byte 198. The four-byte emoji
    // would fill bytes 199 to 202 and cross the limit, so it is dropped whole and 198 bytes
    // remain.
    const std::string text = version_text(sync::Json{{"k", std::string(188, 'x') + "😀"}}, cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(text.size(), 198u);
}

}  // namespace
}  // namespace qv
