// The sync's statistics in the local settings: the last attempt and status, and the running totals.
#pragma once

#include "core/error.h"
#include "sync/cloud_sync_context.h"
#include "sync/sync_result.h"

namespace qv::sync {

Status write_settings(const CloudSyncContext& context, const SyncResult& result);

}  // namespace qv::sync
