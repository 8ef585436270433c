/*
 * Carries one update check from HTTP request to decision and keeps its results in the client's
 * store. check_for_updates loops over attempt, which sends one GET and sorts the outcome into
 * check data or an error; only transport failures are tried again. On success the schedule is
 * recorded first, then decide weighs the data against the skipped versions, and store_offer saves
 * the resulting offer or blanks the old one. decide touches neither network nor store, so its
 * rules can be exercised on plain data. Store failures never fail a check.
 */
#include "update/client.h"

#include <algorithm>
#include <cctype>

#include "core/clock.h"
#include "core/console.h"
#include "net/reply_text.h"
#include "net/url.h"
#include "store/database.h"
#include "store/user_folders.h"
#include "update/stored_settings.h"

namespace qv::update {
namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// rfind with start position 0 can match only at the very beginning, so a prefix further into the
// text is left alone. "Connection failed: refused" loses its first 19 characters, while "refused"
// comes back unchanged.
std::string without_prefix(std::string text, std::string_view prefix) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return text;
}

platform::HttpRequest check_request(const UpdaterClient& client) {
    platform::HttpRequest req;
    req.method = "GET";
    // An empty std::function throws when called, so a client without a hardware_id callback is
    // treated like one whose identifier could not be read: the query goes out without that
    // parameter.
    req.url = check_url(client, client.hardware_id ? client.hardware_id() : std::nullopt);
    req.headers = {{"User-Agent", std::string(kUpdaterUserAgent)}};
    // The limit applies to each request separately; every retry builds a new request and gets the
    // full api_timeout again.
    req.total_timeout = client.api_timeout;
    return req;
}

// The words after "Failed to send update check request: " for a request that got no reply.
std::string send_failure_detail(const platform::TransportError& t) {
    std::string detail;
    switch (t.kind) {
        case platform::TransportFailure::timeout: detail = "Request timeout: " + t.message; break;
        case platform::TransportFailure::connect:
        case platform::TransportFailure::tls:
            // The client's sentence may already begin with the same words; they are said once.
            detail = "Connection failed: " + without_prefix(platform::transport_summary(t), "Connection failed: ");
            if (!t.cause.empty()) detail += " (underlying: " + t.cause + ")";
            // A connect failure can also stem from the TLS handshake, so its message is searched
            // for these words, case-sensitively. A failure of kind tls gets the hint whatever its
            // message says.
            if (contains(t.message, "certificate") || contains(t.message, "TLS") || contains(t.message, "SSL") ||
                t.kind == platform::TransportFailure::tls)
                detail += " - Possible TLS/SSL certificate issue";
            break;
        case platform::TransportFailure::protocol: detail = "Request error: " + t.message; break;
        case platform::TransportFailure::refused:
        case platform::TransportFailure::too_large:
            detail = "Network error: " + platform::transport_summary(t);
            if (!t.cause.empty()) detail += " (source: " + t.cause + ")";
            break;
    }
    return detail;
}

// A 404: the service's "no release for you" is a check that found nothing; any other 404 means the
// address is wrong.
UpdateResult<UpdateCheckData> read_not_found(const UpdaterClient& client, const platform::HttpResponse& resp) {
    // Only the size of the body is logged, not its text, since a reply may hold anything.
    print_err("[UPDATER] Update check returned 404: " + net::reply_size_text(resp.body.size()));
    auto err = read_api_error_response(resp.body);
    // Either field may carry the code, and the message is tried as a fallback. A body that cannot
    // be read as an API error skips this branch and counts as a wrong address.
    if (err.ok() && (err->error == "NOT_FOUND" || err->code == "NOT_FOUND" ||
                     (err->message && (contains(*err->message, "No release found") ||
                                       contains(*err->message, "not found"))))) {
        // Returned as a success, so check_for_updates records a schedule of 24 hours and passes
        // this on to decide like any other reply. Naming the running version as the latest keeps
        // the data consistent with having nothing to offer.
        UpdateCheckData none;
        none.next_check_in_hours = 24;
        none.current_version = client.current_version;
        none.latest_version = client.current_version;
        return none;
    }
    return UpdateError::check_failed("Update service endpoint not found");
}

