// The rolling copies of the database kept beside it ("config.backup.<%Y%m%d_%H%M%S>[tag].db").
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "store/sqlite_db.h"

namespace qv {

// How many rolling database copies load_config keeps.
inline constexpr std::size_t kDatabaseBackupsKept = 5;

// A consistent copy of the database as the connection sees it, the write-ahead log included,
// written under "<target>.partial" and renamed over `target`, so a failed copy leaves no
// half-written file and an existing target whole. The caller holds the database lock. Errors: the
// database's own, or the rename's.
[[nodiscard]] Status copy_database_to(sqlite::Connection& c, const std::filesystem::path& target);

// Makes one more rolling copy of the database ("config.backup.<%Y%m%d_%H%M%S>.db" beside it) and
// deletes the oldest beyond kDatabaseBackupsKept. The caller holds the database lock and passes the
// locked connection. Silent on every failure: a copy is a safety net, never a precondition. A tag
// ("_signout") goes between the time and ".db", so that a later copy made in the same second (such
// as load_config's) does not replace this one.
void back_up_database(sqlite::Connection& c, std::string_view tag = {});

struct DatabaseBackup {
    std::filesystem::path path;
    std::filesystem::file_time_type last_write;
};
// The entries of a folder whose name is valid text, starts with "config.backup." and ends with
// ".db", with their last-write times; entries that cannot be read are skipped.
std::vector<DatabaseBackup> list_database_backups(std::filesystem::directory_iterator entries);

}  // namespace qv
