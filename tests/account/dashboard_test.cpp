/*
 * Checks which web addresses the account service agrees to open and what open_dashboard does for
 * each menu item. A signed-in user first goes through the single sign-on exchange, whose address
 * is checked before it is opened; a signed-out user gets the plain page directly. When the
 * exchange or the browser fails, the item decides whether the plain page is tried or only a toast
 * appears. The fixtures script the exchange and the launcher, then compare the recorded addresses,
 * toasts and console lines. Console text is split by lines_of into debug-log lines and plain error
 * lines before it is compared.
 */
#include <gtest/gtest.h>

#include <regex>

#include "account/account_fixture.h"
#include "core/console.h"
#include "log/logging.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::AccountHarness;
using testing::kSsoPath;

struct DashboardTest : ::testing::Test, AccountHarness {
    // Scripts a successful exchange; the address in it may be relative to the site or complete,
    // and may be one the service has to refuse.
    void sso_replies(const std::string& redirect) {
        http.reply("POST", kSsoPath, 200, json{{"success", true}, {"data", {{"redirectUrl", redirect}}}}.dump());
    }
};

TEST_F(DashboardTest, OnlyHttpsAddressesOnTheSiteAreOpened) {
    // A null second member means the address is refused. A leading "//" names another host, and
    // browsers read "/\" the same way, so a leading slash alone does not prove that a path stays
    // on the site. The host must match as a whole: "site.test.evil.example" begins with the right
    // name and is still refused. Case in the host does not matter and the address comes back as
    // written. Port 443 is accepted because it is the default for https; 8443 is not.
    const std::pair<const char*, const char*> cases[] = {
        {"/dashboard?s=1", "https://site.test/dashboard?s=1"},
        {"https://site.test/dashboard", "https://site.test/dashboard"},
        {"https://SITE.test/x", "https://SITE.test/x"},
        {"//evil.example/x", nullptr},
        {"/\\evil.example", nullptr},
        {"dashboard", nullptr},
        {"", nullptr},
        {"https://evil.example/", nullptr},
        {"https://site.test.evil.example/", nullptr},
        {"https://site.test:8443/", nullptr},
        {"http://site.test/x", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https://site.test/x\" & calc", nullptr},
        // The HTTP client's own reader decides: what it refuses is never opened either.
        {"https://site.test/d\xC3\xA9", nullptr},
        {"/d\xC3\xA9?x=1", nullptr},
        {"https://site.test/d\x7F", nullptr},
        {"https://user@site.test/d", nullptr},
        {"https://site.test:443/d", "https://site.test:443/d"},
    };
    for (const auto& [in, want] : cases) {
        auto got = account->safe_dashboard_address(in);
        // The wanted text is compared with the whole result, so an address that is accepted but
        // rewritten fails too.
        if (want) EXPECT_EQ(got, std::optional<std::string>(want)) << in;
        else EXPECT_FALSE(got) << in << " -> " << got.value_or("");
    }
}

TEST(DashboardAddress, PlainHttpIsAcceptedOnlyForALoopbackSite) {
    testing::ScriptedHttpClient http;
    testing::RecordingSync sync;
    // Loopback in its three spellings: IPv4 address, host name and bracketed IPv6 address.
    for (const char* site : {"http://127.0.0.1:8080", "http://localhost:8080", "http://[::1]:8080"}) {
        // Built afresh in each round because the service takes it over by move. The address check
        // needs no store or gate, so those are left unset.
        AccountDeps deps;
        deps.http = &http;
        deps.sync = &sync;
        deps.endpoints = AccountEndpoints{site, "http://127.0.0.1:1"};
        AccountService a(std::move(deps));
        EXPECT_EQ(a.safe_dashboard_address("/d"), std::string(site) + "/d");
        EXPECT_EQ(a.safe_dashboard_address(std::string(site) + "/d"), std::string(site) + "/d");
        // A loopback site permits plain http for itself, not for other hosts.
        EXPECT_FALSE(a.safe_dashboard_address("http://example.com/d"));
    }
}

TEST_F(DashboardTest, SignedInUsersGetTheSsoAddressOthersThePlainPage) {
    store_sign_in(3600);
    sso_replies("/dashboard?sso=abc");
    account->open_dashboard(DashboardItem::AccountDashboard);
    ASSERT_EQ(http.requests_to(kSsoPath).size(), 1u);
    // The exchange is asked for a path without the site; the relative address it returns is joined
    // to the site before it is opened.
    EXPECT_EQ(json::parse(http.requests_to(kSsoPath)[0].body)["redirectTo"], "/dashboard");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://site.test/dashboard?sso=abc"}));

    {
        // The scope ends the lock before open_dashboard looks for a sign-in.
        auto c = store.lock();
        ASSERT_TRUE(remove_sign_in(*c).ok());
    }
    opened.clear();
    // The exchange is still scripted, so using it by mistake would show up as the sso address in
    // the list.
    account->open_dashboard(DashboardItem::CloudBackups);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://site.test/dashboard/apps/quorvellane?tab=backups"}));
}

TEST_F(DashboardTest, AnSsoAddressOffTheSiteFallsBackToThePlainPage) {
    store_sign_in(3600);
    // The exchange succeeds here; it is the check of the returned address that fails, and the user
    // still gets the plain page.
    sso_replies("https://evil.example/steal");
    account->open_dashboard(DashboardItem::AccountDashboard);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://site.test/dashboard"}));
}

TEST_F(DashboardTest, FailedExchangesFallBackByItem) {
    struct Case {
        DashboardItem item;
        int status;
        std::string body;
        std::vector<std::string> opened;
        std::vector<testing::ToastRecord> toasts;
    };
    // An unverified email leads to the sign-in page together with a toast. Any other failure opens
    // the plain page for the dashboard and the backups without a toast, while the triggers item
    // opens nothing and shows one.
    const Case cases[] = {
        {DashboardItem::AccountDashboard, 403, R"({"code":"EMAIL_NOT_VERIFIED"})",
         {"https://site.test/auth?app=Quorvellane&hardware_id=hw-1234&version=" QV_APP_VERSION "&redirect_uri=qvell%3A%2F%2Fauth"},
         {{"Email must be verified to use this app. Please check your inbox (and spam) for the verification link.", true}}},
        {DashboardItem::AccountDashboard, 500, "x", {"https://site.test/dashboard"}, {}},
        {DashboardItem::CloudBackups, 500, "x", {"https://site.test/dashboard/apps/quorvellane?tab=backups"}, {}},
        {DashboardItem::CloudTriggers, 500, "x", {}, {{"Failed to authenticate for cloud triggers. Please try again.", true}}},
    };
    // One sign-in serves all cases, so a failed exchange must not remove it: signed out, the
    // triggers item would skip the exchange and open its page directly.
    store_sign_in(3600);
    for (const auto& c : cases) {
        http.clear_script();
        http.reply("POST", kSsoPath, c.status, c.body);
        opened.clear();
        toasts.clear();
        account->open_dashboard(c.item);
        EXPECT_EQ(opened, c.opened) << c.body;
        EXPECT_EQ(toasts, c.toasts);
    }
}

// --- what each command says, on the standard error stream, in the debug log and in toasts

// The lines written to the standard error stream, a debug-log line as "debug: <message>", any other
// as "stderr: <line>".
std::vector<std::string> lines_of(const std::string& err) {
    // The seconds since start come from the test's clock and may be negative.
    static const std::regex debug_line(R"(^\[\+-?\d+\.\d{3}s\] (.*)$)");
    // For example, "[+0.012s] hi\nboom" becomes "debug: hi" and "stderr: boom".
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < err.size()) {
        const auto end = err.find('\n', at);
        const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Steps over the line break, or to the end when the last line has none. A break at the
        // very end therefore adds no empty line.
        at = end == std::string::npos ? err.size() : end + 1;
        std::smatch m;
        // The whole line has to fit the pattern; the captured group is the message behind the time
        // prefix.
        if (std::regex_match(line, m, debug_line)) out.push_back("debug: " + m[1].str());
        else out.push_back("stderr: " + line);
    }
    return out;
}

