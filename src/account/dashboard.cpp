// The tray's dashboard items: open the page signed in through a one-off single sign-on address when
// the sign-in is usable, else the plain page. Runs on the main thread, which waits for the exchange.
#include "account/account_service.h"
#include "account/account_texts.h"
#include "account/deep_link.h"
#include "account/url_form.h"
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

void AccountService::open_dashboard(DashboardItem item) {
    const std::string path(dashboard_path(item));
    const std::string plain = endpoints().site_base + path;
    auto open_plain = [&](const std::string& failure_prefix) {
        if (auto st = open_url(plain); !st) toast(failure_prefix + st.error().full(), true);
    };
    const char* plain_failure = item == DashboardItem::CloudBackups ? "Failed to open backups dashboard: "
                                                                    : "Failed to open dashboard: ";
    if (!proactive_token_refresh()) {
        if (item == DashboardItem::CloudTriggers) {
            if (!open_url(plain)) toast("Failed to open cloud triggers page in browser.", true);
            return;
        }
        open_plain(plain_failure);
        return;
    }
    auto token = ensure_valid_token();
    if (!token) {
        open_plain(item == DashboardItem::CloudTriggers ? "Failed to open cloud triggers page: " : plain_failure);
        return;
    }
    auto sso = api_.request_sso_url(token->id_token.view(), path);
    if (!sso) {
        const std::string text = sso.error().full();
        switch (item) {
            case DashboardItem::AccountDashboard:
                if (text.find("EMAIL_NOT_VERIFIED") != std::string::npos) {
                    toast(kEmailNotVerifiedToast, true);
                    auto hw = hardware_id();
                    const std::string url =
                        build_sign_in_url(endpoints().site_base, hw ? *hw : std::string(), kAppVersion);
                    if (open_url(url)) gate().page_opened();
                    return;
                }
                open_plain(plain_failure);
                return;
            case DashboardItem::CloudBackups:
                open_plain(plain_failure);
                return;
            case DashboardItem::CloudTriggers:
                toast("Failed to authenticate for cloud triggers. Please try again.", true);
                return;
        }
        return;
    }
    auto safe = safe_dashboard_address(*sso);
    if (!safe) {
        // Not an address on the maker's site: never open it, fall back to the plain page.
        debug_log("[WARN] SSO address refused (" + std::to_string(sso->size()) +
                  " chars): not an https address on the site");
        if (item == DashboardItem::CloudTriggers) {
            if (!open_url(plain)) toast("Failed to open cloud triggers page in browser.", true);
            return;
        }
        open_plain(plain_failure);
        return;
    }
    if (auto st = open_url(*safe); !st) {
        if (item == DashboardItem::CloudTriggers) {
            toast("Failed to open cloud triggers page in browser.", true);
            return;
        }
        open_plain(plain_failure);
    }
    secure_wipe(sso->data(), sso->size());
}

}  // namespace qv
