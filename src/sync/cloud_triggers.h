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
// earlier one), and every document of it (all are removed when the trigger is deleted).
struct CloudTrigger {
    const FirestoreDocument* doc = nullptr;
    std::vector<const FirestoreDocument*> all;
};


std::map<std::string, CloudTrigger> index_cloud(const std::vector<FirestoreDocument>& remote);
std::optional<std::int64_t> cloud_seconds(const FirestoreDocument& doc);
std::int64_t local_seconds(const MappingRecord& row, const Instant& now);
bool same_content(const MappingRecord& row, const FirestoreDocument& doc);
std::optional<CloudMappingWrite> row_from_document(const std::string& trigger, const FirestoreDocument& doc,
                                                   std::int64_t now_seconds);
std::vector<SyncConflict> changed_on_both_sides(std::vector<SyncConflict> conflicts,
                                                const std::vector<MappingRecord>& rows,
                                                const std::vector<SyncSeenEntry>& seen);

}  // namespace qv::sync