// One row of the table below: the circumstances first, then what must be said and shown. When
// signed_in is false the exchange is skipped, so sso_status and sso_open_fails have no effect.
struct SaidCase {
    const char* name;
    DashboardItem item;
    bool signed_in;
    int sso_status;           // 0: the exchange answers with an address on the site
    bool sso_open_fails;      // the single sign-on address cannot be opened
    bool direct_open_fails;   // the plain page cannot be opened
    // Entries are compared as whole lines, including the "debug: " or "stderr: " prefix.
    std::vector<std::string> said;      // in this order (others may come between)
    // Entries are the beginnings of lines, so "debug: Opened dashboard URL: " rules out that line
    // for any address.
    std::vector<std::string> not_said;  // nowhere
    std::vector<testing::ToastRecord> toasts;
};

// GoogleTest picks this up to print the parameter; without it a failure would show the raw bytes
// of the struct.
void PrintTo(const SaidCase& c, std::ostream* os) { *os << c.name; }

class DashboardSaidTest : public DashboardTest, public ::testing::WithParamInterface<SaidCase> {
protected:
    // Debug logging must be on for the "debug: " lines to appear. It is switched off again in the
    // destructor so that later tests do not run with it.
    DashboardSaidTest() : scoped_console(console) { set_debug_logging_enabled(true); }
    ~DashboardSaidTest() override { set_debug_logging_enabled(false); }
    // Declared before scoped_console, which refers to it: members are built in this order and
    // destroyed in reverse.
    CapturingConsole console;
    ScopedConsole scoped_console;
};

