// The local side of a sync: the store's picture read before planning, and the planned local writes
// applied under one hold of the database lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"
#include "store/database.h"
#include "sync/cloud_sync_context.h"

namespace qv::sync {

struct LocalState {
    std::vector<MappingRecord> rows;
    bool user_cleared = false;
    std::vector<SyncSeenEntry> seen;
    // When this device's previous sync reached its settings step (`last_sync_attempt_at`); none
    // when no sync did or the value is unreadable.
    std::optional<std::int64_t> last_attempt_at;
};

Result<LocalState> read_local_state(const CloudSyncContext& context);

struct LocalChange {
    enum Kind { Upsert, Delete } kind = Upsert;
    std::optional<MappingRecord> expected;  // the row as read (none: no row)
    CloudMappingWrite write;                // for Upsert
    std::int64_t cloud_seconds = 0;
};

struct AppliedChanges {
    std::size_t inserted = 0;
    std::size_t written = 0;
    std::size_t deleted = 0;
    std::vector<bool> applied;  // per change, in order
};

Result<AppliedChanges> apply_local_changes(const CloudSyncContext& context, const std::vector<LocalChange>& changes);

}  // namespace qv::sync
