// The settings table: values are texts kept exactly as written, with the time of the last write.
#include <gtest/gtest.h>

#include "store/database.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using testing::StoreTest;

// A failed read is reported here with its whole error chain and then looks like an absent key, so
// a test that expects none still fails when the read itself breaks.
std::optional<std::string> read(Connection& c, std::string_view key) {
    auto v = get_setting(c, key);
    EXPECT_TRUE(v.ok()) << v.error().full();
    return v.ok() ? *v : std::nullopt;
}

// Asks the table itself, since get_setting yields a single value and could not reveal a second
// row. COUNT(*) gives one row even for an unknown key, so the step must find one.
std::int64_t count_rows(Connection& c, std::string_view key) {
    auto stmt = c.prepare("SELECT COUNT(*) FROM settings WHERE key = ?");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_text(1, key).ok());
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_int64(0);
}

// Needs a key that is already stored: without a match the query gives no row and the step check
// fails.
std::int64_t updated_at(Connection& c, std::string_view key) {
    auto stmt = c.prepare("SELECT updated_at FROM settings WHERE key = ?");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind_text(1, key).ok());
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_int64(0);
}

TEST_F(StoreTest, AKeyNeverWrittenReadsAsNoneAndTheEmptyTextReadsAsEmpty) {
    auto c = store.lock();
    EXPECT_EQ(read(*c, "last_cloud_sync_at"), std::nullopt);
    ASSERT_TRUE(set_setting(*c, "last_cloud_sync_at", "").ok());
    EXPECT_EQ(read(*c, "last_cloud_sync_at"), std::optional<std::string>(""));
}

TEST_F(StoreTest, WritingAKeyTwiceLeavesOneRowWithTheSecondValueAndTheLaterTime) {
    auto c = store.lock();
    ASSERT_TRUE(set_setting(*c, "next_update_check_hours", "24").ok());
    // Reading the clock after the write must still give the stored time; the test counts on the
    // clock moving only when it is advanced.
    const auto first = store.clock().unix_now();
    EXPECT_EQ(updated_at(*c, "next_update_check_hours"), first);
    store.clock().advance(std::chrono::seconds(90));
    ASSERT_TRUE(set_setting(*c, "next_update_check_hours", "12").ok());
    EXPECT_EQ(count_rows(*c, "next_update_check_hours"), 1);
    EXPECT_EQ(read(*c, "next_update_check_hours"), std::optional<std::string>("12"));
    EXPECT_EQ(updated_at(*c, "next_update_check_hours"), first + 90);
}

TEST_F(StoreTest, ValuesAreKeptExactlyAsWritten) {
    auto c = store.lock();
    // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
    // so the e would be swallowed. Each value overwrites the one before it under the same key.
    for (const std::string value : {"True", "1", " true ", "tr\xc3\xbc" "e", "{\"a\": [1, 2]}", "line\nbreak"}) {
        ASSERT_TRUE(set_setting(*c, "menu_rebuild_needed", value).ok());
        EXPECT_EQ(read(*c, "menu_rebuild_needed"), std::optional<std::string>(value));
    }
}

TEST_F(StoreTest, KeysAndValuesAreDataNeverSql) {
    auto c = store.lock();
    const std::string key = "x'); DROP TABLE settings; --";
    const std::string value = "'; DELETE FROM settings; --";
    ASSERT_TRUE(set_setting(*c, key, value).ok());
    EXPECT_EQ(read(*c, key), std::optional<std::string>(value));
    // This test never writes enabled; the row comes with the fixture's store. Had either text run
    // as SQL, this read could not give true.
    EXPECT_EQ(read(*c, "enabled"), std::optional<std::string>("true"));
}

TEST_F(StoreTest, DeletingASettingRemovesItsRowAndAMissingKeyIsNoError) {
    auto c = store.lock();
    ASSERT_TRUE(set_setting(*c, "first_run_notification_shown", "true").ok());
    ASSERT_TRUE(delete_setting(*c, "first_run_notification_shown").ok());
    EXPECT_EQ(read(*c, "first_run_notification_shown"), std::nullopt);
    EXPECT_TRUE(delete_setting(*c, "first_run_notification_shown").ok());
}

TEST_F(StoreTest, FailuresCarryTheirSettingTexts) {
    auto c = store.lock();
    // With the table gone, all three calls fail in the database; message() is then the outermost
    // text and root() the innermost cause.
    ASSERT_TRUE(c->execute("DROP TABLE settings").ok());

    auto got = get_setting(*c, "enabled");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "Failed to prepare setting query");
    EXPECT_EQ(got.error().root(), "no such table: settings");

    auto set = set_setting(*c, "enabled", "true");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message(), "Failed to set setting");

    auto del = delete_setting(*c, "enabled");
    ASSERT_FALSE(del.ok());
    EXPECT_EQ(del.error().message(), "Failed to delete setting");
}

TEST_F(StoreTest, AValueThatIsNotTextFailsWithTheDatabaseReadError) {
    auto c = store.lock();
    ASSERT_TRUE(c->execute("INSERT INTO settings (key, value, updated_at) VALUES ('blob', X'0102', 0)").ok());
    auto got = get_setting(*c, "blob");
    ASSERT_FALSE(got.ok());
    // A chain of one link shows that get_setting passes the read error on without adding a text of
    // its own.
    EXPECT_EQ(got.error().chain().size(), 1u) << got.error().full();
}

}  // namespace
}  // namespace qv
