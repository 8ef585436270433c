// What a full sync returns, and how a sync error becomes a category, a user-facing title and
// message, and a retry decision.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace qv::sync {

struct SyncResult {
    std::vector<std::string> errors;      // problems met; a sync with entries here still ran
    std::uint64_t mappings_synced = 0;    // trigger documents uploaded
    std::uint64_t conflicts_detected = 0; // conflicts found, settled or not
};

enum class SyncErrorCategory { Network, Authentication, RateLimit, Validation, Permission, Other };

struct SyncErrorInfo {
    std::string title;
    std::string message;
    bool retryable = false;
    SyncErrorCategory category = SyncErrorCategory::Other;
};

// Reads the error's whole chain (its own text and every cause), lower-cased.
SyncErrorInfo classify_sync_error(const Error& error);
bool is_retryable_sync_error(const Error& error);

}  // namespace qv::sync
