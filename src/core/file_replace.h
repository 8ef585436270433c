// Writing a whole file so that a failure never leaves a half-written file under its name.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace qv {

// Writes `text` to "<path>.partial" and renames it over `path`: a failed write leaves no half
// file under the chosen name and an existing file whole (the partial file is removed).
// Errors: "cannot create the file", "cannot write the file", or the rename's own message.
[[nodiscard]] Status write_file_replacing(const std::filesystem::path& path, std::string_view text);

}  // namespace qv
