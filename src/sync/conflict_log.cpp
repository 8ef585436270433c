/*
 * Records in the user's cloud log how a trigger conflict was settled, with both versions side by
 * side. The two logging functions look up the trigger's row and document in the lists they are
 * given, take the time once, and pass everything to the entry builder, which reads no clock, store
 * or network itself. The finished entry is then stored under its own conflict id, and a failed
 * write comes back to the caller as the returned status.
 */
#include "sync/conflict_log.h"

#include "core/bytes.h"
#include "core/clock.h"

namespace qv::sync {

namespace {

// 30 days, or 2,592,000 seconds, added to the time of the entry to give its `expires_at`.
constexpr std::int64_t kLogLifetimeSeconds = 30LL * 86400;

// The result points into the caller's vector, so it is valid only while that vector lives
// unchanged; null means no such trigger.
const MappingRecord* find_row(const std::vector<MappingRecord>& local, const std::string& trigger) {
    for (const auto& r : local)
        if (r.trigger == trigger) return &r;
    return nullptr;
}

const CloudTriggerDocument* find_doc(const std::vector<CloudTriggerDocument>& remote, const std::string& trigger) {
    for (const auto& d : remote)
        if (d.trigger == trigger) return &d;
    return nullptr;
}

// An absent text becomes an explicit null, so the key is still present in the entry.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The document's sealed replacement as lower-case hex, as trigger documents carry it; null when it
// has none or the text is not hex.
Json sealed_replacement(const CloudTriggerDocument& doc) {
    if (!doc.replacement_encrypted) return nullptr;
    auto bytes = from_hex(*doc.replacement_encrypted);
    if (!bytes) return nullptr;
    return to_hex(*bytes);
}

// An undated document is treated as `kUndatedAgeSeconds` old, so it loses to a row edited more
// recently than that and wins over an older one.
Instant cloud_edit_time(const CloudTriggerDocument& doc, const Instant& now) {
    if (doc.updated_at) return *doc.updated_at;
    return Instant{now.seconds - kUndatedAgeSeconds, now.nanos};
}

// `source` is the label shown for this side, which differs when both versions are kept.
// `preserved_data` starts as null, and the keep-both case fills it in afterwards.
Json local_version(const char* source, const MappingRecord& row, const Instant& now, const std::string& hardware_id,
                   const std::optional<std::string>& device_name) {
    return Json{{"source", source},
                {"device_hardware_id", hardware_id},
                {"device_name", optional_text(device_name)},
                {"updated_at", format_rfc3339(local_edit_time(row, now))},
                {"preview", row.replacement_plaintext ? Json(*row.replacement_plaintext) : Json("[encrypted]")},
                {"is_sensitive", row.is_sensitive},
                {"preserved_data", nullptr}};
}

Json cloud_version(const char* source, const CloudTriggerDocument& doc, const Instant& now) {
    // The preview stays null when the document has no plain text field at all. A field without
    // text gives "[encrypted]", as the upload of a sensitive row writes that field as an empty
    // string.
    Json preview = nullptr;
    if (doc.has_replacement_plaintext) {
        const auto text = doc.nonempty_plaintext();
        preview = text ? Json(*text) : Json("[encrypted]");
    }
    return Json{{"source", source},
                {"device_hardware_id", doc.device_hardware_id},
                {"device_name", optional_text(doc.device_name)},
                {"updated_at", format_rfc3339(cloud_edit_time(doc, now))},
                {"preview", preview},
                {"is_sensitive", doc.is_sensitive},
                {"preserved_data", nullptr}};
}

Status write_entry(const CloudSyncContext& context, const Json& entry) {
    // The entry names its own document, so it must already hold `conflict_id` as a string.
    return context.firestore.set_document(conflict_log_path(context.user_id, entry["conflict_id"].get<std::string>()),
                                           entry);
}

// A missing account or an unknown id gives an empty string, so the conflict is still logged, just
// without its device.
std::string hardware_id_or_empty(const CloudSyncContext& context) {
    if (!context.hooks.account) return {};
    auto id = context.hooks.account->hardware_id();
    return id ? *id : std::string();
}

std::optional<std::string> device_name_of(const CloudSyncContext& context) {
    return context.hooks.account ? context.hooks.account->device_name() : std::nullopt;
}

Instant now_instant() { return instant_from(clock().system_now()); }

}  // namespace

// The time comes first, then the trigger with spaces and slashes replaced: "a b/c" ends the id as
// "a_b_SLASH_c". A raw slash would split the document path into further segments.
std::string conflict_id(const Instant& now, std::string_view trigger) {
    std::string t(trigger);
    for (auto& c : t)
        if (c == ' ') c = '_';
    std::string escaped;
    for (char c : t) {
        if (c == '/')
            escaped += "_SLASH_";
        else
            escaped.push_back(c);
    }
    return "conf_" + format_compact_utc(now) + "_" + escaped;
}

bool local_wins_lww(const MappingRecord& row, const CloudTriggerDocument& doc, const Instant& now) {
    // The comparison is strict, so on equal times the cloud version wins.
    return local_edit_time(row, now) > cloud_edit_time(doc, now);
}

// Takes `now` from the caller so that the id, the times and the choice of the winner all rest on
// one instant. For a user's decision the edit times are not compared: the method alone says which
// side is the winning one.
Json build_conflict_log_entry(ResolutionMethod method, const MappingRecord& row, const CloudTriggerDocument& doc,
                              const Instant& now, const std::string& hardware_id,
                              const std::optional<std::string>& device_name) {
    Json winning, losing;
    // Stands for the automatic case, which does not set it; the user's choices each replace it.
    const char* method_text = "lww";
    switch (method) {
        case ResolutionMethod::Lww:
            if (local_wins_lww(row, doc, now)) {
                winning = local_version("local", row, now, hardware_id, device_name);
                losing = cloud_version("cloud", doc, now);
            } else {
                winning = cloud_version("cloud", doc, now);
                losing = local_version("local", row, now, hardware_id, device_name);
            }
            break;
        case ResolutionMethod::UserLocal:
            method_text = "user_local";
            winning = local_version("local", row, now, hardware_id, device_name);
            losing = cloud_version("cloud", doc, now);
            break;
        case ResolutionMethod::UserCloud:
            method_text = "user_cloud";
            winning = cloud_version("cloud", doc, now);
            losing = local_version("local", row, now, hardware_id, device_name);
            break;
        case ResolutionMethod::UserKeepBoth: {
            method_text = "user_keep_both";
            // Neither side lost here, but the entry has just two slots: the local version takes
            // the winning one and carries the cloud's content in `preserved_data`, while the other
            // slot describes the cloud version.
            winning = local_version("local (both kept)", row, now, hardware_id, device_name);
            // A sensitive cloud version has no plain text: its sealed replacement is kept as it is
            // (hex, never opened), so choosing both never drops the cloud's version.
            winning["preserved_data"] = Json{{"replacement", doc.replacement_plaintext.value_or(std::string())},
                                             {"replacement_encrypted", sealed_replacement(doc)},
                                             {"replacement_format", doc.replacement_format}};
            losing = cloud_version("cloud (logged)", doc, now);
            break;
        }
    }
    // `auto_resolved` is true for last-write-wins alone; the three user choices give false.
    return Json{{"conflict_id", conflict_id(now, row.trigger)},
                {"trigger", row.trigger},
                {"occurred_at", format_rfc3339(now)},
                {"resolution_method", method_text},
                {"auto_resolved", method == ResolutionMethod::Lww},
                {"winning_version", std::move(winning)},
                {"losing_version", std::move(losing)},
                {"sync_session_id", nullptr},
                {"expires_at", format_rfc3339(Instant{now.seconds + kLogLifetimeSeconds, now.nanos})}};
}

Status log_conflict(const CloudSyncContext& context, const std::vector<MappingRecord>& local,
                    const std::vector<CloudTriggerDocument>& remote, const SyncConflict& conflict) {
    const MappingRecord* row = find_row(local, conflict.trigger);
    const CloudTriggerDocument* doc = find_doc(remote, conflict.trigger);
    // With one side gone there are no two versions to set against each other, so nothing is
    // written and the call counts as a success.
    if (!row || !doc) return {};
    return write_entry(context, build_conflict_log_entry(ResolutionMethod::Lww, *row, *doc, now_instant(),
                                                         hardware_id_or_empty(context), device_name_of(context)));
}

// The entry shows the versions as the two lists hold them. Lists read again after the choice was
// applied would log its outcome instead of what the user chose between.
Status log_user_decision(const CloudSyncContext& context, const std::vector<MappingRecord>& local,
                         const std::vector<CloudTriggerDocument>& remote, const std::string& trigger,
                         ConflictChoice choice) {
    const MappingRecord* row = find_row(local, trigger);
    const CloudTriggerDocument* doc = find_doc(remote, trigger);
    if (!row || !doc) return {};
    // Any choice other than the two one-sided ones is logged as keeping both.
    const ResolutionMethod method = choice == ConflictChoice::UseLocal   ? ResolutionMethod::UserLocal
                                    : choice == ConflictChoice::UseCloud ? ResolutionMethod::UserCloud
                                                                         : ResolutionMethod::UserKeepBoth;
    return write_entry(context, build_conflict_log_entry(method, *row, *doc, now_instant(),
                                                         hardware_id_or_empty(context), device_name_of(context)));
}

}  // namespace qv::sync
