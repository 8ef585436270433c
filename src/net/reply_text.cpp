#include "net/reply_text.h"

namespace qv::net {

std::string reply_size_text(std::size_t bytes) { return "reply of " + std::to_string(bytes) + " bytes"; }

std::optional<std::string> service_code(std::string_view text) {
    if (text.empty() || text.size() > 64 || text.front() < 'A' || text.front() > 'Z') return std::nullopt;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    return std::string(text);
}

std::string shown_service_text(std::string_view text, std::string_view what) {
    if (auto code = service_code(text)) return *code;
    return std::string(what) + " of " + std::to_string(text.size()) + " bytes";
}

}  // namespace qv::net