// The browser launcher's failure: its message over the system's words.
Status launcher_failure() { return Error("Access is denied.").context("The launcher failed"); }

TEST_P(DashboardSaidTest, EachOutcomeIsReportedWithItsOwnLinesAndToasts) {
    const SaidCase& c = GetParam();
    if (c.signed_in) store_sign_in(3600);
    if (c.sso_status == 0)
        sso_replies("/dashboard?sso=one-off");
    else
        http.reply("POST", testing::kSsoPath, c.sso_status, R"({"message":"boom"})");
    // Decides what the launcher answers for each address. Capturing c by reference is fine because
    // the parameter outlives the test body.
    open_result = [&c](std::string_view address) -> Status {
        // The marker stands only in the address scripted above, so it tells the single sign-on
        // address from the plain page.
        const bool sso = address.find("sso=one-off") != std::string_view::npos;
        if (sso ? c.sso_open_fails : c.direct_open_fails) return launcher_failure();
        return {};
    };
    account->open_dashboard(c.item);

    const auto lines = lines_of(console.err_text());
    std::size_t from = 0;
    for (const auto& want : c.said) {
        auto it = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                               [&](const std::string& l) { return l == want; });
        // Has to stop the test here: going on would step past the end of the list in the next
        // statement.
        ASSERT_NE(it, lines.end()) << "missing, or out of order: " << want << "\n" << console.err_text();
        // Continues behind the match, so one line cannot satisfy two expectations.
        from = static_cast<std::size_t>(it - lines.begin()) + 1;
    }
    // rfind with position 0 looks only at the start of the line and gives npos unless the line
    // begins with the unwanted text.
    for (const auto& unwanted : c.not_said)
        for (const auto& l : lines) EXPECT_EQ(l.rfind(unwanted, 0), std::string::npos) << l;
    // Toasts carry only the outer message, "The launcher failed", whereas the logged lines add the
    // cause, "Access is denied."
    EXPECT_EQ(toasts, c.toasts);
    EXPECT_EQ(console.err_text().find("one-off"), std::string::npos);  // the address signs in: never logged
}

// A std::string, not a char pointer, so that the table can append it to literals with +.
const std::string kDashboard = "https://site.test/dashboard";
const std::string kBackups = "https://site.test/dashboard/apps/quorvellane?tab=backups";

