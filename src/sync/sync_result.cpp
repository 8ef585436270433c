/*
 * Sorts a sync error into a category by looking for known phrases in its lower-cased text, and
 * derives the user's message and the retry decision from that. The phrase groups are tried from
 * top to bottom and the first hit wins, so moving a group changes results. Text that matches no
 * group counts as retryable.
 */
#include "sync/sync_result.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace qv::sync {

namespace {

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
    for (const char* n : needles)
        if (text.find(n) != std::string::npos) return true;
    return false;
}

}  // namespace

SyncErrorInfo classify_sync_error(const Error& error) {
    std::string text = error.full();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    using C = SyncErrorCategory;
    if (contains_any(text, {"network", "connection", "timeout", "dns", "failed to connect"}))
        return {"Unable to connect to sync service", "Please check your internet connection and try again.", true,
                C::Network};
    // "token" alone is not enough: "invalid token" lands here, while "invalid trigger" falls
    // through to the validation group, which is why this test must precede that one.
    if (contains_any(text, {"unauthorized", "authentication"}) ||
        (text.find("token") != std::string::npos && contains_any(text, {"expired", "invalid"})))
        return {"Authentication expired", "Please sign in again from the system tray menu.", false, C::Authentication};
    if (contains_any(text, {"rate limit", "quota", "too many requests"}))
        return {"Sync rate limit reached", "Please wait a moment and try again. Sync will continue automatically.", true,
                C::RateLimit};
    if (contains_any(text, {"permission_denied", "permission denied", "forbidden", "access denied", "not authorized"}))
        return {"Permission denied", "Please check your account permissions or contact support.", false, C::Permission};
    if (contains_any(text, {"invalid", "validation", "too large", "malformed"}))
        return {"Data validation error", "Please check your trigger mappings for invalid data.", false, C::Validation};
    return {"Sync error occurred", "Please try again later. If the problem persists, contact support.", true, C::Other};
}

bool is_retryable_sync_error(const Error& error) {
    const auto info = classify_sync_error(error);
    return info.category != SyncErrorCategory::Validation && info.retryable;
}

}  // namespace qv::sync
