/*
 * Checks how an error's text is sorted into a category with a title, a message and a retry answer.
 * Each case builds an error, some with context added around it, and compares the results of the
 * classifier and the retry test.
 */
#include <gtest/gtest.h>

#include "sync/sync_result.h"

namespace qv::sync {
namespace {

// Order matters where a text fits two groups: "ID token is invalid" must be Authentication,
// although "Invalid integer value" is Validation. In the timeout case the telling words are in the
// innermost error, beneath two contexts.
TEST(SyncErrorClassification, TheFirstMatchingGroupDecidesOverTheWholeChain) {
    using C = SyncErrorCategory;
    struct Case {
        Error error;
        C category;
        const char* title;
        bool retryable;
    } cases[] = {
        {Error("operation timeout: slow").context("Failed to send GET request").context("Failed to fetch remote mappings"),
         C::Network, "Unable to connect to sync service", true},
        {Error("DNS lookup failed"), C::Network, "Unable to connect to sync service", true},
        {Error("ID token is invalid"), C::Authentication, "Authentication expired", false},
        {Error("Token expired"), C::Authentication, "Authentication expired", false},
        {Error("Firestore operation failed (status: 401 Unauthorized)"), C::Authentication, "Authentication expired",
         false},
        {Error("Firestore rate limit exceeded. Please try again later."), C::RateLimit, "Sync rate limit reached", true},
        {Error("Quota exhausted"), C::RateLimit, "Sync rate limit reached", true},
        {Error("Firestore permission denied (status: 403)"), C::Permission, "Permission denied", false},
        {Error("Invalid integer value"), C::Validation, "Data validation error", false},
        {Error("Backup too large (5 bytes)"), C::Validation, "Data validation error", false},
        {Error("Firestore operation failed (status: 500 Internal Server Error)"), C::Other, "Sync error occurred", true},
    };
    for (const auto& c : cases) {
        const auto info = classify_sync_error(c.error);
        EXPECT_EQ(info.category, c.category) << c.error.full();
        EXPECT_EQ(info.title, c.title) << c.error.full();
        // Network, RateLimit and Other may be retried; Authentication, Permission and Validation
        // may not.
        EXPECT_EQ(is_retryable_sync_error(c.error), c.retryable) << c.error.full();
    }
    // "x" matches no group, so it gets the general message.
    EXPECT_EQ(classify_sync_error(Error("x")).message,
              "Please try again later. If the problem persists, contact support.");
    EXPECT_EQ(classify_sync_error(Error("network down")).message,
              "Please check your internet connection and try again.");
}

}  // namespace
}  // namespace qv::sync
