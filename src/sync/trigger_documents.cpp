/*
 * Turns Firestore trigger documents into plain records and compares those records with the local
 * rows. decode_trigger_document runs the field readers once per document and fills a
 * CloudTriggerDocument; detect_conflicts then pairs such records with local rows by trigger text
 * and judges each pair by edit times and content. The path and id functions translate between
 * triggers and document ids. Nothing here keeps state between calls, and a field of the wrong kind
 * yields a default or none instead of an error.
 */
#include "sync/trigger_documents.h"

#include <charconv>
#include <unordered_map>

#include "core/unicode_text.h"

namespace qv::sync {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is not scanned again. An empty
    // `from` would match at every position and the loop would not end.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

std::string mappings_collection(std::string_view user_id) {
    return "users/" + std::string(user_id) + "/apps/quorvellane/mappings";
}
std::string mapping_document_path(std::string_view user_id, std::string_view trigger) {
    return mappings_collection(user_id) + "/" + trigger_document_id(trigger);
}
std::string conflict_log_path(std::string_view user_id, std::string_view conflict_id) {
    return "users/" + std::string(user_id) + "/apps/quorvellane/conflict_log/" + std::string(conflict_id);
}

// "a/b" becomes "a_SLASH_b". A raw slash would split the id into further path segments once
// mapping_document_path joins it to the collection.
std::string trigger_document_id(std::string_view trigger) {
    std::string s(trigger);
    replace_all(s, "/", "_SLASH_");
    replace_all(s, "\\", "_BACKSLASH_");
    return s;
}

std::string stored_document_id(std::string_view id) {
    std::size_t begin = 0;
    std::size_t end = id.size();
    while (begin < end) {
        // `next` is a scratch position that the decoder advances, so `begin` moves only past
        // characters known to be white space.
        std::size_t next = begin;
        if (!is_unicode_white_space(decode_utf8_at(id, next))) break;
        begin = next;
    }
    // An id made wholly of white space has already brought `begin` up to `end`, so this loop is
    // skipped and the result is empty.
    while (end > begin) {
        const char32_t c = decode_utf8_before(id, end);
        if (!is_unicode_white_space(c)) break;
        end -= c < 0x80 ? 1 : c < 0x800 ? 2 : 3;  // white space lies below U+10000
    }
    return std::string(id.substr(begin, end - begin));
}

std::string trigger_from_document_id(std::string_view id) {
    std::string s(id);
    replace_all(s, "_BACKSLASH_", "\\");
    replace_all(s, "_SLASH_", "/");
    return s;
}

std::optional<std::string> trigger_from_document(const FirestoreDocument& doc) {
    // The field gives the exact trigger, whereas an id cannot tell "a/b" from a literal
    // "a_SLASH_b". The id is therefore used only when the field is absent.
    if (const auto* t = doc.field("trigger")) {
        if (t->is_string()) return t->text;
        return std::nullopt;
    }
    return trigger_from_document_id(doc.id());
}

std::optional<std::string> read_nonempty_string(const FirestoreDocument& doc, std::string_view key) {
    const auto* v = doc.field(key);
    if (!v || !v->is_string() || v->text.empty()) return std::nullopt;
    return v->text;
}

// The integer's text must parse completely and fit in 0 to 255, otherwise the format is 0. "257"
// gives 0, not the 1 that the narrowing cast alone would leave, and "-1" fails because the target
// is unsigned.
std::uint8_t read_replacement_format(const FirestoreDocument& doc) {
    const auto* v = doc.field("replacement_format");
    if (!v || v->kind != FirestoreValue::Kind::Integer) return 0;
    unsigned n = 0;
    const char* b = v->text.data();
    const char* e = b + v->text.size();
    auto [p, ec] = std::from_chars(b, e, n);
    if (v->text.empty() || ec != std::errc() || p != e || n > 255) return 0;
    return static_cast<std::uint8_t>(n);
}

// Only a boolean true counts; a missing field or the string "true" reads as false.
bool read_is_sensitive(const FirestoreDocument& doc) {
    const auto* v = doc.field("is_sensitive");
    return v && v->kind == FirestoreValue::Kind::Boolean && v->boolean;
}

// Kept apart from read_updated_at so that conflict_time() can tell an unreadable time from an
// absent one.
bool has_updated_at_field(const FirestoreDocument& doc) { return doc.field("updated_at") != nullptr; }

std::optional<Instant> read_updated_at(const FirestoreDocument& doc) {
    const auto* v = doc.field("updated_at");
    if (!v || !v->is_string()) return std::nullopt;
    auto t = parse_rfc3339(v->text);
    if (!t) return std::nullopt;
    return *t;
}

std::optional<CloudTriggerDocument> decode_trigger_document(const FirestoreDocument& doc) {
    auto trigger = trigger_from_document(doc);
    if (!trigger) return std::nullopt;
    CloudTriggerDocument d;
    d.trigger = std::move(*trigger);
    d.name = doc.name;
    d.replacement_format = read_replacement_format(doc);
    d.is_sensitive = read_is_sensitive(doc);
    d.replacement_encrypted = read_nonempty_string(doc, "replacement_encrypted");
    // The flag records presence whatever the kind, so a non-string field leaves it true with no
    // text. An empty string is kept as text here, unlike in replacement_encrypted.
    if (const auto* text = doc.field("replacement_plaintext")) {
        d.has_replacement_plaintext = true;
        if (text->is_string()) d.replacement_plaintext = text->text;
    }
    d.has_updated_at = has_updated_at_field(doc);
    d.updated_at = read_updated_at(doc);
    // An unreadable service time simply stays unset; it does not make the document undecodable.
    if (doc.update_time)
        if (auto t = parse_rfc3339(*doc.update_time)) d.service_update_time = *t;
    if (const auto* hw = doc.field("device_hardware_id"); hw && hw->is_string()) d.device_hardware_id = hw->text;
    if (const auto* name = doc.field("device_name"); name && name->is_string()) d.device_name = name->text;
    return d;
}

Instant local_edit_time(const MappingRecord& row, const Instant& now) {
    if (row.updated_at) return instant_from_seconds(*row.updated_at);
    // Such a row lies 31,536,000 seconds back, beyond the one-week window in detect_conflicts, so
    // there it can conflict only under the rule for two sensitive sides.
    return Instant{now.seconds - kUndatedAgeSeconds, now.nanos};
}

// Absent values become empty strings, so all five keys are present, and the sealed bytes are
// written as hex, the form the cloud document carries.
Json local_version_value(const MappingRecord& row) {
    return Json{{"trigger", row.trigger},
                {"replacement_encrypted", row.replacement_encrypted ? to_hex(*row.replacement_encrypted) : std::string()},
                {"replacement_plaintext", row.replacement_plaintext.value_or(std::string())},
                {"replacement_format", row.replacement_format},
                {"is_sensitive", row.is_sensitive}};
}

std::vector<SyncConflict> detect_conflicts(const std::vector<MappingRecord>& local,
                                           const std::vector<CloudTriggerDocument>& remote, const Instant& now) {
    struct Cloud {
        Instant time;
        // Points into `remote`, which must stay unchanged while the map is in use.
        const CloudTriggerDocument* doc;
    };
    std::unordered_map<std::string, Cloud> cloud;
    for (const auto& doc : remote) {
        auto time = doc.conflict_time();
        // A document whose updated_at is present but unreadable has no conflict time and so never
        // takes part in a conflict.
        if (!time) continue;
        // When several documents carry the same trigger, the last one with a time replaces the
        // earlier ones.
        cloud.insert_or_assign(doc.trigger, Cloud{*time, &doc});
    }
    std::vector<SyncConflict> out;
    if (cloud.empty()) return out;
    constexpr std::int64_t kWeek = 604'800;
    for (const auto& row : local) {
        auto it = cloud.find(row.trigger);
        if (it == cloud.end()) continue;
        const CloudTriggerDocument& doc = *it->second.doc;
        const Instant cloud_time = it->second.time;
        const Instant local_time = local_edit_time(row, now);
        const bool formats_differ = doc.replacement_format != row.replacement_format;
        // Positive when the cloud side is later. Fractions are cut off, so times 1.9 seconds apart
        // count as 1.
        const std::int64_t d = whole_seconds_between(local_time, cloud_time);
        const std::int64_t abs_d = d < 0 ? -d : d;
        bool conflict = false;
        // With both sides sensitive the contents are not compared: only differing formats count,
        // and only when the edits are close together. 299 seconds apart is a conflict, 300 is not.
        if (row.is_sensitive && doc.is_sensitive) {
            conflict = formats_differ && abs_d < 300;
        } else {
            // Stays true when just one side is sensitive, so such a pair counts as different
            // without comparing texts.
            bool differs = true;
            if (!row.is_sensitive && !doc.is_sensitive)
                differs = row.replacement_plaintext.value_or(std::string()) !=
                              doc.nonempty_plaintext().value_or(std::string()) ||
                          formats_differ;
            // Edits less than 2 whole seconds apart count as the same edit, and both must be under
            // a week old. A time ahead of `now` gives a negative age and passes the week test.
            conflict = abs_d >= 2 && whole_seconds_between(local_time, now) < kWeek &&
                       whole_seconds_between(cloud_time, now) < kWeek && differs;
        }
        if (!conflict) continue;
        SyncConflict c;
        c.trigger = row.trigger;
        c.local_value = local_version_value(row);
        c.local_updated_at = local_time;
        c.cloud_value = Json{{"trigger", row.trigger},
                             {"replacement_encrypted", doc.replacement_encrypted.value_or("")},
                             {"replacement_plaintext", doc.nonempty_plaintext().value_or("")},
                             {"replacement_format", doc.replacement_format},
                             {"is_sensitive", doc.is_sensitive}};
        c.cloud_updated_at = cloud_time;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace qv::sync
