// What the cloud store holds after syncs and backups, read back past the rules: sensitive
// replacements only as cipher text, cloud backups and their pruning, the conflict log; and the
// rules' refusals, which the program reports instead of hiding.
#include <gtest/gtest.h>

#include "emulator/emulator_harness.h"
#include "sync/time_text.h"

namespace qv::testing {
namespace {

using Triggers = std::map<std::string, std::string>;

// Moves the fake clock, so clock_owner must be the device built with owns_clock set. Edits are
// stamped, and backup ids are formed, in whole seconds: without a step between them two edits
// would tie and two backups would get the same id.
void tick(EmulatorDevice& clock_owner, int seconds = 10) {
    clock_owner.store.clock().advance(std::chrono::seconds(seconds));
}

// Standard-alphabet base64 made from the URL-safe form by swapping the two characters that differ.
// It has no "=" padding, because base64url writes none.
std::string base64(std::string_view in) {
    std::string s = base64url(in);
    for (auto& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
    return s;
}

// Fails when the text, or its hexadecimal or base64 form, occurs in `haystack`.
void expect_absent(const std::string& haystack, const std::string& secret) {
    EXPECT_EQ(haystack.find(secret), std::string::npos) << "the secret is in the store in the clear";
    EXPECT_EQ(haystack.find(to_hex(as_bytes(secret))), std::string::npos) << "the secret is in the store as hex";
    // The first 12 characters encode exactly the first 9 bytes ("Sesame-73" of the first secret),
    // so neither padding nor text following the secret can change them.
    EXPECT_EQ(haystack.find(base64(secret).substr(0, 12)), std::string::npos) << "the secret is in the store as base64";
}

// The settings expected in the backup of a device whose switches the test never touched; the
// seeded old backups carry them too.
const sync::Json kDefaultSwitches{{"enabled", true}, {"show_popup", true}, {"cloud_sync_enabled", true}};

const std::vector<std::string> kAllCollections{"mappings", "backups", "sync_metadata", "conflict_log"};

// Follows one sealed row from device A to its cloud document, into a backup and on to device B,
// then through a conflict, and at the end searches everything stored for both secrets.
TEST(EmulatorSensitive, OnlyCipherTextReachesTheStoreAndTheOtherDeviceOpensIt) {
    const std::string uid = fresh_uid();
    EmulatorDevice a(uid, "hw-a", true);
    EmulatorDevice b(uid, "hw-b", false);
    OwnerView cloud(uid);
    const std::string secret = "Sesame-7391-open";
    const std::string secret2 = "Vault-5520-combination";
    // Format 1 differs from the default of add_sealed, so the checks below show that the format
    // really travels to the cloud and to B.
    a.add_sealed("pw", secret, 1);
    a.add("plain", "visible text");
    ASSERT_NO_FATAL_FAILURE(a.sync_ok());
    auto made = a.backup(5);
    ASSERT_TRUE(made.ok()) << made.error().full();
    tick(a);
    ASSERT_NO_FATAL_FAILURE(b.sync_ok());

    // Taken from A's own row, so the comparisons below demand the very same bytes in the cloud, in
    // the backup and on B, not merely something that opens to the same text.
    const Bytes sealed = *a.row("pw")->replacement_encrypted;
    auto docs = cloud.records("mappings");
    ASSERT_TRUE(docs.count("pw"));
    EXPECT_EQ(docs["pw"]["is_sensitive"], true);
    EXPECT_EQ(docs["pw"]["replacement_plaintext"], "");
    EXPECT_EQ(docs["pw"]["replacement_encrypted"], to_hex(sealed));
    EXPECT_EQ(docs["pw"]["replacement_format"], 1);
    auto backups = cloud.records("backups");
    ASSERT_EQ(backups.size(), 1u);
    // Without this flag the loop would pass even if the backup had no "pw" entry at all.
    bool found = false;
    for (const auto& m : backups.begin()->second["data"]["mappings"]) {
        if (m["trigger"] != "pw") continue;
        found = true;
        // A backup keeps plain and sealed replacements in the same field; is_encrypted tells a
        // reader whether it holds text or hexadecimal cipher bytes.
        EXPECT_EQ(m["replacement"], to_hex(sealed));
        EXPECT_EQ(m["is_encrypted"], true);
        EXPECT_EQ(m["is_sensitive"], true);
    }
    EXPECT_TRUE(found) << backups.begin()->second.dump();

    // B holds the same sealed bytes, and they open to the secret under the account's key.
    auto row_b = b.row("pw");
    ASSERT_TRUE(row_b && row_b->is_sensitive && row_b->replacement_encrypted);
    EXPECT_EQ(*row_b->replacement_encrypted, sealed);
    EXPECT_EQ(row_b->replacement_format, 1);
    auto opened = decrypt_with_user_key(uid, *row_b->replacement_encrypted);
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    EXPECT_EQ(opened->str(), secret);

    // A conflict between a plain version and a sensitive one: the log shows the sensitive side as
    // "[encrypted]".
    tick(a);
    // edit() changes only the data and the time and leaves is_sensitive as it was, so turning the
    // plain row into a sensitive one takes a delete and a new insert.
    b.remove("plain");
    b.add_sealed("plain", secret2);
    tick(a);
    // A's edit comes 10 seconds after B's change, so A's version wins below although B's reaches
    // the cloud first.
    a.edit("plain", "edited on A");
    tick(a);
    ASSERT_NO_FATAL_FAILURE(b.sync_ok());
    tick(a);
    // Called directly instead of through sync_ok, because the conflict count in the result is
    // needed.
    auto r = a.sync();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->conflicts_detected, 1u);
    auto log = cloud.records("conflict_log");
    ASSERT_EQ(log.size(), 1u);
    const auto& entry = log.begin()->second;
    EXPECT_EQ(entry["trigger"], "plain");
    EXPECT_EQ(entry["winning_version"]["source"], "local");
    EXPECT_EQ(entry["winning_version"]["preview"], "edited on A");
    EXPECT_EQ(entry["losing_version"]["source"], "cloud");
    EXPECT_EQ(entry["losing_version"]["preview"], "[encrypted]");
    EXPECT_EQ(entry["losing_version"]["is_sensitive"], true);

    // The raw reply bodies are searched, not selected fields, so a secret stored under an
    // unexpected field name would show up too.
    const std::string everything = cloud.raw(kAllCollections);
    // Nothing can be found in an empty string, so without this check a failed listing would let
    // the searches below pass.
    ASSERT_FALSE(everything.empty());
    expect_absent(everything, secret);
    expect_absent(everything, secret2);
}

// Starts with two readable old backups and one unreadable document, then makes four backups with a
// limit of 3, three from A and one from B. The limit applies to the account as a whole, not to
// each device.
TEST(EmulatorBackups, PruningKeepsTheNewestBackupsOfEveryDevice) {
    const std::string uid = fresh_uid();
    EmulatorDevice a(uid, "hw-a", true);
    EmulatorDevice b(uid, "hw-b", false);
    OwnerView cloud(uid);
    auto old_backup = [](const std::string& id, const std::string& timestamp) {
        return sync::Json{{"id", id},
                          {"timestamp", timestamp},
                          {"app_version", "1.0.70"},
                          {"device_hardware_id", "hw-old"},
                          {"device_name", nullptr},
                          {"mapping_count", 0},
                          {"note", nullptr},
                          {"backup_schema_version", 1},
                          {"data", {{"mappings", sync::Json::array()},
                                    {"settings", kDefaultSwitches}}}};
    };
    // By instant, old_early (03:00Z) is older than old_late (04:00Z), though its text sorts later.
    const std::string backups = cloud.collection("backups") + "/";
    ASSERT_TRUE(cloud.put(backups + "old_early", old_backup("old_early", "2017-07-15T03:00:00+00:00")).ok());
    ASSERT_TRUE(cloud.put(backups + "old_late", old_backup("old_late", "2017-07-14T23:00:00-05:00")).ok());
    // Unreadable: passed over, never counted and never deleted.
    ASSERT_TRUE(cloud.put(backups + "broken", sync::Json{{"id", "broken"}}).ok());

    a.add("omw", "on my way");
    a.add_sealed("pin", "4821-pin-secret");
    // Uses the document ids, not the "id" field, so the unreadable document is listed as well.
    auto ids = [&] {
        std::set<std::string> out;
        for (const auto& d : cloud.list("backups")) out.insert(d.id());
        return out;
    };
    CapturingConsole console;  // the warnings about the unreadable backup
    ScopedConsole scoped(console);

    // Two old backups and the new one make three, which is within the limit. The unreadable
    // document would be a fourth if it counted, and old_early would already be gone.
    auto r1 = a.backup(3);
    ASSERT_TRUE(r1.ok()) << r1.error().full();
    EXPECT_EQ(ids(), (std::set<std::string>{"old_early", "old_late", "broken", r1->id}));
    tick(a);
    // Now four are readable, so the oldest goes: old_early, by instant and not by timestamp text.
    auto r2 = a.backup(3);
    ASSERT_TRUE(r2.ok()) << r2.error().full();
    EXPECT_EQ(ids(), (std::set<std::string>{"old_late", "broken", r1->id, r2->id}));
    tick(a);
    // B's backup counts together with A's and pushes out old_late.
    auto r3 = b.backup(3);
    ASSERT_TRUE(r3.ok()) << r3.error().full();
    EXPECT_EQ(ids(), (std::set<std::string>{"broken", r1->id, r2->id, r3->id}));
    tick(a);
    // The oldest is now A's first backup; B's stays because it is newer, whichever device made it.
    auto r4 = a.backup(3);
    ASSERT_TRUE(r4.ok()) << r4.error().full();
    EXPECT_EQ(ids(), (std::set<std::string>{"broken", r2->id, r3->id, r4->id}));
    EXPECT_NE(console.err_text().find("broken"), std::string::npos);

    // The newest backup as stored.
    auto rec = cloud.record(cloud.collection("backups") + "/" + r4->id);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["id"], r4->id);
    EXPECT_EQ(r4->id.rfind("backup_", 0), 0u);
    const std::string ts = (*rec)["timestamp"];
    EXPECT_EQ(ts.substr(ts.size() - 6), "+00:00");
    auto when = sync::parse_rfc3339(ts);
    ASSERT_TRUE(when.ok());
    // The id is the timestamp's whole seconds behind a fixed prefix, which is why the clock is
    // moved between backups.
    EXPECT_EQ("backup_" + std::to_string(when->seconds), r4->id);
    EXPECT_EQ((*rec)["app_version"], "1.0.75");
    EXPECT_EQ((*rec)["device_hardware_id"], "hw-a");
    EXPECT_EQ((*rec)["mapping_count"], 2);
    EXPECT_EQ((*rec)["note"], nullptr);
    EXPECT_EQ((*rec)["backup_schema_version"], 1);
    EXPECT_EQ((*rec)["data"]["settings"], kDefaultSwitches);
    std::map<std::string, sync::Json> by_trigger;
    for (const auto& m : (*rec)["data"]["mappings"]) by_trigger[m["trigger"]] = m;
    ASSERT_EQ(by_trigger.size(), 2u);
    EXPECT_EQ(by_trigger["omw"]["replacement"], "on my way");
    EXPECT_EQ(by_trigger["omw"]["is_encrypted"], false);
    EXPECT_EQ(by_trigger["pin"]["replacement"], to_hex(*a.row("pin")->replacement_encrypted));
    EXPECT_EQ(by_trigger["pin"]["is_encrypted"], true);
    auto from_b = cloud.record(cloud.collection("backups") + "/" + r3->id);
    ASSERT_TRUE(from_b);
    EXPECT_EQ((*from_b)["device_hardware_id"], "hw-b");
    // B never synced and had no rows added, so its backup is empty: a backup holds the rows of the
    // device that makes it.
    EXPECT_EQ((*from_b)["mapping_count"], 0);