// The rows go through signed out, exchange used, exchange refused and address that cannot be
// opened. In BothDashboardAddressesFail the exchange answers, the launcher refuses its address,
// the plain page is tried and refused too, and only then does a toast appear. The triggers rows
// have no second attempt: any failure ends in a toast. The function at the end turns each name
// into the test's suffix, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, DashboardSaidTest,
    ::testing::Values(
        SaidCase{"SignedOutOpensThePlainDashboard", DashboardItem::AccountDashboard, false, 0, false, false,
                 {"debug: open_account_dashboard() called", "debug: Opened dashboard URL: " + kDashboard},
                 {},
                 {}},
        SaidCase{"SignedOutDashboardThatCannotOpen", DashboardItem::AccountDashboard, false, 0, false, true,
                 {"debug: [ERROR] Failed to open dashboard URL in browser: The launcher failed: Access is denied."},
                 {"debug: Opened dashboard URL: "},
                 {{"Failed to open dashboard: The launcher failed", true}}},
        SaidCase{"SignedInDashboardThroughSso", DashboardItem::AccountDashboard, true, 0, false, false,
                 {"debug: open_account_dashboard() called", "debug: Opened dashboard via SSO redirect URL"},
                 {"debug: Opened dashboard URL: ", "stderr: [WARNING] SSO failed", "stderr: [ERROR] Failed to open"},
                 {}},
        SaidCase{"FailedSsoFallsBackToThePlainDashboard", DashboardItem::AccountDashboard, true, 500, false, false,
                 {"debug: [WARNING] SSO failed, falling back to direct dashboard link: SSO failed: boom",
                  "stderr: [WARNING] SSO failed, falling back to direct dashboard link: SSO failed: boom"},
                 {"debug: Opened dashboard URL: "},
                 {}},
        SaidCase{"SsoAddressThatCannotOpenFallsBack", DashboardItem::AccountDashboard, true, 0, true, false,
                 {"debug: [ERROR] Failed to open SSO redirect URL in browser: The launcher failed: Access is denied.",
                  "stderr: [ERROR] Failed to open SSO redirect URL: The launcher failed: Access is denied.",
                  "debug: [WARNING] Falling back to direct dashboard link"},
                 {"debug: Opened dashboard via SSO redirect URL"},
                 {}},
        SaidCase{"BothDashboardAddressesFail", DashboardItem::AccountDashboard, true, 0, true, true,
                 {"stderr: [ERROR] Failed to open SSO redirect URL: The launcher failed: Access is denied.",
                  "debug: [ERROR] Failed to open dashboard URL in browser: The launcher failed: Access is denied."},
                 {},
                 {{"Failed to open dashboard: The launcher failed", true}}},
        SaidCase{"SignedOutOpensThePlainBackupsPage", DashboardItem::CloudBackups, false, 0, false, false,
                 {"debug: open_cloud_backups_dashboard() called", "debug: Opened backups URL: " + kBackups},
                 {},
                 {}},
        SaidCase{"BackupsThroughSso", DashboardItem::CloudBackups, true, 0, false, false,
                 {"debug: Opened backups dashboard via SSO redirect URL"},
                 {},
                 {}},
        SaidCase{"FailedSsoFallsBackToThePlainBackupsPage", DashboardItem::CloudBackups, true, 500, false, true,
                 {"stderr: [WARNING] SSO failed, falling back to direct backups link: SSO failed: boom",
                  "debug: [ERROR] Failed to open backups URL in browser: The launcher failed: Access is denied."},
                 {"debug: Opened backups URL: "},
                 {{"Failed to open backups dashboard: The launcher failed", true}}},
        SaidCase{"BackupsSsoAddressThatCannotOpenFallsBack", DashboardItem::CloudBackups, true, 0, true, false,
                 {"stderr: [ERROR] Failed to open SSO redirect URL: The launcher failed: Access is denied.",
                  "debug: [WARNING] Falling back to direct backups link"},
                 {},
                 {}},
        SaidCase{"SignedOutTriggersPageThatCannotOpen", DashboardItem::CloudTriggers, false, 0, false, true,
                 {"stderr: [ERROR] Failed to open triggers URL in browser: The launcher failed: Access is denied."},
                 {},
                 {{"Failed to open cloud triggers page in browser.", true}}},
        SaidCase{"TriggersSsoFailureOpensNothing", DashboardItem::CloudTriggers, true, 500, false, false,
                 {"stderr: [ERROR] Failed to get SSO URL for cloud triggers: SSO failed: boom"},
                 {},
                 {{"Failed to authenticate for cloud triggers. Please try again.", true}}},
        SaidCase{"TriggersSsoAddressThatCannotOpen", DashboardItem::CloudTriggers, true, 0, true, false,
                 {"stderr: [ERROR] Failed to open cloud triggers URL: The launcher failed: Access is denied."},
                 {},
                 {{"Failed to open cloud triggers page in browser.", true}}}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace qv