// Any other status outside 2xx.
UpdateError refused_check(const platform::HttpResponse& resp) {
    // The status and size go to the log before the body is interpreted, so they are there even
    // when the text returned below is a general one.
    print_err("[UPDATER] Update check failed: HTTP " + status_line(resp.status) + " - " +
              net::reply_size_text(resp.body.size()));
    auto err = read_api_error_response(resp.body);
    // The service's own words are shown only where they are plainly a code.
    if (err.ok() && err->message && net::service_code(*err->message)) return UpdateError::check_failed(*err->message);
    // Reached when the message was absent or not plainly a code. Because both fields are tried
    // before the status, a 429 whose error field holds a code shows that code rather than the
    // advice to wait.
    if (err.ok() && err->error && net::service_code(*err->error))
        return UpdateError::check_failed("Update check failed: " + *err->error);
    if (resp.status == 401 || resp.status == 403)
        return UpdateError::check_failed("Authentication failed for update service. Please sign in again.");
    if (resp.status == 429)
        return UpdateError::check_failed("Too many update check requests. Please wait a few minutes and try again.");
    if (resp.status >= 500 && resp.status <= 599)
        return UpdateError::check_failed("Update service is temporarily unavailable. Please try again later.");
    return UpdateError::check_failed("Update check failed (HTTP " + status_line(resp.status) + "): " +
                                     net::reply_size_text(resp.body.size()));
}

// A 2xx reply: the check data, once read and found usable.
UpdateResult<UpdateCheckData> read_check_reply(const platform::HttpResponse& resp) {
    auto parsed = read_update_check_response(resp.body);
    // A malformed body becomes a json error, not a network one, so the check ends here instead of
    // asking again.
    if (!parsed.ok()) return UpdateError::json("Failed to parse update check response: " + parsed.error().full());
    // The HTTP status alone does not settle it: a 2xx reply can still report failure in its body.
    if (!parsed->success) return UpdateError::check_failed("Update check returned success=false");
    // An installer address that is not https (or loopback http) is refused here already, so no
    // such offer is ever stored or shown.
    if (parsed->data.update && !is_allowed_download_url(parsed->data.update->download_url))
        return UpdateError::check_failed("The update service offered an insecure download address");
    return std::move(parsed->data);
}

// The reply of one attempt: the check data, or the error that ends or retries the check.
UpdateResult<UpdateCheckData> attempt(const UpdaterClient& client) {
    const platform::HttpOutcome outcome = client.http->send(check_request(client));
    // Every transport failure, including refused and too_large, becomes a network error, the kind
    // that check_for_updates retries. An HTTP reply such as 503 goes through refused_check instead
    // and ends the check at the first attempt.
    if (auto* t = std::get_if<platform::TransportError>(&outcome))
        return UpdateError::network("Failed to send update check request: " + send_failure_detail(*t));
    const auto& resp = std::get<platform::HttpResponse>(outcome);
    if (resp.status == 404) return read_not_found(client, resp);
    if (resp.status < 200 || resp.status > 299) return refused_check(resp);
    return read_check_reply(resp);
}

// A store that cannot be opened and a setting that is missing or unreadable all give the same
// empty text, so the check goes on as if no skip had been saved. The handle is local and released
// on return, so none is held during a request or a wait.
std::string read_skipped_versions(const DatabaseHandle& database) {
    auto conn = lock_update_store(database);
    if (!conn.ok()) {
        print_err("[WARN] [UPDATER] Failed to lock database: " + conn.error().full());
        return {};
    }
    auto v = get_setting(**conn, "skipped_update_versions");
    if (!v.ok() || !v->has_value()) return {};
    return **v;
}

// Called only after a successful attempt, so a failed check leaves the previous schedule in place.
// The two settings are written independently: if one write fails it is logged and the other is
// still tried.
void record_check(const DatabaseHandle& database, std::uint32_t next_hours) {
    auto conn = lock_update_store(database);
    if (!conn.ok()) {
        print_err("[WARN] [UPDATER] Failed to lock database: " + conn.error().full());
        return;
    }
    // A clock set before 1970 would give a negative time, which is stored as 0. The explicit
    // template argument is needed because the literal 0 is an int and std::max wants both
    // arguments of one type.
    const std::int64_t now = std::max<std::int64_t>(0, clock().unix_now());
    if (auto s = set_setting(**conn, "last_update_check_timestamp", std::to_string(now)); !s.ok())
        print_err("[WARN] [UPDATER] Failed to save check timestamp: " + s.error().full());
    // The floor is applied before storing, so a service answering 0 hours is saved as "1", while
    // 24 stays "24".
    if (auto s = set_setting(**conn, "next_update_check_hours", std::to_string(std::max(next_hours, kMinCheckHours)));
        !s.ok())
        print_err("[WARN] [UPDATER] Failed to save next check hours: " + s.error().full());
}

