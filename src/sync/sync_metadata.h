// This device's statistics document in the cloud (users/U/apps/quorvellane/sync_metadata/H): read,
// folded with one sync's outcome and written back whole. Nothing in the program reads it otherwise.
#pragma once

#include "core/error.h"
#include "sync/cloud_sync_context.h"
#include "sync/sync_result.h"

namespace qv::sync {

std::string sync_metadata_path(std::string_view user_id, std::string_view hardware_id);

// Fails with the hardware identifier's error or the write's error. An unreadable stored document is deleted and started anew; other
// read failures are retried (at most 4 attempts, waits of 1, 2 and 4 s through the injected clock)
// while they are retryable, then the record starts anew.
Status update_sync_metadata(const CloudSyncContext& context, const SyncResult& result);

}  // namespace qv::sync