    auto at = a.setting("last_cloud_backup_at");
    ASSERT_TRUE(at);
    // The setting may be stamped up to one second after the backup's own timestamp.
    EXPECT_GE(std::stoll(*at), when->seconds);
    EXPECT_LE(std::stoll(*at), when->seconds + 1);
}

// Two rounds of the same conflict: in the first the later edit wins by itself, in the second a
// recorded decision overrides the times. Each round must leave one log entry.
TEST(EmulatorConflictLog, LastWriterWinsAndTheUsersChoiceAreLogged) {
    const std::string uid = fresh_uid();
    EmulatorDevice a(uid, "hw-a", true);
    EmulatorDevice b(uid, "hw-b", false);
    OwnerView cloud(uid);
    // The space and the slash show how a trigger is rewritten inside a log id: "my x/y" becomes
    // "my_x_SLASH_y".
    const std::string t = "my x/y";
    a.add(t, "base");
    ASSERT_NO_FATAL_FAILURE(a.sync_ok());
    tick(a);
    ASSERT_NO_FATAL_FAILURE(b.sync_ok());

    // Both edit; B's later edit reaches the cloud first and wins on A.
    tick(a);
    a.edit(t, "from A");
    tick(a);
    b.edit(t, "from B");
    tick(a);
    ASSERT_NO_FATAL_FAILURE(b.sync_ok());
    tick(a);
    auto r = a.sync();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_TRUE(r->errors.empty()) << ::testing::PrintToString(r->errors);
    EXPECT_EQ(r->conflicts_detected, 1u);
    EXPECT_EQ(a.triggers()[t], "from B");
    // The conflict was settled by the edit times, so nothing is left waiting for the user.
    EXPECT_FALSE(a.queue.has_pending_conflicts());

    auto log = cloud.records("conflict_log");
    ASSERT_EQ(log.size(), 1u);
    const auto& [id, e] = *log.begin();
    EXPECT_EQ(e["conflict_id"], id);
    EXPECT_EQ(id.rfind("conf_2023", 0), 0u) << id;
    // 13 is the length of "_my_x_SLASH_y".
    EXPECT_EQ(id.substr(id.size() - 13), "_my_x_SLASH_y") << id;
    EXPECT_EQ(e["trigger"], t);
    EXPECT_EQ(e["resolution_method"], "lww");
    EXPECT_EQ(e["auto_resolved"], true);
    EXPECT_EQ(e["sync_session_id"], nullptr);
    EXPECT_EQ(e["winning_version"]["source"], "cloud");
    EXPECT_EQ(e["winning_version"]["preview"], "from B");
    EXPECT_EQ(e["winning_version"]["is_sensitive"], false);
    EXPECT_EQ(e["losing_version"]["source"], "local");
    EXPECT_EQ(e["losing_version"]["preview"], "from A");
    EXPECT_EQ(e["losing_version"]["device_hardware_id"], "hw-a");
    auto occurred = sync::parse_rfc3339(e["occurred_at"].get<std::string>());
    auto expires = sync::parse_rfc3339(e["expires_at"].get<std::string>());
    ASSERT_TRUE(occurred.ok() && expires.ok());
    // A log entry expires 30 days, or 2,592,000 seconds, after the conflict.
    EXPECT_EQ(expires->seconds - occurred->seconds, 30 * 86400);
    EXPECT_EQ(id, "conf_" + sync::format_compact_utc(*occurred) + "_my_x_SLASH_y");
    auto local_edit = sync::parse_rfc3339(e["losing_version"]["updated_at"].get<std::string>());
    auto cloud_edit = sync::parse_rfc3339(e["winning_version"]["updated_at"].get<std::string>());
    ASSERT_TRUE(local_edit.ok() && cloud_edit.ok());
    // Each version carries the time of its own edit, not that of the sync; the earlier edit is the
    // one that lost.
    EXPECT_LT(local_edit->seconds, cloud_edit->seconds);

    // Both edit again; the user keeps A's version: a user-decision entry, and A's version wins
    // everywhere although B's edit is later.
    tick(a);
    a.edit(t, "A again");
    tick(a);
    b.edit(t, "B again");
    tick(a);
    ASSERT_NO_FATAL_FAILURE(b.sync_ok());
    // The decision must be queued before A syncs, since that sync applies it and takes it off the
    // queue. By time alone B's edit, 10 seconds later, would win again.
    a.queue.record_decision({t, sync::ConflictChoice::UseLocal});
    tick(a);
    ASSERT_NO_FATAL_FAILURE(a.sync_ok());
    tick(a);
    // B has to sync once more to receive A's version in place of its own later edit.
    ASSERT_NO_FATAL_FAILURE(b.sync_ok());
    EXPECT_EQ(a.triggers()[t], "A again");
    EXPECT_EQ(b.triggers()[t], "A again");
    EXPECT_EQ(cloud.triggers()[t], "A again");
    EXPECT_TRUE(a.queue.decisions().empty());

    // The bindings id and e refer into the map replaced here and must not be used from this line
    // on.
    log = cloud.records("conflict_log");
    ASSERT_EQ(log.size(), 2u);
    // Points into log, so log has to stay unchanged while the pointer is in use. The entry is
    // found by its method because the map is ordered by document id.
    const sync::Json* user_entry = nullptr;
    for (const auto& [k, v] : log)
        if (v["resolution_method"] == "user_local") user_entry = &v;
    ASSERT_NE(user_entry, nullptr);
    EXPECT_EQ((*user_entry)["auto_resolved"], false);
    EXPECT_EQ((*user_entry)["winning_version"]["source"], "local");
    EXPECT_EQ((*user_entry)["winning_version"]["preview"], "A again");
    EXPECT_EQ((*user_entry)["losing_version"]["source"], "cloud");
    EXPECT_EQ((*user_entry)["losing_version"]["preview"], "B again");
}

// A device signed in as one user that asks for another user's tree: the rules refuse every
// request, and the program says so instead of acting as if the tree were empty.
TEST(EmulatorRules, AnotherUsersTreeIsRefusedAndReported) {
    const std::string victim = fresh_uid("victim");
    OwnerView cloud(victim);
    EmulatorDevice owner(victim, "hw-v", true);
    owner.add("vt", "victim text");
    ASSERT_NO_FATAL_FAILURE(owner.sync_ok());

    CapturingConsole console;
    ScopedConsole scoped(console);
    // The account id names the victim's tree while the token's "sub" is another user; that
    // mismatch is what the rules refuse.
    EmulatorDevice intruder(victim, "hw-m", false, fresh_uid("mallory"));
    intruder.add("mine", "intruder text");
    auto r = intruder.sync();
    // A refused sync still returns a result, with the refusal listed in its errors; pull and
    // backup below return the error itself.
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->errors, (std::vector<std::string>{"Permission denied"}));  // the sync's status is "error"
    EXPECT_EQ(r->mappings_synced, 0u);
    EXPECT_EQ(console.err_text().find("Retry attempt"), std::string::npos) << "a refusal is not retried";
    EXPECT_EQ(intruder.triggers(), (Triggers{{"mine", "intruder text"}}));

