// Storing the entries of a trigger export file: replace every stored trigger, or merge into them
// with a policy for triggers that already exist. Replacing is one transaction: a rejected entry
// (bad hexadecimal, a missing text, a trigger given twice in the file, a sensitive text that cannot
// be sealed) or a database error leaves the stored triggers exactly as they were. Merging stores
// each entry on its own: a rejected entry is skipped, silently, and the others are stored.
//
// Runs under the caller's database lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"
#include "store/database.h"

namespace qv {

enum class ImportMode : std::uint8_t {
    ClearAndImport = 0,  // delete every stored trigger, then import
    Merge = 1,           // import into the stored triggers
};

enum class DuplicatePolicy : std::uint8_t {
    Skip = 0,     // keep the existing trigger
    Replace = 1,  // use the imported trigger
};

// "ClearAndImport", "Merge"; "Skip", "Replace" (as log lines print them).
const char* import_mode_name(ImportMode mode);
const char* duplicate_policy_name(DuplicatePolicy policy);

// Which step of an import failed, for the caller's message.
enum class ImportStage : std::uint8_t { Check, Clear, Store };

struct ImportFailure {
    ImportStage stage = ImportStage::Store;
    Error error;
};

// The entries in file order, stored as import_mappings stores them (a sensitive entry with only
// plain text is sealed for the signed-in account, never stored in the clear). Returns how many
// entries were stored.
//
// ClearAndImport stores every entry or none: a trigger that appears twice in the file fails the
// import before anything is written (stage Check); failures of the clearing are stage Clear
// ("Failed to delete all mappings"), every other one stage Store. On any failure nothing is changed.
//
// Merge looks at each entry in file order: an existing trigger is kept under Skip, or replaced
// under Replace. An entry that cannot be stored (rejected by import_mappings, or a failed check or
// deletion) is skipped and its trigger left as it was, and the import goes on with the next one.
// So a trigger given twice keeps its first entry under Skip and its last under Replace. Only a
// failure of the database itself (the transaction cannot be begun, kept or committed) fails a
// merge, stage Store, and then nothing is changed.
struct ImportResult {
    std::size_t imported = 0;
    std::optional<ImportFailure> failure;
};
[[nodiscard]] ImportResult import_into_store(Connection& conn, const std::vector<ExportMappingEntry>& entries, ImportMode mode,
                               DuplicatePolicy policy);

}  // namespace qv
