/*
 * Turns configuration records into JSON and back, and loads or saves them through the database.
 * Parsing goes from strict JSON text through FieldReader, which accepts objects and positional
 * arrays alike, and stops at the first fault with an error naming its place. load_config picks one
 * of two paths: a legacy file is parsed and inserted in one transaction, otherwise settings and
 * triggers are read from the database. Each path takes the database lock itself, so helpers that
 * receive a Connection run with it already held.
 */
#include "store/config.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/console.h"
#include "core/utf.h"
#include "store/database.h"
#include "store/encryption.h"
#include "core/local_time.h"
#include "store/database_backups.h"
#include "store/strict_json.h"
#include "store/user_folders.h"

namespace qv {

using nlohmann::json;

namespace {

// Names the JSON kind and the place but not the value, so the file's content stays out of
// messages.
Error invalid_type(const json& v, const std::string& expected, const std::string& where) {
    return Error("invalid type: " + std::string(json_kind_name(v)) + ", expected " + expected + " at " + where);
}

Result<bool> read_bool(const json& v, const std::string& where) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean", where);
    return v.get<bool>();
}

Result<std::string> read_string(const json& v, const std::string& where) {
    if (!v.is_string()) return invalid_type(v, "a string", where);
    return v.get<std::string>();
}

// The parser stores non-negative integers as unsigned, so the second test is left with negative
// ones. 4294967296 fails the range check, -1 reaches the second test, and 2.0 is a float and ends
// as an invalid type.
Result<std::uint32_t> read_u32(const json& v, const std::string& where) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(n);
        return Error("invalid value: integer, expected u32 at " + where);
    }
    if (v.is_number_integer()) return Error("invalid value: integer, expected u32 at " + where);
    return invalid_type(v, "u32", where);
}

// Fields of a record read from an object (by key) or from an array (by position); a missing
// optional field keeps the default already in the record.
class FieldReader {
public:
    // Keeps a reference to the value, which must outlive the reader and the pointers get returns.
    FieldReader(const json& v, std::string record_name, std::size_t field_count, std::string where)
        : v_(v), record_(std::move(record_name)), count_(field_count), where_(std::move(where)) {}

    // Must pass before get is called, since get indexes whatever is not an object as an array.
    // Only arrays that are too long fail here; short ones may merely lack optional fields at the
    // end.
    Status check_shape() const {
        if (v_.is_object()) return {};
        if (v_.is_array()) {
            if (v_.size() > count_) return length_error();
            return {};
        }
        return Error("invalid type: " + std::string(json_kind_name(v_)) + ", expected " + record_ + location());
    }
    // The value of the field at `index` named `name`, or null when it is absent.
    const json* get(std::size_t index, const char* name) const {
        // An explicit JSON null counts as present: the caller receives a pointer to it and the
        // typed read then rejects it, so null does not select the default.
        if (v_.is_object()) {
            auto it = v_.find(name);
            return it == v_.end() ? nullptr : &*it;
        }
        return index < v_.size() ? &v_[index] : nullptr;
    }
    // In an array a missing field means it was too short, so the length is reported. The entry
    // ["omw"] passes check_shape with 1 of 3 elements, then fails at the replacement with "invalid
    // length 1, expected struct Mapping with 3 elements".
    Error missing(const char* name) const {
        if (v_.is_array()) return length_error();
        return Error("missing field `" + std::string(name) + "`" + location());
    }
    // Builds the path used in errors: with the place "mappings[0]" the trigger becomes
    // "mappings[0].trigger", and at the top level the bare name is used.
    std::string field(const char* name) const {
        return where_.empty() ? std::string(name) : where_ + "." + name;
    }

private:
    Error length_error() const {
        return Error("invalid length " + std::to_string(v_.size()) + ", expected " + record_ + " with " +
                     std::to_string(count_) + " elements" + location());
    }
    std::string location() const { return where_.empty() ? std::string() : " at " + where_; }

    const json& v_;
    std::string record_;
    std::size_t count_;
    std::string where_;
};

