/*
 * Checks how an account backed by the local store reads a stored sign-in, and how the token check
 * passed in as a callback gates the id token. sign_in() writes the token through the locked store,
 * and the account then reads it through the store's handle.
 */
#include <gtest/gtest.h>

#include "support/store_fixture.h"
#include "sync/stored_sync_account.h"

namespace qv::testing {
namespace {

class StoredSyncAccountTest : public StoreTest {
protected:
    void sign_in() {
        AuthToken t;
        t.id_token = SecretString(std::string_view("id-token"));
        t.refresh_token = SecretString(std::string_view("refresh"));
        t.email = "user@example.com";
        t.uid = "uid-1";
        t.expires_at = store.clock().unix_now() + 3600;
        t.hardware_id = kTestMachineGuid;
        t.created_at = store.clock().unix_now();
        auto c = store.lock();
        ASSERT_TRUE(store_auth_token(*c, t).ok());
    }
};

TEST_F(StoredSyncAccountTest, ReadsTheStoredSignInAfterTheTokenCheck) {
    int checks = 0;
    sync::StoredSyncAccount account(store.handle, [&]() -> Status {
        ++checks;
        return {};
    });
    EXPECT_FALSE(account.valid_id_token().ok());
    EXPECT_EQ(*account.sync_available(), false);
    sign_in();
    auto token = account.valid_id_token();
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token->view(), "id-token");
    EXPECT_EQ(*account.user_id(), "uid-1");
    EXPECT_EQ(*account.sync_available(), true);
    EXPECT_EQ(*account.hardware_id(), kTestMachineGuid);
    // Two is the number of valid_id_token() calls, the one before the sign-in included; the other
    // reads add no check.
    EXPECT_EQ(checks, 2);
}

TEST_F(StoredSyncAccountTest, AFailedTokenCheckGivesNoToken) {
    sign_in();
    // A token is stored here, so the failure can come only from the callback, whose message must
    // reach the caller.
    sync::StoredSyncAccount account(store.handle, [] { return Status(Error("session over")); });
    auto token = account.valid_id_token();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().message(), "session over");
}

}  // namespace
}  // namespace qv::testing
