/*
 * Runs sync and pull passes of a device against a fake Firestore on a fake clock, and checks what
 * they leave in the local store, the cloud documents, the settings, the toasts and the error
 * console. A typical test seeds triggers, runs one sync so that store and cloud agree, changes one
 * or both sides, then syncs again. That first pass matters: later differences are judged against
 * what was last in step, which is how an edit, a deletion and a conflict are told apart. Faults
 * queued on the cloud and a hook run before each request steer what happens in the middle of a
 * pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "core/console.h"
#include "sync/sync_harness.h"
#include "sync/sync_metadata.h"

namespace qv::testing {
namespace {

using sync::Json;

// Documents are addressed as this path, a slash and the document id. The conflict_log and
// sync_metadata collections used below sit beside it under the same parent.
const std::string kMappings = "users/user-1/apps/quorvellane/mappings";

// Gives each test a fresh cloud, one device "hw-a" attached to it, and a console whose error text
// can be read back.
class CloudSyncTest : public ::testing::Test {
protected:
    CloudSyncTest() : device(cloud, "hw-a", true) {}
    // The store's own clock. Retry waits and request spacing pass on it, so tests can compare
    // elapsed time exactly, without real delay.
    FakeClock& clk() { return device.store.clock(); }
    // Builds a complete, non-sensitive document whose trigger is fixed to "x", so it belongs at
    // the id "x". `updated` is in whole Unix seconds, and tests place it ahead of the clock to
    // make the cloud version the later one.
    Json cloud_doc(const std::string& text, std::int64_t updated) {
        return Json{{"trigger", "x"}, {"replacement_plaintext", text}, {"replacement_encrypted", ""},
                    {"replacement_format", 0}, {"is_sensitive", false},
                    {"updated_at", sync::format_rfc3339(sync::Instant{updated, 0})}};
    }

    // Must stay above `device`: members are constructed in declaration order, and the device is
    // built from the cloud.
    FakeFirestore cloud;
    Device device;
    CapturingConsole console_;
    // Built from console_, so it has to be declared after it; destruction runs in reverse and ends
    // this one first.
    ScopedConsole scoped_console_{console_};
};

TEST_F(CloudSyncTest, NotSignedInReportsOneErrorAndChangesNothing) {
    device.account.available = false;
    auto r = device.sync();
    // Being signed out is an outcome carried in the result's error list, not a failed call, so
    // callers have to look at both.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->errors, std::vector<std::string>{"Cloud sync not available (user not authenticated)"});
    EXPECT_EQ(device.setting("last_sync_status"), std::nullopt);
    // Zero requests shows that the account is checked before the network is touched.
    EXPECT_EQ(cloud.request_count(), 0u);
}

// The waits lie between attempts only: after the third failure nothing is retried, so the sync
// neither waits nor says it will retry.
TEST_F(CloudSyncTest, AListingThatKeepsFailingIsRetriedWithGrowingWaitsAndChangesNothing) {
    device.add("x", "1");
    // One fault for each of the three attempts; a fourth GET would succeed and empty the error
    // list.
    cloud.fail(FakeFirestore::Fault::broken(platform::TransportFailure::timeout).repeat(3));
    const auto before = clk().steady_now();
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->errors, std::vector<std::string>{"Unable to connect to sync service"});
    EXPECT_EQ(cloud.count("GET"), 3u);
    // 1000 ms after the first failure plus 2000 ms after the second make 3000. A wait after the
    // third would show up here as extra time.
    EXPECT_EQ(clk().steady_now() - before, std::chrono::milliseconds(3000));
    EXPECT_EQ(console_.err_text(),
              "[SYNC_ERROR] Retry attempt 1 failed, waiting 1000ms before retry\n"
              "[SYNC_ERROR] Retry attempt 2 failed, waiting 2000ms before retry\n");
    // A sync that cannot list the cloud ends without recording a status, unlike one whose uploads
    // fail, which records "error".
    EXPECT_EQ(device.setting("last_sync_status"), std::nullopt);
    EXPECT_EQ(cloud.count("PATCH"), 0u);
}

TEST_F(CloudSyncTest, APermissionErrorIsNotRetried) {
    // A single fault is queued, so a second attempt would succeed and the error expected below
    // would be missing.
    cloud.fail(FakeFirestore::Fault::http(403, "PERMISSION_DENIED"));
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->errors, std::vector<std::string>{"Permission denied"});
    EXPECT_EQ(cloud.count("GET"), 1u);
}

TEST_F(CloudSyncTest, AListingCutShortOnALaterPageDeletesNothingAnywhere) {
    // Ten triggers are enough to spread the listing over at least three pages, which the hook
    // below relies on.
    for (int i = 0; i < 10; ++i) device.add("t" + std::to_string(i), "v");
    ASSERT_TRUE(device.sync().ok());
    ASSERT_EQ(cloud.ids(kMappings).size(), 10u);
    // The third page of every later listing fails: no page may be taken for the whole.
    int gets = 0;
    // Counts the listing requests alone: "/mappings?" has the query mark, while a request for one
    // document has "/mappings/". A listing begun again from its first page reaches a multiple of
    // three again and fails there too.
    device.net.before_send = [&](const platform::HttpRequest& r) {
        if (r.method == "GET" && r.url.find("/mappings?") != std::string::npos && ++gets % 3 == 0)
            cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE"));
    };
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->errors.empty());
    // Were the pages already received taken as complete, the triggers on the missing page would
    // look deleted in the cloud and be removed here.
    EXPECT_EQ(device.triggers().size(), 10u);
    EXPECT_EQ(cloud.ids(kMappings).size(), 10u);
    EXPECT_EQ(cloud.count("DELETE"), 0u);
}

TEST_F(CloudSyncTest, UploadsCarryTheRowsOwnEditTimeAndTheDocumentShape) {
    device.add("omw", "on my way");
    const auto edited = *device.row("omw")->updated_at;
    // Puts two hours between the edit and the sync, so a document stamped with the upload time
    // would differ from `edited`.
    clk().advance(std::chrono::hours(2));
    // With no device name known, the source is written as "Quorvellane (Unknown)".
    device.account.device = std::nullopt;
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->mappings_synced, 1u);
    auto doc = cloud.get(kMappings + "/omw");
    ASSERT_TRUE(doc.has_value());
    // Compares the whole document, so a field added to or dropped from the upload fails here as
    // well as a changed value.
    EXPECT_EQ(*doc, (Json{{"trigger", "omw"}, {"replacement_plaintext", "on my way"}, {"replacement_encrypted", ""},
                          {"replacement_format", 0}, {"is_sensitive", false},
                          {"updated_at", sync::format_rfc3339(sync::Instant{edited, 0})},
                          {"updated_by_source", "Quorvellane (Unknown)"}}));
    EXPECT_EQ(device.setting("last_sync_status"), "success");
    // Settings hold text, so the counters are compared as strings.
    EXPECT_EQ(device.setting("sync_total_syncs"), "1");
    EXPECT_EQ(device.setting("sync_total_mappings"), "1");
}

TEST_F(CloudSyncTest, UploadsAreAtLeastOneSecondApartAndOversizedRowsStayLocal) {
    device.add("a", "1");
    device.add("b", "2");
    // The replacement limit is inclusive: 10,000 characters upload and 10,001 do not. With the
    // 101-character trigger also skipped, three of the five rows go up: "a", "b" and "edge".
    device.add("big", std::string(10'001, 'x'));
    device.add("edge", std::string(10'000, 'y'));
    device.add(std::string(101, 't'), "long trigger");
    std::vector<std::chrono::steady_clock::time_point> patches;
    device.net.before_send = [&](const platform::HttpRequest& r) {
        // Keeps the send times of mapping uploads and leaves out PATCH requests to the
        // neighbouring collections, which would distort the gaps.
        if (r.method == "PATCH" && r.url.find("/mappings/") != std::string::npos) patches.push_back(clk().steady_now());
    };
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->mappings_synced, 3u);
    ASSERT_EQ(patches.size(), 3u);
    for (std::size_t i = 1; i < patches.size(); ++i) EXPECT_GE(patches[i] - patches[i - 1], std::chrono::seconds(1));
    EXPECT_FALSE(cloud.has(kMappings + "/big"));
    EXPECT_TRUE(cloud.has(kMappings + "/edge"));
    EXPECT_NE(console_.err_text().find("[SECURITY] Skipping mapping - replacement too long\n"), std::string::npos);
    EXPECT_NE(console_.err_text().find("[SECURITY] Skipping mapping - trigger too long (101 chars)\n"),
              std::string::npos);
}

TEST_F(CloudSyncTest, ANewerCloudVersionIsStoredAsTheStoreStoresRowsAndTheLookupIsRebuilt) {
    device.add("x", "old");
    ASSERT_TRUE(device.sync().ok());
    // Later than the local row's edit time. The row itself has not changed since the sync above,
    // so this is a plain update from the cloud and not a conflict.
    const std::int64_t cloud_time = clk().unix_now() + 100;
    cloud.put(kMappings + "/x", cloud_doc("new", cloud_time));
    // Drops whatever the first sync counted, so the 1 expected below belongs to the second.
    device.lookup_rebuilds = 0;
    ASSERT_TRUE(device.sync().ok());
    auto row = device.row("x");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->replacement_plaintext, "new");
    // The row takes the cloud's time, not the moment it was written here; otherwise it would look
    // like a newer local edit at the next sync.
    EXPECT_EQ(row->updated_at, cloud_time);
    EXPECT_EQ(device.lookup_rebuilds, 1);
    auto conn = device.store.lock();
    // SQLite's typeof gives the storage class of the value. Text and blob with the same bytes do
    // not compare equal in SQLite, so a synced row has to be stored in the same class as a local
    // one.
    auto stmt = conn->prepare("SELECT typeof(replacement_data) FROM mappings WHERE trigger = 'x'");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->column_text(0), "blob");
}

TEST_F(CloudSyncTest, CloudTimesWithAFractionRoundDown) {
    device.add("x", "old");
    ASSERT_TRUE(device.sync().ok());
    const std::int64_t t = clk().unix_now() + 50;
    auto doc = cloud_doc("new", t);
    // Rows keep whole seconds: t plus 999,000,000 ns is stored as t, not as t + 1.
    doc["updated_at"] = sync::format_rfc3339(sync::Instant{t, 999'000'000});
    cloud.put(kMappings + "/x", doc);
    ASSERT_TRUE(device.sync().ok());
    EXPECT_EQ(device.row("x")->updated_at, t);
}

TEST_F(CloudSyncTest, AnEditMadeWhileTheSyncRunsIsNeverOverwritten) {
    device.add("x", "old");
    device.add("gone", "g");
    ASSERT_TRUE(device.sync().ok());
    device.remove("gone");  // its cloud deletion runs between the sync's read and its writes
    cloud.put(kMappings + "/x", cloud_doc("cloud", clk().unix_now() + 100));
    device.net.before_send = [&](const platform::HttpRequest& r) {
        // Slips an edit in after the sync has read its rows. By then the cloud's later text was
        // due to replace "old", so the write has to notice that the row is no longer the one that
        // was read and leave it.
        if (r.method == "DELETE") device.edit("x", "typed during sync");
    };
    ASSERT_TRUE(device.sync().ok());
    EXPECT_EQ(device.triggers()["x"], "typed during sync");
}

TEST_F(CloudSyncTest, ANewDeviceWithAnEmptyStoreDeletesNothingAndReceivesEverything) {
    const auto t = clk().unix_now();
    // These documents carry no sensitivity, format or encrypted field, and are still accepted as
    // plain text triggers.
    for (const char* trigger : {"x", "y"})
        cloud.put(kMappings + "/" + trigger, Json{{"trigger", trigger}, {"replacement_plaintext", "cloud"},
                                                  {"updated_at", sync::format_rfc3339(sync::Instant{t, 0})}});
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->errors.empty());
    EXPECT_EQ(cloud.ids(kMappings), (std::vector<std::string>{"x", "y"}));
    // This device has never had "x" or "y" in step with the cloud, so their absence here is no
    // sign of a deletion.
    EXPECT_EQ(cloud.count("DELETE"), 0u);
    EXPECT_EQ(device.triggers(), (std::map<std::string, std::string>{{"x", "cloud"}, {"y", "cloud"}}));
}

// The last trigger deleted outside the editor (from the database, by a PIN reset) is a deletion like
// any other: the device had it in step with the cloud.
TEST_F(CloudSyncTest, AStoreEmptiedOutsideTheEditorDeletesWhatItHadSyncedAndOnlyThat) {
    device.add("x", "1");
    ASSERT_TRUE(device.sync().ok());
    // Has never been on this device, so the sync must bring it in while it deletes "x", although
    // both are missing from the store.
    cloud.put(kMappings + "/other", Json{{"trigger", "other"}, {"replacement_plaintext", "from elsewhere"},
                                         {"updated_at", sync::format_rfc3339(sync::Instant{clk().unix_now(), 0})}});
    // Goes straight to the table instead of through device.remove, so the sync has to find the
    // deletion by comparing the empty store with what it last had in step.
    device.execute("DELETE FROM mappings");
    clk().advance(std::chrono::seconds(10));
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->errors.empty());
    EXPECT_FALSE(cloud.has(kMappings + "/x"));
    EXPECT_EQ(device.triggers(), (std::map<std::string, std::string>{{"other", "from elsewhere"}}));
    // The second pass checks that the deletion is settled: "x" does not return from an older
    // record.
    ASSERT_TRUE(device.sync().ok());
    EXPECT_EQ(device.triggers().count("x"), 0u);

    // Nor does the editor's pull bring it back into the emptied store.
    device.execute("DELETE FROM mappings");
    // "other" was received by the sync above, so emptying the store makes it a local deletion too.
    // Hence the pull leaves nothing at all, although an empty store otherwise takes what the cloud
    // has.
    ASSERT_TRUE(device.pull(/*editor=*/true).ok());
    EXPECT_TRUE(device.triggers().empty());
}

