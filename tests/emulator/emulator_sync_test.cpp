// The full sync of two devices of one user against Google's Firestore emulator: every kind of
// change on either side reaches the other, listings of several pages, and trigger ids that need
// escaping.
#include <cctype>
#include <gtest/gtest.h>

#include "emulator/emulator_harness.h"
#include "sync/stored_sync_account.h"

namespace qv::testing {
namespace {

using Triggers = std::map<std::string, std::string>;

// Two devices of one user; the clock moves 10 s before each step.
struct Pair {
    explicit Pair(const std::string& uid) : a(uid, "hw-a", true), b(uid, "hw-b", false), cloud(uid) {}
    void tick() { a.store.clock().advance(std::chrono::seconds(10)); }
    EmulatorDevice a;
    EmulatorDevice b;
    OwnerView cloud;
};

enum class Op { Add, Edit, Delete };

struct Change {
    char device;
    Op op;
    const char* trigger;
    const char* text = "";
};

struct MatrixCase {
    const char* name;
    std::vector<Change> changes;
    Triggers expected;
};

// Both devices start from these, synced.
const Triggers kBase{{"keep", "k"}, {"e1", "base 1"}, {"e2", "base 2"}, {"d1", "doomed 1"}, {"d2", "doomed 2"}};

Triggers base_with(std::initializer_list<std::pair<const std::string, std::string>> changed,
                   std::initializer_list<std::string> gone = {}) {
    Triggers t = kBase;
    for (const auto& [k, v] : changed) t[k] = v;
    for (const auto& k : gone) t.erase(k);
    return t;
}

std::vector<MatrixCase> matrix() {
    return {
        {"AddOnA", {{'A', Op::Add, "new", "from A"}}, base_with({{"new", "from A"}})},
        {"AddOnB", {{'B', Op::Add, "new", "from B"}}, base_with({{"new", "from B"}})},
        {"EditOnA", {{'A', Op::Edit, "e1", "edited on A"}}, base_with({{"e1", "edited on A"}})},
        {"EditOnB", {{'B', Op::Edit, "e1", "edited on B"}}, base_with({{"e1", "edited on B"}})},
        {"DeleteOnA", {{'A', Op::Delete, "d1"}}, base_with({}, {"d1"})},
        {"DeleteOnB", {{'B', Op::Delete, "d1"}}, base_with({}, {"d1"})},
        {"AddEditDeleteOnBoth",
         {{'A', Op::Add, "na", "new on A"},
          {'A', Op::Edit, "e1", "edited on A"},
          {'A', Op::Delete, "d1"},
          {'B', Op::Add, "nb", "new on B"},
          {'B', Op::Edit, "e2", "edited on B"},
          {'B', Op::Delete, "d2"}},
         base_with({{"na", "new on A"}, {"nb", "new on B"}, {"e1", "edited on A"}, {"e2", "edited on B"}},
                   {"d1", "d2"})},
    };
}

struct MatrixParam {
    std::size_t index;
    bool a_syncs_first;
};

class TwoDevicesOneEmulator : public ::testing::TestWithParam<MatrixParam> {};

TEST_P(TwoDevicesOneEmulator, BothDevicesAndTheCloudEndEqual) {
    const MatrixCase mc = matrix()[GetParam().index];
    Pair p(fresh_uid());
    for (const auto& [t, text] : kBase) p.a.add(t, text);
    ASSERT_NO_FATAL_FAILURE(p.a.sync_ok());
    p.tick();
    ASSERT_NO_FATAL_FAILURE(p.b.sync_ok());
    ASSERT_EQ(p.b.triggers(), kBase);

    for (const auto& c : mc.changes) {
        p.tick();
        EmulatorDevice& d = c.device == 'A' ? p.a : p.b;
        switch (c.op) {
            case Op::Add: d.add(c.trigger, c.text); break;
            case Op::Edit: d.edit(c.trigger, c.text); break;
            case Op::Delete: d.remove(c.trigger); break;
        }
    }
    EmulatorDevice& first = GetParam().a_syncs_first ? p.a : p.b;
    EmulatorDevice& second = GetParam().a_syncs_first ? p.b : p.a;
    for (EmulatorDevice* d : {&first, &second, &first, &second}) {
        p.tick();
        ASSERT_NO_FATAL_FAILURE(d->sync_ok());
    }
    EXPECT_EQ(p.a.triggers(), mc.expected);
    EXPECT_EQ(p.b.triggers(), mc.expected);
    EXPECT_EQ(p.cloud.triggers(), mc.expected);
    EXPECT_FALSE(p.a.queue.has_pending_conflicts());
    EXPECT_FALSE(p.b.queue.has_pending_conflicts());
    // Each device keeps its own statistics document, and both syncs ended well.
    const auto meta = p.cloud.records("sync_metadata");
    ASSERT_EQ(meta.size(), 2u);
    for (const auto& [hw, m] : meta) {
        EXPECT_EQ(m["last_sync_status"], "success") << hw;
        EXPECT_EQ(m["hardware_id"], hw);
    }
}

std::vector<MatrixParam> matrix_params() {
    std::vector<MatrixParam> out;
    for (std::size_t i = 0; i < matrix().size(); ++i)
        for (bool a_first : {true, false}) out.push_back({i, a_first});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Matrix, TwoDevicesOneEmulator, ::testing::ValuesIn(matrix_params()),
                         [](const ::testing::TestParamInfo<MatrixParam>& param) {
                             return std::string(matrix()[param.param.index].name) +
                                    (param.param.a_syncs_first ? "_ASyncsFirst" : "_BSyncsFirst");
                         });

// More triggers than one listing page holds (the client asks for 300 a page): the other device gets
// every one, and a deletion among them still propagates.
TEST(EmulatorPaging, ListingOfSeveralPagesReachesTheOtherDeviceWhole) {
    Pair p(fresh_uid());
    std::vector<std::pair<std::string, std::string>> rows;
    Triggers expected;
    for (int i = 0; i < 650; ++i) {
        const std::string t = "t" + std::to_string(i);
        rows.emplace_back(t, "text " + std::to_string(i));
        expected[t] = "text " + std::to_string(i);
    }
    p.a.add_many(rows);
    auto up = p.a.sync();
    ASSERT_TRUE(up.ok()) << up.error().full();
    EXPECT_TRUE(up->errors.empty());
    EXPECT_EQ(up->mappings_synced, 650u);

    p.tick();
    ASSERT_NO_FATAL_FAILURE(p.b.sync_ok());
    EXPECT_EQ(p.b.triggers(), expected);
    EXPECT_GE(p.b.http.count_containing("/mappings?pageSize="), 3u) << "the listing was not paged";
    EXPECT_GE(p.b.http.count_containing("pageToken="), 2u);

    for (const char* gone : {"t0", "t299", "t300", "t649"}) {
        p.b.remove(gone);
        expected.erase(gone);
    }
    p.tick();
    ASSERT_NO_FATAL_FAILURE(p.b.sync_ok());
    p.tick();
    ASSERT_NO_FATAL_FAILURE(p.a.sync_ok());
    EXPECT_EQ(p.a.triggers(), expected);
    EXPECT_EQ(p.cloud.triggers(), expected);
}

// Every trigger whose document id needs care, synced from A to B, edited on B, and deleted.
void round_trip(const std::vector<std::string>& odd) {
    Pair p(fresh_uid());
    Triggers expected{{"keep", "k"}};
    p.a.add("keep", "k");
    for (const auto& t : odd) {
        p.a.add(t, "v:" + t);
        expected[t] = "v:" + t;
    }
    ASSERT_NO_FATAL_FAILURE(p.a.sync_ok());
    EXPECT_EQ(p.cloud.triggers(), expected) << "document ids do not read back as their triggers";
    p.tick();
    ASSERT_NO_FATAL_FAILURE(p.b.sync_ok());
    EXPECT_EQ(p.b.triggers(), expected);

    // B edits every other one and deletes the rest; A follows.
    for (std::size_t i = 0; i < odd.size(); ++i) {
        p.tick();
        if (i % 2 == 0) {
            p.b.edit(odd[i], "edited:" + odd[i]);
            expected[odd[i]] = "edited:" + odd[i];
        } else {
            p.b.remove(odd[i]);
            expected.erase(odd[i]);
        }
    }
    p.tick();
    ASSERT_NO_FATAL_FAILURE(p.b.sync_ok());
    p.tick();
    ASSERT_NO_FATAL_FAILURE(p.a.sync_ok());
    EXPECT_EQ(p.a.triggers(), expected);
    EXPECT_EQ(p.cloud.triggers(), expected);
}

TEST(EmulatorTriggerIds, SlashesBackslashesBlanksAndNonAsciiTravelBothWays) {
    round_trip({"a/b", "/lead", "trail/", "a\\b", "\\\\server\\share", "mixed/\\", "with space", "inner  blanks",
                " padded ",
                "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xF0\x9F\x98\x80 grin", "%41%2F",
                "a?b#c&d=e", "semi;colon+plus", "quote\"s", "tab\there", ".hidden", "trail."});
}

// Depends on a fix made on another branch: trigger ids holding ".." are refused today
// ("Invalid path: contains dangerous characters") and sync once it is in.
TEST(EmulatorTriggerIds, DotDotInsideATriggerSyncs) {
    if (kAwaitingDotDotTriggerFix) GTEST_SKIP() << "awaits the fix that lets trigger ids holding \"..\" sync";
    round_trip({"a..b", "..lead", "trail..", "x/../y", "..\\..", "../..", "...", "....", "caf\xC3\xA9.."});
}

// The store trims blanks around a document id, so " pad " is kept in the document "pad": two triggers
// that differ only there share one document, and neither may be lost.
TEST(EmulatorTriggerIds, TriggersThatDifferOnlyInOuterBlanksAreNeverLost) {
    CapturingConsole console;
    ScopedConsole scoped(console);
    Pair p(fresh_uid());
    p.a.add("pad", "bare");
    p.a.add(" pad ", "padded");
    p.a.add("keep", "k");
    for (EmulatorDevice* d : {&p.a, &p.b, &p.a, &p.b, &p.a}) {
        p.tick();
        auto r = d->sync();
        ASSERT_TRUE(r.ok()) << r.error().full();
    }
    EXPECT_EQ(p.a.triggers(), (Triggers{{"pad", "bare"}, {" pad ", "padded"}, {"keep", "k"}})) << console.err_text();
    // "pad" keeps the document; " pad " stays on the device that has it, and says why.
    EXPECT_EQ(p.cloud.triggers(), (Triggers{{"pad", "bare"}, {"keep", "k"}}));
    EXPECT_EQ(p.b.triggers(), (Triggers{{"pad", "bare"}, {"keep", "k"}}));
    EXPECT_NE(console.err_text().find("Skipping mapping ' pad ' - its cloud document name belongs to another trigger"),
              std::string::npos)
        << console.err_text();
}

// "." and ".." alone cannot be document ids (a path segment "." or ".." would address another
// document): they are never written anywhere, and the sync says so.
TEST(EmulatorTriggerIds, DotAndDotDotAloneNeverReachTheStore) {
    CapturingConsole console;
    ScopedConsole scoped(console);
    Pair p(fresh_uid());
    p.a.add(".", "one dot");
    p.a.add("..", "two dots");
    p.a.add("keep", "k");
    auto r = p.a.sync();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(p.cloud.triggers(), (Triggers{{"keep", "k"}}));
    // Nothing landed beside or above the trigger collection.
    for (const char* name : {"backups", "conflict_log"}) EXPECT_TRUE(p.cloud.list(name).empty()) << name;
    EXPECT_TRUE(p.cloud.list_path(p.cloud.user_root() + "/apps").empty());
    EXPECT_FALSE(p.cloud.exists(p.cloud.root()));
    EXPECT_EQ(p.a.triggers(), (Triggers{{".", "one dot"}, {"..", "two dots"}, {"keep", "k"}}));
    if (kAwaitingDotDotTriggerFix) return;  // the message below comes with that fix
    std::string said = console.err_text();
    for (const auto& e : r->errors) said += e + "\n";
    std::string lowered = said;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lowered.find("cannot sync trigger"), std::string::npos) << said;
}

// The program's own account layer: the ID token comes from the stored sign-in (sealed in the local
// store), and the device's identity from the machine.
TEST(EmulatorStoredSignIn, SyncRunsOnTheStoredSignInsToken) {
    const std::string uid = fresh_uid();
    TempStore store;
    {
        AuthToken t;
        t.id_token = SecretString(unsigned_jwt(uid));
        t.refresh_token = SecretString(std::string_view("refresh"));
        t.email = "user@example.com";
        t.uid = uid;
        t.expires_at = store.clock().unix_now() + 3600;
        t.hardware_id = kTestMachineGuid;
        t.created_at = store.clock().unix_now();
        auto c = store.lock();
        ASSERT_TRUE(store_auth_token(*c, t).ok());
        MappingRecord r;
        r.trigger = "omw";
        r.replacement_plaintext = "on my way";
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    sync::StoredSyncAccount account(store.handle, [] { return Status{}; });
    sync::ConflictQueue queue;
    CountingHttp http;
    auto token = account.valid_id_token();
    auto id = account.user_id();
    ASSERT_TRUE(token.ok() && id.ok());
    auto context = sync::CloudSyncContext::make({store.handle, {&http, emulator_base_url()}, {&account, queue, {}, {}}},
                                                *token, *id);
    ASSERT_TRUE(context.ok());
    auto r = sync::perform_sync(*context);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_TRUE(r->errors.empty()) << ::testing::PrintToString(r->errors);
    EXPECT_EQ(r->mappings_synced, 1u);
    OwnerView cloud(uid);
    EXPECT_EQ(cloud.triggers(), (Triggers{{"omw", "on my way"}}));
    const auto meta = cloud.records("sync_metadata");
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta.begin()->first, kTestMachineGuid);
    EXPECT_EQ(meta.begin()->second["total_syncs"], 1);
}

}  // namespace
}  // namespace qv::testing
