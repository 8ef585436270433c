// The one JSON reader for everything the program reads from outside (the legacy configuration,
// the export and backup files, the services' replies).
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace qv {

// Parses JSON text strictly, the reader every file of the program goes through: a key given twice
// in one object and anything but white space after the top-level value are errors, and error texts
// give the fault and its position without quoting the text.
// Which repeated keys are an error: every one, or (for the legacy configuration record, whose
// unlisted keys are ignored) only the record's own keys and a trigger entry's keys.
enum class RepeatedKeys : std::uint8_t { RejectAll, RejectConfigRecordKeys };
Result<nlohmann::json> parse_json_strict(std::string_view text, RepeatedKeys repeats = RepeatedKeys::RejectAll);

// How error texts name the kind of a JSON value: "null", "boolean", "integer", "floating point",
// "string", "sequence", "map".
const char* json_kind_name(const nlohmann::json& v);

}  // namespace qv