// The indexes passed to get are the positions in the array form, so reordering them would change
// how existing array entries are read.
Result<Mapping> mapping_from_json(const json& v, const std::string& where) {
    FieldReader r(v, "struct Mapping", 3, where);
    QV_TRY_STATUS(r.check_shape());
    Mapping m;
    const json* trigger = r.get(0, "trigger");
    if (!trigger) return r.missing("trigger");
    auto t = read_string(*trigger, r.field("trigger"));
    if (!t) return std::move(t).error();
    m.trigger = std::move(*t);
    const json* replacement = r.get(1, "replacement");
    if (!replacement) return r.missing("replacement");
    auto rep = read_string(*replacement, r.field("replacement"));
    if (!rep) return std::move(rep).error();
    m.replacement = std::move(*rep);
    if (const json* s = r.get(2, "is_sensitive")) {
        auto b = read_bool(*s, r.field("is_sensitive"));
        if (!b) return std::move(b).error();
        m.is_sensitive = *b;
    }
    return m;
}

Result<Config> config_from_json(const json& v) {
    // The empty place makes top-level errors omit the " at ..." part.
    FieldReader r(v, "struct Config", 4, "");
    QV_TRY_STATUS(r.check_shape());
    Config c;
    if (const json* version = r.get(0, "version")) {
        auto n = read_u32(*version, "version");
        if (!n) return std::move(n).error();
        c.version = *n;
    }
    const json* mappings = r.get(1, "mappings");
    if (!mappings) return r.missing("mappings");
    auto list = deserialize_mapping_list(*mappings);
    if (!list) return std::move(list).error();
    c.mappings = std::move(*list);
    if (const json* e = r.get(2, "enabled")) {
        auto b = read_bool(*e, "enabled");
        if (!b) return std::move(b).error();
        c.enabled = *b;
    }
    if (const json* s = r.get(3, "show_popup")) {
        auto b = read_bool(*s, "show_popup");
        if (!b) return std::move(b).error();
        c.show_popup = *b;
    }
    return c;
}

}  // namespace

Config default_config() {
    Config c;
    c.version = kCurrentConfigVersion;
    c.enabled = true;
    c.show_popup = true;
    c.mappings = {
        {"qvell", std::string(kSupportEmail), false},
        {"omw", "On my way!", false},
        {"addr", "123 Main Street, Anytown, USA", false},
    };
    return c;
}

Result<std::vector<Mapping>> deserialize_mapping_list(const json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence", "mappings");
    std::vector<Mapping> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The index goes into the place, so a fault in the third entry is reported under
        // "mappings[2]". One bad entry rejects the whole list.
        auto m = mapping_from_json(value[i], "mappings[" + std::to_string(i) + "]");
        if (!m) return std::move(m).error();
        out.push_back(std::move(*m));
    }
    return out;
}

Result<Config> deserialize_config(std::string_view json_text) {
    // Keys the record does not list are ignored, so a repeat of one is harmless; a repeated listed
    // key would leave it unclear which value counts.
    auto doc = parse_json_strict(json_text, RepeatedKeys::RejectConfigRecordKeys);
    if (!doc) return std::move(doc).error();
    return config_from_json(*doc);
}

Result<std::string> serialize_config(const Config& config) {
    // ordered_json keeps insertion order, while plain json would sort the keys; the order of the
    // assignments below is therefore the order in the text.
    nlohmann::ordered_json doc;
    doc["version"] = config.version;
    doc["mappings"] = nlohmann::ordered_json::array();
    for (const auto& m : config.mappings) {
        nlohmann::ordered_json entry;
        entry["trigger"] = m.trigger;
        entry["replacement"] = m.replacement;
        entry["is_sensitive"] = m.is_sensitive;
        doc["mappings"].push_back(std::move(entry));
    }
    doc["enabled"] = config.enabled;
    doc["show_popup"] = config.show_popup;
    try {
        // Strings are not checked when assigned; dump is where invalid UTF-8 throws, and the catch
        // turns that into an ordinary error.
        return doc.dump(2);
    } catch (const std::exception&) {
        return Error("Configuration text is not valid UTF-8");
    }
}

// ---------------------------------------------------------------------------------------------
// Files of the configuration folder

namespace {


// Resolves to whole seconds, so two calls within one second give the same file name.
std::string local_stamp() { return format_local_time(clock().system_now(), "%Y%m%d_%H%M%S"); }

// Binary mode hands the parser the bytes unchanged. Errors carry the file name without its folder.
Result<std::string> read_whole_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return Error("cannot open " + path_to_utf8(p.filename()));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return Error("cannot read " + path_to_utf8(p.filename()));
    return buf.str();
}

}  // namespace

