// Whole files: reading one at once, and writing one so that a failure never leaves a
// half-written file under its name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv {

// Writes `text` to "<path>.partial" and renames it over `path`: a failed write leaves no half
// file under the chosen name and an existing file whole (the partial file is removed).
// Errors: "cannot create the file", "cannot write the file", or the rename's own message.
// The file's bytes as they are (no line-end translation).
// Errors: "cannot open the file", "cannot read the file".
[[nodiscard]] Result<std::string> read_file_contents(const std::filesystem::path& path);

[[nodiscard]] Status write_file_replacing(const std::filesystem::path& path, std::string_view text);

}  // namespace qv
