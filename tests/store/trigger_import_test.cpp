// Storing an export file's entries: the two modes and the duplicate policies, the one transaction of
// a clear-and-import that leaves the triggers as they were when any entry is rejected, the merge
// that skips rejected entries and stores the others, and sealing of sensitive text.
#include <gtest/gtest.h>

#include <map>

#include "store/encryption.h"
#include "store/trigger_import.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using testing::StoreTest;

// Leaves is_sensitive at its default, so the text is stored as it is; tests that need sealing set
// the flag afterwards.
ExportMappingEntry plain(std::string trigger, std::string text) {
    ExportMappingEntry e;
    e.trigger = std::move(trigger);
    e.replacement_plaintext = std::move(text);
    return e;
}

// Takes the hex as text, so that malformed digits can be handed to the import, which is where they
// are decoded and rejected.
ExportMappingEntry sealed(std::string trigger, std::string hex) {
    ExportMappingEntry e;
    e.trigger = std::move(trigger);
    e.is_sensitive = true;
    e.replacement_encrypted = std::move(hex);
    return e;
}

// Gives every test two stored plain triggers and reads results back through the store. The helpers
// take the store's lock themselves, so a test ends its own lock scope before it calls one.
class TriggerImportTest : public StoreTest {
protected:
    void SetUp() override {
        auto c = store.lock();
        // One trigger collides with the files imported below, sig in most of them; omw is mostly
        // left out of them and so shows whether a mode clears the table.
        for (auto [t, r] : {std::pair{"omw", "on my way"}, std::pair{"sig", "old signature"}}) {
            MappingRecord rec;
            rec.trigger = t;
            rec.replacement_plaintext = r;
            ASSERT_TRUE(insert_mapping(*c, rec).ok());
        }
    }

    // trigger -> plain text, or "<sealed:hex>" for a sensitive row.
    std::map<std::string, std::string> stored() {
        auto c = store.lock();
        auto all = get_all_mappings(*c);
        EXPECT_TRUE(all.ok());
        std::map<std::string, std::string> out;
        if (!all.ok()) return out;
        // A row without its payload stays visible in comparisons: a plain one reads as a question
        // mark, a sensitive one as an empty sealed marker.
        for (const auto& r : *all)
            out[r.trigger] = r.is_sensitive ? "<sealed:" + to_hex(r.replacement_encrypted.value_or(Bytes{})) + ">"
                                            : r.replacement_plaintext.value_or("?");
        return out;
    }

    // The lock lasts for the one import and is released on return, so stored() can follow
    // directly. A rejected import comes back inside the result, not as a test failure, and each
    // test judges it.
    ImportResult run(const std::vector<ExportMappingEntry>& entries, ImportMode mode, DuplicatePolicy policy) {
        auto c = store.lock();
        return import_into_store(*c, entries, mode, policy);
    }

    // Stores an account token, without which sensitive plain text cannot be sealed. Tests that do
    // not call this run signed out.
    void sign_in() {
        AuthToken t;
        t.id_token = SecretString(std::string("id"));
        t.email = "a@example.com";
        t.uid = "uid-1";
        t.expires_at = 1'800'000'000;
        t.hardware_id = "hw";
        auto c = store.lock();
        ASSERT_TRUE(store_auth_token(*c, t).ok());
    }
};