TEST_F(CloudSyncTest, AStoreTheUserClearedDeletesWhatItHadSyncedAndResetsTheFlag) {
    device.add("x", "1");
    ASSERT_TRUE(device.sync().ok());
    cloud.put(kMappings + "/other", Json{{"trigger", "other"}, {"replacement_plaintext", "from elsewhere"},
                                         {"updated_at", sync::format_rfc3339(sync::Instant{clk().unix_now(), 0})}});
    device.execute("DELETE FROM mappings");
    // The flag leads to the same deletions as a store emptied without it. The sync sets it back to
    // "false", so it does not carry over to a later pass.
    device.set("user_cleared_triggers", "true");
    ASSERT_TRUE(device.sync().ok());
    EXPECT_FALSE(cloud.has(kMappings + "/x"));
    EXPECT_EQ(device.triggers(), (std::map<std::string, std::string>{{"other", "from elsewhere"}}));
    EXPECT_EQ(device.setting("user_cleared_triggers"), "false");
}

TEST_F(CloudSyncTest, DeletionsUseTheListedNameAndAreSpacedOut) {
    for (const char* t : {"a", "b", "c"}) device.add(t, "v");
    ASSERT_TRUE(device.sync().ok());
    for (const char* t : {"a", "b", "c"}) device.remove(t);
    // Keeps the store from being empty, so this covers ordinary deletions and not the
    // emptied-store case.
    device.add("keep", "k");
    std::vector<std::chrono::steady_clock::time_point> deletes;
    device.net.before_send = [&](const platform::HttpRequest& r) {
        // Notes the clock at each deletion, so that three deletions give two gaps to check.
        if (r.method == "DELETE") deletes.push_back(clk().steady_now());
    };
    ASSERT_TRUE(device.sync().ok());
    ASSERT_EQ(deletes.size(), 3u);
    for (std::size_t i = 1; i < deletes.size(); ++i)
        EXPECT_GE(deletes[i] - deletes[i - 1], std::chrono::milliseconds(100));
    EXPECT_EQ(cloud.ids(kMappings), std::vector<std::string>{"keep"});
}

