// Cloud trigger documents: where they lie, how a trigger becomes a document id and is read back,
// how readers take each field, and the comparison that finds conflicts between a local trigger and
// its cloud document. Pure computation apart from the clock the caller passes in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "sync/firestore_value.h"
#include "sync/time_text.h"

namespace qv::sync {

// Collection of the user's trigger documents, relative to the documents root.
std::string mappings_collection(std::string_view user_id);
std::string mapping_document_path(std::string_view user_id, std::string_view trigger);
std::string conflict_log_path(std::string_view user_id, std::string_view conflict_id);

// "/" -> "_SLASH_", then "\" -> "_BACKSLASH_"; nothing else changes.
std::string trigger_document_id(std::string_view trigger);
// The id under which the document store keeps a document asked for as `id`: the store drops
// white space (Unicode White_Space) from both ends of an id, so " omw " and "omw" name one document.
std::string stored_document_id(std::string_view id);
// The reverse, as readers apply it to a document id.
std::string trigger_from_document_id(std::string_view id);
// The document's "trigger" string field; a "trigger" of any other kind passes the document over
// (none); without the field, the id read back from the name.
std::optional<std::string> trigger_from_document(const FirestoreDocument& doc);

// Field readers of a trigger document.
std::optional<std::string> read_nonempty_string(const FirestoreDocument& doc, std::string_view key);
std::uint8_t read_replacement_format(const FirestoreDocument& doc);
bool read_is_sensitive(const FirestoreDocument& doc);
// The "updated_at" string parsed as RFC 3339; none when absent, not a string or unreadable.
std::optional<Instant> read_updated_at(const FirestoreDocument& doc);
bool has_updated_at_field(const FirestoreDocument& doc);

// A listed trigger document decoded once, right after the listing, into what a sync reads of it;
// every phase (conflicts, the conflict log, local writes, uploads and deletions) works on this
// record and never on the document's raw fields.
struct CloudTriggerDocument {
    std::string trigger;
    // The resource name the listing gave; a deletion goes by it.
    std::string name;
    std::uint8_t replacement_format = 0;
    bool is_sensitive = false;
    // The sealed replacement as the document carries it (hex), when a non-empty string.
    std::optional<std::string> replacement_encrypted;
    // Whether the document has a "replacement_plaintext" field at all, of whatever kind, and its
    // text when it is a string (an empty text is a valid replacement).
    bool has_replacement_plaintext = false;
    std::optional<std::string> replacement_plaintext;
    // Whether the document has an "updated_at" field at all, and its time when readable.
    bool has_updated_at = false;
    std::optional<Instant> updated_at;
    // The service's own update time, when the listing gave a readable one.
    std::optional<Instant> service_update_time;
    // The device fields some writers add: the hardware id ("" when none) and the device's name.
    std::string device_hardware_id;
    std::optional<std::string> device_name;

    // The plain text when it is a non-empty string.
    std::optional<std::string> nonempty_plaintext() const {
        if (!replacement_plaintext || replacement_plaintext->empty()) return std::nullopt;
        return replacement_plaintext;
    }
    // The time conflicts are judged by: "updated_at" when the document has that field (an
    // unreadable one gives none), else the service's update time.
    std::optional<Instant> conflict_time() const { return has_updated_at ? updated_at : service_update_time; }
};

// None when the document names no trigger (see trigger_from_document).
std::optional<CloudTriggerDocument> decode_trigger_document(const FirestoreDocument& doc);

// How much older than now a row without an edit time counts as (365 days).
inline constexpr std::int64_t kUndatedAgeSeconds = 365LL * 86400;
// The local edit time of a row, or 365 days before now when it has none.
Instant local_edit_time(const MappingRecord& row, const Instant& now);

struct SyncConflict {
    std::string document_type = "mapping";
    std::string trigger;
    Json local_value;
    Instant local_updated_at;
    Json cloud_value;
    Instant cloud_updated_at;

    // The cloud document id of the conflict's trigger (what the conflict window shows).
    std::string document_id() const { return trigger_document_id(trigger); }
};

// The conflicts between the local rows and the listed documents, in the order of the local rows.
std::vector<SyncConflict> detect_conflicts(const std::vector<MappingRecord>& local,
                                           const std::vector<CloudTriggerDocument>& remote, const Instant& now);

// The local row as the five-key object of a conflict's local version.
Json local_version_value(const MappingRecord& row);

}  // namespace qv::sync