TEST_F(TriggerImportTest, ModesAndPoliciesStoreTheExpectedTriggers) {
    // The sealed entry carries 20 bytes as 40 hex digits. It is imported with nobody signed in,
    // since bytes that are already sealed are stored unchanged.
    const std::vector<ExportMappingEntry> file = {plain("sig", "new signature"), plain("addr", "1 Road"),
                                                  sealed("pw", "0a0b0c0d0e0f101112131415161718191a1b1c1d")};
    struct Case {
        ImportMode mode;
        DuplicatePolicy policy;
        std::size_t imported;
        std::map<std::string, std::string> after;
    };
    const std::string pw = "<sealed:0a0b0c0d0e0f101112131415161718191a1b1c1d>";
    // Clearing first leaves nothing to collide with, so both policies import 3 and omw disappears.
    // In a merge omw stays; Skip leaves the stored sig alone and counts 2, Replace overwrites it
    // and counts 3.
    for (const auto& c : {
             Case{ImportMode::ClearAndImport, DuplicatePolicy::Replace, 3,
                  {{"sig", "new signature"}, {"addr", "1 Road"}, {"pw", pw}}},
             Case{ImportMode::ClearAndImport, DuplicatePolicy::Skip, 3,
                  {{"sig", "new signature"}, {"addr", "1 Road"}, {"pw", pw}}},
             Case{ImportMode::Merge, DuplicatePolicy::Skip, 2,
                  {{"omw", "on my way"}, {"sig", "old signature"}, {"addr", "1 Road"}, {"pw", pw}}},
             Case{ImportMode::Merge, DuplicatePolicy::Replace, 3,
                  {{"omw", "on my way"}, {"sig", "new signature"}, {"addr", "1 Road"}, {"pw", pw}}},
         }) {
        {
            auto conn = store.lock();
            // The cases share one store, so each starts by undoing the last: the added triggers go
            // and sig gets its old text back. The UPDATE can rely on the sig row, because every
            // case leaves one behind.
            ASSERT_TRUE(conn->execute("DELETE FROM mappings WHERE trigger IN ('addr', 'pw')").ok());
            ASSERT_TRUE(conn->execute("UPDATE mappings SET replacement_data = CAST('old signature' AS BLOB) "
                                      "WHERE trigger = 'sig'").ok());
            MappingRecord omw;
            omw.trigger = "omw";
            omw.replacement_plaintext = "on my way";
            // A clear-and-import has removed omw while a merge has kept it, so it is inserted only
            // when absent.
            if (!mapping_exists(*conn, "omw").value()) {
                ASSERT_TRUE(insert_mapping(*conn, omw).ok());
            }
        }
        ImportResult r = run(file, c.mode, c.policy);
        ASSERT_FALSE(r.failure) << r.failure->error.full();
        EXPECT_EQ(r.imported, c.imported) << import_mode_name(c.mode) << "/" << duplicate_policy_name(c.policy);
        EXPECT_EQ(stored(), c.after) << import_mode_name(c.mode) << "/" << duplicate_policy_name(c.policy);
    }
}

TEST_F(TriggerImportTest, MergeSkipOfExistingTriggersStoresNothing) {
    ImportResult r = run({plain("omw", "x"), plain("sig", "y")}, ImportMode::Merge, DuplicatePolicy::Skip);
    ASSERT_FALSE(r.failure);
    // Skipped duplicates are no failure; they are simply not counted.
    EXPECT_EQ(r.imported, 0u);
    EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"omw", "on my way"}, {"sig", "old signature"}}));
}

TEST_F(TriggerImportTest, ARejectedEntryLeavesTheTriggersAsTheyWereInClearAndImport) {
    // Taken once and compared after every case, so a change left behind by one case would make the
    // later ones fail as well.
    const auto before = stored();
    struct Case {
        const char* name;
        std::vector<ExportMappingEntry> file;
        ImportStage stage;
    };
    // Has neither plain text nor sealed bytes, so there is nothing to store for it.
    ExportMappingEntry no_text;
    no_text.trigger = "lost";
    // A good entry comes first in each file, so the rollback has a write to undo besides the
    // clearing. The digits zz are not hex, abc leaves half a byte over, and C3 opens a two-byte
    // UTF-8 character that never ends. The repeated trigger is caught in the Check stage, the
    // others in Store.
    const std::vector<Case> cases = {
        {"bad hex", {plain("addr", "1 Road"), sealed("pw", "zz")}, ImportStage::Store},
        {"odd hex", {plain("addr", "1 Road"), sealed("pw", "abc")}, ImportStage::Store},
        {"missing text", {plain("sig", "new"), no_text}, ImportStage::Store},
        {"repeated trigger", {plain("addr", "1"), plain("x", "2"), plain("addr", "3")}, ImportStage::Check},
        {"not utf-8", {plain("addr", "1"), plain("bad\xc3", "2")}, ImportStage::Store},
    };
    for (const auto& c : cases) {
        // The policy does not settle a trigger repeated inside the file: in this mode the repeat
        // is rejected under Skip and Replace alike.
        for (auto policy : {DuplicatePolicy::Skip, DuplicatePolicy::Replace}) {
            ImportResult r = run(c.file, ImportMode::ClearAndImport, policy);
            ASSERT_TRUE(r.failure) << c.name;
            EXPECT_EQ(r.failure->stage, c.stage) << c.name;
            EXPECT_EQ(stored(), before) << c.name << " " << duplicate_policy_name(policy);
        }
    }
}