TEST_F(CloudSyncTest, AFailedDeletionIsTriedAgainAtTheNextSync) {
    device.add("x", "1");
    device.add("keep", "k");
    ASSERT_TRUE(device.sync().ok());
    device.remove("x");
    // Fails one DELETE and is then spent, so the next sync's attempt goes through.
    cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").on("DELETE"));
    ASSERT_TRUE(device.sync().ok());
    // The document is still in the cloud and missing here, which alone would look like a new cloud
    // trigger. The record of the earlier sync is what marks it as a deletion still to be sent.
    EXPECT_TRUE(cloud.has(kMappings + "/x"));
    EXPECT_EQ(device.triggers().count("x"), 0u);  // not pulled back
    ASSERT_TRUE(device.sync().ok());
    EXPECT_FALSE(cloud.has(kMappings + "/x"));
}

// A time limit (the shutdown's final sync) stops the spaced requests; what was not sent stays a
// local change for the next sync: a deletion is made then, and an edit that the cloud also changed
// meanwhile is a conflict there, never quietly overwritten.
TEST_F(CloudSyncTest, ChangesCutOffByTheTimeLimitStayLocalChangesForTheNextSync) {
    device.add("x", "base");
    device.add("gone", "g");
    ASSERT_TRUE(device.sync().ok());
    // Moves the clock so that the edit below gets a later time than the version already synced.
    clk().advance(std::chrono::seconds(30));
    device.edit("x", "edited here");
    device.remove("gone");
    // Calls perform_sync directly in order to pass a deadline on the steady clock. The check
    // inside covers the whole call, so a spacing wait that would cross the deadline must not be
    // started.
    auto limited_sync = [&](std::chrono::milliseconds budget) {
        auto c = device.context();
        const auto start = clk().steady_now();
        auto r = sync::perform_sync(c, start + budget);
        EXPECT_LE(clk().steady_now() - start, budget);
        return r;
    };

    auto r = limited_sync(std::chrono::milliseconds(0));
    ASSERT_TRUE(r.ok());
    // The edit of "x" and the deletion of "gone" are the 2 changes. They are reported as an error,
    // so the status does not claim success for work still to be done.
    EXPECT_EQ(r->errors, std::vector<std::string>{
                             "Stopped at the time limit with 2 change(s) not sent to the cloud; they go at the next sync"});
    EXPECT_EQ(device.setting("last_sync_status"), "error");
    EXPECT_TRUE(cloud.has(kMappings + "/gone"));
    EXPECT_EQ(device.triggers().count("gone"), 0u) << "an unsent deletion was undone";

    // Deletions are 100 ms apart, uploads a second: half a second makes the deletion only.
    r = limited_sync(std::chrono::milliseconds(500));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(cloud.has(kMappings + "/gone"));
    EXPECT_EQ(r->mappings_synced, 0u);
    // The next upload slot lies beyond the 500 ms budget, so the cloud still holds the first text.
    EXPECT_EQ((*cloud.get(kMappings + "/x"))["replacement_plaintext"], "base");

    // Now both sides differ from "base". Had the cut-off syncs recorded the local edit as in step,
    // only the cloud would seem changed and its text would replace the edit without a conflict.
    cloud.put(kMappings + "/x", cloud_doc("cloud edit", clk().unix_now() + 10));
    r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->conflicts_detected, 1u) << "the unsent local edit was taken as in step with the cloud";
}

