/*
 * Decides from passed-in times whether a periodic sync or an automatic backup is due. `due`
 * changes nothing, so a due period stays due until `handled` restarts or drops it.
 */
#include "sync/sync_schedule.h"

#include "store/database.h"

namespace qv::sync {

bool CloudSyncSchedule::due(std::chrono::steady_clock::time_point now, std::int64_t unix_now,
                            std::optional<std::int64_t> last_cloud_sync_at) const {
    if (period_start_) return now - *period_start_ >= kInterval;
    if (!last_cloud_sync_at) return true;
    const std::int64_t age = unix_now - *last_cloud_sync_at;
    return age >= kInterval.count();
}

void CloudSyncSchedule::handled(std::chrono::steady_clock::time_point now, bool sync_started) {
    if (sync_started)
        period_start_ = now;
    else
        period_start_.reset();
}

AutomaticBackupDecision automatic_backup_decision(const std::optional<std::string>& last_backup_at,
                                                  std::int64_t unix_now) {
    if (!last_backup_at) return {true, std::nullopt};
    auto at = parse_setting_number(*last_backup_at);
    if (!at) return {};
    const std::int64_t age = unix_now - *at;
    // The division drops part days: an age of 2,591,999 s gives 29 days and no backup, one second
    // more gives 30 and a backup.
    return {age >= kAutomaticBackupAge, age / 86'400};
}

}  // namespace qv::sync
