// Two devices of one user, one cloud: after the final syncs both hold the same triggers, and no
// trigger that the user did not delete is gone.
#include <gtest/gtest.h>

#include "core/console.h"
#include "sync/sync_harness.h"

namespace qv::testing {
namespace {

// The switch in the test body carries out each value as one branch, so a new operation needs a
// case there too. The fault operations and the conflict answers do no sync themselves; a later
// Sync step, or the final syncs, meets their effect.
enum class Op {
    Add,         // device adds trigger = text
    AddSecret,   // device adds a sensitive trigger
    Edit,        // device edits trigger = text
    Delete,      // device deletes trigger
    Sync,        // device runs a full sync
    Offline,     // device loses the network
    Online,      // device gets it back
    PinReset,    // device deletes its sensitive triggers, then syncs
    SignOut,     // final sync, then the store reset of a sign-out
    SignIn,      // the post-sign-in pull, then a full sync
    FailLogOnce, // the next conflict-log write fails
    FailUploadOnce, // the next upload of `trigger` fails
    UseLocal,    // the user answers the pending conflict of `trigger` in the conflict window
    UseCloud,
    KeepBoth,
};

// Trigger and text default to empty strings so that steps such as {'A', Op::Sync} can leave them
// out. Operations that need neither, such as Offline, do not read them.
struct Step {
    char device;  // 'A' or 'B'
    Op op;
    const char* trigger = "";
    const char* text = "";
};

// The steps run in order, then the final syncs, and only after those is expected compared with
// both devices. It maps trigger to text, so a lost trigger, an extra one and a wrong text each
// fail the comparison.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::map<std::string, std::string> expected;
};

// Called once for the number of tests and again for each test's name and body, which find their
// scenario by index. The list must therefore come out the same, in the same order, on every call.
std::vector<Scenario> scenarios() {
    // In the scenario of an older edit uploaded later, A edits at step 5 (50 seconds) and B at
    // step 6 (60 seconds). A is offline until step 9, so its edit can reach the cloud only after
    // B's, yet "newer" must win: the time of the edit decides, not the time of the upload.
    return {
        {"an added trigger reaches the other device",
         {{'A', Op::Add, "omw", "on my way"}, {'A', Op::Sync}, {'B', Op::Sync}},
         {{"omw", "on my way"}}},
        {"each device's new trigger survives the other's sync, in either order",
         {{'A', Op::Add, "x", "1"}, {'B', Op::Add, "y", "2"}, {'B', Op::Sync}, {'A', Op::Sync}},
         {{"x", "1"}, {"y", "2"}}},
        {"a deletion on A propagates to B",
         {{'A', Op::Add, "x", "1"}, {'A', Op::Add, "keep", "k"}, {'A', Op::Sync}, {'B', Op::Sync},
          {'A', Op::Delete, "x"}, {'A', Op::Sync}, {'B', Op::Sync}},
         {{"keep", "k"}}},
        {"a deletion on B propagates to A",
         {{'A', Op::Add, "x", "1"}, {'A', Op::Add, "keep", "k"}, {'A', Op::Sync}, {'B', Op::Sync},
          {'B', Op::Delete, "x"}, {'B', Op::Sync}, {'A', Op::Sync}},
         {{"keep", "k"}}},
        {"an edit on B wins over a deletion on A that synced first",
         {{'A', Op::Add, "x", "1"}, {'A', Op::Sync}, {'B', Op::Sync}, {'B', Op::Edit, "x", "edited"},
          {'A', Op::Delete, "x"}, {'A', Op::Sync}, {'B', Op::Sync}},
         {{"x", "edited"}}},
        {"an edit on B wins over a deletion on A that synced last",
         {{'A', Op::Add, "x", "1"}, {'A', Op::Sync}, {'B', Op::Sync}, {'B', Op::Edit, "x", "edited"},
          {'B', Op::Sync}, {'A', Op::Delete, "x"}, {'A', Op::Sync}},
         {{"x", "edited"}}},
        {"the later of two edits wins",
         {{'A', Op::Add, "x", "1"}, {'A', Op::Sync}, {'B', Op::Sync}, {'A', Op::Edit, "x", "older"},
          {'B', Op::Edit, "x", "newer"}, {'B', Op::Sync}, {'A', Op::Sync}},
         {{"x", "newer"}}},
        {"an older edit uploaded later does not win",
         {{'A', Op::Add, "x", "1"}, {'A', Op::Sync}, {'B', Op::Sync}, {'A', Op::Offline}, {'A', Op::Edit, "x", "older"},
          {'B', Op::Edit, "x", "newer"}, {'B', Op::Sync}, {'A', Op::Sync}, {'A', Op::Online}, {'A', Op::Sync}},
         {{"x", "newer"}}},
        {"work done offline on both devices merges",
         {{'A', Op::Add, "base", "b"}, {'A', Op::Sync}, {'B', Op::Sync}, {'A', Op::Offline}, {'B', Op::Offline},
          {'A', Op::Add, "x", "1"}, {'A', Op::Sync}, {'B', Op::Add, "y", "2"}, {'B', Op::Delete, "base"},
          {'B', Op::Sync}, {'A', Op::Online}, {'A', Op::Sync}, {'B', Op::Online}, {'B', Op::Sync}},
         {{"x", "1"}, {"y", "2"}}},
        {"signing in on a device that already has triggers keeps both sets",
         {{'A', Op::Add, "x", "1"}, {'A', Op::Add, "y", "2"}, {'A', Op::Sync}, {'B', Op::Add, "z", "3"},
          {'B', Op::Add, "y", "local y"}, {'B', Op::SignIn}, {'A', Op::Sync}},
         {{"x", "1"}, {"y", "local y"}, {"z", "3"}}},
        {"a PIN reset that empties the store propagates its deletions",
         {{'A', Op::AddSecret, "pw", "sealed"}, {'A', Op::Sync}, {'B', Op::Sync}, {'A', Op::PinReset}, {'B', Op::Sync}},
         {}},
        {"deleting every trigger from the database propagates",
         {{'A', Op::Add, "x", "1"}, {'B', Op::Add, "y", "2"}, {'A', Op::Sync}, {'B', Op::Sync}, {'A', Op::Sync},
          {'A', Op::Delete, "x"}, {'A', Op::Delete, "y"}, {'A', Op::Sync}, {'B', Op::Sync}},
         {}},
        {"an edit whose upload failed still wins over the other device's deletion",
         {{'A', Op::Add, "x", "1"}, {'A', Op::Add, "keep", "k"}, {'A', Op::Sync}, {'B', Op::Sync},
          {'A', Op::Edit, "x", "edited"}, {'A', Op::FailUploadOnce, "x"}, {'A', Op::Sync}, {'B', Op::Delete, "x"},
          {'B', Op::Sync}, {'A', Op::Sync}},
         {{"keep", "k"}, {"x", "edited"}}},
        {"triggers with dots travel both ways",
         {{'A', Op::Add, "...", "1"}, {'A', Op::Add, "x..y", "2"}, {'A', Op::Add, "..x", "3"}, {'A', Op::Sync},
          {'B', Op::Sync}, {'B', Op::Delete, "x..y"}, {'B', Op::Sync}, {'A', Op::Sync}},
         {{"...", "1"}, {"..x", "3"}}},
        {"a PIN reset's deletions propagate",
         {{'A', Op::AddSecret, "pw", "sealed"}, {'A', Op::Add, "p", "plain"}, {'A', Op::Sync}, {'B', Op::Sync},
          {'A', Op::PinReset}, {'B', Op::Sync}},
         {{"p", "plain"}}},
        {"a sign-out leaves the cloud whole and a new sign-in restores it",
         {{'A', Op::Add, "x", "1"}, {'A', Op::Add, "y", "2"}, {'A', Op::Sync}, {'B', Op::Sync}, {'A', Op::Delete, "y"},
          {'A', Op::SignOut}, {'B', Op::Add, "z", "3"}, {'B', Op::Sync}, {'A', Op::SignIn}},
         {{"x", "1"}, {"z", "3"}}},
        {"a conflict decided for the local version",
         {{'A', Op::Add, "x", "base"}, {'A', Op::Sync}, {'B', Op::Sync}, {'A', Op::Edit, "x", "from A"},
          {'B', Op::Edit, "x", "from B"}, {'B', Op::Sync}, {'A', Op::FailLogOnce}, {'A', Op::Sync},
          {'A', Op::UseLocal, "x"}, {'A', Op::Sync}, {'B', Op::Sync}},
         {{"x", "from A"}}},
        {"a conflict decided for the cloud version",
         {{'A', Op::Add, "x", "base"}, {'A', Op::Sync}, {'B', Op::Sync}, {'A', Op::Edit, "x", "from A"},
          {'B', Op::Edit, "x", "from B"}, {'B', Op::Sync}, {'A', Op::FailLogOnce}, {'A', Op::Sync},
          {'A', Op::UseCloud, "x"}, {'A', Op::Sync}, {'B', Op::Sync}},
         {{"x", "from B"}}},
        {"a conflict decided to keep both keeps the local version everywhere",
         {{'A', Op::Add, "x", "base"}, {'A', Op::Sync}, {'B', Op::Sync}, {'B', Op::Edit, "x", "from B"},
          {'A', Op::Edit, "x", "from A"}, {'B', Op::Sync}, {'A', Op::FailLogOnce}, {'A', Op::Sync},
          {'A', Op::KeepBoth, "x"}, {'A', Op::Sync}, {'B', Op::Sync}},
         {{"x", "from A"}}},
        {"a conflict left to last writer wins takes the cloud's newer version",
         {{'A', Op::Add, "x", "base"}, {'A', Op::Sync}, {'B', Op::Sync}, {'A', Op::Edit, "x", "from A"},
          {'B', Op::Edit, "x", "from B"}, {'B', Op::Sync}, {'A', Op::Sync}},
         {{"x", "from B"}}},
        {"odd triggers travel both ways",
         {{'A', Op::Add, "a/b", "1"}, {'A', Op::Add, "%", "2"}, {'A', Op::Add, "#", "3"}, {'A', Op::Add, "?", "4"},
          {'A', Op::Add, "\\", "5"}, {'A', Op::Add, "😀", "6"}, {'A', Op::Sync}, {'B', Op::Sync},
          {'B', Op::Delete, "%"}, {'B', Op::Sync}, {'A', Op::Sync}},
         {{"a/b", "1"}, {"#", "3"}, {"?", "4"}, {"\\", "5"}, {"😀", "6"}}},
        {"two triggers sharing a document id are never lost",
         {{'A', Op::Add, "a/b", "slash"}, {'A', Op::Add, "a_SLASH_b", "text"}, {'A', Op::Sync}, {'B', Op::Sync},
          {'A', Op::Sync}},
         {}},  // checked separately below: A keeps both, B gets the one the cloud can hold
    };
}

// The parameter is an index into scenarios(), not a Scenario, which keeps the parameter a plain
// number and lets the name generator look the title up by the same index.
class TwoDeviceSync : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TwoDeviceSync, BothDevicesEndWithTheSameTriggers) {
    // Copied, because the vector that scenarios() returns is gone at the end of this statement.
    const Scenario sc = scenarios()[GetParam()];
    CapturingConsole console;  // retry and skip lines of the offline steps
    ScopedConsole scoped_console(console);
    // Declared before both devices, so it is destroyed after them.
    FakeFirestore cloud;
    Device a(cloud, "hw-a", true);
    Device b(cloud, "hw-b", false);
    FakeClock& clk = a.store.clock();
    // Any letter other than 'A' means device B. The explicit reference return type matters:
    // without it the lambda would return a copy, and the steps would change that instead of the
    // device.
    auto dev = [&](char d) -> Device& { return d == 'A' ? a : b; };
    for (const auto& s : sc.steps) {
        Device& d = dev(s.device);
        // Ten seconds pass before every step, so two edits never share a time. In "the later of
        // two edits wins", A's edit is step 4 (40 seconds) and B's is step 5 (50 seconds), which
        // makes B's the later one.
        clk.advance(std::chrono::seconds(10));
        switch (s.op) {
            case Op::Add: d.add(s.trigger, s.text); break;
            case Op::AddSecret: d.add(s.trigger, s.text, true); break;
            case Op::Edit: d.edit(s.trigger, s.text); break;
            case Op::Delete: d.remove(s.trigger); break;
            // A sync has to report success even when the device is offline or a fault is set,
            // since scenarios sync in both states. A failure ends the test here with the full
            // error, and the remaining steps do not run.
            case Op::Sync: {
                auto r = d.sync();
                ASSERT_TRUE(r.ok()) << r.error().full();
                break;
            }
            // The flag belongs to one device's network, so the other device can go on syncing with
            // the same cloud.
            case Op::Offline: d.net.offline = true; break;
            case Op::Online: d.net.offline = false; break;
            // The rows are deleted with SQL instead of remove(), so the sync has to find out for
            // itself that they are gone. When "pw" was the only trigger the table is now empty,
            // and B must still lose it.
            case Op::PinReset:
                d.execute("DELETE FROM mappings WHERE is_sensitive = 1");
                ASSERT_TRUE(d.sync().ok());
                break;
            // The sync must come before the reset, while the store still shows what the user
            // deleted: A's deletion of "y" reaches the cloud this way. The emptied store is then
            // marked signed out before any further sync, so that its missing rows are not taken
            // for deletions.
            case Op::SignOut: {
                ASSERT_TRUE(d.sync().ok());
                auto conn = d.store.lock();
                ASSERT_TRUE(reset_store_for_sign_out(*conn).ok());
                d.account.signed_in = false;
                break;
            }
            // The pull comes first, so the full sync starts from a store that already has the
            // cloud's triggers. With "y" on both sides, B's own "local y" is expected to survive
            // both calls.
            case Op::SignIn:
                d.account.signed_in = true;
                ASSERT_TRUE(d.pull().ok());
                ASSERT_TRUE(d.sync().ok());
                break;
            // The fault is set on the shared cloud and the step's device is not used, so it has to
            // stand directly before the sync it is meant for. The three scenarios with a user's
            // answer need it; the same edits without it are settled by last writer wins.
            case Op::FailLogOnce: cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").on("PATCH").at("conflict_log"));
                break;
            // The path is built from the trigger as written, so this fits triggers whose document
            // id equals their text, such as "x".
            case Op::FailUploadOnce:
                cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").on("PATCH").at(std::string("mappings/") + s.trigger));
                break;
            // An answer is only recorded here, in the queue of the device that gave it. The Sync
            // step that follows in the scenarios applies it.
            case Op::UseLocal: d.queue.record_decision({s.trigger, sync::ConflictChoice::UseLocal}); break;
            case Op::UseCloud: d.queue.record_decision({s.trigger, sync::ConflictChoice::UseCloud}); break;
            case Op::KeepBoth: d.queue.record_decision({s.trigger, sync::ConflictChoice::KeepBoth}); break;
        }
    }
    // The final syncs.
    a.net.offline = b.net.offline = false;
    // Two rounds are needed because a change that B uploads in its first sync can reach A only in
    // A's second one. The second round also shows that another pass over settled data changes
    // nothing.
    for (Device* d : {&a, &b, &a, &b}) {
        clk.advance(std::chrono::seconds(10));
        if (d->account.signed_in) {
            ASSERT_TRUE(d->sync().ok());
        }
    }
    // Compared as std::string because == on two character pointers compares addresses. The title
    // must match the one in scenarios(); after a rename there, this scenario would fall through to
    // its empty expected map and fail.
    if (std::string(sc.name) == "two triggers sharing a document id are never lost") {
        // The devices differ on purpose: A's store keeps both triggers, while the cloud has one
        // document for the two, so B can receive only "a/b", which was added first.
        EXPECT_EQ(a.triggers(), (std::map<std::string, std::string>{{"a/b", "slash"}, {"a_SLASH_b", "text"}}));
        EXPECT_EQ(b.triggers(), (std::map<std::string, std::string>{{"a/b", "slash"}}));
        return;
    }
    // EXPECT rather than ASSERT, so that one run shows the contents of both devices when they
    // differ.
    EXPECT_EQ(a.triggers(), sc.expected) << sc.name;
    EXPECT_EQ(b.triggers(), sc.expected) << sc.name;
    // Only A answers conflicts in the scenarios. An answer still queued here would mean that no
    // sync had used it up.
    EXPECT_TRUE(a.queue.decisions().empty()) << sc.name;
}

// The end of the range is exclusive and taken from the list itself, so a scenario added to the
// list gets its test without a change here.
INSTANTIATE_TEST_SUITE_P(Matrix, TwoDeviceSync, ::testing::Range<std::size_t>(0, scenarios().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             std::string n = scenarios()[param.param].name;
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so two titles must not differ in punctuation alone.
                             // "each device's new" becomes "each_device_s_new". The cast is needed
                             // because isalnum is undefined for negative char values.
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
}  // namespace qv::testing
