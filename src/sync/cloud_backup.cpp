/*
 * Builds one JSON document from the local trigger rows and settings, stores it in Firestore under
 * the user's path, and then trims the older backups. create_cloud_backup first lists and checks
 * what is already stored, then reads the local data, and only after that writes, so a failure in
 * these earlier steps leaves the cloud untouched. The list taken before the write is what pruning
 * works from, which is why the new backup has to be counted separately. A CloudBackupOutcome is
 * passed down the steps and collects the id and the row counts. The automatic variant adds a check
 * of the last recorded backup time and turns each failure into an empty result.
 */
#include "sync/cloud_backup.h"

#include <algorithm>
#include <chrono>

#include "core/clock.h"
#include "core/console.h"
#include "log/logging.h"
#include "sync/cloud_sync.h"
#include "sync/sync_schedule.h"
#include "sync/time_text.h"
#include "sync/trigger_documents.h"

#ifndef QV_APP_VERSION
// Used only when the build does not define the version itself; the text ends up in each backup's
// app_version field.
#define QV_APP_VERSION "1.0.75"
#endif

namespace qv::sync {

namespace {

std::string backups_collection(std::string_view uid) {
    return "users/" + std::string(uid) + "/apps/quorvellane/backups";
}

// The unsigned test comes first because an unsigned value above the signed 64-bit maximum would
// turn negative in the get below. A signed 0 or 5 passes, while -1 and 5.0 do not.
bool is_u64(const Json& j) { return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0); }

// Checks that each field is present and then its type, and returns the first problem found.
// Nothing is converted or kept.
Status check_backup_mapping(const Json& m) {
    if (!m.is_object()) return Error("invalid type: expected struct BackupMapping");
    for (const char* k : {"trigger", "replacement"}) {
        auto it = m.find(k);
        if (it == m.end()) return Error(std::string("missing field `") + k + "`");
        if (!it->is_string()) return Error(std::string("invalid type for `") + k + "`, expected a string");
    }
    auto f = m.find("replacement_format");
    if (f == m.end()) return Error("missing field `replacement_format`");
    // is_u64 runs first, so the unsigned read never sees a negative number or a non-number: 255
    // passes, 256 and -1 are refused.
    if (!is_u64(*f) || f->get<std::uint64_t>() > 255) return Error("invalid value for `replacement_format`, expected u8");
    for (const char* k : {"is_sensitive", "is_encrypted"}) {
        auto it = m.find(k);
        if (it == m.end()) return Error(std::string("missing field `") + k + "`");
        if (!it->is_boolean()) return Error(std::string("invalid type for `") + k + "`, expected a boolean");
    }
    return {};
}

// A stored backup's timestamp; an error when the record is not a readable CloudBackup.
Result<Instant> read_backup(const Json& j) {
    // The whole structure is checked although only the time is returned, so a damaged record is
    // never counted as a backup or chosen for deletion. The device name, the note and the schema
    // version are not looked at, so a record without them still counts.
    if (!j.is_object()) return Error("invalid type: expected struct CloudBackup");
    for (const char* k : {"id", "timestamp", "app_version", "device_hardware_id"}) {
        auto it = j.find(k);
        if (it == j.end()) return Error(std::string("missing field `") + k + "`");
        if (!it->is_string()) return Error(std::string("invalid type for `") + k + "`, expected a string");
    }
    auto count = j.find("mapping_count");
    if (count == j.end()) return Error("missing field `mapping_count`");
    // Only the type is checked; the count is not compared with the length of the mappings array.
    if (!is_u64(*count)) return Error("invalid type for `mapping_count`, expected u64");
    auto data = j.find("data");
    if (data == j.end()) return Error("missing field `data`");
    if (!data->is_object()) return Error("invalid type for `data`, expected struct CloudBackupData");
    auto mappings = data->find("mappings");
    if (mappings == data->end()) return Error("missing field `mappings`");
    if (!mappings->is_array()) return Error("invalid type for `mappings`, expected a sequence");
    // One bad entry makes the whole backup unreadable.
    for (const auto& m : *mappings) QV_TRY_STATUS(check_backup_mapping(m));
    auto settings = data->find("settings");
    if (settings == data->end()) return Error("missing field `settings`");
    if (!settings->is_object()) return Error("invalid type for `settings`, expected struct BackupSettings");
    for (const char* k : {"enabled", "show_popup", "cloud_sync_enabled"}) {
        auto it = settings->find(k);
        if (it == settings->end()) return Error(std::string("missing field `") + k + "`");
        if (!it->is_boolean()) return Error(std::string("invalid type for `") + k + "`, expected a boolean");
    }
    // Parsed last, so a time error is reported only for a record that is otherwise well formed.
    // readable_backups recognises this case by the exact context text, so the two strings must
    // stay equal.
    auto t = parse_rfc3339(j["timestamp"].get<std::string>());
    if (!t) return std::move(t).error().context("Invalid backup timestamp");
    return *t;
}

// A setting that was never stored counts as on; once stored, only the exact text "true" does.
bool switch_on(const std::optional<std::string>& v) { return !v || *v == "true"; }

// A stored backup: its resource name and its time.
struct StoredBackup {
    std::string name;
    Instant time;
};

// The stored backups, newest first. One that cannot be read is passed over with a warning: it
// must not stop every later backup.
std::vector<StoredBackup> readable_backups(const std::vector<FirestoreDocument>& listed) {
    std::vector<StoredBackup> stored;
    for (const auto& doc : listed) {
        auto json = fields_to_json(doc.fields);
        // A document whose fields cannot be turned into JSON takes the same path as one that fails
        // the checks, so both end in the warning below.
        Result<Instant> time = json ? read_backup(*json) : Result<Instant>(json.error());
        if (!time) {
            const bool bad_time = time.error().message() == "Invalid backup timestamp";
            console().err("[WARN] Skipping unreadable cloud backup " + doc.id() + ": " +
                          (bad_time ? time.error().full()
                                    : time.error().context("Failed to deserialize document").full()) +
                          "\n");
            continue;
        }
        stored.push_back({doc.name, *time});
    }
    // Pruning takes entries from the back, so this order decides what is deleted. Backups with
    // equal times keep their listing order, and the one listed later goes first.
    std::stable_sort(stored.begin(), stored.end(),
                     [](const StoredBackup& a, const StoredBackup& b) { return a.time > b.time; });
    return stored;
}

// What a backup holds of the local store.
struct LocalBackupData {
    std::vector<MappingRecord> rows;
    std::optional<std::string> enabled;
    std::optional<std::string> show_popup;
};

// Takes the database lock anew for each of the three reads, so a change made between them can show
// up in a later read. Any failed read ends the backup rather than storing a guessed value.
Result<LocalBackupData> read_local_backup_data(const CloudSyncContext& context) {
    LocalBackupData data;
    {
        auto conn = lock_database(context.database);
        if (!conn) return std::move(conn).error();
        auto all = get_all_mappings(**conn);
        if (!all) return std::move(all).error();
        data.rows = std::move(*all);
    }
    // Each key is paired with the field it fills; a setting that is absent leaves its field empty,
    // which switch_on later reads as on.
    for (auto [key, slot] : {std::pair{"enabled", &data.enabled}, std::pair{"show_popup", &data.show_popup}}) {
        auto conn = lock_database(context.database);
        if (!conn) return std::move(conn).error();
        auto v = get_setting(**conn, key);
        if (!v) return std::move(v).error();
        *slot = std::move(*v);
    }
    return data;
}

// The backup entry of a row; none (its line printed) when the row cannot be backed up.
std::optional<Json> backup_mapping(const MappingRecord& row) {
    const char* skip = nullptr;
    std::string hex;
    // The order of the tests matters: the missing cipher text case must come before the one that
    // dereferences it. For a sensitive row the limit applies to the hex text, which is twice as
    // long as the stored bytes, and that text is kept for the entry built below.
    if (row.trigger.size() > kMaxTriggerBytes) {
        skip = "[SECURITY] Skipping mapping - trigger too long";
    } else if (row.is_sensitive && !row.replacement_encrypted) {
        // Returns directly instead of setting skip because this message names the trigger.
        console().err("[SECURITY] Skipping sensitive mapping '" + row.trigger + "' - not encrypted\n");
        return std::nullopt;
    } else if (row.is_sensitive && (hex = to_hex(*row.replacement_encrypted)).size() > kMaxReplacementBytes) {
        skip = "[SECURITY] Skipping mapping - encrypted replacement too large";
    } else if (!row.is_sensitive && row.replacement_plaintext.value_or("").size() > kMaxReplacementBytes) {
        skip = "[SECURITY] Skipping mapping - replacement too long";
    }
    if (skip) {
        console().err(std::string(skip) + "\n");
        return std::nullopt;
    }
    // A sensitive row carries its cipher text as hex and any other row its plain text, empty when
    // there is none. Both flags come from is_sensitive, so they always agree here.
    return Json{{"trigger", row.trigger},
                {"replacement", row.is_sensitive ? hex : row.replacement_plaintext.value_or("")},
                {"replacement_format", row.replacement_format},
                {"is_sensitive", row.is_sensitive},
                {"is_encrypted", row.is_sensitive}};
}

// Every row ends up in exactly one of the two counts: with five rows of which one is refused, four
// are backed up and one is left out.
Json backup_mappings(const std::vector<MappingRecord>& rows, CloudBackupOutcome& outcome) {
    Json mappings = Json::array();
    for (const auto& row : rows) {
        if (auto m = backup_mapping(row))
            mappings.push_back(std::move(*m));
        else
            ++outcome.mappings_left_out;
    }
    outcome.mappings_backed_up = mappings.size();
    return mappings;
}

// The backup document, with a new id in `outcome`.
Result<Json> backup_record(const CloudSyncContext& context, const LocalBackupData& data, Json mappings,
                           const std::optional<std::string>& note, CloudBackupOutcome& outcome) {
    const auto device = context.hooks.account->device_name();
    auto hardware_id = context.hooks.account->hardware_id();
    if (!hardware_id) return std::move(hardware_id).error();
    // The id has a resolution of one second, for example "backup_1700000000", so two backups made
    // within the same second get the same id.
    outcome.id = "backup_" + std::to_string(clock().unix_now());
    // Must be read before the array is moved into the record below; afterwards the size would no
    // longer be the real one.
    const std::size_t count = mappings.size();
    return Json{{"id", outcome.id},
                {"timestamp", format_rfc3339(clock().system_now())},
                {"app_version", QV_APP_VERSION},
                {"device_hardware_id", *hardware_id},
                {"device_name", device ? Json(*device) : Json(nullptr)},
                {"mapping_count", count},
                {"note", note ? Json(*note) : Json(nullptr)},
                {"backup_schema_version", 1},
                {"data", Json{{"mappings", std::move(mappings)},
                              {"settings", Json{{"enabled", switch_on(data.enabled)},
                                                {"show_popup", switch_on(data.show_popup)},
                                                {"cloud_sync_enabled", true}}}}}};
}

// Writes the backup and records `last_cloud_backup_at`.
Status write_backup(const CloudSyncContext& context, const std::string& path, const Json& record) {
    // Serialised here to measure the size before anything is sent. dump throws on text that is not
    // valid UTF-8, and the catch turns that into an ordinary error.
    std::string compact;
    try {
        compact = record.dump();
    } catch (const std::exception& e) {
        return Error(e.what()).context("Failed to serialize backup");
    }
    if (compact.size() > kMaxDocumentBytes)
        return Error("Backup too large (" + std::to_string(compact.size()) +
                     " bytes). Firestore limit is 1MB. Consider reducing number of mappings.");
    clock().sleep_for(std::chrono::milliseconds(100));
    QV_TRY_STATUS(context.firestore.set_document(path, record));
    // The document is already in the cloud at this point. If the lock or the setting write fails,
    // the caller gets an error and skips pruning, but the new backup stays.
    auto conn = lock_database(context.database);
    if (!conn) return std::move(conn).error();
    return set_setting(**conn, "last_cloud_backup_at", std::to_string(clock().unix_now()));
}

// Only once the new backup exists are the oldest ones removed, so a failure never leaves the
// account with fewer backups than before.
void prune_old_backups(const FirestoreClient& client, const std::string& collection, const std::string& new_path,
                       const std::vector<StoredBackup>& stored, std::size_t max_backups) {
    // The one added is the backup just written. With 10 stored and a limit of 10, total is 11 and
    // excess is 1, so only the last entry, the oldest, is removed. Since the limit is at least 1,
    // excess never exceeds stored.size() and the index below stays in range.
    const std::size_t total = stored.size() + 1;
    if (total <= max_backups) return;
    const std::size_t excess = total - max_backups;
    for (std::size_t i = 0; i < excess; ++i) {
        const StoredBackup& old = stored[stored.size() - 1 - i];
        auto old_path = client.path_of_listed(old.name, collection);
        if (!old_path) {
            console().err("[WARN] Could not remove old cloud backup: " + old_path.error().full() + "\n");
            // A name that gives no path concerns that entry alone, so the loop goes on, whereas a
            // failed delete request further down ends the pruning.
            continue;
        }
        // A stored backup with the same id has the same path as the new one; deleting it would
        // remove what was just written.
        if (*old_path == new_path) continue;
        clock().sleep_for(std::chrono::milliseconds(100));
        if (auto deleted = client.delete_document(*old_path); !deleted) {
            console().err("[WARN] Could not remove old cloud backup: " + deleted.error().full() + "\n");
            break;
        }
    }
}

}  // namespace

