// When the program syncs and backs up on its own: the main loop's 900 s sync schedule and the
// shutdown's 30-day automatic backup rule. Pure: the times are passed in.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qv::sync {

// When the main loop starts the periodic cloud sync. A period runs from the loop's start or from
// the last sync the loop started; a period that ended while signed out is dropped, and the next
// sync is then due once the stored last sync (`last_cloud_sync_at`) is 900 s old (at once when
// none is recorded; a time in the future is not due). Owned by the main loop; not locked.
class CloudSyncSchedule {
public:
    static constexpr std::chrono::seconds kInterval{900};

    explicit CloudSyncSchedule(std::chrono::steady_clock::time_point loop_start) : period_start_(loop_start) {}
    bool due(std::chrono::steady_clock::time_point now, std::int64_t unix_now,
             std::optional<std::int64_t> last_cloud_sync_at) const;
    // A due period was handled: a sync was started (signed in) or the period dropped (signed out).
    void handled(std::chrono::steady_clock::time_point now, bool sync_started);

private:
    std::optional<std::chrono::steady_clock::time_point> period_start_;
};

// The shutdown's automatic backup rule, from the stored `last_cloud_backup_at` text: none recorded
// makes one; an unreadable value makes none; otherwise one when at least 30 days old.
struct AutomaticBackupDecision {
    bool make = false;
    std::optional<std::int64_t> days;  // the last backup's age in whole days, when one is recorded
};
inline constexpr std::int64_t kAutomaticBackupAge = 2'592'000;
AutomaticBackupDecision automatic_backup_decision(const std::optional<std::string>& last_backup_at,
                                                  std::int64_t unix_now);

}  // namespace qv::sync
