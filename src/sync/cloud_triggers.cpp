/*
 * Sets the documents of a cloud listing against the local rows in whole seconds, the unit the seen
 * set is compared in. The functions keep no state of their own: a listing is indexed by trigger, a
 * document is compared with a row or turned into one, and conflict candidates are thinned out
 * against the times last seen in step.
 */
#include "sync/cloud_triggers.h"

#include <unordered_map>

namespace qv::sync {

std::map<std::string, CloudTrigger> index_cloud(const std::vector<CloudTriggerDocument>& remote) {
    std::map<std::string, CloudTrigger> out;
    for (const auto& d : remote) {
        // With two documents for "omw", `doc` ends as the second one while `names` holds both.
        auto& e = out[d.trigger];
        e.doc = d;
        e.names.push_back(d.name);
    }
    return out;
}

std::optional<std::int64_t> cloud_seconds(const CloudTriggerDocument& doc) {
    if (!doc.updated_at) return std::nullopt;
    // An upload is remembered by its floored time, so flooring here too keeps that same document
    // from looking newer than what was seen.
    return doc.updated_at->floor_seconds();
}

std::int64_t local_seconds(const MappingRecord& row, const Instant& now) { return local_edit_time(row, now).seconds; }

bool same_content(const MappingRecord& row, const CloudTriggerDocument& doc) {
    if (doc.replacement_format != row.replacement_format) return false;
    if (doc.is_sensitive != row.is_sensitive) return false;
    // A sensitive row without cipher text matches no document.
    if (doc.is_sensitive)
        return row.replacement_encrypted && to_hex(*row.replacement_encrypted) == doc.replacement_encrypted.value_or("");
    // A missing text and an empty one count as the same content.
    return row.replacement_plaintext.value_or("") == doc.nonempty_plaintext().value_or("");
}

std::optional<CloudMappingWrite> row_from_document(const CloudTriggerDocument& doc, std::int64_t now_seconds) {
    CloudMappingWrite w;
    w.trigger = doc.trigger;
    w.replacement_format = doc.replacement_format;
    w.is_sensitive = doc.is_sensitive;
    if (w.is_sensitive) {
        if (!doc.replacement_encrypted) return std::nullopt;
        auto bytes = from_hex(*doc.replacement_encrypted);
        if (!bytes) return std::nullopt;
        w.data = std::move(*bytes);
    } else {
        // An empty text is a valid replacement (uploads write it), so a string field of any length.
        if (!doc.replacement_plaintext) return std::nullopt;
        w.data.assign(doc.replacement_plaintext->begin(), doc.replacement_plaintext->end());
    }
    w.updated_at = cloud_seconds(doc).value_or(now_seconds);
    return w;
}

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
        // Without a seen entry or a row there is nothing to measure a change against, so the
        // conflict stays.
        if (s == by_trigger.end() || r == by_row.end()) return false;
        const bool cloud_changed = c.cloud_updated_at.floor_seconds() > s->second->cloud_updated_at;
        const bool local_changed = r->second->updated_at > s->second->local_updated_at;
        // Seen at 100 on both sides, a cloud time of 150 with a row still at 100 is dropped; with
        // the row at 120 it stays.
        return !(cloud_changed && local_changed);
    });
    return conflicts;
}

}  // namespace qv::sync