void store_offer(const DatabaseHandle& database, const UpdateDecision& d) {
    auto conn = lock_update_store(database);
    if (!conn.ok()) return;
    // A decision without an update overwrites the setting with empty text. That is how an earlier
    // offer disappears once the service withdraws it, reports maintenance, or the user has skipped
    // that version.
    const std::string value = d.update ? serialize_update_info(*d.update) : std::string();
    (void)set_setting(**conn, "available_update_info", value);
}

}  // namespace

UpdateResult<UpdaterClient> create_updater_client(platform::HttpClient& http, std::string site_base,
                                                  DatabaseHandle database) {
    UpdaterClient c;
    // Only the pointer is kept, so the HttpClient must outlive this client and every copy of it.
    c.http = &http;
    c.database = std::move(database);
    c.site_base = std::move(site_base);
    // Reads the member, not the parameter, which has just been moved from. A site_base ending in
    // "/" would produce a double slash here.
    c.api_base = c.site_base + "/api/v1";
    // Runs anew for each request that check_request builds. A failed read turns into nullopt,
    // which makes check_url leave the parameter out instead of failing the check.
    c.hardware_id = []() -> std::optional<std::string> {
        auto id = get_hardware_id();
        if (!id.ok()) return std::nullopt;
        return *id;
    };
    return c;
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a plain char may be negative for bytes from 0x80 up, which is
    // invalid for std::isalnum and would index hex out of range. The byte 0xE9 splits into 14 and
    // 9 and becomes "%E9"; a space becomes "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string check_url(const UpdaterClient& c, const std::optional<std::string>& hardware_id) {
    // The client's own fields are inserted as they stand, so they must hold only characters valid
    // in a URL. Only the hardware identifier, which comes from outside the program's settings, is
    // encoded.
    std::string url = c.api_base + "/updates/" + c.app_id + "/check?platform=" + c.platform +
                      "&currentVersion=" + c.current_version + "&channel=" + c.channel;
    if (hardware_id) url += "&hardwareId=" + percent_encode(*hardware_id);
    return url;
}

