// The ".env" file: NAME=value lines that complete the process environment (for example
// FIREBASE_API_KEY on a development machine). A variable that is already set keeps its value.
//
// Format: one NAME=value per line; blank lines and lines starting with "#" are skipped; an optional
// leading "export "; blanks around the name and the value are dropped; a value in single quotes is
// taken literally, one in double quotes understands \n, \r, \t, \" and \\; an unquoted value ends
// at a " #" comment. Lines that do not fit are skipped.
//
// Threading: start-up calls it on the main thread before other threads read the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);

// The first ".env" in `start` or in one of its parent folders, nearest first.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start);

// Finds the file from `start` and sets each variable not already set. A missing or unreadable
// file is ignored. Returns the names that were set.
std::vector<std::string> load_env_file(const std::filesystem::path& start);
// The same from the working directory.
std::vector<std::string> load_env_file();

}  // namespace qv
