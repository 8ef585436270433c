#include "store/trigger_import.h"

#include <string>
#include <unordered_map>
#include <utility>

namespace qv {

namespace {

ImportResult failed(ImportStage stage, Error error) { return ImportResult{0, ImportFailure{stage, std::move(error)}}; }

// The first trigger given twice, by the positions of its two entries.
std::optional<Error> find_repeated_trigger(const std::vector<ExportMappingEntry>& entries) {
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto [it, inserted] = seen.emplace(entries[i].trigger, i);
        if (!inserted)
            return Error("Duplicate trigger '" + entries[i].trigger + "' in the import file (entries " +
                         std::to_string(it->second) + " and " + std::to_string(i) + ")");
    }
    return std::nullopt;
}

Status delete_by_trigger(Connection& conn, std::string_view trigger) {
    auto run = [&]() -> Status {
        auto stmt = conn.prepare("DELETE FROM mappings WHERE trigger = ?");
        if (!stmt) return std::move(stmt).error();
        QV_TRY_STATUS(stmt->bind_text(1, trigger));
        return stmt->run();
    };
    return run().context("Failed to delete mapping by trigger");
}

ImportResult clear_and_import(Connection& conn, const std::vector<ExportMappingEntry>& entries) {
    if (auto repeated = find_repeated_trigger(entries)) return failed(ImportStage::Check, std::move(*repeated));
    auto tx = Transaction::begin(conn);
    if (!tx) return failed(ImportStage::Store, std::move(tx).error());
    if (auto cleared = conn.execute("DELETE FROM mappings"); !cleared)
        return failed(ImportStage::Clear, std::move(cleared).error().context("Failed to delete all mappings"));
    if (auto stored = import_mappings(conn, entries); !stored) return failed(ImportStage::Store, std::move(stored).error());
    if (auto committed = tx->commit(); !committed) return failed(ImportStage::Store, std::move(committed).error());
    return ImportResult{entries.size(), std::nullopt};
}

// One entry of a merge: true when stored, false when an existing trigger is kept, or why the entry
// was rejected. The deletion of a replaced trigger and the insertion share one savepoint, so a
// rejected entry leaves its trigger as it was.
Result<bool> merge_entry(Connection& conn, const ExportMappingEntry& entry, DuplicatePolicy policy) {
    auto exists = mapping_exists(conn, entry.trigger);
    if (!exists) return std::move(exists).error();
    if (*exists && policy == DuplicatePolicy::Skip) return false;
    auto step = Transaction::begin(conn);
    if (!step) return std::move(step).error();
    if (*exists) QV_TRY_STATUS(delete_by_trigger(conn, entry.trigger));
    QV_TRY_STATUS(import_mappings(conn, std::vector<ExportMappingEntry>{entry}));
    QV_TRY_STATUS(step->commit());
    return true;
}

ImportResult merge(Connection& conn, const std::vector<ExportMappingEntry>& entries, DuplicatePolicy policy) {
    // One outer transaction keeps a large file to one write to disk; each entry is a savepoint in it.
    auto tx = Transaction::begin(conn);
    if (!tx) return failed(ImportStage::Store, std::move(tx).error());
    std::size_t imported = 0;
    for (const auto& entry : entries) {
        auto stored = merge_entry(conn, entry, policy);
        if (stored) {
            if (*stored) ++imported;
            continue;
        }
        // After some errors (a full disk) SQLite ends the whole transaction on its own: the entries
        // merged so far are gone, and going on would store the rest one by one under a count that
        // no longer holds. Fail the merge instead; nothing is changed.
        if (conn.autocommit()) return failed(ImportStage::Store, std::move(stored).error());
    }
    if (auto committed = tx->commit(); !committed) return failed(ImportStage::Store, std::move(committed).error());
    return ImportResult{imported, std::nullopt};
}

}  // namespace

const char* import_mode_name(ImportMode mode) { return mode == ImportMode::Merge ? "Merge" : "ClearAndImport"; }

const char* duplicate_policy_name(DuplicatePolicy policy) {
    return policy == DuplicatePolicy::Skip ? "Skip" : "Replace";
}

ImportResult import_into_store(Connection& conn, const std::vector<ExportMappingEntry>& entries, ImportMode mode,
                               DuplicatePolicy policy) {
    return mode == ImportMode::ClearAndImport ? clear_and_import(conn, entries) : merge(conn, entries, policy);
}

}  // namespace qv
