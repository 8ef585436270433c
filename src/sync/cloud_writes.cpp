#include "sync/cloud_writes.h"

#include <algorithm>
#include <set>

#include "core/clock.h"
#include "core/console.h"
#include "sync/cloud_sync.h"

namespace qv::sync {

using std::chrono::milliseconds;

// Why a row cannot be uploaded, as the line printed for it; none when it can.
std::optional<std::string> upload_refusal(const MappingRecord& row) {
    if (row.trigger.size() > kMaxTriggerBytes)
        return "[SECURITY] Skipping mapping - trigger too long (" + std::to_string(row.trigger.size()) + " chars)";
    if (row.is_sensitive && !row.replacement_encrypted)
        return "[SECURITY] Skipping sensitive mapping '" + row.trigger + "' - not encrypted";
    if (row.is_sensitive && row.replacement_encrypted->size() > kMaxReplacementBytes)
        return std::string("[SECURITY] Skipping mapping - encrypted replacement too large");
    if (!row.is_sensitive && row.replacement_plaintext && row.replacement_plaintext->size() > kMaxReplacementBytes)
        return std::string("[SECURITY] Skipping mapping - replacement too long");
    return std::nullopt;
}

Json mapping_document(const MappingRecord& row, const Instant& edit_time, const std::optional<std::string>& device) {
    return Json{{"trigger", row.trigger},
                {"replacement_encrypted",
                 row.is_sensitive && row.replacement_encrypted ? to_hex(*row.replacement_encrypted) : std::string()},
                {"replacement_plaintext", row.is_sensitive ? std::string() : row.replacement_plaintext.value_or("")},
                {"replacement_format", row.replacement_format},
                {"is_sensitive", row.is_sensitive},
                {"updated_at", format_rfc3339(edit_time)},
                {"updated_by_source", "Quorvellane (" + device.value_or("Unknown") + ")"}};
}

// A trigger whose document id the store cannot hold ("." or "..", or a reserved "__...__") never
// syncs; said once per process rather than at every sync.
void report_unstorable_once(const std::string& trigger) {
    static std::set<std::string> reported;  // guarded by run_gate()
    if (!reported.insert(trigger).second) return;
    console().err("[SYNC_ERROR] Cannot sync trigger '" + trigger +
                  "': the cloud cannot hold a document of that name; it stays on this device only\n");
}

// Waits (through the injected clock) until `gap` has passed since `since`, then restarts `since`.
void space_requests(std::chrono::steady_clock::time_point& since, milliseconds gap) {
    const auto elapsed = clock().steady_now() - since;
    if (elapsed < gap) clock().sleep_for(std::chrono::duration_cast<milliseconds>(gap - elapsed));
    since = clock().steady_now();
}

// Whether a request whose turn comes at `turn` would begin after the run's time limit.
bool past_limit(const std::optional<std::chrono::steady_clock::time_point>& stop_at,
                std::chrono::steady_clock::time_point turn) {
    return stop_at && std::max(turn, clock().steady_now()) > *stop_at;
}

}  // namespace qv::sync
