// The cloud side of a sync's writes: what may be uploaded, the document an upload sends, and the
// spacing and time limit of the run's requests.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "store/database.h"
#include "sync/firestore_value.h"
#include "sync/time_text.h"

namespace qv::sync {

std::optional<std::string> upload_refusal(const MappingRecord& row);
Json mapping_document(const MappingRecord& row, const Instant& edit_time, const std::optional<std::string>& device);
void report_unstorable_once(const std::string& trigger);
void space_requests(std::chrono::steady_clock::time_point& since, std::chrono::milliseconds gap);
bool past_limit(const std::optional<std::chrono::steady_clock::time_point>& stop_at,
                std::chrono::steady_clock::time_point turn);

}  // namespace qv::sync
