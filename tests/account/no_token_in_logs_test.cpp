// A whole sign-in, refresh, single sign-on and sign-out with debug logging on: no part of any token,
// session cookie or one-off address may reach the log file or the standard error stream.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "store/user_folders.h"
#include "account/account_fixture.h"
#include "account/sign_in_window_model.h"
#include "core/console.h"
#include "engine/hook_state.h"
#include "log/logging.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::AccountHarness;

struct NullWindow final : SignInWindowCommands {
    void bring_to_front() override {}
    void set_title(const std::string&) override {}
    void close() override {}
};

// Secrets shaped like the ones the masking is known to miss: "_" inside a signature, a ghp_ prefix,
// a password= pair, a JSON refresh_token value.
const std::string kLinkIdToken = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEifQ.Sig_With_Under_Scores_And-Dashes_77aa";
const std::string kLinkRefresh = "ghp_RefreshTokenFromTheLink_0123456789abcdefABCDEF_more_text_to_make_it_long_enough";
const std::string kRefreshedId = "eyJhbGciOiJSUzI1NiJ9.eyJyZWZyZXNoZWQiOjF9.Another_Signature_With_Underscores_99";
const std::string kRefreshedRt = "password=Rotated_Refresh_Token_Value_With_Underscores_And_Symbols_0123456789";
const std::string kSessionToken = "sess_ZXhhbXBsZS1zZXNzaW9uLXRva2VuLXZhbHVl_abc";
const std::string kCookie = "qv_session=Cookie_Value_With_Underscores_123456789; HttpOnly; Secure";
const std::string kSsoTicket = "One_Off_Ticket_Value_With_Underscores_0123456789";
const std::string kSsoSecret = "/dashboard?ticket=" + kSsoTicket;

bool leaks(const std::string& haystack, const std::string& secret, std::string* found) {
    // Any 10 characters in a row of the secret (past its non-secret JWT header) count as a leak.
    const std::size_t start = secret.rfind("eyJhbGciOiJSUzI1NiJ9.", 0) == 0 ? 21 : 0;
    for (std::size_t i = start; i + 10 <= secret.size(); ++i) {
        const std::string piece = secret.substr(i, 10);
        if (haystack.find(piece) != std::string::npos) {
            *found = piece;
            return true;
        }
    }
    return false;
}

TEST(NoTokenInLogs, AWholeSignInRefreshSsoAndSignOutLogsNoSecret) {
    AccountHarness h;
    CapturingConsole console;
    ScopedConsole console_scope(console);
    set_debug_log_folder(known_config_dir);
    set_debug_logging_enabled(true);

    h.http.reply("POST", testing::kUsagePath, 200, R"({"success":true})");
    h.http.reply("POST", testing::kValidatePath, 200, json{{"success", true}, {"data", AccountHarness::user()}}.dump(),
                 {{"Set-Cookie", kCookie}});
    h.http.reply("POST", testing::kSecureTokenPath, 200,
                 json{{"id_token", kRefreshedId}, {"refresh_token", kRefreshedRt}, {"expires_in", "3600"},
                      {"token_type", "Bearer"}}
                     .dump());
    h.http.reply("POST", testing::kSsoPath, 200,
                 json{{"success", true},
                      {"data", {{"redirectUrl", kSsoSecret}, {"sessionToken", kSessionToken}, {"userId", "user-1"}}},
                      {"meta", {{"requestId", "req-1"}}}}
                     .dump(),
                 {{"Set-Cookie", kCookie}, {"Content-Type", "application/json"}});
    h.http.reply("POST", testing::kRefreshTokenPath, 200, json{{"data", {{"refreshToken", kLinkRefresh}}}}.dump());

    {
        // Sign in through the window with a link handed over by a second instance.
        NullWindow window;
        AuthDialogApp app;
        app.hardware_id = "hw-1234";
        app.version = "1.0.75";
        SignInWindowModel model(*h.account, window, app);
        model.sign_in_pressed();
        ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kLinkIdToken + "&refresh_token=" + kLinkRefresh).ok());
        model.frame();
        model.frame();
        ASSERT_TRUE(h.stored());
    }
    // And once more through the main loop's hand-over poll.
    h.gate.page_opened();
    ASSERT_TRUE(write_deep_link_file("qvell://auth?token=" + kLinkIdToken).ok());
    h.account->poll_deep_link_file();

    h.store.clock().advance(std::chrono::hours(2));  // the ID token has expired
    ASSERT_TRUE(h.account->ensure_valid_token().ok());
    ASSERT_TRUE(h.account->check_token_validity().ok());
    h.account->open_dashboard(DashboardItem::AccountDashboard);
    ASSERT_EQ(h.opened.size(), 2u);
    h.account->sign_out_user();
    set_debug_logging_enabled(false);
    set_debug_log_folder({});

    std::ifstream in(h.store.config_dir() / "debug.log", std::ios::binary);
    std::ostringstream log;
    log << in.rdbuf();
    ASSERT_FALSE(log.str().empty()) << "the run was logged";
    const std::string out = console.err_text() + console.out_text();
    for (const std::string& secret :
         {kLinkIdToken, kLinkRefresh, kRefreshedId, kRefreshedRt, kSessionToken, kCookie, kSsoTicket}) {
        std::string piece;
        EXPECT_FALSE(leaks(log.str(), secret, &piece)) << "debug.log holds \"" << piece << "\"";
        EXPECT_FALSE(leaks(out, secret, &piece)) << "the output holds \"" << piece << "\"";
    }
}

}  // namespace
}  // namespace qv
