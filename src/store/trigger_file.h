// The trigger export file: every stored trigger as one JSON object, plain replacements as text and
// sensitive ones as their sealed bytes in hexadecimal (readable again only under the same account
// key). The writer's layout is fixed byte for byte; the reader is strict (a repeated key, a value
// of the wrong type or trailing text fails the whole file) and skips keys it does not know.
//
// Pure functions: no lock, no file access, callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/shell.h"
#include "store/database.h"

namespace qv {

struct ExportFile {
    std::optional<std::string> export_date;  // read but not used
    std::vector<ExportMappingEntry> mappings;
};

// UTC RFC 3339 text with the offset written "+00:00" and a fraction of the second only when it is
// not zero, in 3, 6 or 9 digits (as few as hold it): "2023-11-14T22:13:20+00:00",
// "2023-11-14T22:13:20.120+00:00". Years 0 to 9999 have four digits, others a sign and at least
// four. None for an instant outside years -262143 to 262142.
std::optional<std::string> format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanoseconds = 0);
std::optional<std::string> format_rfc3339_utc(std::chrono::system_clock::time_point when);

// The file's text for the records, in their order, exported at `export_time`: UTF-8, indented by
// two blanks, keys in alphabetical order, no line break after the final brace. A record's update
// time that is missing or not representable is written as the export time. Fails with
// "Failed to serialize export file" (a text that is not UTF-8, an unrepresentable export time).
Result<std::string> serialize_export_file(const std::vector<MappingRecord>& records,
                                          std::chrono::system_clock::time_point export_time);

// Reads the file's text. The error names the fault and the entry ("mappings[2].trigger"), never
// the file's content.
Result<ExportFile> parse_export_file(std::string_view text);

// "quorvellane-<computer>-data-<local %Y-%m-%d_%H-%M-%S>.json". The computer is COMPUTERNAME, else
// HOSTNAME, else "unknown", with each of \ / : * ? " < > | replaced by "_".
std::string default_export_file_name(platform::Environment& env, std::chrono::system_clock::time_point now);

}  // namespace qv
