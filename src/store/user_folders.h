// The program's per-user folder set and the machine's hardware identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace qv {

// Built from the local and roaming application-data folders and the project path "Ruxo\Quorvellane".
// Making the set creates no folder; only config_dir is used by the program.
struct UserFolders {
    std::filesystem::path project_path;      // "Ruxo\Quorvellane", relative
    std::filesystem::path cache_dir;         // local \ Ruxo \ Quorvellane \ cache
    std::filesystem::path config_dir;        // roaming \ Ruxo \ Quorvellane \ config
    std::filesystem::path config_local_dir;  // local \ Ruxo \ Quorvellane \ config
    std::filesystem::path data_dir;          // roaming \ Ruxo \ Quorvellane \ data
    std::filesystem::path data_local_dir;    // local \ Ruxo \ Quorvellane \ data
    std::filesystem::path preference_dir;    // the same as config_dir
};

// None when either application-data folder cannot be obtained. Built afresh on every call.
std::optional<UserFolders> user_folders();

// The set, or "Failed to determine project directories" when there is none.
Result<UserFolders> require_user_folders(std::optional<UserFolders> folders);

// The configuration folder, created with every missing parent ("Failed to create config directory"
// over the file system's text when that fails; "Failed to determine project directories" when there
// is no folder set). For those who write into it.
Result<std::filesystem::path> config_dir();

// The configuration folder when the per-user folders are known, without creating it (where the
// debug log goes).
std::optional<std::filesystem::path> known_config_dir();

// The machine's "MachineGuid" registry text, trimmed of white space at both ends; read afresh on
// every call. Errors begin "Failed to generate hardware ID: ".
Result<std::string> get_hardware_id();

}  // namespace qv
