// The one JSON reader for everything the program reads from outside (the legacy configuration,
// the export and backup files, the services' replies).
#pragma once

#include <cstddef>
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
// Text nested deeper than kMaxJsonDepth arrays and objects is refused before it is parsed.
Result<nlohmann::json> parse_json_strict(std::string_view text, RepeatedKeys repeats = RepeatedKeys::RejectAll);

// The deepest nesting of arrays and objects read from outside input. Far more than any record of
// the program or reply of its services holds (a document-store value allowed 20 levels takes about
// 60), far less than a hostile body needs to exhaust a thread's stack in the code that walks,
// copies or writes a parsed value recursively.
inline constexpr std::size_t kMaxJsonDepth = 256;
// Whether JSON text nests arrays and objects no deeper than max_depth (brackets inside strings do
// not count). A linear scan, cheap enough to run before parsing any text from outside; malformed
// text within the bound passes and is left to the parser.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
inline constexpr std::string_view kJsonTooDeepText = "invalid JSON: nested too deeply";

// How error texts name the kind of a JSON value: "null", "boolean", "integer", "floating point",
// "string", "sequence", "map".
const char* json_kind_name(const nlohmann::json& v);

}  // namespace qv
