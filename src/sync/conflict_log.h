// The user's conflict log in the cloud: one document per settled conflict, naming the rule or the
// choice that settled it and both versions. The program writes it and never reads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/database.h"
#include "sync/conflict_queue.h"
#include "sync/cloud_sync_context.h"
#include "sync/firestore_value.h"
#include "sync/trigger_documents.h"

namespace qv::sync {

enum class ResolutionMethod { Lww, UserLocal, UserCloud, UserKeepBoth };

// "conf_" + "%Y%m%d_%H%M%S" of the UTC time + "_" + the trigger with blanks as "_" and "/" as
// "_SLASH_".
std::string conflict_id(const Instant& now, std::string_view trigger);

// The entry for a local row and a cloud document of one trigger (as a record ready for
// set_document). For Lww the later edit wins (a tie goes to the cloud).
Json build_conflict_log_entry(ResolutionMethod method, const MappingRecord& row, const CloudTriggerDocument& doc,
                              const Instant& now, const std::string& hardware_id,
                              const std::optional<std::string>& device_name);

// Whether the local version wins a last-writer-wins decision (its edit strictly later).
bool local_wins_lww(const MappingRecord& row, const CloudTriggerDocument& doc, const Instant& now);

// Writes the "lww" entry of one conflict. Succeeds without writing when the trigger's local row or
// cloud document is missing; fails with the client's texts.
Status log_conflict(const CloudSyncContext& context, const std::vector<MappingRecord>& local,
                    const std::vector<CloudTriggerDocument>& remote, const SyncConflict& conflict);

// The same for a choice made in the conflict window.
Status log_user_decision(const CloudSyncContext& context, const std::vector<MappingRecord>& local,
                         const std::vector<CloudTriggerDocument>& remote, const std::string& trigger,
                         ConflictChoice choice);

}  // namespace qv::sync
