// Portable parts of the registry interface.
#include "platform/registry.h"

#include "core/utf.h"

namespace qv::platform {

// Shifts split each unit low byte first, so the result is little-endian on any host: U+20AC
// becomes AC 20. Empty text with a terminator gives just two zero bytes.
Bytes utf16le_from_utf8(std::string_view utf8, bool with_terminator) {
    const std::u16string units = utf8_to_utf16(utf8);
    Bytes out;
    out.reserve((units.size() + 1) * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    if (with_terminator) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

}  // namespace qv::platform
