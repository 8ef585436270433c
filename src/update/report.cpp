/*
 * Builds a status report about an update and posts it to the update service. make_report fills in
 * what the client and this program's version supply and leaves the error and duration fields unset
 * for its caller; report_body turns the record into JSON and report_update_status sends it on the
 * calling thread.
 */
#include "update/report.h"

#include <nlohmann/json.hpp>

#include "core/console.h"
#include "net/reply_text.h"

namespace qv::update {

UpdateReport make_report(const UpdaterClient& client, const std::optional<std::string>& hardware_id,
                         const std::string& to_version, UpdateStatus status) {
    UpdateReport r;
    r.hardware_id = hardware_id;
    r.from_version = std::string(kAppVersion);
    r.to_version = to_version;
    r.status = status;
    r.platform = client.platform;
    r.channel = client.channel;
    return r;
}

std::string report_body(const UpdateReport& r) {
    nlohmann::ordered_json o;
    // Unset fields are left out altogether, unlike the stored offer, which writes them as null.
    if (r.hardware_id) o["hardwareId"] = *r.hardware_id;
    o["fromVersion"] = r.from_version;
    o["toVersion"] = r.to_version;
    o["status"] = status_name(r.status);
    o["platform"] = r.platform;
    o["channel"] = r.channel;
    if (r.error_code) o["errorCode"] = *r.error_code;
    if (r.error_message) o["errorMessage"] = *r.error_message;
    if (r.download_duration_ms) o["downloadDurationMs"] = *r.download_duration_ms;
    if (r.verification_duration_ms) o["verificationDurationMs"] = *r.verification_duration_ms;
    if (r.install_duration_ms) o["installDurationMs"] = *r.install_duration_ms;
    // The replace handler keeps invalid UTF-8, for example in an error message, from throwing
    // while the report is written.
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Returns an error for a transport failure or an unreadable 2xx reply. A status outside 200 to 299
// is only logged and returns like an accepted report, so callers cannot tell those two apart by
// the result.
UpdateResult<void> report_update_status(const UpdaterClient& client, const UpdateReport& report) {
    print_err("[UPDATER] Reporting update status: " + report.from_version + " -> " + report.to_version + " (" +
              status_name(report.status) + ")");
    platform::HttpRequest req;
    req.method = "POST";
    req.url = client.api_base + "/updates/" + client.app_id + "/report";
    req.headers = {{"User-Agent", std::string(kUpdaterUserAgent)},
                   {"Origin", client.site_base},
                   {"Referer", client.site_base + "/"},
                   {"Content-Type", "application/json"}};
    req.body = report_body(report);
    req.total_timeout = client.api_timeout;
    platform::HttpOutcome outcome = client.http->send(req);
    if (auto* t = std::get_if<platform::TransportError>(&outcome))
        return UpdateError::network("Failed to send update report: " + t->message);
    const auto& resp = std::get<platform::HttpResponse>(outcome);
    if (resp.status >= 200 && resp.status <= 299) {
        // Parsed only to check its form; the success and data it holds are not looked at.
        auto parsed = read_update_report_response(resp.body);
        if (!parsed.ok()) {
            print_err("[WARN] [UPDATER] Failed to parse update report response: " + parsed.error().full());
            return UpdateError::json("Failed to parse update report response: " + parsed.error().full());
        }
        return {};
    }
    // Only the size of the reply is passed to the log, not its text.
    print_err("[WARN] [UPDATER] Failed to report update status: HTTP " + status_line(resp.status) + " - " +
              net::reply_size_text(resp.body.size()));
    return {};
}

}  // namespace qv::update
