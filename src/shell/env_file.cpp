/*
 * Fills gaps in the process environment from the nearest ".env" file. load_env_file looks for the
 * file from the start folder upward, reads it whole as bytes and hands the text to parse_env_text,
 * which cuts it into lines and returns the accepted pairs in file order, repeats included. The
 * parser works on text alone; the environment is touched only by the loader. A file that cannot be
 * found, opened or read gives an empty list, not an error.
 */
#include "shell/env_file.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/shell.h"

namespace qv {
namespace {

// The newline is missing from the blanks because parse_env_text has already cut the text there.
// The carriage return is included, so files with CRLF line ends lose it here.
std::string_view trim(std::string_view s) {
    const auto blank = " \t\r\v\f";
    const auto b = s.find_first_not_of(blank);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(blank);
    return s.substr(b, e - b + 1);
}

// Digits and dots count from the second character on: "A1.b" passes, "1A" and ".A" do not.
bool valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = (c >= '0' && c <= '9') || c == '.';
        if (!(letter || (i > 0 && digit))) return false;
    }
    return true;
}

// Expects a trimmed value. nullopt means an opening quote without its partner, and the caller then
// drops the line; an empty value is valid. Text after the closing quote is ignored.
std::optional<std::string> parse_value(std::string_view v) {
    if (v.empty()) return std::string();
    if (v.front() == '\'') {
        const auto end = v.find('\'', 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(v.substr(1, end - 1));
    }
    if (v.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i < v.size(); ++i) {
            const char c = v[i];
            if (c == '"') return out;
            // Consumes the escaped character as well, so \" cannot end the value. An unknown
            // escape keeps its character: \q gives q.
            if (c == '\\' && i + 1 < v.size()) {
                const char n = v[++i];
                switch (n) {
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    default: out += n; break;
                }
                continue;
            }
            out += c;
        }
        return std::nullopt;  // no closing quote
    }
    // The space is part of the match: a#b stays whole, while "a b # note" is cut and trimmed to "a
    // b".
    const auto comment = v.find(" #");
    return std::string(trim(v.substr(0, comment)));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    // A last line without a newline moves pos to size + 1, which ends the loop. After a final
    // newline pos equals size, giving one more empty line that is skipped.
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = trim(line.substr(0, eq));
        if (!valid_name(name)) continue;
        auto value = parse_value(trim(line.substr(eq + 1)));
        if (!value) continue;
        out.emplace_back(std::string(name), std::move(*value));
    }
    return out;
}

std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(start, ec);
    if (ec) dir = start;
    for (;;) {
        const auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        // The parent of a root folder is the root itself, so without this comparison the climb
        // would never end.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

std::vector<std::string> load_env_file(const std::filesystem::path& start) {
    std::vector<std::string> set;
    auto file = find_env_file(start);
    if (!file) return set;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return set;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return set;
    auto& env = platform::environment();
    for (auto& [name, value] : parse_env_text(text)) {
        if (env.contains(name)) continue;
        if (env.set(name, value)) set.push_back(name);
    }
    return set;
}

std::vector<std::string> load_env_file() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return {};
    return load_env_file(cwd);
}

}  // namespace qv
