#include "platform/fallback_font.h"

namespace qv::platform {

// Under Wine the host's root is drive Z:, so the Debian font is reachable there. On Windows the
// path does not exist, and the system fonts are found first anyway.
std::filesystem::path fallback_ui_font_file() {
    return std::filesystem::path(L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf");
}

}  // namespace qv::platform
