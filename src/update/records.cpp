/*
 * Reads the update service's JSON replies and the stored offer into plain records, and writes the
 * stored offer back out. Each text goes through the strict parser, then Fields looks up keys and
 * checks types, and QV_READ either stores a value or returns the first error, so a caller gets a
 * whole record or none. Reading order therefore decides which of several errors is reported. The
 * records own their strings, while Fields and the nested readers only refer to the parsed
 * document, which has to stay alive until reading ends.
 */
#include "update/records.h"

#include <nlohmann/json.hpp>

#include "store/config.h"
#include "store/strict_json.h"

namespace qv::update {
namespace {

using nlohmann::json;

Error wrong_type(const json& v, const char* expected, const char* key) {
    return Error(std::string("invalid type: ") + json_kind_name(v) + ", expected " + expected + " for field `" + key + "`");
}

// The fields of one JSON object. Duplicate keys never get this far: the strict reader refuses them.
class Fields {
public:
    // Keeps a reference, so the value must outlive this reader. The callers check is_object first:
    // find on another kind finds nothing, which would report a missing field instead of a wrong
    // type.
    explicit Fields(const json& obj) : obj_(obj) {}

    // The value, or nothing when the key is missing or null.
    const json* optional(const char* key) const {
        auto it = obj_.find(key);
        if (it == obj_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // Tells a null key from a missing one, which optional cannot; isCritical needs the difference.
    bool has(const char* key) const { return obj_.find(key) != obj_.end(); }

    // Null counts as missing here, while an empty string is accepted as a value.
    Result<std::string> req_string(const char* key) const {
        const json* v = optional(key);
        if (!v) return Error(std::string("missing field `") + key + "`");
        if (!v->is_string()) return wrong_type(*v, "a string", key);
        return v->get<std::string>();
    }
    Result<std::optional<std::string>> opt_string(const char* key) const {
        const json* v = optional(key);
        if (!v) return std::optional<std::string>();
        if (!v->is_string()) return wrong_type(*v, "a string", key);
        return std::optional<std::string>(v->get<std::string>());
    }
    Result<bool> req_bool(const char* key) const {
        const json* v = optional(key);
        if (!v) return Error(std::string("missing field `") + key + "`");
        if (!v->is_boolean()) return wrong_type(*v, "a boolean", key);
        return v->get<bool>();
    }
    Result<std::optional<std::uint64_t>> opt_u64(const char* key) const {
        const json* v = optional(key);
        if (!v) return std::optional<std::uint64_t>();
        // The order of the tests matters, as is_number_integer is true for unsigned values too. 12
        // is taken here, -12 falls to the next test as an invalid value, and 1.5 or a quoted 12
        // ends as a wrong type.
        if (v->is_number_unsigned()) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
        if (v->is_number_integer()) return Error(std::string("invalid value: integer, expected u64 for field `") + key + "`");
        return wrong_type(*v, "u64", key);
    }
    Result<std::uint32_t> req_u32(const char* key) const {
        auto v = opt_u64(key);
        if (!v.ok()) return std::move(v).error();
        if (!v->has_value()) return Error(std::string("missing field `") + key + "`");
        // The largest value let through is 4294967295. Without this test the cast would wrap, and
        // 4294967296 would turn into 0.
        if (**v > 0xFFFFFFFFull) return Error(std::string("invalid value: integer, expected u32 for field `") + key + "`");
        return static_cast<std::uint32_t>(**v);
    }

private:
    const json& obj_;
};

// Evaluates expr once, then moves its value into target or returns its error from the enclosing
// function, which must itself return a Result. The do/while wrapper makes the macro a single
// statement, so it also works under an if without braces.
#define QV_READ(target, expr)                               \
    do {                                                    \
        auto qv_r_ = (expr);                                \
        if (!qv_r_.ok()) return std::move(qv_r_).error();   \
        target = std::move(*qv_r_);                         \
    } while (0)

// A missing or null key gives no list, while [] gives an empty one. A single item that is not a
// string refuses the whole list, and the error names the key, not the item's position.
Result<std::optional<std::vector<std::string>>> read_text_list(const Fields& f, const char* key) {
    const json* v = f.optional(key);
    if (!v) return std::optional<std::vector<std::string>>();
    if (!v->is_array()) return wrong_type(*v, "a sequence", key);
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (!item.is_string()) return wrong_type(item, "a string", key);
        out.push_back(item.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(out));
}

Result<ReleaseNotes> read_release_notes(const json& v) {
    if (!v.is_object()) return Error(std::string("invalid type: ") + json_kind_name(v) + ", expected struct ReleaseNotes");
    Fields f(v);
    ReleaseNotes n;
    QV_READ(n.features, read_text_list(f, "features"));
    QV_READ(n.bugfixes, read_text_list(f, "bugfixes"));
    QV_READ(n.security, read_text_list(f, "security"));
    QV_READ(n.breaking, read_text_list(f, "breaking"));
    QV_READ(n.deprecated, read_text_list(f, "deprecated"));
    return n;
}

// Checks form only: a version, checksum or URL may be any string, the empty one included, and its
// meaning is left to the code that uses it.
Result<UpdateInfo> read_update_info(const json& v) {
    if (!v.is_object()) return Error(std::string("invalid type: ") + json_kind_name(v) + ", expected struct UpdateInfo");
    Fields f(v);
    UpdateInfo u;
    QV_READ(u.version, f.req_string("version"));
    QV_READ(u.download_url, f.req_string("downloadUrl"));
    QV_READ(u.sha256_checksum, f.req_string("sha256Checksum"));
    QV_READ(u.signature_type, f.req_string("signatureType"));
    QV_READ(u.certificate_thumbprint, f.opt_string("certificateThumbprint"));
    QV_READ(u.gpg_signature_url, f.opt_string("gpgSignatureUrl"));
    QV_READ(u.file_size, f.opt_u64("fileSize"));
    QV_READ(u.release_date, f.req_string("releaseDate"));
    QV_READ(u.changelog, f.req_string("changelog"));
    // Missing reads as false; present it must be a boolean (null included is refused).
    if (f.has("isCritical")) {
        const json& c = v.at("isCritical");
        if (!c.is_boolean()) return wrong_type(c, "a boolean", "isCritical");
        u.is_critical = c.get<bool>();
    }
    QV_READ(u.security_advisory, f.opt_string("securityAdvisory"));
    // Notes may be absent, but notes that are present and malformed refuse the whole release.
    if (const json* n = f.optional("releaseNotes")) {
        auto notes = read_release_notes(*n);
        if (!notes.ok()) return std::move(notes).error();
        u.release_notes = std::move(*notes);
    }
    return u;
}

Result<UpdateCheckData> read_check_data(const json& v) {
    if (!v.is_object()) return Error(std::string("invalid type: ") + json_kind_name(v) + ", expected struct UpdateCheckData");
    Fields f(v);
    UpdateCheckData d;
    QV_READ(d.update_available, f.req_bool("updateAvailable"));
    QV_READ(d.force_update, f.req_bool("forceUpdate"));
    QV_READ(d.force_rollback, f.req_bool("forceRollback"));
    QV_READ(d.current_version_blocked, f.req_bool("currentVersionBlocked"));
    QV_READ(d.maintenance_mode, f.req_bool("maintenanceMode"));
    QV_READ(d.maintenance_message, f.opt_string("maintenanceMessage"));
    // Required, so the record's default of 24 hours does not stand in for a value the reply left
    // out.
    QV_READ(d.next_check_in_hours, f.req_u32("nextCheckInHours"));
    QV_READ(d.current_version, f.req_string("currentVersion"));
    QV_READ(d.latest_version, f.req_string("latestVersion"));
    QV_READ(d.minimum_version, f.opt_string("minimumVersion"));
    QV_READ(d.recommended_version, f.opt_string("recommendedVersion"));
    // The release is optional even when updateAvailable is true. No flag is compared with another
    // here, so users of the record must test update before they dereference it.
    if (const json* u = f.optional("update")) {
        auto info = read_update_info(*u);
        if (!info.ok()) return std::move(info).error();
        d.update = std::move(*info);
    }
    QV_READ(d.user_message, f.opt_string("userMessage"));
    return d;
}

Result<json> parse(std::string_view text) { return parse_json_strict(text); }

// Writes null for no list and [] for an empty one, the same distinction read_text_list makes, so
// both read back as they were.
json text_list(const std::optional<std::vector<std::string>>& l) {
    if (!l) return nullptr;
    json a = json::array();
    for (const auto& s : *l) a.push_back(s);
    return a;
}

template <class T>
json or_null(const std::optional<T>& v) {
    if (!v) return nullptr;
    return json(*v);
}

}  // namespace

Result<UpdateInfo> deserialize_update_info(std::string_view text) {
    auto doc = parse(text);
    if (!doc.ok()) return std::move(doc).error();
    return read_update_info(*doc);
}

// ordered_json keeps the keys in the order they are assigned, where plain json would sort them.
// isCritical is written as a boolean even when false, and the absent optional values become null,
// which Fields::optional reads back as no value.
std::string serialize_update_info(const UpdateInfo& u) {
    nlohmann::ordered_json o;
    o["version"] = u.version;
    o["downloadUrl"] = u.download_url;
    o["sha256Checksum"] = u.sha256_checksum;
    o["signatureType"] = u.signature_type;
    o["certificateThumbprint"] = or_null(u.certificate_thumbprint);
    o["gpgSignatureUrl"] = or_null(u.gpg_signature_url);
    o["fileSize"] = or_null(u.file_size);
    o["releaseDate"] = u.release_date;
    o["changelog"] = u.changelog;
    o["isCritical"] = u.is_critical;
    o["securityAdvisory"] = or_null(u.security_advisory);
    if (u.release_notes) {
        nlohmann::ordered_json n;
        n["features"] = text_list(u.release_notes->features);
        n["bugfixes"] = text_list(u.release_notes->bugfixes);
        n["security"] = text_list(u.release_notes->security);
        n["breaking"] = text_list(u.release_notes->breaking);
        n["deprecated"] = text_list(u.release_notes->deprecated);
        o["releaseNotes"] = std::move(n);
    } else {
        o["releaseNotes"] = nullptr;
    }
    // An indent of -1 gives one compact line, and false leaves non-ASCII text as UTF-8. The
    // replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw
    // instead.
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A reply needs both success and data, so {"success":false} alone is an error here. The value of
// success is passed on without being judged.
Result<UpdateCheckResponse> read_update_check_response(std::string_view body) {
    auto doc = parse(body);
    if (!doc.ok()) return std::move(doc).error();
    const json& v = *doc;
    if (!v.is_object()) return Error(std::string("invalid type: ") + json_kind_name(v) + ", expected struct UpdateCheckResponse");
    Fields f(v);
    UpdateCheckResponse r;
    QV_READ(r.success, f.req_bool("success"));
    const json* data = f.optional("data");
    if (!data) return Error("missing field `data`");
    auto d = read_check_data(*data);
    if (!d.ok()) return std::move(d).error();
    r.data = std::move(*d);
    QV_READ(r.request_id, f.opt_string("requestId"));
    return r;
}

// Only success is required, so a refusal that gives no reason still reads as a record.
Result<ApiErrorResponse> read_api_error_response(std::string_view body) {
    auto doc = parse(body);
    if (!doc.ok()) return std::move(doc).error();
    const json& v = *doc;
    if (!v.is_object()) return Error(std::string("invalid type: ") + json_kind_name(v) + ", expected struct ApiErrorResponse");
    Fields f(v);
    ApiErrorResponse r;
    QV_READ(r.success, f.req_bool("success"));
    QV_READ(r.error, f.opt_string("error"));
    QV_READ(r.message, f.opt_string("message"));
    QV_READ(r.code, f.opt_string("code"));
    QV_READ(r.request_id, f.opt_string("requestId"));
    return r;
}

Result<UpdateReportResponse> read_update_report_response(std::string_view body) {
    auto doc = parse(body);
    if (!doc.ok()) return std::move(doc).error();
    const json& v = *doc;
    if (!v.is_object()) return Error(std::string("invalid type: ") + json_kind_name(v) + ", expected struct UpdateReportResponse");
    Fields f(v);
    UpdateReportResponse r;
    QV_READ(r.success, f.req_bool("success"));
    if (const json* d = f.optional("data")) {
        if (!d->is_object()) return wrong_type(*d, "struct UpdateReportData", "data");
        // A second reader over the nested object, so its status and message are not looked up in
        // the outer reply.
        Fields df(*d);
        UpdateReportData data;
        QV_READ(data.event_id, df.opt_string("eventId"));
        // Missing or null leaves recorded false, unlike isCritical, where null is refused.
        if (const json* rec = df.optional("recorded")) {
            if (!rec->is_boolean()) return wrong_type(*rec, "a boolean", "recorded");
            data.recorded = rec->get<bool>();
        }
        QV_READ(data.status, df.opt_string("status"));
        QV_READ(data.message, df.opt_string("message"));
        r.data = std::move(data);
    }
    return r;
}

}  // namespace qv::update
