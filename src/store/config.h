// The configuration record (switches and the trigger list), its JSON form, and the two operations
// through which the rest of the program gets and keeps it: load_config (which migrates a legacy
// "config.json" into the database once, and otherwise builds the record from the database while
// keeping rolling copies of it) and save_config (which writes the switches back).
//
// Locking: load_config and save_config lock the process-wide database handle themselves; never call
// them while holding the database lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "store/database.h"
#include "store/database_backups.h"
#include "store/strict_json.h"
#include "store/sqlite_db.h"

namespace qv {

inline constexpr std::uint32_t kCurrentConfigVersion = 2;
// The replacement shown for a sensitive trigger in a record built from the database.
inline constexpr std::string_view kSensitivePlaceholder = "***SENSITIVE***";
// The maker's support address, the expansion of the first sample trigger.
inline constexpr std::string_view kSupportEmail = "support@ruxo.app";

// One trigger entry. JSON keys: "trigger" (required), "replacement" (required), "is_sensitive"
// (default false).
struct Mapping {
    std::string trigger;
    std::string replacement;
    bool is_sensitive = false;

    bool operator==(const Mapping&) const = default;
};

// JSON keys, in this order: "version" (default 2), "mappings" (required), "enabled" (default true),
// "show_popup" (default true).
struct Config {
    std::uint32_t version = kCurrentConfigVersion;
    std::vector<Mapping> mappings;
    bool enabled = true;
    bool show_popup = true;

    bool operator==(const Config&) const = default;
};

// Version 2, both switches on, and three plain sample triggers ("qvell", "omw", "addr") that live
// only in the returned record.
Config default_config();

// Reads a Config from JSON text: an object (unknown keys ignored) or an array of the values in
// field order. A key given twice in any object is an error. Error texts name the fault, the field
// and, for syntax errors, the line and column; they never quote the file's content.
Result<Config> deserialize_config(std::string_view json_text);
// Reads the "mappings" value (an array of entries, each an object or an array in field order).
Result<std::vector<Mapping>> deserialize_mapping_list(const nlohmann::json& value);
// The record as JSON indented by two blanks per level, keys in field order, no final line break
// (the plain-text backup's layout). Fails only for text that is not valid UTF-8.
Result<std::string> serialize_config(const Config& config);

// "config.json" in the configuration folder, which is created with its parents when missing
// ("Failed to determine project directories", "Failed to create config directory").
Result<std::filesystem::path> legacy_config_path();

// With a legacy file present: migrates it into the database in one transaction (a failure leaves
// the database as it was and moves the file aside, see config.cpp) and renames it to
// "config.json.backup". Otherwise builds the record from the settings and the stored triggers
// (sensitive ones as kSensitivePlaceholder), makes a consistent copy of the database
// ("config.backup.<%Y%m%d_%H%M%S>.db") and keeps the newest kDatabaseBackupsKept copies.
Result<Config> load_config(const DatabaseHandle& database);

// Writes `enabled`, `show_popup` and `version` to the settings table; the trigger list is not
// written.
Status save_config(const DatabaseHandle& database, const Config& config);



}  // namespace qv
