// The PIN record: a salted hash, replaced whole, checked by its UTF-8 bytes.
#include <gtest/gtest.h>

#include "store/database.h"
#include "store/encryption.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using testing::StoreTest;

struct PinRow {
    Bytes hash, salt;
};

// Reads the table directly and returns every row, so a test can see that a single record remains
// after a change.
std::vector<PinRow> pin_rows(Connection& c) {
    std::vector<PinRow> rows;
    auto stmt = c.prepare("SELECT pin_hash, salt FROM pin_auth");
    EXPECT_TRUE(stmt.ok());
    while (*stmt->step()) rows.push_back({*stmt->column_blob(0), *stmt->column_blob(1)});
    return rows;
}

// An error counts as a test failure here, so an expected false can't come from a check that never
// ran.
bool verifies(const DatabaseHandle& database, std::string_view candidate) {
    auto r = verify_pin(database, candidate);
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() && *r;
}

TEST_F(StoreTest, NoPinIsSetOnAFreshStoreAndOneIsAfterSettingIt) {
    {
        // The lock ends with this block, before the overloads that take the handle are called.
        auto c = store.lock();
        EXPECT_FALSE(*has_pin(*c));
    }
    EXPECT_FALSE(*has_pin(store.handle));
    ASSERT_TRUE(set_pin(store.handle, "1234").ok());
    EXPECT_TRUE(*has_pin(store.handle));
    auto c = store.lock();
    EXPECT_TRUE(*has_pin(*c));
}

TEST_F(StoreTest, TheStoredRecordIsTheSaltedHashOfThePinsBytes) {
    auto c = store.lock();
    ASSERT_TRUE(set_pin(*c, "2468").ok());
    auto rows = pin_rows(*c);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].salt.size(), 32u);
    EXPECT_EQ(rows[0].hash.size(), 32u);
    // Hashing the PIN again with the stored salt must give the stored hash; without that salt the
    // record couldn't be checked.
    EXPECT_EQ(rows[0].hash, hash_pin("2468", rows[0].salt));
}

TEST_F(StoreTest, SettingThePinAgainLeavesOneRowWithAFreshSalt) {
    std::vector<PinRow> first, second;
    {
        auto c = store.lock();
        ASSERT_TRUE(set_pin(*c, "1234").ok());
        first = pin_rows(*c);
        ASSERT_TRUE(set_pin(*c, "1234").ok());
        second = pin_rows(*c);
    }
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].salt, second[0].salt);
    // The PIN is the same both times, so the hashes can differ only through the salt.
    EXPECT_NE(first[0].hash, second[0].hash);
    EXPECT_TRUE(verifies(store.handle, "1234"));
}

TEST_F(StoreTest, OnlyTheExactPinBytesVerify) {
    ASSERT_TRUE(set_pin(store.handle, "caf\xc3\xa9 42").ok());  // "café 42" with a precomposed é
    // Nothing is trimmed, case-folded or normalized: C3 A9 and e plus CC 81 look alike but differ
    // in bytes. The space after \xa9 also ends the escape; a digit directly behind it would be
    // read as part of it.
    struct Case {
        const char* candidate;
        bool matches;
    } cases[] = {
        {"caf\xc3\xa9 42", true},
        {"caf\xc3\xa9 42 ", false},
        {"Caf\xc3\xa9 42", false},
        {"cafe\xcc\x81 42", false},  // the same text with a combining accent
        {"", false},
    };
    for (const auto& tc : cases) EXPECT_EQ(verifies(store.handle, tc.candidate), tc.matches) << tc.candidate;
}

TEST_F(StoreTest, TheEmptyPinCanBeSetAndVerifies) {
    // An empty PIN counts as set, unlike having no PIN, where verifying is an error.
    ASSERT_TRUE(set_pin(store.handle, "").ok());
    EXPECT_TRUE(verifies(store.handle, ""));
    EXPECT_FALSE(verifies(store.handle, "0"));
}

TEST_F(StoreTest, VerifyingWithoutAPinIsAnError) {
    auto r = verify_pin(store.handle, "1234");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to get PIN data");
}

TEST_F(StoreTest, AFailedSetLeavesThePreviousPinInForce) {
    ASSERT_TRUE(set_pin(store.handle, "1111").ok());
    {
        auto c = store.lock();
        // The trigger refuses only the insert, so if the old row is removed first, that must be
        // undone for 1111 to survive. The autocommit() check shows that no transaction is left
        // open afterwards.
        ASSERT_TRUE(c->execute("CREATE TEMP TRIGGER refuse_pin BEFORE INSERT ON pin_auth "
                               "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                        .ok());
        auto st = set_pin(*c, "2222");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message(), "Failed to insert PIN");
        EXPECT_EQ(st.error().root(), "disk full");
        EXPECT_TRUE(c->autocommit());
    }
    EXPECT_TRUE(verifies(store.handle, "1111"));
    EXPECT_FALSE(verifies(store.handle, "2222"));
}

TEST_F(StoreTest, HasPinFailureCarriesItsText) {
    auto c = store.lock();
    // Without the table the check must report an error; a plain false would look like a store with
    // no PIN set.
    ASSERT_TRUE(c->execute("DROP TABLE pin_auth").ok());
    auto r = has_pin(*c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to check PIN setup");
}

}  // namespace
}  // namespace qv
