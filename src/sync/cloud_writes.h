// The cloud side of a sync's writes: what may be uploaded, the document an upload sends, and the
// spacing and time limit of the run's requests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/database.h"
#include "sync/firestore_value.h"
#include "sync/sync_run.h"
#include "sync/time_text.h"

namespace qv::sync {

std::optional<std::string> upload_refusal(const MappingRecord& row);
Json mapping_document(const MappingRecord& row, const Instant& edit_time, const std::optional<std::string>& device);
void space_requests(std::chrono::steady_clock::time_point& since, std::chrono::milliseconds gap);
bool past_limit(const std::optional<std::chrono::steady_clock::time_point>& stop_at,
                std::chrono::steady_clock::time_point turn);

// The plan's cloud deletions, by the names the listing returned, at most ten a second. A trigger
// not wholly deleted keeps what was last seen in step and is tried again at the next sync.
void delete_from_cloud(SyncRun& run, const SyncPlan& plan);

// Uploads the rows in order, at most one a second; each document carries the row's own edit time,
// so an older edit uploaded later never wins over a newer one. Returns the first upload failure.
std::optional<Error> upload_to_cloud(SyncRun& run, const std::vector<MappingRecord>& rows);

}  // namespace qv::sync
