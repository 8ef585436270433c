// The stored sign-in: its sealed form, the rules of replacing it, the older machine-key-only form,
// rows that can no longer be opened, and whether a cloud sync is possible.
#include <gtest/gtest.h>

#include "account/sign_in_rules.h"
#include "store/database.h"
#include "store/encryption.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using testing::StoreOptions;
using testing::StoreTest;
using testing::TempStore;

// The expiry is one hour after creation. Tests that pass a tiny created_at such as 1 therefore
// store a long-expired token, which is fine for them because get_auth_token returns expired rows
// too.
AuthToken make_token(std::int64_t created_at, std::string id = "eyJ.id-token.sig", std::string refresh = "refresh-1") {
    AuthToken t;
    t.id_token = SecretString(std::move(id));
    t.refresh_token = SecretString(std::move(refresh));
    t.email = "someone@example.com";
    t.uid = "uid-123";
    t.expires_at = created_at + 3600;
    t.hardware_id = "HW-GUID";
    t.created_at = created_at;
    return t;
}

// The columns as they lie in the table, tokens still sealed, for checks that get_auth_token would
// hide by opening them.
struct StoredRow {
    std::string id_token, refresh_token;
    std::int64_t created_at = 0, updated_at = 0;
};

StoredRow stored_row(Connection& c) {
    auto stmt = c.prepare("SELECT id_token, refresh_token, created_at, updated_at FROM auth_tokens");
    EXPECT_TRUE(stmt.ok());
    StoredRow r;
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row);
    // ASSERT can't be used in a function that returns a value, so the failure is recorded by the
    // EXPECT above and a blank row is returned instead of reading columns that aren't there.
    if (!row.ok() || !*row) return r;
    r.id_token = *stmt->column_text(0);
    r.refresh_token = *stmt->column_text(1);
    r.created_at = *stmt->column_int64(2);
    r.updated_at = *stmt->column_int64(3);
    EXPECT_FALSE(*stmt->step()) << "more than one row";
    return r;
}

AuthToken read_back(Connection& c) {
    auto got = get_auth_token(c);
    EXPECT_TRUE(got.ok()) << got.error().full();
    EXPECT_TRUE(got.ok() && got->has_value());
    // On an error or a missing sign-in the caller gets a default token, so its own comparisons
    // fail instead of dereferencing nothing.
    return got.ok() && *got ? **got : AuthToken{};
}

// The bytes under the "dp1:" prefix, unprotected: the machine-key seal.
Bytes machine_seal_of(testing::FakeDataProtection& dp, const std::string& stored) {
    EXPECT_EQ(stored.rfind(kProtectedTokenPrefix, 0), 0u) << stored;
    // Peels the layers in reverse order of sealing: prefix, hex, then data protection. A failure
    // at any step is recorded and ends in empty bytes, so the test carries on without a crash.
    auto outer = from_hex(std::string_view(stored).substr(kProtectedTokenPrefix.size()));
    EXPECT_TRUE(outer.has_value());
    auto inner = dp.unprotect(outer.value_or(Bytes{}));
    EXPECT_TRUE(inner.ok());
    return inner.ok() ? *inner : Bytes{};
}

void exec(Connection& c, const std::string& sql) { ASSERT_TRUE(c.execute(sql).ok()) << sql << ": " << c.errmsg(); }

// SQL can't bind a column name, so it is concatenated, while the value is bound. There is no WHERE
// clause: every row is changed, which relies on the table holding a single sign-in.
void set_column(Connection& c, const char* column, const std::string& value) {
    auto stmt = c.prepare(std::string("UPDATE auth_tokens SET ") + column + " = ?");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->bind_text(1, value).ok());
    ASSERT_TRUE(stmt->run().ok());
}

TEST_F(StoreTest, NoStoredSignInReadsAsNone) {
    auto c = store.lock();
    auto got = get_auth_token(*c);
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(got->has_value());
}

