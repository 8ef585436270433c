#include "platform/fallback_font.h"

namespace qv::platform {

std::filesystem::path fallback_ui_font_file() {
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

}  // namespace qv::platform
