/*
 * Backs up the store and restores it from a file the user picks in a dialog. One backup copies the
 * database as it is; the other opens the sensitive triggers and writes everything as plain JSON,
 * after the PIN if one is set. A restore runs the other way: read, parse, check the whole list,
 * seal the sensitive replacements, then replace settings and triggers in one transaction. Results
 * go to the console and into the returned status, and a cancelled dialog counts as success.
 * Decrypted text passes through ordinary strings here, so each exit after it is read must wipe
 * them.
 */
#include "shell/backup_switches.h"

#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/file_replace.h"
#include "core/secret.h"
#include "core/utf.h"
#include "store/config.h"
#include "store/database.h"
#include "store/database_backups.h"
#include "store/encryption.h"

namespace qv {

namespace {

// The text of a plain-text backup or restore holds every secret: its buffers are wiped once used.
void wipe(std::string& s) {
    // Growing to the capacity first brings bytes beyond the current length into the wipe: a 5-byte
    // text in a 32-byte buffer has all 32 overwritten. It never reallocates, which would leave the
    // old buffer behind unwiped.
    s.resize(s.capacity());
    secure_wipe(s.data(), s.size());
    s.clear();
}

// Clears only the replacements; the triggers and the number of mappings stay.
void wipe(Config& config) {
    for (auto& m : config.mappings) wipe(m.replacement);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9
// does not, so the result is 1.
std::size_t count_chars(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A check only: the loaded configuration is dropped, and the caller learns just whether the store
// can be read.
Status load_config_or_report(const DatabaseHandle& database) {
    if (auto loaded = load_config(database); !loaded) {
        print_err("ERROR: Failed to load current config");
        return Error("Failed to load current config");
    }
    return {};
}

// `what` must bring its own ": " at the end. The console line and the returned error carry the
// same text, except for the "ERROR: " prefix.
Status report_failure(const std::string& what, const std::string& text) {
    const std::string line = what + text;
    print_err("ERROR: " + line);
    return Error(line);
}

void report_success(const std::string& text) {
    print_out(text);
    print_err("SUCCESS: " + text);
}

// Step 4 of the plain-text backup: every trigger, sensitive ones opened, under the caller's lock.
Result<std::vector<Mapping>> plain_mappings(Connection& conn) {
    auto records = get_all_mappings(conn);
    if (!records) return std::move(records).error();
    std::vector<Mapping> out;
    out.reserve(records->size());
    for (const auto& r : *records) {
        Mapping m;
        m.trigger = r.trigger;
        if (r.is_sensitive) {
            auto opened = decrypt_mapping_replacement(conn, r);
            if (!opened) {
                // One replacement that cannot be opened fails the whole backup, so those already
                // opened are wiped before the vector frees them.
                for (auto& done : out) wipe(done.replacement);
                return std::move(opened).error();
            }
            m.replacement = std::string(opened->view());
            m.is_sensitive = true;
        } else {
            // A record without plain text is exported with an empty replacement instead of
            // failing.
            m.replacement = r.replacement_plaintext.value_or(std::string());
        }
        out.push_back(std::move(m));
    }
    return out;
}

// The first fault of the restored mappings, checked in order: every test of mapping i runs before
// mapping i + 1 is looked at.
std::optional<std::string> first_fault(const std::vector<Mapping>& mappings) {
    // For each mapping, the next one after it with the same trigger.
    std::vector<std::size_t> next_same(mappings.size(), mappings.size());
    // The keys are views into the triggers of `mappings`, so the list must not change while either
    // map is in use.
    std::unordered_map<std::string_view, std::size_t> later;
    // Walks backwards so that the map holds the nearest later index of each trigger. For a, b, a:
    // k=2 stores a at 2, k=1 stores b at 1, and k=0 finds a at 2, giving next_same[0] = 2. An
    // entry left at mappings.size() means there is no later twin.
    for (std::size_t k = mappings.size(); k-- > 0;) {
        auto [it, inserted] = later.try_emplace(mappings[k].trigger, k);
        if (!inserted) {
            next_same[k] = it->second;
            it->second = k;
        }
    }
    std::unordered_map<std::string_view, std::size_t> first;
    for (std::size_t i = 0; i < mappings.size(); ++i) first.try_emplace(mappings[i].trigger, i);

    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& m = mappings[i];
        const std::string n = std::to_string(i);
        if (m.trigger.empty()) return "Mapping " + n + ": trigger cannot be empty";
        // The trigger's limit is in characters, while the replacement's below is in bytes.
        if (auto chars = count_chars(m.trigger); chars > kRestoreMaxTriggerChars)
            return "Mapping " + n + ": trigger too long: " + std::to_string(chars) + " chars (max: " +
                   std::to_string(kRestoreMaxTriggerChars) + ")";
        if (m.replacement.size() > kRestoreMaxReplacementBytes)
            return "Mapping " + n + ": replacement too long: " + std::to_string(m.replacement.size()) +
                   " bytes (max: " + std::to_string(kRestoreMaxReplacementBytes) + ")";
        const std::size_t f = first.at(m.trigger);
        // For a, b, a the search stops at i=0: f is 0, so j is next_same[0] = 2 and the message
        // names mappings 0 and 2. An empty trigger in mapping 1 would not be reported, because
        // mapping 0 fails first.
        const std::size_t j = f != i ? f : next_same[i];
        if (j < mappings.size())
            return "Duplicate trigger '" + m.trigger + "' found in mappings " + n + " and " + std::to_string(j);
    }
    return std::nullopt;
}

// Seals the sensitive replacements for the signed-in account, before anything is written.
Result<std::vector<MappingRecord>> records_to_store(Connection& conn, const std::vector<Mapping>& mappings) {
    // The account is looked up at the first sensitive mapping and at most once, so a file without
    // sensitive triggers can be restored while signed out.
    std::optional<std::string> uid;
    bool looked_up = false;
    std::vector<MappingRecord> records;
    records.reserve(mappings.size());
    for (const auto& m : mappings) {
        MappingRecord r{};
        r.trigger = m.trigger;
        if (m.is_sensitive) {
            if (!looked_up) {
                auto token = get_auth_token(conn);
                if (!token) return std::move(token).error().context("Failed to get auth token for encryption");
                if (*token) uid = (*token)->uid;
                looked_up = true;
            }
            if (!uid)
                return Error("Cannot restore sensitive trigger '" + m.trigger +
                             "' without signing in: sensitive replacements are stored only encrypted for an account");
            auto sealed = encrypt_with_user_key(*uid, m.replacement);
            if (!sealed) return std::move(sealed).error().context("Failed to encrypt sensitive mapping");
            r.is_sensitive = true;
            r.replacement_encrypted = std::move(*sealed);
        } else {
            r.replacement_plaintext = m.replacement;
        }
        records.push_back(std::move(r));
    }
    return records;
}

// Settings and triggers replaced in one transaction: a failure leaves the store as it was.
Status replace_configuration(Connection& conn, const Config& config, const std::vector<MappingRecord>& records) {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::move(tx).error();
    QV_TRY_STATUS(set_setting(conn, "enabled", config.enabled ? "true" : "false"));
    QV_TRY_STATUS(set_setting(conn, "show_popup", config.show_popup ? "true" : "false"));
    QV_TRY_STATUS(set_setting(conn, "version", std::to_string(config.version)));
    // The file's list replaces the stored one instead of merging with it: a stored trigger missing
    // from the file is gone after the commit.
    QV_TRY_STATUS(delete_all_mappings(conn).context("Failed to delete all mappings"));
    for (const auto& r : records)
        if (auto id = insert_mapping(conn, r); !id) return std::move(id).error();
    return tx->commit();
}

}  // namespace

Status backup_encrypted_config(const BackupServices& services) {
    QV_TRY_STATUS(load_config_or_report(services.database));
    auto path = services.dialogs.save_file({"Save Encrypted Config Backup", {"Database files", "db"}, "config_backup.db"});
    if (!path) {
        print_err("Encrypted backup cancelled - no file selected");
        return {};
    }
    const std::string shown = path_to_utf8(*path);
    Status copied;
    {
        // A broken lock brings only a warning and the copy goes on. The block releases the lock
        // before anything is reported.
        auto access = services.database->lock_even_if_broken();
        if (access.broken) print_err("Warning: Failed to acquire database lock during migration: " + access.broken->message());
        copied = copy_database_to(*access.locked, *path);
    }
    if (!copied) return report_failure("Failed to backup encrypted config: ", "Failed to copy encrypted database");
    report_success("Encrypted config backed up successfully to: " + shown);
    return {};
}

Status backup_plaintext_config(const BackupServices& services) {
    auto loaded = load_config(services.database);
    if (!loaded) {
        print_err("ERROR: Failed to load current config");
        return Error("Failed to load current config");
    }
    const std::string what = "Failed to backup plaintext config: ";

    // Every secret leaves the store in the clear: a set PIN must be given first.
    auto pin_set = has_pin(services.database);
    if (!pin_set) return report_failure(what, "Failed to check for a PIN: " + pin_set.error().message());
    if (*pin_set) {
        // With a PIN set and no way to ask for it, the export is refused; a failed PIN lookup
        // above refuses it too.
        if (!services.verify_pin) return report_failure(what, "A PIN is set and cannot be asked for");
        auto verified = services.verify_pin();
        if (!verified) return report_failure(what, "PIN verification failed: " + verified.error().message());
        if (!*verified) return report_failure(what, "PIN not verified - no file written");
    }

    auto path = services.dialogs.save_file(
        {"Save Plaintext Config Backup (\xE2\x9A\xA0\xEF\xB8\x8F exposes sensitive data)", {"JSON files", "json"},
         "config_backup.json"});
    if (!path) {
        print_err("Plaintext backup cancelled - no file selected");
        return {};
    }
    const std::string shown = path_to_utf8(*path);

    // Locked only after the PIN and the file dialog, so the database is not held while the user
    // decides. The triggers are therefore read now, while the version and the two flags come from
    // the load at the start.
    auto locked = lock_database(services.database);
    if (!locked) return report_failure(what, locked.error().message());

    auto mappings = plain_mappings(**locked);
    if (!mappings) return report_failure(what, mappings.error().message());
    Config backup;
    backup.version = loaded->version;
    backup.enabled = loaded->enabled;
    backup.show_popup = loaded->show_popup;
    backup.mappings = std::move(*mappings);

    auto text = serialize_config(backup);
    // Wiped before the result is tested, so a failed serialization leaves no opened replacements
    // either; the text below is likewise wiped before the write's result is looked at.
    wipe(backup);
    if (!text) return report_failure(what, "Failed to serialize config for export");
    Status written = write_file_replacing(*path, *text);
    wipe(*text);
    if (!written) return report_failure(what, "Failed to write export file");
    report_success("Plaintext config backed up successfully to: " + shown);
    return {};
}

Status restore_config_from_backup(const BackupServices& services) {
    auto path = services.dialogs.open_file({"Restore Config from Backup", {"JSON files", "json"}, ""});
    if (!path) {
        print_err("Restore cancelled - no file selected");
        return {};
    }
    const std::string shown = path_to_utf8(*path);
    const std::string what = "Failed to restore config: ";

    auto text = read_file_contents(*path);
    if (!text) return report_failure(what, "Failed to read restore file");
    auto parsed = deserialize_config(*text);
    wipe(*text);
    if (!parsed) return report_failure(what, "Failed to parse restore JSON");
    Config config = std::move(*parsed);

    // The whole list is checked before the database is locked, so a faulty file changes nothing in
    // the store.
    if (auto fault = first_fault(config.mappings)) {
        wipe(config);
        return report_failure(what, *fault);
    }

    // Carries the outcome out of the locked block, so that success and every failure inside it
    // pass the one wipe below.
    Status stored;
    {
        auto locked = lock_database(services.database);
        if (!locked) {
            stored = std::move(locked).error();
        } else {
            // Sealing comes before the transaction: a missing sign-in or a failed encryption ends
            // the restore with the old triggers still in place.
            auto records = records_to_store(**locked, config.mappings);
            if (!records)
                stored = std::move(records).error();
            else
                stored = replace_configuration(**locked, config, *records);
        }
    }
    const std::size_t count = config.mappings.size();
    wipe(config);
    if (!stored) return report_failure(what, stored.error().message());
    report_success("Config restored successfully from: " + shown + "\nLoaded " + std::to_string(count) + " mappings");
    return {};
}

}  // namespace qv