TEST_F(StoreTest, ASignInQueryThatFailsWhileRunningIsReportedAsNotExecuted) {
    auto c = store.lock();
    exec(*c, "DROP TABLE auth_tokens");
    // The view offers the columns the query names, so preparing it succeeds. The failure comes
    // when the row is computed: SQLite's abs() raises an integer overflow for the smallest 64-bit
    // value, which has no positive counterpart.
    exec(*c, "CREATE VIEW auth_tokens AS SELECT abs(-9223372036854775807 - 1) AS id_token, '' AS refresh_token, "
             "'' AS email, 'u' AS uid, 0 AS expires_at, '' AS hardware_id, NULL AS last_validation_at, "
             "NULL AS last_refresh_at, 0 AS created_at");
    auto token = get_auth_token(*c);
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().message(), "Failed to execute auth token query");
}

TEST_F(StoreTest, AStoredSignInReadsBackWithEveryField) {
    auto c = store.lock();
    AuthToken t = make_token(store.clock().unix_now() - 100);
    t.last_validation_at = 11;
    t.last_refresh_at = 22;
    ASSERT_TRUE(store_auth_token(*c, t).ok());
    AuthToken back = read_back(*c);
    EXPECT_EQ(back.id_token.view(), "eyJ.id-token.sig");
    EXPECT_EQ(back.refresh_token.view(), "refresh-1");
    EXPECT_EQ(back.email, t.email);
    EXPECT_EQ(back.uid, t.uid);
    EXPECT_EQ(back.expires_at, t.expires_at);
    EXPECT_EQ(back.hardware_id, t.hardware_id);
    EXPECT_EQ(back.last_validation_at, 11);
    EXPECT_EQ(back.last_refresh_at, 22);
    EXPECT_EQ(back.created_at, t.created_at);
    // updated_at comes from the store's clock and not from the token, whose created_at lies 100
    // seconds earlier.
    EXPECT_EQ(stored_row(*c).updated_at, store.clock().unix_now());
}

TEST_F(StoreTest, TokensAreStoredUnderDataProtectionOverTheMachineKeySeal) {
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, make_token(1, "the-id-token", "the-refresh-token")).ok());
    StoredRow row = stored_row(*c);
    for (const std::string* text : {&row.id_token, &row.refresh_token}) {
        ASSERT_EQ(text->rfind("dp1:", 0), 0u) << *text;
        for (char ch : text->substr(4)) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << *text;
    }
    Bytes id_seal = machine_seal_of(store.data_protection, row.id_token);
    // The machine-key seal adds 28 bytes to the plain text: the 12 characters of "the-id-token"
    // become 40 bytes.
    EXPECT_EQ(id_seal.size(), std::string("the-id-token").size() + 28);
    auto opened = decrypt_with_machine_key(id_seal);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->view(), "the-id-token");
    EXPECT_EQ(to_string(id_seal).find("the-id-token"), std::string::npos);
}

TEST_F(StoreTest, AnEmptyRefreshTokenIsStillSealedAndReadsBackEmpty) {
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, make_token(1, "id", "")).ok());
    // An empty token seals to the 28 added bytes alone, which tells it apart from a column that
    // was simply left empty.
    EXPECT_EQ(machine_seal_of(store.data_protection, stored_row(*c).refresh_token).size(), 28u);
    EXPECT_TRUE(read_back(*c).refresh_token.empty());
}

TEST_F(StoreTest, StoringAgainKeepsTheFirstCreationTimeAndTakesEverythingElseFromTheNewToken) {
    auto c = store.lock();
    const auto start = store.clock().unix_now();
    ASSERT_TRUE(store_auth_token(*c, make_token(start, "id-1", "r-1")).ok());
    // Moving the clock makes the second token's created_at differ from the first, so the check
    // below can show which of the two was kept.
    store.clock().advance(std::chrono::hours(2));
    AuthToken refreshed = make_token(store.clock().unix_now(), "id-2", "r-2");
    refreshed.last_refresh_at = store.clock().unix_now();
    ASSERT_TRUE(store_auth_token(*c, refreshed).ok());

    AuthToken back = read_back(*c);
    EXPECT_EQ(back.created_at, start);
    EXPECT_EQ(back.id_token.view(), "id-2");
    EXPECT_EQ(back.refresh_token.view(), "r-2");
    EXPECT_EQ(back.expires_at, refreshed.expires_at);
    EXPECT_EQ(back.last_refresh_at, refreshed.last_refresh_at);
    EXPECT_EQ(stored_row(*c).updated_at, store.clock().unix_now());
}