// Picks singular or plural from the count: 1 gives "1 trigger", 2 gives "2 triggers".
std::string backup_result_message(const CloudBackupOutcome& outcome) {
    if (outcome.mappings_left_out == 0) return "Triggers backed up to cloud successfully.";
    return "Triggers backed up to cloud, but " + std::to_string(outcome.mappings_left_out) +
           (outcome.mappings_left_out == 1 ? " trigger" : " triggers") +
           " could not be included (too long or not encrypted).";
}

Result<CloudBackupOutcome> create_cloud_backup(CloudSyncContext& context, const std::optional<std::string>& note,
                                               std::size_t max_backups) {
    // Zero is raised to one so that the backup just written always fits within the limit.
    if (max_backups == 0) max_backups = 1;
    const FirestoreClient& client = context.firestore;
    const std::string collection = backups_collection(context.user_id);

    auto listed = client.list_documents(collection);
    if (!listed) return std::move(listed).error();
    if (!context.hooks.account) return Error("Failed to generate hardware ID: no device identity");
    // Asked for here only to fail early; backup_record fetches the value again when it builds the
    // document.
    auto hardware_id = context.hooks.account->hardware_id();
    if (!hardware_id) return std::move(hardware_id).error();
    const auto stored = readable_backups(*listed);

    auto data = read_local_backup_data(context);
    if (!data) return std::move(data).error();
    CloudBackupOutcome outcome;
    Json mappings = backup_mappings(data->rows, outcome);
    auto record = backup_record(context, *data, std::move(mappings), note, outcome);
    if (!record) return std::move(record).error();

    const std::string path = collection + "/" + trigger_document_id(outcome.id);
    QV_TRY_STATUS(write_backup(context, path, *record));
    prune_old_backups(client, collection, path, stored, max_backups);
    return outcome;
}