TEST_F(CloudSyncTest, AConflictWonByTheCloudIsAppliedLoggedAndLeavesThePendingList) {
    device.add("x", "base");
    ASSERT_TRUE(device.sync().ok());
    clk().advance(std::chrono::seconds(30));
    device.edit("x", "local");
    // Both sides have changed since "base", which makes it a conflict. The cloud's time is 20
    // seconds after the local edit, so the cloud wins under "lww".
    cloud.put(kMappings + "/x", cloud_doc("cloud", clk().unix_now() + 20));
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->conflicts_detected, 1u);
    EXPECT_EQ(device.triggers()["x"], "cloud");
    // A conflict decided by time is settled within the same sync, so nothing waits for the user.
    EXPECT_FALSE(device.queue.has_pending_conflicts());
    auto log = cloud.ids("users/user-1/apps/quorvellane/conflict_log");
    ASSERT_EQ(log.size(), 1u);
    auto entry = cloud.get("users/user-1/apps/quorvellane/conflict_log/" + log[0]);
    EXPECT_EQ((*entry)["resolution_method"], "lww");
    EXPECT_EQ((*entry)["winning_version"]["source"], "cloud");
    // The status is "conflict" even though the conflict was resolved and applied.
    EXPECT_EQ(device.setting("last_sync_status"), "conflict");
}

TEST_F(CloudSyncTest, AConflictWhoseLogFailsStaysPendingOnceAndItsTriggerIsLeftAlone) {
    device.add("x", "base");
    ASSERT_TRUE(device.sync().ok());
    clk().advance(std::chrono::seconds(30));
    device.edit("x", "local");
    cloud.put(kMappings + "/x", cloud_doc("cloud", clk().unix_now() + 20));
    // Narrowed to the conflict log so that other writes still work. Two faults cover the two syncs
    // below, one log attempt each.
    cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").on("PATCH").at("conflict_log").repeat(2));
    for (int i = 0; i < 2; ++i) {
        auto r = device.sync();
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->errors.size(), 1u);
        // rfind with position 0 tests for a prefix; the rest of the message carries the cause of
        // the failure. The message is printed if the check fails.
        EXPECT_EQ(r->errors[0].rfind("Failed to resolve conflict for 'x': ", 0), 0u) << r->errors[0];
    }
    // Both syncs met the same conflict, yet it is pending once: finding it again must not add a
    // second entry.
    EXPECT_EQ(device.queue.pending_conflict_count(), 1u);
    // The log entry comes before the resolution. While it cannot be written, neither side is
    // changed, so no version is lost without a trace.
    EXPECT_EQ(device.triggers()["x"], "local");
    EXPECT_EQ((*cloud.get(kMappings + "/x"))["replacement_plaintext"], "cloud");
    EXPECT_EQ(device.setting("last_sync_status"), "error");
    // Counts the first sync alone; the two that failed add nothing.
    EXPECT_EQ(device.setting("sync_total_syncs"), "1");
    // Hands over the pending conflicts and empties the queue, as the count of 0 below shows.
    auto taken = device.queue.take_pending();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].document_id(), "x");
    EXPECT_EQ(taken[0].local_value["replacement_plaintext"], "local");
    EXPECT_EQ(taken[0].cloud_value["replacement_plaintext"], "cloud");
    EXPECT_EQ(device.queue.pending_conflict_count(), 0u);
}

TEST_F(CloudSyncTest, KeepBothPreservesTheCloudTextInTheLog) {
    device.add("x", "base");
    ASSERT_TRUE(device.sync().ok());
    clk().advance(std::chrono::seconds(30));
    device.edit("x", "local");
    cloud.put(kMappings + "/x", cloud_doc("cloud", clk().unix_now() + 20));
    // One failed log write leaves the conflict pending, which gives the user's decision something
    // to apply to at the next sync.
    cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").on("PATCH").at("conflict_log"));
    ASSERT_TRUE(device.sync().ok());
    device.queue.record_decision({"x", sync::ConflictChoice::UseCloud});
    // A second decision for the same document replaces the first, so one remains and KeepBoth is
    // the one applied.
    device.queue.record_decision({"x", sync::ConflictChoice::KeepBoth});
    EXPECT_EQ(device.queue.decisions().size(), 1u);
    ASSERT_TRUE(device.sync().ok());
    // By time the cloud would win, being 20 seconds later; the user's decision overrides that. The
    // local text stays and is uploaded, so the cloud's text survives in the log entry.
    EXPECT_EQ(device.triggers()["x"], "local");
    EXPECT_EQ((*cloud.get(kMappings + "/x"))["replacement_plaintext"], "local");
    auto log = cloud.ids("users/user-1/apps/quorvellane/conflict_log");
    ASSERT_EQ(log.size(), 1u);
    auto entry = *cloud.get("users/user-1/apps/quorvellane/conflict_log/" + log[0]);
    EXPECT_EQ(entry["resolution_method"], "user_keep_both");
    EXPECT_EQ(entry["winning_version"]["preserved_data"]["replacement"], "cloud") << entry.dump(1);
    // The decision is used up with its conflict, so it cannot settle a later conflict on the same
    // trigger.
    EXPECT_TRUE(device.queue.decisions().empty());
    EXPECT_FALSE(device.queue.has_pending_conflicts());
}

