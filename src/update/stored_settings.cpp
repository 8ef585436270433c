#include "update/stored_settings.h"

#include <cctype>
#include <string>

namespace qv::update {
namespace {

std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

Result<LockedConnection> lock_update_store(const DatabaseHandle& database) {
    if (!database) return Error("Failed to acquire database lock: no database");
    return lock_database(database);
}

bool lists_version(std::string_view skipped_versions, std::string_view version) {
    std::string_view rest = skipped_versions;
    for (;;) {
        const auto comma = rest.find(',');
        if (trim(rest.substr(0, comma)) == version) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace qv::update
