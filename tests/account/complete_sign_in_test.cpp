/*
 * Takes sign-in links through the account service and checks what ends up in the store, in the
 * toasts and in the handover files. A test opens the sign-in page on the gate, scripts the
 * validation reply and then passes a link, either directly to complete_sign_in or through the file
 * that poll_deep_link_file picks up. The harness holds the shared state: the store with its
 * movable clock, the scripted HTTP client, and the recorded toasts and syncs. A completed sign-in
 * uses up the page opening, so the gate must be opened again before the next link that is to be
 * accepted.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "account/account_fixture.h"
#include "account/deep_link.h"
#include "core/console.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::AccountHarness;
using testing::kIdToken;
using testing::kRefreshTokenPath;
using testing::kValidatePath;

const char* kEmailToast =
    "Email must be verified to use this app. Please check your inbox (and spam) for the verification link.";

struct CompleteSignInTest : ::testing::Test, AccountHarness {
    std::string link(const std::string& query) { return "qvell://auth?" + query; }
    // The refresh token in the link makes a separate fetch needless; tests of that fetch build a
    // link with the token alone.
    std::string token_link() { return link("token=" + kIdToken + "&refresh_token=rt-from-link"); }
};

TEST_F(CompleteSignInTest, AnUnsolicitedLinkIsIgnoredAndStoresNothing) {
    validate_replies(user());
    // The gate was not opened, so both kinds of link are dropped, and dropping counts as success.
    // The validation reply is scripted all the same: a token link let through by mistake would be
    // stored and noticed.
    for (const std::string& l : {token_link(), link("error_code=EMAIL_NOT_VERIFIED")}) {
        EXPECT_TRUE(account->complete_sign_in(l).ok());
    }
    EXPECT_FALSE(stored());
    EXPECT_TRUE(toasts.empty());
    EXPECT_TRUE(http.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(auth_error_handoff_path()));
}

TEST_F(CompleteSignInTest, ALinkIsAcceptedWithinTenMinutesOfOpeningTheSignInPage) {
    validate_replies(user());
    gate.page_opened();
    // 9 min 59 s after the opening is still inside the window; the exact end of it is tried
    // further down.
    store.clock().advance(std::chrono::minutes(10) - std::chrono::seconds(1));
    ASSERT_TRUE(account->complete_sign_in(token_link()).ok());
    auto t = stored();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->id_token.str(), kIdToken);
    EXPECT_EQ(t->refresh_token.str(), "rt-from-link");
    EXPECT_EQ(t->uid, "user-1");
    EXPECT_EQ(menu_rebuilds, 1);
    // Pull and full sync: the device may hold triggers of its own, which a pull alone never merges.
    EXPECT_EQ(sync.spawned, (std::vector<std::pair<std::string, bool>>{{"user-1", false}}));
    EXPECT_FALSE(gate.pending()) << "one page opening completes one sign-in";

    {
        // The first sign-in is removed so that an empty store at the end proves the late link was
        // ignored. The inner scope gives the lock back before complete_sign_in needs the store.
        auto c = store.lock();
        ASSERT_TRUE(remove_sign_in(*c).ok());
    }
    gate.page_opened();
    // Exactly ten minutes is already too late: the limit itself lies outside the window.
    store.clock().advance(std::chrono::minutes(10));
    EXPECT_TRUE(account->complete_sign_in(token_link()).ok());
    EXPECT_FALSE(stored()) << "ten minutes later the link is ignored";
}

TEST_F(CompleteSignInTest, ErrorLinksWriteTheErrorFileAndFail) {
    gate.page_opened();
    // The code is matched without regard to case, and an error code outweighs a token in the same
    // link. One page opening serves both rounds, because an error link does not use it up.
    for (const char* code : {"EMAIL_NOT_VERIFIED", "email_not_verified"}) {
        toasts.clear();
        auto st = account->complete_sign_in(link(std::string("error_code=") + code + "&token=x"));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message(), "Authentication error: Authentication failed");
        // Taking the file also deletes it, so the second round can only find the file it wrote
        // itself.
        EXPECT_EQ(take_handoff_file(auth_error_handoff_path()), "Authentication failed");
        EXPECT_EQ(toasts, (std::vector<testing::ToastRecord>{{kEmailToast, true}}));
    }
    EXPECT_FALSE(stored());
}

TEST_F(CompleteSignInTest, AnUnverifiedAccountStoresNothing) {
    gate.page_opened();
    // The last argument makes the email unverified. Validation answers, but the sign-in is refused
    // before anything reaches the store.
    validate_replies(user("user-1", "ann@example.com", false));
    auto st = account->complete_sign_in(token_link());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "EMAIL_NOT_VERIFIED: Email must be verified to use this app");
    EXPECT_FALSE(stored());
    EXPECT_EQ(toasts, (std::vector<testing::ToastRecord>{{kEmailToast, true}}));
}

TEST_F(CompleteSignInTest, ALinkWithoutRefreshTokenAsksForOneAndSignsInEvenWhenThatFails) {
    gate.page_opened();
    validate_replies(user());
    http.reply("POST", kRefreshTokenPath, 200, R"({"data":{"refreshToken":"fetched"}})");
    ASSERT_TRUE(account->complete_sign_in(link("token=" + kIdToken)).ok());
    EXPECT_EQ(stored()->refresh_token.str(), "fetched");

    gate.page_opened();
    // The same user signs in again, yet the refresh token becomes empty: the one fetched before is
    // not carried over when the new fetch fails.
    http.fail("POST", kRefreshTokenPath, platform::TransportFailure::timeout);
    ASSERT_TRUE(account->complete_sign_in(link("token=" + kIdToken)).ok());
    EXPECT_EQ(stored()->refresh_token.str(), "");
}

TEST_F(CompleteSignInTest, TheStoreIsNotLockedWhileTheRefreshTokenIsFetched) {
    gate.page_opened();
    validate_replies(user());
    // Starts as false, so the test also fails if the handler is never called.
    bool store_was_free = false;
    http.on("POST", kRefreshTokenPath, [&](const platform::HttpRequest&) -> platform::HttpOutcome {
        // The handler runs in the middle of the request, so this attempt shows whether
        // complete_sign_in holds the store at that moment. The result is local and gone when the
        // handler returns, leaving the store free for the write that follows.
        auto attempt = store.handle->try_lock();
        store_was_free = attempt.has_value();
        platform::HttpResponse r;
        r.status = 200;
        r.body = R"({"data":{"refreshToken":"fetched"}})";
        return r;
    });
    ASSERT_TRUE(account->complete_sign_in(link("token=" + kIdToken)).ok());
    EXPECT_TRUE(store_was_free);
}

TEST_F(CompleteSignInTest, AnotherUsersSignInStartsANewSessionTheSameUserKeepsHers) {
    store_sign_in(3600, "rt", 10 * 86400, "user-1");
    const auto first_session = stored()->created_at;
    gate.page_opened();
    validate_replies(user("user-1"));
    ASSERT_TRUE(account->complete_sign_in(token_link()).ok());
    // The same uid signs in again: the tokens are replaced but the start of the session stays.
    EXPECT_EQ(stored()->created_at, first_session);

    gate.page_opened();
    validate_replies(user("user-2", "bob@example.com"));
    ASSERT_TRUE(account->complete_sign_in(token_link()).ok());
    EXPECT_EQ(stored()->uid, "user-2");
    // A different uid must not inherit the earlier user's session start, so it is set to the
    // present time of the test's clock.
    EXPECT_EQ(stored()->created_at, now());
}

TEST_F(CompleteSignInTest, ASignInReplacesAStoredRecordThatCannotBeOpened) {
    store_sign_in(3600);
    store.data_protection.fail_unprotect = true;
    {
        auto c = store.lock();
        // Confirms that the old record really is unreadable; otherwise the test would only show an
        // ordinary replacement.
        ASSERT_FALSE(get_auth_token(*c).ok());
    }
    gate.page_opened();
    validate_replies(user());
    ASSERT_TRUE(account->complete_sign_in(token_link()).ok());
    // Reading has to work again before stored() can show the new record.
    store.data_protection.fail_unprotect = false;
    EXPECT_EQ(stored()->refresh_token.str(), "rt-from-link");
}

TEST_F(CompleteSignInTest, ThePollOfTheHandoverFileCompletesOrReportsAndDeletesIt) {
    gate.page_opened();
    validate_replies(user());
    ASSERT_TRUE(write_deep_link_file(token_link()).ok());
    // A leftover error from an earlier attempt must vanish when a sign-in completes, or it would
    // be taken for the result of this one.
    write_auth_error_file("old error");
    account->poll_deep_link_file();
    EXPECT_TRUE(stored());
    EXPECT_FALSE(std::filesystem::exists(deep_link_handoff_path()));
    EXPECT_FALSE(std::filesystem::exists(auth_error_handoff_path()));

    gate.page_opened();
    // Drops the good validation reply from the first half so that the 500 is what the next poll
    // meets.
    http.clear_script();
    http.reply("POST", kValidatePath, 500, "{}");
    ASSERT_TRUE(write_deep_link_file(token_link()).ok());
    account->poll_deep_link_file();
    EXPECT_EQ(take_handoff_file(auth_error_handoff_path()),
              "Authentication failed: Token validation failed: Unknown error (code: UNKNOWN)");
}

TEST_F(CompleteSignInTest, ThePollSaysWhatItFoundAndHowItsHandlingEndedWithoutTheTokens) {
    CapturingConsole console;
    ScopedConsole scoped(console);
    // Kept apart from the link because the expected line names the length of the query in place of
    // its text.
    const std::string query = "token=" + kIdToken + "&refresh_token=rt-from-link";
    struct Case {
        const char* name;
        std::string content;
        int validate_status;  // 0: the link is not for the sign-in
        std::vector<std::string> lines;
    } cases[] = {
        {"completed", link(query), 200,
         {"Found deep link file: qvell://auth?(" + std::to_string(query.size()) + " chars)",
          "Processing deep link in running instance...", "Deep link processed successfully!"}},
        {"failed", link(query), 500,
         {"Found deep link file: qvell://auth?(" + std::to_string(query.size()) + " chars)",
          "Processing deep link in running instance...",
          "Failed to handle deep link in running instance: Token validation failed: Unknown error (code: UNKNOWN)"}},
        {"not a link", "hello", 0, {"Found deep link file: hello"}},
    };
    for (const auto& c : cases) {
        console.clear();
        gate.page_opened();
        http.clear_script();
        if (c.validate_status == 200) validate_replies(user());
        // Status 0 scripts no reply: the content is not a sign-in link, so only the line about the
        // found file is expected.
        if (c.validate_status == 500) http.reply("POST", kValidatePath, 500, "{}");
        ASSERT_TRUE(write_deep_link_file(c.content).ok());
        account->poll_deep_link_file();
        const std::string err = console.err_text();
        std::size_t from = 0;
        for (const auto& line : c.lines) {
            // The line break in the search text makes the match end where the line ends, while a
            // prefix before it is allowed. Starting at from enforces the order of the lines.
            const auto at = err.find(line + "\n", from);
            ASSERT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << err;
            from = at + line.size();
        }
        EXPECT_EQ(err.find("rt-from-link"), std::string::npos) << c.name;
        // A piece from the middle of the token also catches a log that prints it shortened or in
        // part. substr throws if the token has fewer than 30 characters, so kIdToken must stay
        // longer than that.
        EXPECT_EQ(err.find(kIdToken.substr(30, 12)), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace qv
