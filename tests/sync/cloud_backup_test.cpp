/*
 * Checks what a cloud backup writes, which stored backups it prunes, what it leaves out and when
 * the automatic one is due. Each test seeds a device's local store and a fake Firestore, runs the
 * backup through a context made from that device, then reads the outcome, the stored documents,
 * the counted requests and the console text. The last_cloud_backup_at setting links the two
 * halves: a successful backup records the time there, and the automatic backup decides by it.
 */
#include <gtest/gtest.h>

#include "core/console.h"
#include "sync/cloud_backup.h"
#include "sync/sync_harness.h"

namespace qv::testing {
namespace {

using sync::Json;

const std::string kBackups = "users/user-1/apps/quorvellane/backups";

// Builds a complete, readable backup document. The default hardware id differs from the fixture's
// "hw-a", so the pruning tests also show that backups made by other devices count towards the
// maximum and can be removed.
Json stored_backup(const std::string& id, const std::string& timestamp, const std::string& device = "hw-other") {
    return Json{{"id", id},
                {"timestamp", timestamp},
                {"app_version", "1.0.75"},
                {"device_hardware_id", device},
                {"device_name", nullptr},
                {"mapping_count", 0},
                {"note", nullptr},
                {"backup_schema_version", 1},
                {"data", {{"mappings", Json::array()},
                          {"settings", {{"enabled", true}, {"show_popup", true}, {"cloud_sync_enabled", true}}}}}};
}

class CloudBackupTest : public ::testing::Test {
protected:
    CloudBackupTest() : device(cloud, "hw-a", true) {}
    Result<sync::CloudBackupOutcome> backup(std::size_t max = 3) {
        auto c = device.context();
        return sync::create_cloud_backup(c, std::nullopt, max);
    }
    // Stored backups at 2025-01-0N, N = 1..count, each one day newer.
    void store_backups(int count) {
        // The day is a single digit after a 0, so count must stay at 9 or below; 10 would give the
        // invalid date 2025-01-010.
        for (int i = 1; i <= count; ++i)
            cloud.put(kBackups + "/backup_" + std::to_string(i),
                      stored_backup("backup_" + std::to_string(i), "2025-01-0" + std::to_string(i) + "T00:00:00+00:00"));
    }