TEST_F(CloudSyncTest, KeepBothOfASensitiveTriggerKeepsTheCloudsSealedVersionInTheLog) {
    // The explicit length gives the string exactly these raw bytes; the last argument marks the
    // trigger as sensitive.
    device.add("x", std::string("\x01\x02", 2), true);
    ASSERT_TRUE(device.sync().ok());
    clk().advance(std::chrono::seconds(30));
    device.edit("x", std::string("\x03\x04", 2));
    Json sealed = cloud_doc("", clk().unix_now() + 20);
    sealed["is_sensitive"] = true;
    // Upper case on purpose: the log is expected to hold "a1b2c3", so the cipher text is kept in
    // lower-case hex whatever case the cloud used.
    sealed["replacement_encrypted"] = "A1B2C3";
    sealed["replacement_format"] = 1;  // two sealed versions conflict only by their formats
    cloud.put(kMappings + "/x", sealed);
    cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").on("PATCH").at("conflict_log"));
    auto first = device.sync();
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->conflicts_detected, 1u);
    device.queue.record_decision({"x", sync::ConflictChoice::KeepBoth});
    ASSERT_TRUE(device.sync().ok());
    auto log = cloud.ids("users/user-1/apps/quorvellane/conflict_log");
    ASSERT_EQ(log.size(), 1u);
    auto entry = *cloud.get("users/user-1/apps/quorvellane/conflict_log/" + log[0]);
    EXPECT_EQ(entry["resolution_method"], "user_keep_both");
    const auto& kept = entry["winning_version"]["preserved_data"];
    EXPECT_EQ(kept["replacement_encrypted"], "a1b2c3") << entry.dump(1);
    // A sealed version has no plain text to preserve. Its cipher text and format are kept
    // together, since the bytes cannot be interpreted without the format.
    EXPECT_EQ(kept["replacement"], "");
    EXPECT_EQ(kept["replacement_format"], 1);
    // Both previews are masked, the winner's and the loser's, so the log shows no content of a
    // sensitive trigger.
    EXPECT_EQ(entry["winning_version"]["preview"], "[encrypted]");
    EXPECT_EQ(entry["losing_version"]["preview"], "[encrypted]");
}

TEST_F(CloudSyncTest, SensitiveTriggersTravelAsHexCipherText) {
    device.add("pw", std::string("\x01\xff\x10", 3), true);
    ASSERT_TRUE(device.sync().ok());
    auto doc = *cloud.get(kMappings + "/pw");
    // Each byte becomes two lower-case hex digits with its leading zero kept: 0x01, 0xff, 0x10
    // give "01ff10". The second device below must decode that to the same three bytes.
    EXPECT_EQ(doc["replacement_encrypted"], "01ff10");
    EXPECT_EQ(doc["replacement_plaintext"], "");
    EXPECT_EQ(doc["is_sensitive"], true);
    Device other(cloud, "hw-b", false);
    ASSERT_TRUE(other.sync().ok());
    EXPECT_EQ(other.row("pw")->replacement_encrypted, (Bytes{0x01, 0xff, 0x10}));
}

TEST_F(CloudSyncTest, PullsRestoreIntoAnEmptyStoreAndOnlyRefreshOtherwise) {
    const auto t = clk().unix_now();
    cloud.put(kMappings + "/a", Json{{"trigger", "a"}, {"replacement_plaintext", "A"},
                                     {"updated_at", sync::format_rfc3339(sync::Instant{t, 0})}});
    // Has no updated_at; the row is then given the current time, as checked below.
    cloud.put(kMappings + "/b", Json{{"trigger", "b"}, {"replacement_plaintext", "B"}});
    // Three hex digits do not make whole bytes, so this document cannot be decoded. It is passed
    // over without failing the pull, and the toast counts 2 triggers instead of 3.
    cloud.put(kMappings + "/bad", Json{{"trigger", "bad"}, {"is_sensitive", true}, {"replacement_encrypted", "abc"}});
    ASSERT_TRUE(device.pull().ok());
    EXPECT_EQ(device.triggers(), (std::map<std::string, std::string>{{"a", "A"}, {"b", "B"}}));
    EXPECT_EQ(device.row("b")->updated_at, clk().unix_now());
    // The second value is false for an ordinary notice; the error toasts in later tests carry
    // true.
    EXPECT_EQ(device.toasts, (std::vector<std::pair<std::string, bool>>{{"2 triggers restored from Ruxo cloud", false}}));

    cloud.put(kMappings + "/c", Json{{"trigger", "c"}, {"replacement_plaintext", "C"}});
    ASSERT_TRUE(device.pull().ok());
    EXPECT_EQ(device.triggers().count("c"), 0u);  // a non-empty store is only refreshed
    // The editor's pull also adds triggers missing from a non-empty store, which the plain pull
    // above does not. "c" was never on this device, so it does not count as deleted here.
    ASSERT_TRUE(device.pull(/*editor=*/true).ok());
    EXPECT_EQ(device.triggers().count("c"), 1u);
    EXPECT_EQ(device.toasts.back().first, "1 trigger restored from Ruxo cloud");
}

TEST_F(CloudSyncTest, TheEditorsPullNeitherRevertsAnEditNorBringsBackADeletion) {
    device.add("x", "old");
    device.add("y", "y");
    ASSERT_TRUE(device.sync().ok());
    clk().advance(std::chrono::seconds(30));
    device.edit("x", "edited in the editor");
    device.remove("y");
    // The cloud still holds "old" and the document of "y". The pull has to weigh both against the
    // last sync, or it would revert the edit and restore the deleted trigger.
    ASSERT_TRUE(device.pull(/*editor=*/true).ok());
    EXPECT_EQ(device.triggers(), (std::map<std::string, std::string>{{"x", "edited in the editor"}}));
    // The pull must not mark the local changes as sent: this sync still has to upload the edit and
    // delete "y" in the cloud.
    ASSERT_TRUE(device.sync().ok());
    EXPECT_EQ((*cloud.get(kMappings + "/x"))["replacement_plaintext"], "edited in the editor");
    EXPECT_FALSE(cloud.has(kMappings + "/y"));
}