    auto pulled = intruder.pull();
    ASSERT_FALSE(pulled.ok());
    EXPECT_NE(pulled.error().full().find("Firestore permission denied (status: 403)"), std::string::npos)
        << pulled.error().full();
    auto backup = intruder.backup(3);
    ASSERT_FALSE(backup.ok());
    EXPECT_NE(backup.error().full().find("Firestore permission denied (status: 403)"), std::string::npos)
        << backup.error().full();
    EXPECT_EQ(sync::classify_sync_error(backup.error()).category, sync::SyncErrorCategory::Permission);

    // The victim's tree is as its owner left it.
    EXPECT_EQ(cloud.triggers(), (Triggers{{"vt", "victim text"}}));
    EXPECT_TRUE(cloud.list("backups").empty());
    // The one record comes from the owner's own sync; the refused device must not have added
    // another.
    EXPECT_EQ(cloud.records("sync_metadata").size(), 1u);
}

// An account whose tree may be read but not written: the listing and the pull work, and every
// refused write is reported.
TEST(EmulatorRules, RefusedBackupIsAnError) {
    // Only the "readonly" prefix of the id sets this account apart from those of the other tests,
    // so the refusal depends on it.
    const std::string uid = fresh_uid("readonly");
    EmulatorDevice d(uid, "hw-r", true);
    d.add("mine", "text");
    auto backup = d.backup(3);
    ASSERT_FALSE(backup.ok());
    EXPECT_NE(backup.error().full().find("Firestore permission denied (status: 403)"), std::string::npos)
        << backup.error().full();
    // The time of the last backup must stay unset, or a refused backup would look like one that
    // was made.
    EXPECT_FALSE(d.setting("last_cloud_backup_at"));
}

// Depends on a fix made on another branch: today a refused upload is passed over without a record,
// so the sync ends with status "success".
TEST(EmulatorRules, RefusedUploadEndsTheSyncWithStatusError) {
    if (kAwaitingFailedUploadFix) GTEST_SKIP() << "awaits the fix that counts a refused upload as a sync error";
    CapturingConsole console;
    ScopedConsole scoped(console);
    const std::string uid = fresh_uid("readonly");
    EmulatorDevice d(uid, "hw-r", true);
    d.add("mine", "text");
    auto r = d.sync();
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_FALSE(r->errors.empty());
    EXPECT_EQ(r->mappings_synced, 0u);
    EXPECT_EQ(d.setting("last_sync_status"), "error");
    // An unset counter passes here too; the point is that the refused sync is not counted as a
    // first one.
    EXPECT_NE(d.setting("sync_total_syncs"), "1");
    OwnerView cloud(uid);
    EXPECT_TRUE(cloud.list("mappings").empty());
}

}  // namespace
}  // namespace qv::testing
