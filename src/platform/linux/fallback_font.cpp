/*
 * Gives the fixed paths of two fallback font files, without checking that either one exists.
 */
#include "platform/fallback_font.h"

namespace qv::platform {

std::filesystem::path fallback_ui_font_file() {
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

std::filesystem::path fallback_symbol_font_file() {
    return "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
}

}  // namespace qv::platform
