#include "store/database_backups.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/utf.h"
#include "store/database.h"

namespace qv {

namespace {
std::string local_stamp() { return format_local_time(clock().system_now(), "%Y%m%d_%H%M%S"); }
}  // namespace

std::vector<DatabaseBackup> list_database_backups(std::filesystem::directory_iterator entries) {
    std::vector<DatabaseBackup> out;
    std::error_code ec;
    for (auto it = std::move(entries); it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name;
        try {
            auto u8 = it->path().filename().u8string();
            name.assign(u8.begin(), u8.end());
        } catch (const std::exception&) {
            continue;  // a name that is not valid text
        }
        if (!is_valid_utf8(name)) continue;
        if (name.rfind("config.backup.", 0) != 0) continue;
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0) continue;
        std::error_code time_ec;
        auto when = it->last_write_time(time_ec);
        if (time_ec) continue;
        out.push_back({it->path(), when});
    }
    return out;
}

// VACUUM INTO writes a fresh file (what the write-ahead log holds as well), which is then renamed
// over the target.
Status copy_database_to(Connection& c, const std::filesystem::path& target) {
    std::filesystem::path partial = target;
    partial += ".partial";
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    auto stmt = c.prepare("VACUUM INTO ?");
    if (!stmt) return std::move(stmt).error();
    Status copied = stmt->bind_text(1, path_to_utf8(partial));
    if (copied) copied = stmt->run();
    if (!copied) {
        std::filesystem::remove(partial, ec);
        return copied;
    }
    std::filesystem::rename(partial, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return Error(ec.message());
    }
    return {};
}

// A copy made in the same second replaces the earlier one. Then the oldest copies beyond
// kDatabaseBackupsKept are deleted. Every failure here is silent.
void back_up_database(Connection& c, std::string_view tag) {
    auto db_file = database_path();
    if (!db_file) return;
    std::filesystem::path folder = db_file->parent_path();
    std::string name = "config.backup." + local_stamp() + std::string(tag) + ".db";
    if (!copy_database_to(c, folder / name)) return;

    std::error_code ec;
    std::filesystem::directory_iterator listing(folder, ec);
    if (ec) return;
    auto backups = list_database_backups(std::move(listing));
    std::sort(backups.begin(), backups.end(), [](const DatabaseBackup& a, const DatabaseBackup& b) {
        if (a.last_write != b.last_write) return a.last_write > b.last_write;
        return a.path.filename() > b.path.filename();  // names carry the time: a tie goes to the later name
    });
    for (std::size_t i = kDatabaseBackupsKept; i < backups.size(); ++i) std::filesystem::remove(backups[i].path, ec);
}

}  // namespace qv
