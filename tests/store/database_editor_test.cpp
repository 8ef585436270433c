// The editor's save (only the rows it changed, all or nothing) and the forgotten-PIN reset (the
// deletion and the new PIN in one transaction).
#include <gtest/gtest.h>

#include "store/database.h"
#include "support/editor_store.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using testing::StoreTest;
using testing::stored_triggers;

// The stored key pairs the row's id with the trigger the row had when the editor loaded it, so the
// old and the new trigger are passed separately. Giving the same text for both leaves the trigger
// alone and changes only the replacement or the flag.
EditedMapping edit(std::int64_t id, std::string old_trigger, std::string trigger, std::string text,
                   bool sensitive = false) {
    EditedMapping e;
    e.stored = StoredMappingKey{id, std::move(old_trigger)};
    e.trigger = std::move(trigger);
    e.replacement = SecretString(std::move(text));
    e.is_sensitive = sensitive;
    return e;
}

class EditorSaveTest : public StoreTest {
protected:
    // The clock moves on after seeding, so a row that a save rewrites shows an updated_at 100
    // above its seeded value, while an untouched row shows no difference.
    void SetUp() override {
        omw = testing::seed_plain(store, "omw", "on my way");
        brb = testing::seed_plain(store, "brb", "be right back");
        sig = testing::seed_plain(store, "sig", "Best regards");
        store.clock().advance(std::chrono::seconds(100));
    }
    // The connection guard is a local, so the lock is released on return, before a test reads the
    // rows back.
    Status save(const std::vector<StoredMappingKey>& deleted, const std::vector<EditedMapping>& edited,
                bool emptied = false) {
        auto c = store.lock();
        return save_mapping_changes(*c, deleted, edited, emptied);
    }
    std::int64_t omw = 0, brb = 0, sig = 0;
};

// The id and the creation time must survive the edit, which rules out saving a row by deleting it
// and inserting it again.
TEST_F(EditorSaveTest, OnlyTheEditedRowMovesItsUpdateTimeAndKeepsItsIdAndCreationTime) {
    const auto before = stored_triggers(store);
    ASSERT_TRUE(save({}, {edit(brb, "brb", "brb", "back soon")}).ok());
    const auto after = stored_triggers(store);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.at("brb").replacement, "back soon");
    EXPECT_EQ(after.at("brb").id, brb);
    EXPECT_EQ(after.at("brb").created_at, before.at("brb").created_at);
    EXPECT_EQ(after.at("brb").updated_at, before.at("brb").updated_at + 100);
    for (const char* unchanged : {"omw", "sig"}) {
        EXPECT_EQ(after.at(unchanged).updated_at, before.at(unchanged).updated_at) << unchanged;
        EXPECT_EQ(after.at(unchanged).id, before.at(unchanged).id) << unchanged;
    }
}

// Each new trigger is still held by the other row when the save starts, so writing them one after
// the other would collide on the first row. What counts is the final state, in which the ids stay
// in place and only the triggers change sides.
TEST_F(EditorSaveTest, TwoRowsMaySwapTheirTriggers) {
    ASSERT_TRUE(save({}, {edit(omw, "omw", "brb", "on my way"), edit(brb, "brb", "omw", "be right back")}).ok());
    const auto after = stored_triggers(store);
    EXPECT_EQ(after.at("brb").replacement, "on my way");
    EXPECT_EQ(after.at("brb").id, omw);
    EXPECT_EQ(after.at("omw").replacement, "be right back");
}

// The first save leaves two rows and passes emptied as false, so the flag must survive it. The
// second removes the last two rows with emptied set, and the flag goes with them.
TEST_F(EditorSaveTest, DeletesOnlyTheNamedRowsAndAnEmptiedListForgetsTheSampleFlag) {
    {
        auto c = store.lock();
        ASSERT_TRUE(set_setting(*c, "sample_triggers_initialized", "true").ok());
    }
    ASSERT_TRUE(save({{omw, "omw"}}, {}).ok());
    EXPECT_EQ(stored_triggers(store).size(), 2u);
    {
        auto c = store.lock();
        // The arrow looks through the Result, and has_value then tells whether the setting exists,
        // whatever its value is.
        EXPECT_TRUE(get_setting(*c, "sample_triggers_initialized")->has_value());
    }
    ASSERT_TRUE(save({{brb, "brb"}, {sig, "sig"}}, {}, true).ok());
    EXPECT_TRUE(stored_triggers(store).empty());
    auto c = store.lock();
    EXPECT_FALSE(get_setting(*c, "sample_triggers_initialized")->has_value());
}

// A row is matched by id and old trigger together. Once the id holds "new", the delete matches
// nothing and still succeeds, and the edit finds no row to change, so its text is stored as "sig2"
// under another id.
TEST_F(EditorSaveTest, AnIdNowHoldingAnotherTriggerIsNeitherDeletedNorOverwritten) {
    // A sync removed "sig" and stored "new" under the freed id while the editor was open.
    {
        auto c = store.lock();
        ASSERT_TRUE(c->execute("DELETE FROM mappings WHERE trigger = 'sig'").ok());
        ASSERT_TRUE(c->execute("INSERT INTO mappings (id, trigger, replacement_data, created_at, updated_at) VALUES (" + std::to_string(sig) +
                               ", 'new', X'6E6577', 1, 1)").ok());
    }
    ASSERT_TRUE(save({{sig, "sig"}}, {}).ok());
    EXPECT_EQ(stored_triggers(store).count("new"), 1u);

    ASSERT_TRUE(save({}, {edit(sig, "sig", "sig2", "edited")}).ok());
    const auto after = stored_triggers(store);
    EXPECT_EQ(after.at("new").replacement, "new");
    EXPECT_EQ(after.at("sig2").replacement, "edited");
    EXPECT_NE(after.at("sig2").id, sig);
}