TEST_F(StoreTest, RemovingTheSignInLeavesNoRow) {
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, make_token(1)).ok());
    ASSERT_TRUE(remove_auth_token(*c).ok());
    EXPECT_FALSE(get_auth_token(*c)->has_value());
    // Removing again with no row left is a success, so callers need not check first.
    EXPECT_TRUE(remove_auth_token(*c).ok());
}

// A row written by a build that sealed the tokens with the machine key alone.
void write_machine_key_only_row(Connection& c, const std::string& id, const std::string& refresh,
                                std::int64_t created_at) {
    auto id_seal = encrypt_with_machine_key(as_bytes(id));
    ASSERT_TRUE(id_seal.ok());
    std::string refresh_text;
    // An empty refresh token is written as empty text and not as a seal of nothing, which is how
    // the older form differs from what store_auth_token writes.
    if (!refresh.empty()) {
        auto r = encrypt_with_machine_key(as_bytes(refresh));
        ASSERT_TRUE(r.ok());
        refresh_text = to_hex(*r);
    }
    auto stmt = c.prepare(
        "INSERT INTO auth_tokens (id_token, refresh_token, email, uid, expires_at, hardware_id, created_at) "
        "VALUES (?, ?, 'old@example.com', 'old-uid', 99, 'hw', ?)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->bind_text(1, to_hex(*id_seal)).ok());
    ASSERT_TRUE(stmt->bind_text(2, refresh_text).ok());
    ASSERT_TRUE(stmt->bind_int64(3, created_at).ok());
    ASSERT_TRUE(stmt->run().ok());
}

TEST_F(StoreTest, ARowSealedWithTheMachineKeyAloneIsReadAndRewrittenInTheProtectedFormByTheNextStore) {
    auto c = store.lock();
    write_machine_key_only_row(*c, "legacy-id", "legacy-refresh", 1234);
    AuthToken back = read_back(*c);
    EXPECT_EQ(back.id_token.view(), "legacy-id");
    EXPECT_EQ(back.refresh_token.view(), "legacy-refresh");
    EXPECT_EQ(back.email, "old@example.com");
    EXPECT_EQ(back.created_at, 1234);

    // Storing the token just read is all the migration there is: both columns move to the "dp1:"
    // form and the creation time of 1234 survives.
    ASSERT_TRUE(store_auth_token(*c, back).ok());
    StoredRow row = stored_row(*c);
    EXPECT_EQ(row.id_token.rfind("dp1:", 0), 0u);
    EXPECT_EQ(row.refresh_token.rfind("dp1:", 0), 0u);
    EXPECT_EQ(row.created_at, 1234);
    EXPECT_EQ(read_back(*c).id_token.view(), "legacy-id");
}

TEST_F(StoreTest, AnOlderRowWithoutARefreshTokenReadsWithAnEmptyOne) {
    auto c = store.lock();
    write_machine_key_only_row(*c, "legacy-id", "", 1);
    EXPECT_TRUE(read_back(*c).refresh_token.empty());
}

TEST_F(StoreTest, ARowThatCannotBeOpenedReportsWhichTokenAndWhy) {
    // Called on the spot, so the other machine's registry is in force just for this one seal. It
    // is gone again before "good" is sealed below with the test's own machine identifier.
    auto sealed_elsewhere = [&] {
        // Sealed on another machine: same pass phrase, different machine identifier.
        platform::MemoryRegistry other;
        other.set_string(platform::Hive::LocalMachine, testing::kCryptographyKeyPath, "MachineGuid", "other-machine");
        platform::ScopedRegistry scoped(other);
        auto s = encrypt_with_machine_key(as_bytes(std::string("x")));
        return s.ok() ? to_hex(*s) : std::string();
    }();
    auto good = encrypt_with_machine_key(as_bytes(std::string("x")));
    ASSERT_TRUE(good.ok());
    const std::string good_hex = to_hex(*good);

    // The two token texts are written straight into the row, and "message" is the outermost error
    // expected from reading it.
    struct Case {
        const char* what;
        std::string id_token, refresh_token;
        bool unprotect_fails;
        std::string message;
    };
    // Each row breaks one step. "abc" has an odd number of digits, "00ff" decodes to two bytes and
    // is shorter than the 28 a seal adds, and "dp1:" before good_hex is valid hex without a
    // data-protection layer beneath. The refresh-token rows carry a good ID token, as otherwise
    // the ID token's error would be the one reported.
    const std::vector<Case> cases = {
        {"id token not hex", "not hex!", "", false, "Failed to decode encrypted ID token"},
        {"id token odd length", "abc", "", false, "Failed to decode encrypted ID token"},
        {"protected id token not hex", "dp1:xyz0", "", false, "Failed to decode encrypted ID token"},
        {"id token from another machine", sealed_elsewhere, "", false, "Failed to decrypt ID token"},
        {"id token too short", "00ff", "", false, "Failed to decrypt ID token"},
        {"protected id token not openable", "dp1:" + good_hex, "", false, "Failed to decrypt ID token"},
        {"data protection refuses", "dp1:464b4450", "", true, "Failed to decrypt ID token"},
        {"refresh token not hex", good_hex, "zz", false, "Failed to decode encrypted refresh token"},
        {"refresh token from another machine", good_hex, sealed_elsewhere, false, "Failed to decrypt refresh token"},
    };
    for (const auto& tc : cases) {
        // A new store per case keeps the fail flag and the damaged columns from reaching the next
        // one. good_hex was sealed outside it but must open here, so both stores have to supply
        // the same machine identifier.
        TempStore fresh;
        auto c = fresh.lock();
        ASSERT_TRUE(store_auth_token(*c, make_token(1)).ok());
        set_column(*c, "id_token", tc.id_token);
        set_column(*c, "refresh_token", tc.refresh_token);
        // Set after the valid row has been stored, so the refusal is met by the read under test.
        fresh.data_protection.fail_unprotect = tc.unprotect_fails;
        auto got = get_auth_token(*c);
        ASSERT_FALSE(got.ok()) << tc.what;
        EXPECT_EQ(got.error().message(), tc.message) << tc.what << ": " << got.error().full();
    }
}

TEST_F(StoreTest, ARowThatCannotBeOpenedCountsAsAbsentAndIsReplacedByTheNextStore) {
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, make_token(500)).ok());
    // "00" is valid hex, so decoding succeeds and it is the opening of the one-byte content that
    // fails.
    set_column(*c, "id_token", "dp1:00");
    ASSERT_FALSE(get_auth_token(*c).ok());

    AuthToken fresh = make_token(store.clock().unix_now(), "new-id", "new-refresh");
    ASSERT_TRUE(store_auth_token(*c, fresh).ok());
    AuthToken back = read_back(*c);
    EXPECT_EQ(back.id_token.view(), "new-id");
    EXPECT_EQ(back.created_at, fresh.created_at) << "an unreadable row's session start is not carried over";
}

