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

}  // namespace

const char* import_mode_name(ImportMode mode) { return mode == ImportMode::Merge ? "Merge" : "ClearAndImport"; }

const char* duplicate_policy_name(DuplicatePolicy policy) {
    return policy == DuplicatePolicy::Skip ? "Skip" : "Replace";
}

ImportResult import_into_store(Connection& conn, const std::vector<ExportMappingEntry>& entries, ImportMode mode,
                               DuplicatePolicy policy) {
    if (auto repeated = find_repeated_trigger(entries)) return failed(ImportStage::Check, std::move(*repeated));

    auto tx = Transaction::begin(conn);
    if (!tx) return failed(ImportStage::Store, std::move(tx).error());

    std::size_t imported = 0;
    if (mode == ImportMode::ClearAndImport) {
        if (auto cleared = conn.execute("DELETE FROM mappings"); !cleared)
            return failed(ImportStage::Clear, std::move(cleared).error().context("Failed to delete all mappings"));
        if (auto stored = import_mappings(conn, entries); !stored)
            return failed(ImportStage::Store, std::move(stored).error());
        imported = entries.size();
    } else {
        std::vector<ExportMappingEntry> one(1);
        for (const auto& entry : entries) {
            auto exists = mapping_exists(conn, entry.trigger);
            if (!exists) return failed(ImportStage::Store, std::move(exists).error());
            if (*exists) {
                if (policy == DuplicatePolicy::Skip) continue;
                if (auto removed = delete_by_trigger(conn, entry.trigger); !removed)
                    return failed(ImportStage::Store, std::move(removed).error());
            }
            one[0] = entry;
            if (auto stored = import_mappings(conn, one); !stored)
                return failed(ImportStage::Store, std::move(stored).error());
            ++imported;
        }
    }
    if (auto committed = tx->commit(); !committed) return failed(ImportStage::Store, std::move(committed).error());
    return ImportResult{imported, std::nullopt};
}

}  // namespace qv