TEST_F(TriggerImportTest, RepeatedTriggerNamesBothEntries) {
    ImportResult r = run({plain("a", "1"), plain("b", "2"), plain("a", "3")}, ImportMode::ClearAndImport,
                         DuplicatePolicy::Skip);
    ASSERT_TRUE(r.failure);
    // Entries are counted from zero, so the first and third are named as 0 and 2.
    EXPECT_EQ(r.failure->error.message(), "Duplicate trigger 'a' in the import file (entries 0 and 2)");
}

// Stored before every case: omw = "on my way", sig = "old signature"; nobody is signed in.
TEST_F(TriggerImportTest, MergeSkipsRejectedEntriesAndStoresTheOthers) {
    ExportMappingEntry no_text;
    no_text.trigger = "lost";
    // Sensitive but given as plain text: it would have to be sealed for an account, and there is
    // none, so the merge rejects it.
    ExportMappingEntry signed_out = plain("pin", "1234");
    signed_out.is_sensitive = true;
    const std::string key_hex = "0a0b0c0d0e0f101112131415161718191a1b1c1d";
    const std::string key = "<sealed:" + key_hex + ">";
    // Under Skip only the first addr and key are stored, which makes 2: the second addr and sig
    // already exist by then. Under Replace both addr entries, key and sig are stored, which makes
    // 4. The other five are rejected either way.
    const std::vector<ExportMappingEntry> mixed = {plain("addr", "1 Road"),
                                                   sealed("pw", "zz"),
                                                   signed_out,
                                                   plain("addr", "2 Lane"),
                                                   sealed("key", key_hex),
                                                   no_text,
                                                   plain("sig", "new signature"),
                                                   plain("bad\xc3", "x"),
                                                   sealed("odd", "abc")};
    struct Case {
        const char* name;
        std::vector<ExportMappingEntry> file;
        DuplicatePolicy policy;
        std::size_t imported;
        std::map<std::string, std::string> added_or_changed;
    };
    // The count is of entries stored, not of triggers left: addr listed twice under Replace counts
    // 2 but leaves one row. A rejected entry must not touch the row it would have replaced,
    // whether that row was there before or came from the same file.
    const std::vector<Case> cases = {
        {"bad hex between good entries", {plain("addr", "1 Road"), sealed("pw", "zz"), plain("zip", "12345")},
         DuplicatePolicy::Skip, 2, {{"addr", "1 Road"}, {"zip", "12345"}}},
        {"sensitive plain text while signed out", {signed_out, plain("addr", "1 Road")}, DuplicatePolicy::Replace, 1,
         {{"addr", "1 Road"}}},
        {"trigger listed twice keeps the first under Skip", {plain("addr", "1"), plain("addr", "2")},
         DuplicatePolicy::Skip, 1, {{"addr", "1"}}},
        {"trigger listed twice keeps the last under Replace", {plain("addr", "1"), plain("addr", "2")},
         DuplicatePolicy::Replace, 2, {{"addr", "2"}}},
        {"a rejected replacement keeps the stored trigger", {sealed("sig", "zz"), plain("addr", "1 Road")},
         DuplicatePolicy::Replace, 1, {{"addr", "1 Road"}}},
        {"a rejected repeat keeps the first", {plain("addr", "1"), sealed("addr", "zz")}, DuplicatePolicy::Replace, 1,
         {{"addr", "1"}}},
        {"every entry rejected", {sealed("pw", "zz"), no_text, signed_out}, DuplicatePolicy::Replace, 0, {}},
        {"mixed file, Skip", mixed, DuplicatePolicy::Skip, 2, {{"addr", "1 Road"}, {"key", key}}},
        {"mixed file, Replace", mixed, DuplicatePolicy::Replace, 4,
         {{"addr", "2 Lane"}, {"key", key}, {"sig", "new signature"}}},
    };
    for (const auto& c : cases) {
        {
            auto conn = store.lock();
            // A merge removes no rows, so omw and sig are still there from the case before; only
            // the added triggers and the text of sig need resetting.
            ASSERT_TRUE(conn->execute("DELETE FROM mappings WHERE trigger NOT IN ('omw', 'sig')").ok());
            ASSERT_TRUE(conn->execute("UPDATE mappings SET replacement_data = CAST('old signature' AS BLOB) "
                                      "WHERE trigger = 'sig'").ok());
        }
        ImportResult r = run(c.file, ImportMode::Merge, c.policy);
        // Rejections in a merge do not set failure, not even when every entry is rejected and the
        // count is 0.
        ASSERT_FALSE(r.failure) << c.name << ": " << r.failure->error.full();
        EXPECT_EQ(r.imported, c.imported) << c.name;
        std::map<std::string, std::string> expected{{"omw", "on my way"}, {"sig", "old signature"}};
        // Starts from the two stored triggers and lays the case's changes over them, so an
        // unexpected extra or missing row fails the comparison too.
        for (const auto& [trigger, text] : c.added_or_changed) expected[trigger] = text;
        EXPECT_EQ(stored(), expected) << c.name;
    }
}