Result<std::filesystem::path> legacy_config_path() {
    auto folder = config_dir();
    if (!folder) return std::move(folder).error();
    return *folder / "config.json";
}

Status save_config(const DatabaseHandle& database, const Config& config) {
    auto conn = lock_database(database);
    if (!conn) return std::move(conn).error();
    Connection& c = **conn;
    // Switches are stored as the words "true" and "false"; load_from_database compares with
    // exactly "false", so the spelling here must stay in step.
    QV_TRY_STATUS(set_setting(c, "enabled", config.enabled ? "true" : "false"));
    QV_TRY_STATUS(set_setting(c, "show_popup", config.show_popup ? "true" : "false"));
    QV_TRY_STATUS(set_setting(c, "version", std::to_string(config.version)));
    return {};
}

// ---------------------------------------------------------------------------------------------
// load_config

namespace {

// Inserts the legacy triggers and switches inside one transaction: on any failure the transaction
// is rolled back and the database is as it was. `began` tells the caller whether anything was
// attempted (a transaction that cannot even start says nothing about the file).
Status migrate_into_database(Connection& c, const Config& cfg, bool& began) {
    auto tx = Transaction::begin(c);
    if (!tx) return std::move(tx).error();
    began = true;

    std::optional<std::string> uid;
    // A token that cannot be read is treated like no signed-in user. That matters only if a
    // sensitive entry follows; a list of plain triggers migrates without a user.
    if (auto token = get_auth_token(c); token && token->has_value()) uid = (*token)->uid;

    for (const auto& m : cfg.mappings) {
        MappingRecord record;
        record.trigger = m.trigger;
        record.replacement_format = 0;
        if (m.is_sensitive) {
            // One sensitive entry without a user fails the whole import: if two plain triggers
            // were inserted before it, returning here undoes both.
            if (!uid)
                return Error("Cannot import sensitive mapping '" + m.trigger + "': User not authenticated");
            // Sensitive text is sealed with the user's key and only the encrypted field is set;
            // the plaintext field stays unset.
            auto sealed = encrypt_with_user_key(*uid, m.replacement);
            if (!sealed) return std::move(sealed).error().context("Failed to encrypt sensitive mapping during import");
            record.replacement_encrypted = std::move(*sealed);
            record.is_sensitive = true;
        } else {
            record.replacement_plaintext = m.replacement;
        }
        auto id = insert_mapping(c, record);
        if (!id) return std::move(id).error();
    }
    QV_TRY_STATUS(set_setting(c, "enabled", cfg.enabled ? "true" : "false"));
    QV_TRY_STATUS(set_setting(c, "show_popup", cfg.show_popup ? "true" : "false"));
    // Stores the version this program writes, not the file's: a file marked 5 is stored as 2,
    // while the returned record still says 5.
    QV_TRY_STATUS(set_setting(c, "version", std::to_string(kCurrentConfigVersion)));
    // A failed commit is returned like a failed insert, with began already true, so the caller
    // moves the file aside for it too.
    return tx->commit();
}

// Text that cannot be parsed is not an error to the caller, who gets the default record. A file
// that cannot be read, or whose import fails, returns an error and no record.
Result<Config> migrate_legacy_config(const DatabaseHandle& database, const std::filesystem::path& legacy) {
    console().err("Found existing JSON config. Migrating to encrypted database...\n");

    auto text = read_whole_file(legacy);
    if (!text) return std::move(text).error().context("Failed to read JSON config");

    auto parsed = deserialize_config(*text);
    if (!parsed) {
        console().err("JSON config corrupted: " + parsed.error().message() +
                      ". Creating backup and using defaults.\n");
        // The error_code overload reports a failed copy without throwing, so the defaults are
        // still saved and returned.
        std::error_code ec;
        std::filesystem::copy_file(legacy, legacy.parent_path() / ("config.CORRUPTED." + local_stamp() + ".json"),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        Config defaults = default_config();
        // save_config takes the database lock itself, so this branch has to stay ahead of the
        // lock_database call further down.
        QV_TRY_STATUS(save_config(database, defaults));
        return defaults;
    }
    Config cfg = std::move(*parsed);

    while (cfg.version < kCurrentConfigVersion) ++cfg.version;
    // The loop above has raised older versions, so a difference here can only mean a newer file: 1
    // became 2 and passes quietly, 3 stays 3 and draws the warning. Migration continues either
    // way.
    if (cfg.version != kCurrentConfigVersion) {
        console().err("Warning: Config version " + std::to_string(cfg.version) + " is newer than supported version " +
                      std::to_string(kCurrentConfigVersion) + ". Some features may not work.\n");
    }

    auto conn = lock_database(database);
    if (!conn) return std::move(conn).error();

    bool began = false;
    Status migrated = migrate_into_database(**conn, cfg, began);
    if (!migrated) {
        // No transaction started, so the fault may lie with the database; the file keeps its name
        // and the next start tries again.
        if (!began) return std::move(migrated).error();
        // The file would fail the same way at every start; moving it aside lets the next start go on
        // with the database while keeping the file for the user.
        std::string aside = "config.FAILED." + local_stamp() + ".json";
        std::error_code ec;
        std::filesystem::rename(legacy, legacy.parent_path() / aside, ec);
        // Both messages say the data is unchanged, but only the second may name the new file,
        // since after a failed rename it is still config.json.
        if (ec) {
            console().err("Legacy JSON config could not be migrated: " + migrated.error().full() +
                          ". The database was left unchanged.\n");
        } else {
            console().err("Legacy JSON config could not be migrated: " + migrated.error().full() +
                          ". The database was left unchanged and the file was moved to " + aside +
                          "; rename it to config.json to try again.\n");
        }
        // This start still fails although the file was dealt with; once it has been moved, the
        // next load_config finds no legacy file and reads the database.
        return std::move(migrated).error();
    }

    std::error_code ec;
    std::filesystem::path done = legacy;
    // Replaces ".json" by ".json.backup", giving "config.json.backup". The rename follows the
    // commit, so the file does not leave its name before its triggers are stored.
    done.replace_extension("json.backup");
    std::filesystem::rename(legacy, done, ec);
    console().err("Migrated JSON config to encrypted database. Original saved as backup.\n");
    // Holds the replacements as read from the file, sensitive ones included, unlike a record from
    // load_from_database, which carries the placeholder.
    return cfg;
}

}  // namespace

namespace {

Result<Config> load_from_database(const DatabaseHandle& database) {
    auto conn = lock_database(database);
    if (!conn) return std::move(conn).error();
    Connection& c = **conn;

    Config cfg;
    // Taken from the constant; the stored "version" setting is not read here.
    cfg.version = kCurrentConfigVersion;
    auto enabled = get_setting(c, "enabled");
    if (!enabled) return std::move(enabled).error();
    // A switch is off only when the stored text is exactly "false"; a missing setting, as in a new
    // database, means on.
    cfg.enabled = !(enabled->has_value() && **enabled == "false");
    auto show_popup = get_setting(c, "show_popup");
    if (!show_popup) return std::move(show_popup).error();
    cfg.show_popup = !(show_popup->has_value() && **show_popup == "false");

    auto records = get_all_mappings(c);
    if (!records) return std::move(records).error();
    cfg.mappings.reserve(records->size());
    for (auto& r : *records) {
        Mapping m;
        m.trigger = std::move(r.trigger);
        m.is_sensitive = r.is_sensitive;
        // Nothing is decrypted here, so loading needs no signed-in user. A plain record without
        // stored text becomes an empty replacement.
        if (r.is_sensitive)
            m.replacement = std::string(kSensitivePlaceholder);
        else
            m.replacement = r.replacement_plaintext.value_or(std::string());
        cfg.mappings.push_back(std::move(m));
    }

    // Reached only after the settings and triggers were read without error, so a database that
    // fails those reads produces no new copy. The lock taken above is still held.
    back_up_database(c);
    return cfg;
}

}  // namespace

Result<Config> load_config(const DatabaseHandle& database) {
    auto legacy = legacy_config_path();
    if (!legacy) return std::move(legacy).error();
    std::error_code ec;
    // The file's presence alone decides, and it wins over existing database content. If the
    // existence test itself fails, it yields false and the database is used.
    if (std::filesystem::exists(*legacy, ec)) return migrate_legacy_config(database, *legacy);
    return load_from_database(database);
}

}  // namespace qv
