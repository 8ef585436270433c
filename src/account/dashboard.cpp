// The tray's dashboard items: open the page signed in through a one-off single sign-on address when
// the sign-in is usable, else the plain page. Runs on the main thread, which waits for the exchange.
#include "account/account_service.h"
#include "account/account_texts.h"
#include "account/deep_link.h"
#include "account/url_form.h"
#include "core/console.h"
#include "core/secret.h"
#include "log/logging.h"
#include "net/url.h"

namespace qv {

std::optional<std::string> AccountService::safe_dashboard_address(std::string_view sso_address) const {
    // One reader for both addresses, the strict one the HTTP client uses: what it refuses (blanks,
    // control or non-ASCII bytes, user information, backslashes) is never opened.
    auto site = net::parse_url(endpoints().site_base);
    if (!site) return std::nullopt;
    std::string address(sso_address);
    // A relative value must be a path on the site: exactly one leading "/" ("//host" would leave it).
    if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) {
        if (address.size() < 1 || address[0] != '/' ||
            (address.size() > 1 && (address[1] == '/' || address[1] == '\\')))
            return std::nullopt;
        address = endpoints().site_base + address;
    }
    auto target = net::parse_url(address);
    if (!target) return std::nullopt;
    const bool https = target->scheme == "https";
    const bool loopback_http =
        target->scheme == "http" && site->scheme == "http" && net::is_loopback_host(site->host);
    if (!https && !loopback_http) return std::nullopt;
    // The reader gives host names in lower case (IPv6 without brackets) and the scheme's port when
    // none is written; the port must be the site's own.
    if (target->host != site->host || target->port != site->port) return std::nullopt;
    return address;
}

namespace {

// What "Account Dashboard" and "Manage Cloud Backups" say; they differ only in their words.
struct DashboardTexts {
    const char* called;            // debug line on entry
    const char* sso_failed;        // debug line and stderr, followed by the error
    const char* sso_opened;        // debug line
    const char* falling_back;      // debug line after the single sign-on address failed to open
    const char* direct_opened;     // debug line, followed by the address (signed-out path only)
    const char* direct_failed;     // debug line, followed by the error
    const char* direct_failed_toast;  // error toast, followed by the error's message
};

constexpr DashboardTexts kAccountDashboardTexts{
    "open_account_dashboard() called",
    "[WARNING] SSO failed, falling back to direct dashboard link: ",
    "Opened dashboard via SSO redirect URL",
    "[WARNING] Falling back to direct dashboard link",
    "Opened dashboard URL: ",
    "[ERROR] Failed to open dashboard URL in browser: ",
    "Failed to open dashboard: ",
};

constexpr DashboardTexts kCloudBackupsTexts{
    "open_cloud_backups_dashboard() called",
    "[WARNING] SSO failed, falling back to direct backups link: ",
    "Opened backups dashboard via SSO redirect URL",
    "[WARNING] Falling back to direct backups link",
    "Opened backups URL: ",
    "[ERROR] Failed to open backups URL in browser: ",
    "Failed to open backups dashboard: ",
};

constexpr const char* kTokenFallbackLine = "[WARNING] Failed to ensure valid token for SSO, falling back to direct link: ";
constexpr const char* kTriggersPageFailed = "Failed to open cloud triggers page in browser.";

}  // namespace

Result<std::optional<SecretString>> AccountService::sso_address(std::string_view id_token, const std::string& path) {
    auto reply = api_.request_sso_url(id_token, path);
    if (!reply) return std::move(reply).error();
    const SecretString sso{std::string_view(*reply)};
    secure_wipe(reply->data(), reply->size());
    auto safe = safe_dashboard_address(sso.view());
    if (!safe) {
        // Not an address on the maker's site: never open it, fall back to the plain page.
        debug_log("[WARN] SSO address refused (" + std::to_string(sso.size()) +
                  " chars): not an https address on the site");
        return std::optional<SecretString>();
    }
    std::optional<SecretString> address(SecretString{std::string_view(*safe)});
    secure_wipe(safe->data(), safe->size());
    return address;
}

