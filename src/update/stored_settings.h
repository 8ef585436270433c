// The updater's settings in the store it was handed: how it locks that store, and the one reading
// of "skipped_update_versions" (versions separated by commas, blanks around each ignored).
#pragma once

#include <string_view>

#include "core/error.h"
#include "store/database.h"

namespace qv::update {

// The store, locked for the caller's scope. A missing store (a client made without one) fails like
// a lock that cannot be taken, so the caller's "cannot lock" path covers it.
Result<LockedConnection> lock_update_store(const DatabaseHandle& database);

// Whether the comma-separated list names the version.
bool lists_version(std::string_view skipped_versions, std::string_view version);

}  // namespace qv::update