std::string status_line(int status) {
    const char* phrase = nullptr;
    switch (status) {
        case 200: phrase = "OK"; break;
        case 201: phrase = "Created"; break;
        case 204: phrase = "No Content"; break;
        case 301: phrase = "Moved Permanently"; break;
        case 302: phrase = "Found"; break;
        case 304: phrase = "Not Modified"; break;
        case 307: phrase = "Temporary Redirect"; break;
        case 308: phrase = "Permanent Redirect"; break;
        case 400: phrase = "Bad Request"; break;
        case 401: phrase = "Unauthorized"; break;
        case 403: phrase = "Forbidden"; break;
        case 404: phrase = "Not Found"; break;
        case 405: phrase = "Method Not Allowed"; break;
        case 408: phrase = "Request Timeout"; break;
        case 409: phrase = "Conflict"; break;
        case 410: phrase = "Gone"; break;
        case 413: phrase = "Payload Too Large"; break;
        case 418: phrase = "I'm a teapot"; break;
        case 422: phrase = "Unprocessable Entity"; break;
        case 429: phrase = "Too Many Requests"; break;
        case 500: phrase = "Internal Server Error"; break;
        case 501: phrase = "Not Implemented"; break;
        case 502: phrase = "Bad Gateway"; break;
        case 503: phrase = "Service Unavailable"; break;
        case 504: phrase = "Gateway Timeout"; break;
        default: break;
    }
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

bool is_allowed_download_url(std::string_view url) {
    // The HTTP client's own reader: an address it would refuse is refused here already.
    auto parts = net::parse_url(url);
    // An address that cannot be parsed is refused, as is any scheme other than the two tested
    // below.
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && net::is_loopback_host(parts->host);
}

// The order of the tests is the priority: blocked, rollback, forced update, maintenance, then an
// ordinary offer. The first three also need an update to install; without one, control falls
// through, so a blocked version with no update during maintenance yields Maintenance. They return
// before the skip list is consulted, so a user's skip cannot suppress them.
UpdateDecision decide(const UpdateCheckData& d, std::string_view skipped_versions) {
    UpdateDecision out;
    // Only the Maintenance and NoUpdate results carry this value; the others keep the default of
    // UpdateDecision. A requested 0 becomes 1.
    const std::uint32_t hours = std::max(d.next_check_in_hours, kMinCheckHours);
    if (d.current_version_blocked && d.update) {
        out.kind = DecisionKind::Blocked;
        out.update = d.update;
        out.message = d.user_message.value_or("Your version (" + d.current_version +
                                              ") has a critical security vulnerability and cannot be used. "
                                              "Please update immediately.");
        return out;
    }
    if (d.force_rollback && d.update) {
        out.kind = DecisionKind::ForceRollback;
        out.update = d.update;
        out.message = d.user_message.value_or("A critical issue has been detected. Please rollback to a safe version.");
        return out;
    }
    if (d.force_update && d.update) {
        out.kind = DecisionKind::ForceUpdate;
        out.update = d.update;
        // value_or builds its argument even when a user message exists, so the version is read
        // every time; the test of d.update above makes that valid.
        out.message =
            d.user_message.value_or("Version " + d.update->version + " is required to continue using Quorvellane.");
        return out;
    }
    if (d.maintenance_mode) {
        out.kind = DecisionKind::Maintenance;
        out.message = d.maintenance_message.value_or("Update service is temporarily unavailable. Please try again later.");
        out.next_check_hours = hours;
        return out;
    }
    if (d.update_available && d.update) {
        // Skipping affects ordinary offers only. The result leaves update unset, so store_offer
        // also clears the saved offer.
        if (lists_version(skipped_versions, d.update->version)) {
            print_err("[UPDATER] Version " + d.update->version + " was skipped by user");
            out.kind = DecisionKind::NoUpdate;
            out.next_check_hours = hours;
            return out;
        }
        out.kind = DecisionKind::UpdateAvailable;
        out.update = d.update;
        // May be empty: an ordinary offer has no fallback text, unlike the decisions above.
        out.message = d.user_message;
        return out;
    }
    out.kind = DecisionKind::NoUpdate;
    out.next_check_hours = hours;
    return out;
}

UpdateResult<UpdateDecision> check_for_updates(const UpdaterClient& client) {
    // Three waits separate four attempts: n = 1 waits 1 s, n = 2 waits 5 s, n = 3 waits 15 s. With
    // the default timeout the longest check takes about 4 × 30 + 21 = 141 s.
    static constexpr std::chrono::seconds kWaits[] = {std::chrono::seconds(1), std::chrono::seconds(5),
                                                      std::chrono::seconds(15)};
    for (int n = 1;; ++n) {
        auto data = attempt(client);
        if (data.ok()) {
            record_check(client.database, data->next_check_in_hours);
            // The store is read only when decide could reach its skip test, which needs both an
            // available flag and an update.
            const bool reads_skips = data->update_available && data->update;
            UpdateDecision d = decide(*data, reads_skips ? read_skipped_versions(client.database) : std::string());
            store_offer(client.database, d);
            return d;
        }
        // An answer from the service, even an unwelcome one, is final; asking again is kept for
        // requests that got no reply.
        if (data.error().kind() != UpdateErrorKind::Network) {
            print_err("[UPDATER] Update check returned API error (not retrying): " + data.error().display());
            return std::move(data).error();
        }
        print_err("[WARN] [UPDATER] Update check attempt " + std::to_string(n) +
                  " failed (network error): " + data.error().display());
        // Must come before the wait is looked up: at n = 4 the index would be 3, past the end of
        // kWaits. It also ends the otherwise unbounded loop, returning the last attempt's error.
        if (n == 4) return std::move(data).error();
        const auto wait = kWaits[n - 1];
        print_err("[UPDATER] Retrying in " + std::to_string(wait.count()) + "s...");
        clock().sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
    }
}

}  // namespace qv::update
