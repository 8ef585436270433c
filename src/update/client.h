// The updater's request state (UpdaterClient), the update check with its retries, and the decision
// that turns a reply into what this installation should do.
//
// check_for_updates blocks its calling thread for the whole check (up to four requests of at most
// 30 s and 21 s of waits); callers run it on a thread of their own or through block_on, never on
// the keyboard hook's thread or the main loop. Waits go through the injected clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "store/database.h"
#include "update/errors.h"
#include "update/records.h"

namespace qv::update {

inline constexpr std::string_view kAppVersion = "1.0.75";
inline constexpr std::string_view kUpdaterUserAgent = "Quorvellane/1.0.75 Updater";
// The least interval between periodic checks, whatever the service asks for.
inline constexpr std::uint32_t kMinCheckHours = 1;
// The most an installer download may write when the offer names no size: far past any real
// installer of the program, far short of what a server streaming without end could fill a disk with.
inline constexpr std::uint64_t kMaxInstallerBytes = 512ull * 1024 * 1024;

struct UpdaterClient {
    std::string app_id = "quorvellane";
    std::string platform = "windows";
    std::string current_version = std::string(kAppVersion);
    std::string channel = "stable";
    // The site's base address (scheme, host, port; no trailing "/") and the API base under it.
    std::string site_base;
    std::string api_base;
    platform::HttpClient* http = nullptr;
    std::chrono::milliseconds api_timeout{30'000};
    std::chrono::milliseconds download_timeout{300'000};
    // The most an installer download may write; an offer that names a smaller size bounds it further.
    std::uint64_t max_installer_bytes = kMaxInstallerBytes;
    // The machine's identifier for requests and reports; none when it cannot be read.
    std::function<std::optional<std::string>()> hardware_id;
    // The store a check records its schedule and offer in and reads the skipped versions from, and
    // a download reads the trusted signers from. Without one nothing is recorded or read (as when
    // the store cannot be locked).
    DatabaseHandle database;
};

// Builds a client on the given HTTP client for the site at `site_base` (the API is site_base +
// "/api/v1") and the given store. The hardware identifier is read from the registry on each use.
UpdateResult<UpdaterClient> create_updater_client(platform::HttpClient& http, std::string site_base,
                                                  DatabaseHandle database = {});

enum class DecisionKind { Blocked, ForceRollback, ForceUpdate, UpdateAvailable, Maintenance, NoUpdate };

struct UpdateDecision {
    DecisionKind kind = DecisionKind::NoUpdate;
    std::optional<UpdateInfo> update;    // present for Blocked, ForceRollback, ForceUpdate, UpdateAvailable
    std::optional<std::string> message;  // always present but for NoUpdate (optional for UpdateAvailable)
    std::uint32_t next_check_hours = 24; // Maintenance and NoUpdate
};

// The decision rules on a reply, given the stored skipped-versions text (comma-separated).
UpdateDecision decide(const UpdateCheckData& data, std::string_view skipped_versions);

// Asks the update service, records the schedule and the offer in the client's store, and decides.
UpdateResult<UpdateDecision> check_for_updates(const UpdaterClient& client);

// The address of one check request.
std::string check_url(const UpdaterClient& client, const std::optional<std::string>& hardware_id);
// Percent-encoding for a query value: unreserved characters stay, every other byte is %XX.
std::string percent_encode(std::string_view text);
// "404 Not Found", or "599 <unknown status code>".
std::string status_line(int status);
// Whether an installer may be fetched from this address: https, or plain http to a loopback host.
bool is_allowed_download_url(std::string_view url);

}  // namespace qv::update