TEST_F(CloudSyncTest, SyncMetadataFoldsEachOutcomeIntoTheDevicesDocument) {
    const std::string path = "users/user-1/apps/quorvellane/sync_metadata/hw-a";
    // The store is empty, yet the sync succeeds and writes the metadata document.
    ASSERT_TRUE(device.sync().ok());
    auto first = *cloud.get(path);
    EXPECT_EQ(first["total_syncs"], 1);
    EXPECT_EQ(first["last_sync_status"], "success");
    EXPECT_TRUE(first["last_sync_errors"].is_array());
    const auto first_success = first["last_sync_at"];

    auto c = device.context();
    // The fields are, in order, the errors, the mappings synced and the conflicts detected.
    sync::SyncResult failed{{"one problem"}, 0, 2};
    ASSERT_TRUE(sync::update_sync_metadata(c, failed).ok());
    auto second = *cloud.get(path);
    EXPECT_EQ(second["last_sync_status"], "error");
    // last_sync_at holds the time of the last success, so a failed outcome leaves it alone. The
    // sync count stays at 1 too, while the conflicts are added: 0 + 2 = 2.
    EXPECT_EQ(second["last_sync_at"], first_success);
    EXPECT_EQ(second["total_syncs"], 1);
    EXPECT_EQ(second["total_conflicts_detected"], 2);

    // The document reads well but lacks the counters. It is deleted once and started again from
    // zero, so the outcome below gives 1 sync and 3 mappings, not 2 and 3.
    cloud.put(path, Json{{"hardware_id", "hw-a"}, {"last_sync_status", "success"}});  // incomplete
    ASSERT_TRUE(sync::update_sync_metadata(c, sync::SyncResult{{}, 3, 0}).ok());
    auto third = *cloud.get(path);
    EXPECT_EQ(third["total_syncs"], 1);
    EXPECT_EQ(third["total_mappings_synced"], 3);
    EXPECT_EQ(cloud.count("DELETE", "sync_metadata"), 1u);
}

TEST_F(CloudSyncTest, SyncMetadataReadsThatTimeOutAreRetriedFourTimesThenStartAfresh) {
    auto c = device.context();
    cloud.fail(FakeFirestore::Fault::broken(platform::TransportFailure::timeout).on("GET").repeat(4));
    const auto before = clk().steady_now();
    ASSERT_TRUE(sync::update_sync_metadata(c, sync::SyncResult{}).ok());
    // Four reads have three waits between them: 1000 + 2000 + 4000 = 7000 ms. After the fourth
    // failure the update goes on with a new document instead of failing.
    EXPECT_EQ(clk().steady_now() - before, std::chrono::milliseconds(7000));
    EXPECT_EQ(cloud.count("GET", "sync_metadata"), 4u);
    EXPECT_EQ((*cloud.get("users/user-1/apps/quorvellane/sync_metadata/hw-a"))["total_syncs"], 1);

    // Written in Firestore's typed form, because the plain form could not express an integer whose
    // text is not a number.
    cloud.put_typed("users/user-1/apps/quorvellane/sync_metadata/hw-a",
                    Json{{"total_syncs", {{"integerValue", "12a"}}}});
    cloud.clear_requests();
    ASSERT_TRUE(sync::update_sync_metadata(c, sync::SyncResult{}).ok());
    // A value that cannot be decoded would read the same again, so there is one GET. Unlike the
    // incomplete document, this one is not deleted either.
    EXPECT_EQ(cloud.count("GET", "sync_metadata"), 1u);
    EXPECT_EQ(cloud.count("DELETE", "sync_metadata"), 0u);
}

}  // namespace
}  // namespace qv::testing

namespace qv::testing {
namespace {

TEST_F(CloudSyncTest, AnEditOnOneSideSinceTheLastSyncIsCarriedOverNotAConflict) {
    device.add("x", "base");
    ASSERT_TRUE(device.sync().ok());
    clk().advance(std::chrono::seconds(30));
    device.edit("x", "edited here");
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    // The cloud still holds "base", the version last in step, so one side alone has changed and
    // there is nothing to decide. The log must stay empty as well.
    EXPECT_EQ(r->conflicts_detected, 0u);
    EXPECT_EQ(device.setting("last_sync_status"), "success");
    EXPECT_EQ((*cloud.get(kMappings + "/x"))["replacement_plaintext"], "edited here");
    EXPECT_TRUE(cloud.ids("users/user-1/apps/quorvellane/conflict_log").empty());
}

}  // namespace
}  // namespace qv::testing

namespace qv::testing {
namespace {

// Two devices that synced "omw"; the cloud document then gains what these readers cannot decode.
class UnreadableDocumentTest : public CloudSyncTest {
protected:
    // The device uploads first so that the other one receives both triggers. EXPECT is used
    // because the ASSERT macros return from the function, which a constructor does not allow.
    UnreadableDocumentTest() : other(cloud, "hw-b", false) {
        device.add("omw", "on my way");
        device.add("brb", "be right back");
        EXPECT_TRUE(device.sync().ok());
        EXPECT_TRUE(other.sync().ok());
        EXPECT_EQ(other.triggers().count("omw"), 1u);
        clk().advance(std::chrono::seconds(30));
    }
    // Rewrites the omw document with `field` holding a value of a kind the readers do not know.
    void spoil(const std::string& field) {
        // The ASSERT checks here return from this helper alone; the calling test goes on.
        auto plain = cloud.get(kMappings + "/omw");
        ASSERT_TRUE(plain.has_value());
        auto fields = sync::json_to_fields(*plain);
        ASSERT_TRUE(fields.ok());
        Json typed = Json::object();
        for (const auto& [k, v] : *fields) typed[k] = sync::encode_firestore_value(v);
        // Replaces the field if the document has it and adds it otherwise, so one helper serves
        // both a damaged trigger field and an unrelated extra one.
        typed[field] = Json{{"vectorValue", {{"values", Json::array()}}}};
        cloud.put_typed(kMappings + "/omw", typed);
        // Kept so that a test can repair the one field and put the rest back unchanged.
        spoiled = typed;
        // Drops the requests made during setup, so writes_to_omw counts what the syncs after the
        // change send.
        cloud.clear_requests();
    }
    std::size_t writes_to_omw() { return cloud.count("PATCH", "mappings/omw") + cloud.count("DELETE", "mappings/omw"); }

