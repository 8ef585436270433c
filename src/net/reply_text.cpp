#include "net/reply_text.h"

namespace qv::net {

std::string reply_size_text(std::size_t bytes) { return "reply of " + std::to_string(bytes) + " bytes"; }

std::optional<std::string> service_code(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    bool letter = false;
    std::size_t run = 0;
    for (char c : text) {
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alpha || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            letter = letter || alpha;
            if (++run > 32) return std::nullopt;
            continue;
        }
        run = 0;
        if (std::string_view(" .,:;()'").find(c) == std::string_view::npos) return std::nullopt;
    }
    if (!letter) return std::nullopt;
    return std::string(text);
}

std::string shown_service_text(std::string_view text, std::string_view what) {
    if (auto code = service_code(text)) return *code;
    return std::string(what) + " of " + std::to_string(text.size()) + " bytes";
}

}  // namespace qv::net