TEST_F(StoreTest, ARowUnreadableByThisUserIsReplacedByTheNextStore) {
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, make_token(500)).ok());
    // Unprotecting fails but protecting still works, so the store can't read the old row yet can
    // seal a new one. The 900 read back, not 500, shows that the old creation time was dropped.
    store.data_protection.fail_unprotect = true;
    ASSERT_FALSE(get_auth_token(*c).ok());
    ASSERT_TRUE(store_auth_token(*c, make_token(900, "new-id")).ok());
    store.data_protection.fail_unprotect = false;
    EXPECT_EQ(read_back(*c).created_at, 900);
}

TEST_F(StoreTest, AFailedStoreLeavesThePreviousSignInWhole) {
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, make_token(500, "old-id")).ok());
    // The trigger refuses the INSERT alone, so whatever the store had already done to the old row
    // must be rolled back for "old-id" to survive.
    exec(*c, "CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON auth_tokens BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto st = store_auth_token(*c, make_token(900, "new-id"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Failed to store auth token");
    EXPECT_EQ(st.error().root(), "disk full");
    // Back in autocommit mode means the failed store left no transaction open on the connection.
    EXPECT_TRUE(c->autocommit());
    AuthToken back = read_back(*c);
    EXPECT_EQ(back.id_token.view(), "old-id");
    EXPECT_EQ(back.created_at, 500);
}

