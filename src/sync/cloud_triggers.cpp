#include "sync/cloud_triggers.h"

#include <unordered_map>

namespace qv::sync {

std::map<std::string, CloudTrigger> index_cloud(const std::vector<FirestoreDocument>& remote) {
    std::map<std::string, CloudTrigger> out;
    for (const auto& d : remote) {
        auto t = trigger_from_document(d);
        if (!t) continue;
        auto& e = out[*t];
        e.doc = &d;
        e.all.push_back(&d);
    }
    return out;
}

std::optional<std::int64_t> cloud_seconds(const FirestoreDocument& doc) {
    auto t = read_updated_at(doc);
    if (!t) return std::nullopt;
    return t->floor_seconds();
}

std::int64_t local_seconds(const MappingRecord& row, const Instant& now) { return local_edit_time(row, now).seconds; }

// Whether the document holds exactly the local row's content.
bool same_content(const MappingRecord& row, const FirestoreDocument& doc) {
    if (read_replacement_format(doc) != row.replacement_format) return false;
    const bool sensitive = read_is_sensitive(doc);
    if (sensitive != row.is_sensitive) return false;
    if (sensitive)
        return row.replacement_encrypted &&
               to_hex(*row.replacement_encrypted) == read_nonempty_string(doc, "replacement_encrypted").value_or("");
    return row.replacement_plaintext.value_or("") == read_nonempty_string(doc, "replacement_plaintext").value_or("");
}

// The local row a document becomes; none when its content cannot be stored (a sensitive document
// without readable cipher text, a plain one without a text field).
std::optional<CloudMappingWrite> row_from_document(const std::string& trigger, const FirestoreDocument& doc,
                                                   std::int64_t now_seconds) {
    CloudMappingWrite w;
    w.trigger = trigger;
    w.replacement_format = read_replacement_format(doc);
    w.is_sensitive = read_is_sensitive(doc);
    if (w.is_sensitive) {
        auto hex = read_nonempty_string(doc, "replacement_encrypted");
        if (!hex) return std::nullopt;
        auto bytes = from_hex(*hex);
        if (!bytes) return std::nullopt;
        w.data = std::move(*bytes);
    } else {
        // An empty text is a valid replacement (uploads write it), so a string field of any length.
        const auto* text = doc.field("replacement_plaintext");
        if (!text || !text->is_string()) return std::nullopt;
        w.data.assign(text->text.begin(), text->text.end());
    }
    w.updated_at = cloud_seconds(doc).value_or(now_seconds);
    return w;
}

// Keeps the conflicts in which both sides changed. A trigger this device had in step with the cloud
// is a conflict only when the cloud document and the local row were both edited since: an ordinary
// edit on one side is simply carried to the other.
std::vector<SyncConflict> changed_on_both_sides(std::vector<SyncConflict> conflicts,
                                                const std::vector<MappingRecord>& rows,
                                                const std::vector<SyncSeenEntry>& seen) {
    if (seen.empty() || conflicts.empty()) return conflicts;
    std::unordered_map<std::string, const SyncSeenEntry*> by_trigger;
    for (const auto& e : seen) by_trigger.emplace(e.trigger, &e);
    std::unordered_map<std::string, const MappingRecord*> by_row;
    for (const auto& r : rows) by_row.emplace(r.trigger, &r);
    std::erase_if(conflicts, [&](const SyncConflict& c) {
        auto s = by_trigger.find(c.trigger);
        auto r = by_row.find(c.trigger);
        if (s == by_trigger.end() || r == by_row.end()) return false;
        const bool cloud_changed = c.cloud_updated_at.floor_seconds() > s->second->cloud_updated_at;
        const bool local_changed = r->second->updated_at > s->second->local_updated_at;
        return !(cloud_changed && local_changed);
    });
    return conflicts;
}

}  // namespace qv::sync
