// Appending to a log file that several threads (or processes) write at once.
#pragma once

#include <filesystem>
#include <string_view>

namespace qv::platform {

// Appends the bytes to the end of the file, creating the file when it is missing (never its folder).
// The system places each call's bytes at the end of the file even while other writers append too,
// so concurrent lines are neither lost nor overwritten (Windows: a handle opened with
// FILE_APPEND_DATA only; Linux: O_APPEND). Returns false on any failure; never throws.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes) noexcept;

}  // namespace qv::platform
