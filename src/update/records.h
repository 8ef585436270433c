// The update service's records: the release on offer (UpdateInfo), the reply of an update check,
// the error body of a refused request and the reply to a status report; how each is read from JSON
// and the one stored form (the setting "available_update_info").
//
// Reading is strict: the value must be an object, a listed key given twice is an error, a required
// key that is missing or null is an error naming the key, a value of the wrong type is an error
// (negative or fractional numbers for unsigned integers included). Unlisted keys are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::update {

struct ReleaseNotes {
    std::optional<std::vector<std::string>> features;
    std::optional<std::vector<std::string>> bugfixes;
    std::optional<std::vector<std::string>> security;
    std::optional<std::vector<std::string>> breaking;
    std::optional<std::vector<std::string>> deprecated;
    bool operator==(const ReleaseNotes&) const = default;
};

struct UpdateInfo {
    std::string version;
    std::string download_url;
    std::string sha256_checksum;
    std::string signature_type;
    std::optional<std::string> certificate_thumbprint;
    std::optional<std::string> gpg_signature_url;
    std::optional<std::uint64_t> file_size;
    std::string release_date;
    std::string changelog;
    bool is_critical = false;
    std::optional<std::string> security_advisory;
    std::optional<ReleaseNotes> release_notes;
    bool operator==(const UpdateInfo&) const = default;
};

struct UpdateCheckData {
    bool update_available = false;
    bool force_update = false;
    bool force_rollback = false;
    bool current_version_blocked = false;
    bool maintenance_mode = false;
    std::optional<std::string> maintenance_message;
    std::uint32_t next_check_in_hours = 24;
    std::string current_version;
    std::string latest_version;
    std::optional<std::string> minimum_version;
    std::optional<std::string> recommended_version;
    std::optional<UpdateInfo> update;
    std::optional<std::string> user_message;
};

struct UpdateCheckResponse {
    bool success = false;
    UpdateCheckData data;
    std::optional<std::string> request_id;
};

struct ApiErrorResponse {
    bool success = false;
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<std::string> code;
    std::optional<std::string> request_id;
};

struct UpdateReportData {
    std::optional<std::string> event_id;
    bool recorded = false;
    std::optional<std::string> status;
    std::optional<std::string> message;
};

struct UpdateReportResponse {
    bool success = false;
    std::optional<UpdateReportData> data;
};

// The stored form's reader: exactly one JSON object (white space around it allowed). The empty text
// is an error, meaning that no release is on offer.
Result<UpdateInfo> deserialize_update_info(std::string_view text);
// The stored form: compact JSON, all twelve keys in order, absent optional values as null.
std::string serialize_update_info(const UpdateInfo& info);

Result<UpdateCheckResponse> read_update_check_response(std::string_view body);
Result<ApiErrorResponse> read_api_error_response(std::string_view body);
Result<UpdateReportResponse> read_update_report_response(std::string_view body);

}  // namespace qv::update
