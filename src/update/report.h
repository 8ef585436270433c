// Status reports to the update service: how far an update of this machine got. A report never
// changes the outcome of an update; callers wait for it and ignore its result.
//
// report_update_status blocks the calling thread for one request (at most the client's 30 s).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "update/client.h"
#include "update/errors.h"

namespace qv::update {

struct UpdateReport {
    std::optional<std::string> hardware_id;
    std::string from_version;
    std::string to_version;
    UpdateStatus status = UpdateStatus::Started;
    std::string platform;
    std::string channel;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::uint64_t> download_duration_ms;
    std::optional<std::uint64_t> verification_duration_ms;
    std::optional<std::uint64_t> install_duration_ms;
};

// A report of one stage for the release `to_version`, with the client's platform and channel.
UpdateReport make_report(const UpdaterClient& client, const std::optional<std::string>& hardware_id,
                         const std::string& to_version, UpdateStatus status);

// The compact JSON body, keys in their fixed order, absent values left out.
std::string report_body(const UpdateReport& report);

UpdateResult<void> report_update_status(const UpdaterClient& client, const UpdateReport& report);

}  // namespace qv::update