    // Declared before the device, which is constructed with it.
    FakeFirestore cloud;
    Device device;
    CapturingConsole console_;
    ScopedConsole scoped_console_{console_};
};

TEST_F(CloudBackupTest, ABackupHoldsEveryTriggerAndTheSwitches) {
    device.add("omw", "on my way");
    // The explicit length takes exactly the two bytes. A sensitive replacement goes out as hex of
    // its stored bytes, so AB CD is expected as "abcd" with is_encrypted set.
    device.add("pw", std::string("\xab\xcd", 2), true);
    // The capitalised spelling does not count as on, which is why show_popup is expected to be
    // false below.
    device.set("show_popup", "True");
    device.account.device = std::string("DESKTOP-1");
    auto r = backup();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(sync::backup_result_message(*r), "Triggers backed up to cloud successfully.");
    auto doc = cloud.get(kBackups + "/" + r->id);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["id"], r->id);
    EXPECT_EQ((*doc)["mapping_count"], 2);
    EXPECT_EQ((*doc)["device_name"], "DESKTOP-1");
    EXPECT_EQ((*doc)["device_hardware_id"], "hw-a");
    EXPECT_EQ((*doc)["app_version"], "1.0.75");
    EXPECT_EQ((*doc)["data"]["settings"], (Json{{"enabled", true}, {"show_popup", false}, {"cloud_sync_enabled", true}}));
    const auto& mappings = (*doc)["data"]["mappings"];
    ASSERT_EQ(mappings.size(), 2u);
    // Looks at the trigger first, so the test does not depend on the order of the rows.
    for (const auto& m : mappings) {
        if (m["trigger"] == "pw")
            EXPECT_EQ(m, (Json{{"trigger", "pw"}, {"replacement", "abcd"}, {"replacement_format", 0},
                               {"is_sensitive", true}, {"is_encrypted", true}}));
        else
            EXPECT_EQ(m, (Json{{"trigger", "omw"}, {"replacement", "on my way"}, {"replacement_format", 0},
                               {"is_sensitive", false}, {"is_encrypted", false}}));
    }
    EXPECT_EQ(device.setting("last_cloud_backup_at"), std::to_string(device.store.clock().unix_now()));
}

TEST_F(CloudBackupTest, TheNewBackupIsWrittenBeforeTheOldestArePruned) {
    store_backups(5);  // 2 above the maximum of 3
    std::vector<std::string> order;
    // Records each writing request as its method and the last part of its URL, which is the
    // backup's id. Reads are left out, since only the order of writes and deletions matters.
    device.net.before_send = [&](const platform::HttpRequest& r) {
        if (r.method != "GET") order.push_back(r.method + " " + r.url.substr(r.url.rfind('/') + 1));
    };
    auto r = backup(3);
    ASSERT_TRUE(r.ok()) << r.error().full();
    ASSERT_EQ(order.size(), 4u);
    // Writing first means that a failed write costs no old backup. With the new one there are 6,
    // so the 3 oldest go to get back to the maximum of 3.
    EXPECT_EQ(order[0], "PATCH " + r->id);
    EXPECT_EQ(order[1], "DELETE backup_1");
    EXPECT_EQ(order[2], "DELETE backup_2");
    EXPECT_EQ(order[3], "DELETE backup_3");
    EXPECT_EQ(cloud.ids(kBackups), (std::vector<std::string>{r->id, "backup_4", "backup_5"}));
}

// The boundary case: 2 stored and 1 new make exactly 3, which is still allowed.
TEST_F(CloudBackupTest, BelowTheMaximumNothingIsDeleted) {
    store_backups(2);
    ASSERT_TRUE(backup(3).ok());
    EXPECT_EQ(cloud.count("DELETE"), 0u);
    EXPECT_EQ(cloud.ids(kBackups).size(), 3u);
}

TEST_F(CloudBackupTest, BackupsSortByTheirInstantWhateverTheOffset) {
    // Compared as text this one would look the newest because of its date, and "mid" would be
    // deleted instead. As instants the order is 23:00, 23:10 and 23:30 UTC, so "early" is the one
    // over the maximum.
    cloud.put(kBackups + "/early", stored_backup("early", "2025-01-02T05:00:00+06:00"));  // 2025-01-01T23:00Z
    cloud.put(kBackups + "/late", stored_backup("late", "2025-01-01T23:30:00+00:00"));
    cloud.put(kBackups + "/mid", stored_backup("mid", "2025-01-01T23:10:00Z"));
    ASSERT_TRUE(backup(3).ok());
    EXPECT_EQ(cloud.count("DELETE"), 1u);
    EXPECT_FALSE(cloud.has(kBackups + "/early"));
}

TEST_F(CloudBackupTest, AnUnreadableStoredBackupIsSkippedWithAWarning) {
    store_backups(1);
    // Its date is older than that of backup_1, so it would be the first to go if unreadable
    // backups were pruned. One readable backup and the new one make 2, below the maximum of 3.
    auto broken = stored_backup("broken", "2024-01-01T00:00:00Z");
    broken["data"].erase("settings");
    cloud.put(kBackups + "/broken", broken);
    cloud.put(kBackups + "/badtime", stored_backup("badtime", "last tuesday"));
    auto r = backup(3);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_NE(console_.err_text().find("[WARN] Skipping unreadable cloud backup broken: Failed to deserialize document"),
              std::string::npos);
    EXPECT_NE(console_.err_text().find("[WARN] Skipping unreadable cloud backup badtime: Invalid backup timestamp"),
              std::string::npos);
    EXPECT_TRUE(cloud.has(kBackups + "/broken"));
    EXPECT_TRUE(cloud.has(kBackups + "/" + r->id));
}

// Each pair sits on either side of a limit: 100 and 101 characters for a trigger, 10'000 and
// 10'001 for plain text, 5'000 and 5'001 bytes for a secret. The secret's limit is half as large
// because hex doubles it: 5'000 bytes become 10'000 characters. Rows over a limit are dropped one
// by one and the backup still succeeds.
TEST_F(CloudBackupTest, RowsLeftOutAreCountedAndSaidToTheUser) {
    device.add(std::string(100, 'a'), "fits");
    device.add(std::string(101, 'b'), "too long a trigger");
    device.add("plain-edge", std::string(10'000, 'x'));
    device.add("plain-over", std::string(10'001, 'x'));
    device.add("secret-edge", std::string(5'000, 's'), true);
    device.add("secret-over", std::string(5'001, 's'), true);
    auto r = backup();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->mappings_backed_up, 3u);
    EXPECT_EQ(r->mappings_left_out, 3u);
    EXPECT_EQ(sync::backup_result_message(*r),
              "Triggers backed up to cloud, but 3 triggers could not be included (too long or not encrypted).");
    const std::string err = console_.err_text();
    for (const char* line : {"[SECURITY] Skipping mapping - trigger too long\n",
                             "[SECURITY] Skipping mapping - replacement too long\n",
                             "[SECURITY] Skipping mapping - encrypted replacement too large\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line;
}

TEST_F(CloudBackupTest, ABackupOverTheDocumentLimitWritesNothing) {
    // Each replacement stays under the 10'000 limit for a row, so none is left out, but together
    // they hold 110 × 9'500 = 1'045'000 characters before triggers and field names are added.
    for (int i = 0; i < 110; ++i) device.add("t" + std::to_string(i), std::string(9'500, 'x'));
    auto r = backup();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("Backup too large (", 0), 0u);
    EXPECT_NE(r.error().message().find(" bytes). Firestore limit is 1MB. Consider reducing number of mappings."),
              std::string::npos);
    EXPECT_EQ(cloud.count("PATCH"), 0u);
    // No time is recorded, so a refused backup does not put off the next automatic one.
    EXPECT_EQ(device.setting("last_cloud_backup_at"), std::nullopt);
}

TEST_F(CloudBackupTest, FailuresEndTheBackupWithTheirTexts) {
    cloud.fail(FakeFirestore::Fault::http(403, "PERMISSION_DENIED").on("GET"));
    EXPECT_EQ(backup().error().message(), "Firestore permission denied (status: 403)");
    device.account.hardware_error = true;
    EXPECT_EQ(backup().error().message().rfind("Failed to generate hardware ID: ", 0), 0u);
    // Cleared so that the third attempt gets past the hardware id and reaches its PATCH. The GET
    // fault no longer applies by then, or that attempt would end with the first message again.
    device.account.hardware_error = false;
    cloud.fail(FakeFirestore::Fault::broken().on("PATCH"));
    EXPECT_EQ(backup().error().message(), "Failed to send PATCH request");
    EXPECT_EQ(device.setting("last_cloud_backup_at"), std::nullopt);
}

TEST_F(CloudBackupTest, AFailedPruningLeavesTheNewBackupStanding) {
    // With the new backup there are 4, one above the maximum, so a deletion is attempted and meets
    // the fault. The failure becomes a warning, not an error.
    store_backups(3);
    cloud.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").on("DELETE"));
    auto r = backup(3);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_TRUE(cloud.has(kBackups + "/" + r->id));
    EXPECT_NE(console_.err_text().find("[WARN] Could not remove old cloud backup"), std::string::npos);
}

// The shutdown's automatic backup by the recorded last backup: none recorded or 30 days old and
// more makes one; a younger or unreadable one makes none.
TEST_F(CloudBackupTest, TheAutomaticBackupIsMadeOnlyWhenNoneIsRecordedOrTheLastIsThirtyDaysOld) {
    constexpr std::int64_t kDay = 86'400;
    const std::int64_t now = device.store.clock().unix_now();
    struct Case {
        const char* what;
        std::optional<std::string> last_backup_at;
        bool made;
    };
    // The 29 and 30 day cases fix the boundary: an age of exactly 30 days is already due. An
    // unreadable time is not treated like a missing one.
    const Case cases[] = {
        {"none recorded", std::nullopt, true},
        {"29 days old", std::to_string(now - 29 * kDay), false},
        {"30 days old", std::to_string(now - 30 * kDay), true},
        {"unreadable", std::string("yesterday"), false},
    };
    // The cases share one store and one cloud. A backup made by an earlier case leaves its time
    // recorded, so each case sets or deletes the setting first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.last_backup_at) {
            device.set("last_cloud_backup_at", c.last_backup_at->c_str());
        } else {
            // The connection's lock ends with this branch, before the backup below works on the
            // same store.
            auto conn = device.store.lock();
            ASSERT_TRUE(delete_setting(*conn, "last_cloud_backup_at").ok());
        }
        // The cloud's count runs on across the cases, so only the difference is compared.
        const std::size_t writes_before = cloud.count("PATCH");
        auto context = device.context();
        const auto made = sync::make_automatic_backup_if_due(context, now);
        EXPECT_EQ(made.has_value(), c.made);
        EXPECT_EQ(cloud.count("PATCH"), writes_before + (c.made ? 1 : 0));
        if (made) {
            EXPECT_EQ(device.setting("last_cloud_backup_at"), std::to_string(now));
        }
    }
}

}  // namespace
}  // namespace qv::testing