TEST_F(TriggerImportTest, SensitivePlainTextIsSealedForTheSignedInAccount) {
    // Has to come before the import, because sealing needs the stored account.
    sign_in();
    ExportMappingEntry e = plain("pin", "1234");
    e.is_sensitive = true;
    ImportResult r = run({e}, ImportMode::Merge, DuplicatePolicy::Replace);
    ASSERT_FALSE(r.failure) << r.failure->error.full();

    auto c = store.lock();
    auto all = get_all_mappings(*c);
    ASSERT_TRUE(all.ok());
    // Points into the vector held by all, which must therefore stay alive and unchanged until the
    // last use of pin.
    const MappingRecord* pin = nullptr;
    for (const auto& rec : *all)
        if (rec.trigger == "pin") pin = &rec;
    ASSERT_NE(pin, nullptr);
    EXPECT_TRUE(pin->is_sensitive);
    ASSERT_TRUE(pin->replacement_encrypted.has_value());
    // The stored bytes are searched as raw text, so the pin would be found if it had been kept
    // readable.
    const std::string raw(pin->replacement_encrypted->begin(), pin->replacement_encrypted->end());
    EXPECT_EQ(raw.find("1234"), std::string::npos);
    // Decrypting gives the pin back, which shows that the bytes are its sealed form and not merely
    // something else.
    auto opened = decrypt_mapping_replacement(*c, *pin);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->view(), "1234");
}

TEST_F(TriggerImportTest, SensitivePlainTextWithoutSignInRollsTheImportBack) {
    const auto before = stored();
    ExportMappingEntry e = plain("pin", "1234");
    e.is_sensitive = true;
    // The clearing and the storing of addr come before the entry that fails for want of an
    // account, and both must be undone. A merge would skip the same entry and keep addr.
    ImportResult r = run({plain("addr", "1 Road"), e}, ImportMode::ClearAndImport, DuplicatePolicy::Replace);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->stage, ImportStage::Store);
    EXPECT_EQ(stored(), before);
}

TEST(StoreWrites, TextThatCannotBeReadBackIsRefused) {
    // Uses a store of its own without the fixture's two triggers, so the check at the end can
    // demand an empty table.
    testing::TempStore store;
    auto c = store.lock();
    MappingRecord bad_trigger;
    bad_trigger.trigger = "tr\xff";
    bad_trigger.replacement_plaintext = "x";
    MappingRecord bad_text;
    bad_text.trigger = "ok";
    // E2 82 are the first two bytes of a three-byte character, as in the euro sign E2 82 AC; a
    // text cut off there is not valid UTF-8.
    bad_text.replacement_plaintext = "half \xe2\x82";
    for (const auto& rec : {bad_trigger, bad_text}) {
        auto id = insert_mapping(*c, rec);
        ASSERT_FALSE(id.ok());
        EXPECT_EQ(id.error().message(), "Failed to insert mapping");
    }
    auto set = set_setting(*c, "enabled", "tr\xc3" "ue");
    ASSERT_FALSE(set.ok());
    // full() joins the outer text and its cause with a colon, so this pins both the context and
    // the reason.
    EXPECT_EQ(set.error().full(), "Failed to set setting: Setting text is not valid UTF-8");

    // Nothing was written: every read still works.
    auto all = get_all_mappings(*c);
    ASSERT_TRUE(all.ok());
    EXPECT_TRUE(all->empty());
    EXPECT_TRUE(get_setting(*c, "enabled").ok());
}

}  // namespace
}  // namespace qv