    Device other;
    Json spoiled;
};

TEST_F(UnreadableDocumentTest, AnUnknownKindOfValueInAnExtraFieldIsIgnored) {
    spoil("embedding");
    // Each device syncs twice: the second round would show harm from anything the first one
    // recorded about the document.
    for (Device* d : {&device, &other, &device, &other}) {
        auto r = d->sync();
        ASSERT_TRUE(r.ok());
        // The text after << is evaluated when the check fails, that is, when the list has an
        // element, so front() is not called on an empty vector.
        EXPECT_TRUE(r->errors.empty()) << r->errors.front();
        EXPECT_EQ(d->triggers().count("omw"), 1u);
        EXPECT_EQ(d->setting("last_sync_status"), "success");
    }
    EXPECT_EQ(writes_to_omw(), 0u);
}

TEST_F(UnreadableDocumentTest, AnUnreadableDocumentDeletesNothingAndFailsTheSyncNamingOnlyItsId) {
    spoil("replacement_plaintext");
    device.remove("omw");  // deleted here meanwhile: still no judgement on a document not seen
    for (Device* d : {&device, &other, &device, &other}) {
        // Leaves this pass's lines alone in the console, so the exact comparison below also shows
        // that nothing else was reported.
        console_.clear();
        auto r = d->sync();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->errors,
                  std::vector<std::string>{"Cloud document 'omw' could not be read; its trigger was left as it is"});
        EXPECT_EQ(d->setting("last_sync_status"), "error");
        const std::string lines = console_.err_text();
        EXPECT_EQ(lines, "[SYNC_ERROR] Cloud document 'omw' could not be read; its trigger is left as it is\n");
        EXPECT_EQ(lines.find("on my way"), std::string::npos);
    }
    // The unreadable document counts as present but unknown. Taken as absent, it would have made
    // the other device delete its trigger.
    EXPECT_EQ(other.triggers().count("omw"), 1u);
    EXPECT_EQ(device.triggers().count("brb"), 1u);
    EXPECT_EQ(writes_to_omw(), 0u);
    EXPECT_TRUE(cloud.has(kMappings + "/omw"));

    // Once readable again, the deletion made here meanwhile still propagates.
    auto plain = spoiled;
    plain["replacement_plaintext"] = Json{{"stringValue", "on my way"}};
    cloud.put_typed(kMappings + "/omw", plain);
    // The order matters: the first device sends its deletion to the cloud, and the second then
    // finds the document gone and drops its own trigger.
    for (Device* d : {&device, &other}) {
        auto r = d->sync();
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->errors.empty()) << r->errors.front();
    }
    EXPECT_FALSE(cloud.has(kMappings + "/omw"));
    EXPECT_EQ(other.triggers().count("omw"), 0u);
}

// A listing element with no name cannot be tied to a trigger: no trigger missing from the readable
// listing is deleted or written over.
TEST_F(UnreadableDocumentTest, AnElementWithoutANameStopsEveryDeletionThatRestsOnTheListing) {
    // Stands between the sync and the fake cloud and changes nothing but the replies to listing
    // requests, from which it removes the name of the omw document.
    struct StripNames final : platform::HttpClient {
        FakeFirestore& inner;
        explicit StripNames(FakeFirestore& f) : inner(f) {}
        platform::HttpOutcome send(const platform::HttpRequest& r) override {
            auto out = inner.send(r);
            // Null when the outcome is a transport failure, which is passed on untouched, as are
            // replies to other requests.
            auto* reply = std::get_if<platform::HttpResponse>(&out);
            if (!reply || r.method != "GET" || r.url.find("/mappings?") == std::string::npos) return out;
            Json body = Json::parse(reply->body);
            for (auto& d : body["documents"])
                if (d["name"].get<std::string>().ends_with("/omw")) d.erase("name");
            reply->body = body.dump();
            return out;
        }
        platform::HttpOutcome send_streaming(const platform::HttpRequest& r, const platform::HttpBodySink& s) override {
            return inner.send_streaming(r, s);
        }
    } strip(cloud);
    cloud.clear_requests();
    // The altered client applies to this context alone, so perform_sync is called directly instead
    // of through other.sync().
    auto c = other.context(&strip);
    auto r = sync::perform_sync(c);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->errors, std::vector<std::string>{
                             "A cloud document without a usable name could not be read; nothing was deleted"});
    // Without its name, omw looks missing from the listing. Since it was once in step, it would
    // otherwise be treated as deleted in the cloud and removed here.
    EXPECT_EQ(other.triggers().count("omw"), 1u);
    EXPECT_EQ(writes_to_omw(), 0u);
}

TEST_F(CloudSyncTest, FailedUploadsFailTheSyncAreShownAndAreTriedAgain) {
    device.add("a", "1");
    device.add("b", "2");
    // One fault for each trigger, and none left for the second sync. Narrowing it to "/mappings/"
    // lets the metadata write through.
    cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").on("PATCH").at("/mappings/").repeat(2));
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->mappings_synced, 0u);
    // Compared as a set because the order of the uploads is not part of the contract.
    std::set<std::string> errors(r->errors.begin(), r->errors.end());
    EXPECT_EQ(errors, (std::set<std::string>{
                          "Failed to upload trigger 'a': Firestore operation failed (status: 503 Service Unavailable)",
                          "Failed to upload trigger 'b': Firestore operation failed (status: 503 Service Unavailable)"}));
    EXPECT_EQ(device.setting("last_sync_status"), "error");
    // The counter is written even when no sync has succeeded yet, hence "0" and not a missing
    // setting.
    EXPECT_EQ(device.setting("sync_total_syncs"), "0");
    EXPECT_EQ(device.toasts, (std::vector<std::pair<std::string, bool>>{
                                 {"Sync error occurred\n\nPlease try again later. If the problem persists, contact support.",
                                  true}}));
    EXPECT_NE(console_.err_text().find("[SYNC_ERROR] Failed to upload trigger 'a': "), std::string::npos);
    EXPECT_TRUE(cloud.ids(kMappings).empty());

    // A failed upload must not mark its row as in step; otherwise this sync would find nothing to
    // send.
    auto again = device.sync();
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->errors.empty());
    EXPECT_EQ(again->mappings_synced, 2u);
    EXPECT_EQ(cloud.ids(kMappings), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(device.setting("last_sync_status"), "success");
}

