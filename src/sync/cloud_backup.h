// Cloud backups: one document per backup in the user's backups collection, holding every local
// trigger (sensitive ones as their stored cipher text, never decrypted) and three switches.
//
// Threading: blocking; the callers (the tray command, the shutdown's automatic backup) wait for it
// through block_on. The database lock is taken for each local read and the final setting write,
// never across a request or a pause.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.h"
#include "sync/cloud_sync_context.h"

namespace qv::sync {

// Backups kept for the account, whatever device made them.
inline constexpr std::size_t kMaxCloudBackups = 10;

struct CloudBackupOutcome {
    std::string id;                  // the new backup's id
    std::size_t mappings_backed_up = 0;
    std::size_t mappings_left_out = 0;  // rows that could not be backed up (too long, not encrypted)
};

// Writes the new backup first, records `last_cloud_backup_at`, then deletes the oldest backups
// beyond `max_backups`. A stored backup that cannot be read is passed over with a warning (neither
// counted nor deleted); a failed pruning is a warning, the backup stands.
Result<CloudBackupOutcome> create_cloud_backup(CloudSyncContext& context, const std::optional<std::string>& note,
                                               std::size_t max_backups = kMaxCloudBackups);

// What the user is told after a backup that succeeded: plain success, or how many triggers were
// left out of it.
std::string backup_result_message(const CloudBackupOutcome& outcome);

// The shutdown's automatic backup: made when the context's store records no "last_cloud_backup_at"
// or one 30 days old or more at `now`; an unreadable value or store makes none. Each decision and a
// failed backup go to the debug log only. The backup made, or none.
std::optional<CloudBackupOutcome> make_automatic_backup_if_due(CloudSyncContext& context, std::int64_t now);

}  // namespace qv::sync