TEST_F(StoreTest, AStoreThatCannotSealFailsBeforeTouchingTheRow) {
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, make_token(500, "old-id")).ok());
    // The ID token is the first to be sealed, so its error is the one reported, and the old row is
    // still there once protecting works again.
    store.data_protection.fail_protect = true;
    auto st = store_auth_token(*c, make_token(900, "new-id"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Failed to encrypt ID token");
    store.data_protection.fail_protect = false;
    EXPECT_EQ(read_back(*c).id_token.view(), "old-id");
}

TEST_F(StoreTest, AStoreInsideACallersTransactionIsDecidedByThatTransaction) {
    auto c = store.lock();
    {
        // The transaction leaves its block without a commit and is rolled back, taking the stored
        // row with it. SQLite has no nested BEGIN, so store_auth_token must join an open
        // transaction instead of starting its own.
        auto tx = Transaction::begin(*c);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(store_auth_token(*c, make_token(1)).ok());
    }
    EXPECT_FALSE(get_auth_token(*c)->has_value());
}

TEST_F(StoreTest, CloudSyncIsAvailableOnlyForAnUnexpiredSessionWithAnEmail) {
    const std::int64_t now = store.clock().unix_now();
    struct Case {
        const char* what;
        bool stored;
        std::int64_t expires_at;
        std::int64_t created_at;
        std::string email;
        bool available;
    };
    // The limits differ at their edges. An ID token whose expiry equals now is already expired,
    // while a session aged exactly 30 days, 30 * 86,400 = 2,592,000 seconds, still counts and one
    // second more does not. The session rows keep a valid expiry so that age alone decides.
    const std::vector<Case> cases = {
        {"nobody signed in", false, 0, 0, "", false},
        {"fresh sign-in", true, now + 3600, now - 60, "a@b.c", true},
        {"empty e-mail", true, now + 3600, now - 60, "", false},
        {"ID token expired one second ago", true, now - 1, now - 60, "a@b.c", false},
        {"ID token expires this second", true, now, now - 60, "a@b.c", false},
        {"session exactly 30 days old", true, now + 3600, now - 2'592'000, "a@b.c", true},
        {"session 30 days and a second old", true, now + 3600, now - 2'592'001, "a@b.c", false},
    };
    for (const auto& tc : cases) {
        {
            auto c = store.lock();
            // Without the removal, storing would keep the creation time of the previous case's
            // row, and the session ages in the table would not take effect.
            ASSERT_TRUE(remove_auth_token(*c).ok());
            if (tc.stored) {
                AuthToken t = make_token(tc.created_at);
                t.expires_at = tc.expires_at;
                t.email = tc.email;
                ASSERT_TRUE(store_auth_token(*c, t).ok());
            }
        }
        // Called after the inner block has released the lock, because it takes the store's handle
        // and not an open connection.
        auto r = is_cloud_sync_available(store.handle);
        ASSERT_TRUE(r.ok()) << tc.what;
        EXPECT_EQ(*r, tc.available) << tc.what;
    }
}

TEST_F(StoreTest, CloudSyncIsNotAvailableWhenTheSignInCannotBeRead) {
    {
        auto c = store.lock();
        ASSERT_TRUE(store_auth_token(*c, make_token(store.clock().unix_now())).ok());
        set_column(*c, "id_token", "garbage");
    }
    // Expiry, age and e-mail would all pass here, so the damaged ID token alone decides. It gives
    // a plain "no" and not an error.
    auto r = is_cloud_sync_available(store.handle);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
}

TEST(AuthTokenWithTheRealDataProtection, AStoredSignInReadsBack) {
    // Uses the platform's data protection in place of the fake, so the whole path of sealing,
    // storing and opening is run against the real service.
    TempStore store(StoreOptions{.real_data_protection = true});
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, make_token(42, "real-id", "real-refresh")).ok());
    auto got = get_auth_token(*c);
    ASSERT_TRUE(got.ok()) << got.error().full();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->id_token.view(), "real-id");
    EXPECT_EQ((*got)->refresh_token.view(), "real-refresh");
}

}  // namespace
}  // namespace qv