void AccountService::open_sign_in_page_for_unverified_email() {
    debug_log("[AUTH] Email not verified - user must verify email to use the app");
    toast(kEmailNotVerifiedToast, true);
    auto hw = hardware_id();
    const std::string url = build_sign_in_url(endpoints().site_base, hw ? *hw : std::string(), kAppVersion);
    if (open_url(url)) gate().page_opened();
}

void AccountService::open_dashboard(DashboardItem item) {
    if (item == DashboardItem::CloudTriggers) {
        open_cloud_triggers_dashboard();
        return;
    }
    const DashboardTexts& t = item == DashboardItem::CloudBackups ? kCloudBackupsTexts : kAccountDashboardTexts;
    const std::string path(dashboard_path(item));
    const std::string plain = endpoints().site_base + path;
    // Toasts carry the error's own message; the log lines carry its whole chain for support.
    auto open_direct = [&](bool report_success) {
        auto st = open_url(plain);
        if (st) {
            if (report_success) debug_log(t.direct_opened + plain);
            return;
        }
        debug_log(t.direct_failed + st.error().full());
        toast(t.direct_failed_toast + st.error().message(), true);
    };

    debug_log(t.called);
    if (!proactive_token_refresh()) {
        open_direct(true);
        return;
    }
    auto token = ensure_valid_token();
    if (!token) {
        debug_log(kTokenFallbackLine + token.error().full());
        open_direct(false);
        return;
    }
    auto sso = sso_address(token->id_token.view(), path);
    if (!sso) {
        const std::string text = sso.error().full();
        if (item == DashboardItem::AccountDashboard && text.find("EMAIL_NOT_VERIFIED") != std::string::npos) {
            open_sign_in_page_for_unverified_email();
            return;
        }
        const std::string line = t.sso_failed + text;
        debug_log(line);
        print_err(line);
        open_direct(false);
        return;
    }
    if (!*sso) {
        open_direct(false);
        return;
    }
    const SecretString& address = **sso;
    // The address signs the browser in: only its length is logged.
    debug_log("Opening dashboard via SSO redirect URL (" + std::to_string(address.size()) + " chars)");
    auto opened = open_url(address.view());
    if (opened) {
        debug_log(t.sso_opened);
        return;
    }
    debug_log("[ERROR] Failed to open SSO redirect URL in browser: " + opened.error().full());
    print_err("[ERROR] Failed to open SSO redirect URL: " + opened.error().full());
    debug_log(t.falling_back);
    open_direct(false);
}

// "Manage Cloud Triggers" reports on the standard error stream only and never falls back to the
// plain page once single sign-on itself failed.
void AccountService::open_cloud_triggers_dashboard() {
    const std::string path(dashboard_path(DashboardItem::CloudTriggers));
    const std::string plain = endpoints().site_base + path;
    auto open_direct = [&](bool toast_with_error) {
        auto st = open_url(plain);
        if (st) return;
        print_err("[ERROR] Failed to open triggers URL in browser: " + st.error().full());
        toast(toast_with_error ? "Failed to open cloud triggers page: " + st.error().message()
                               : std::string(kTriggersPageFailed),
              true);
    };

    if (!proactive_token_refresh()) {
        open_direct(false);
        return;
    }
    auto token = ensure_valid_token();
    if (!token) {
        print_err(kTokenFallbackLine + token.error().full());
        open_direct(true);
        return;
    }
    auto sso = sso_address(token->id_token.view(), path);
    if (!sso) {
        print_err("[ERROR] Failed to get SSO URL for cloud triggers: " + sso.error().full());
        toast("Failed to authenticate for cloud triggers. Please try again.", true);
        return;
    }
    if (!*sso) {
        open_direct(false);
        return;
    }
    if (auto opened = open_url((**sso).view()); !opened) {
        print_err("[ERROR] Failed to open cloud triggers URL: " + opened.error().full());
        toast(kTriggersPageFailed, true);
    }
}

}  // namespace qv
