#include "platform/fallback_font.h"

namespace qv::platform {

// Under Wine the host's root is drive Z:, so the Debian fonts are reachable there. On Windows the
// paths are only tried when the fonts folder lacks the system fonts, which it never does.
std::filesystem::path fallback_ui_font_file() {
    return std::filesystem::path(L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf");
}

std::filesystem::path fallback_symbol_font_file() {
    return std::filesystem::path(L"Z:\\usr\\share\\fonts\\truetype\\ancient-scripts\\Symbola_hint.ttf");
}

}  // namespace qv::platform