// An empty result covers three cases: no backup was due, the setting could not be read, or the
// backup failed.
std::optional<CloudBackupOutcome> make_automatic_backup_if_due(CloudSyncContext& context, std::int64_t now) {
    std::optional<std::string> last_backup;
    {
        // The lock is confined to this block because create_cloud_backup takes it itself and also
        // makes network requests.
        auto conn = lock_database(context.database);
        if (!conn) return std::nullopt;
        auto v = get_setting(**conn, "last_cloud_backup_at");
        if (!v) return std::nullopt;
        last_backup = std::move(*v);
    }
    const auto decision = automatic_backup_decision(last_backup, now);
    // A stored value for which the decision gives neither a day count nor a go-ahead must be
    // caught here, or the next branch would treat it as a first backup.
    if (!decision.days && !decision.make && last_backup) return std::nullopt;  // unreadable: no backup
    if (!decision.days) {
        debug_log("[SHUTDOWN] No previous backups found - creating first automatic backup...");
    } else if (!decision.make) {
        debug_log("[SHUTDOWN] Last backup was " + std::to_string(*decision.days) +
                  " days ago (< 30 days) - skipping automatic backup");
        return std::nullopt;
    } else {
        debug_log("[SHUTDOWN] Last backup was " + std::to_string(*decision.days) +
                  " days ago (>= 30 days) - creating automatic backup...");
    }
    // Passes no note and relies on the default limit, so automatic backups are pruned together
    // with all the others.
    auto backup = create_cloud_backup(context, std::nullopt);
    if (!backup) {
        debug_log("[SHUTDOWN] Automatic backup failed (non-fatal): " + backup.error().full());
        return std::nullopt;
    }
    debug_log("[SHUTDOWN] [OK] Automatic backup created successfully: " + backup->id);
    return std::move(*backup);
}

}  // namespace qv::sync