// The save also asks to delete omw, which needs no key. Three rows afterwards show that the delete
// was dropped together with the edit that could not be encrypted.
TEST_F(EditorSaveTest, ASensitiveRowWithoutSignInFailsTheWholeSave) {
    const auto before = stored_triggers(store);
    auto saved = save({{omw, "omw"}}, {edit(brb, "brb", "brb", "secret", true)});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), "Cannot encrypt sensitive trigger 'brb': User not authenticated");
    const auto after = stored_triggers(store);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.at("brb").replacement, before.at("brb").replacement);
}

TEST_F(EditorSaveTest, ASensitiveRowIsSealedWithTheAccountKey) {
    testing::sign_in_for_editor(store);
    ASSERT_TRUE(save({}, {edit(brb, "brb", "pw", "hunter22", true)}).ok());
    const auto after = stored_triggers(store);
    EXPECT_TRUE(after.at("pw").is_sensitive);
    EXPECT_EQ(after.at("pw").replacement, "hunter22");
    // The value read back is already decrypted and would match for an unsealed row too, so the raw
    // stored bytes are searched for the plain text.
    EXPECT_EQ(std::string(after.at("pw").data.begin(), after.at("pw").data.end()).find("hunter22"), std::string::npos);
}

// Row sig asks for the trigger that row brb keeps, which fails on the unique trigger. The delete
// of omw and the new text of brb would each succeed alone, and both must be undone.
TEST_F(EditorSaveTest, AFailingRowRollsBackEveryEarlierChange) {
    // The second edit collides with a row the save does not touch.
    auto saved = save({{omw, "omw"}}, {edit(brb, "brb", "brb", "changed"), edit(sig, "sig", "brb", "dup")});
    ASSERT_FALSE(saved.ok());
    const auto after = stored_triggers(store);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.at("brb").replacement, "be right back");
    EXPECT_EQ(after.at("omw").replacement, "on my way");
}

// The edit carries a placeholder text and is_sensitive false, and nobody is signed in. With
// keep_stored_replacement set, the save must use neither of the two: it renames the trigger and
// leaves the sealed bytes and the flag alone.
TEST_F(EditorSaveTest, AKeptReplacementKeepsItsStoredBytesAndFlag) {
    const std::int64_t pw = testing::seed_sensitive(store, "pw", "secret", "someone-else");
    const Bytes stored = stored_triggers(store).at("pw").data;
    EditedMapping e = edit(pw, "pw", "pw2", "***DECRYPTION_ERROR***");
    e.keep_stored_replacement = true;
    ASSERT_TRUE(save({}, {e}).ok());
    const auto after = stored_triggers(store);
    EXPECT_EQ(after.at("pw2").data, stored);
    EXPECT_TRUE(after.at("pw2").is_sensitive);
}

class PinResetStoreTest : public StoreTest {
protected:
    // One plain row, one sensitive row and a known PIN let the tests tell which rows a reset
    // removed and which PIN is in force afterwards.
    void SetUp() override {
        testing::seed_plain(store, "omw", "on my way");
        testing::seed_sensitive(store, "pw", "secret");
        auto c = store.lock();
        ASSERT_TRUE(set_pin(*c, "1111").ok());
    }
};

TEST_F(PinResetStoreTest, DeletesSensitiveTriggersAndStoresTheNewPin) {
    {
        auto c = store.lock();
        ASSERT_TRUE(reset_pin_deleting_sensitive(*c, "2222").ok());
    }
    // The block above has released the connection by now, because verify_pin called with the
    // handle takes the lock itself.
    const auto after = stored_triggers(store);
    EXPECT_EQ(after.size(), 1u);
    EXPECT_EQ(after.count("omw"), 1u);
    EXPECT_TRUE(*verify_pin(store.handle, "2222"));
}

TEST_F(PinResetStoreTest, APinThatCannotBeStoredKeepsTheSensitiveTriggers) {
    {
        auto c = store.lock();
        // RAISE(ABORT) undoes only the failing INSERT and leaves an open transaction open, so
        // undoing the deletion is left to the reset itself.
        ASSERT_TRUE(c->execute("CREATE TRIGGER refuse BEFORE INSERT ON pin_auth BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .ok());
        auto reset = reset_pin_deleting_sensitive(*c, "2222");
        ASSERT_FALSE(reset.ok());
        EXPECT_EQ(reset.error().message(), "Failed to insert PIN");
    }
    EXPECT_EQ(stored_triggers(store).count("pw"), 1u);
    EXPECT_TRUE(*verify_pin(store.handle, "1111"));
}

TEST_F(PinResetStoreTest, ABrokenLockIsReportedAndChangesNothing) {
    store.handle->poison_for_testing();
    auto reset = reset_pin_deleting_sensitive(store.handle, "2222");
    ASSERT_FALSE(reset.ok());
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(reset.error().message().rfind("Failed to acquire database lock", 0), 0u);
    // Reading the rows needs the lock, so the poison has to be cleared first.
    store.handle->clear_poison_for_testing();
    EXPECT_EQ(stored_triggers(store).count("pw"), 1u);
}

}  // namespace
}  // namespace qv