// The message expected for a name the cloud refuses, the same in a result's errors and on the
// console, so it is spelled in one place.
std::string cannot_sync(const std::string& trigger) {
    return "Cannot sync trigger '" + trigger +
           "': the cloud cannot hold a document of that name; it stays on this device only";
}

// Works on its own copy, so a result's error list can be compared without regard to order and
// stays unchanged.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Moves on one character after each match, so overlapping matches count too: "aa" occurs 2 times
// in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(CloudSyncTest, TriggersWithDotsSyncAndOnesTheStoreCannotHoldAreNamedOnceInEverySync) {
    // Firestore refuses "." and ".." as document ids, and ids that both begin and end with two
    // underscores. "..." and "x..y" merely contain dots, so 2 of the 5 triggers upload.
    for (const char* t : {"...", "x..y", ".", "..", "__reserved__"}) device.add(t, "v");
    const std::vector<std::string> named = sorted({cannot_sync("."), cannot_sync(".."), cannot_sync("__reserved__")});
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(sorted(r->errors), named);
    EXPECT_EQ(r->mappings_synced, 2u);
    EXPECT_EQ(cloud.ids(kMappings), (std::vector<std::string>{"...", "x..y"}));
    clk().advance(std::chrono::seconds(10));
    // An edit must not get the trigger past the check or make it reported twice.
    device.edit(".", "again");
    auto again = device.sync();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(sorted(again->errors), named);
    const std::string lines = console_.err_text();
    for (const char* t : {".", "..", "__reserved__"})
        EXPECT_EQ(occurrences(lines, "[SYNC_ERROR] " + cannot_sync(t) + "\n"), 2u) << t << ": once per sync";
    EXPECT_EQ(device.triggers().size(), 5u);

    Device other(cloud, "hw-b", false);
    ASSERT_TRUE(other.sync().ok());
    EXPECT_EQ(other.triggers(), (std::map<std::string, std::string>{{"...", "v"}, {"x..y", "v"}}));
    // Shows that a dotted name survives the path of a deletion as well as that of an upload.
    other.remove("x..y");
    ASSERT_TRUE(other.sync().ok());
    EXPECT_EQ(cloud.ids(kMappings), std::vector<std::string>{"..."});
}

// A trigger that cannot reach the cloud does not hold the others back, and the user is not left
// believing it synced: every sync's result names it once (so the sync's status is "error"), and a
// toast shows it when it is new to the syncs, not again at every sync while it stays.
TEST_F(CloudSyncTest, ATriggerThatCannotReachTheCloudIsNamedInTheResultWhileTheOthersUpload) {
    device.add(".", "dot");
    device.add("omw", "on my way");
    const std::vector<std::pair<std::string, bool>> told{
        {"Trigger '.' cannot be synced\n\nIts name cannot be used in the cloud, so it stays on this device only. "
         "Rename it to sync it.",
         true}};
    auto r = device.sync();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->mappings_synced, 1u);
    EXPECT_EQ(cloud.ids(kMappings), std::vector<std::string>{"omw"});
    EXPECT_EQ(r->errors, std::vector<std::string>{cannot_sync(".")});
    EXPECT_EQ(device.setting("last_sync_status"), "error");
    EXPECT_EQ(device.setting("sync_last_errors_count"), "1");
    EXPECT_EQ(device.toasts, told);

    clk().advance(std::chrono::seconds(10));
    // Empties the list so that a repeated toast in the next sync would be seen.
    device.toasts.clear();
    auto again = device.sync();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->errors, std::vector<std::string>{cannot_sync(".")});
    EXPECT_TRUE(device.toasts.empty());

    clk().advance(std::chrono::seconds(10));
    // An edit makes the trigger new to the syncs again, so the same toast is due once more.
    device.edit(".", "dot dot");
    auto edited = device.sync();
    ASSERT_TRUE(edited.ok());
    EXPECT_EQ(edited->errors, std::vector<std::string>{cannot_sync(".")});
    EXPECT_EQ(device.toasts, told);
    EXPECT_EQ(device.triggers(), (std::map<std::string, std::string>{{".", "dot dot"}, {"omw", "on my way"}}));
}

// "a/b" owns the document "a_SLASH_b"; the trigger spelled "a_SLASH_b" cannot have it too.
TEST_F(CloudSyncTest, ATriggerWhoseDocumentNameAnotherTriggerHoldsIsNamedInTheResult) {
    // A slash cannot stand in a document id and is written as "_SLASH_", so this trigger and the
    // next one lead to the same id.
    device.add("a/b", "slash");
    device.add("a_SLASH_b", "spelled out");
    device.add("..", "two dots");
    const std::vector<std::string> named = sorted(
        {"Cannot sync trigger 'a_SLASH_b': its cloud document name belongs to another trigger; it stays on this "
         "device only",
         cannot_sync("..")});
    // The second pass checks that the result is stable: the refused trigger is named again but
    // does not take over the document.
    for (int run = 0; run < 2; ++run) {
        clk().advance(std::chrono::seconds(10));
        auto r = device.sync();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(sorted(r->errors), named) << "sync " << run;
        EXPECT_EQ(cloud.ids(kMappings), std::vector<std::string>{"a_SLASH_b"});
        // The document records the trigger's real spelling, which its id alone cannot tell apart
        // from "a_SLASH_b".
        EXPECT_EQ((*cloud.get(kMappings + "/a_SLASH_b"))["trigger"], "a/b");
    }
    // One toast covers both triggers, and the second sync adds none because neither is new to it.
    ASSERT_EQ(device.toasts.size(), 1u);
    const std::string& toast = device.toasts.front().first;
    EXPECT_EQ(toast.rfind("2 triggers cannot be synced: ", 0), 0u) << toast;
    EXPECT_NE(toast.find("'a_SLASH_b'"), std::string::npos) << toast;
    EXPECT_NE(toast.find("'..'"), std::string::npos) << toast;
    EXPECT_EQ(device.triggers().size(), 3u);
}

}  // namespace
}  // namespace qv::testing
