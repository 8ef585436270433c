// The cloud triggers of a listing set against the local rows: which document stands for a trigger,
// its edit time, whether it holds a row's content, the row it becomes, and which conflicts changed
// on both sides since the last sync.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"
#include "sync/trigger_documents.h"

namespace qv::sync {

// The cloud triggers of a listing: the last document of each trigger (a later one replaces an
// earlier one), and the resource names of all its documents (all are removed when the trigger is
// deleted).
struct CloudTrigger {
    CloudTriggerDocument doc;
    std::vector<std::string> names;
};

std::map<std::string, CloudTrigger> index_cloud(const std::vector<CloudTriggerDocument>& remote);

// The document's edit time in whole seconds; none when its "updated_at" is missing or unreadable.
std::optional<std::int64_t> cloud_seconds(const CloudTriggerDocument& doc);
std::int64_t local_seconds(const MappingRecord& row, const Instant& now);

// Whether the document holds exactly the local row's content.
bool same_content(const MappingRecord& row, const CloudTriggerDocument& doc);

// The local row a document becomes; none when its content cannot be stored (a sensitive document
// without readable cipher text, a plain one without a text field). Undated, it takes `now_seconds`.
std::optional<CloudMappingWrite> row_from_document(const CloudTriggerDocument& doc, std::int64_t now_seconds);

// Keeps the conflicts in which both sides changed. A trigger this device had in step with the cloud
// is a conflict only when the cloud document and the local row were both edited since: an ordinary
// edit on one side is simply carried to the other.
std::vector<SyncConflict> changed_on_both_sides(std::vector<SyncConflict> conflicts,
                                                const std::vector<MappingRecord>& rows,
                                                const std::vector<SyncSeenEntry>& seen);

}  // namespace qv::sync
