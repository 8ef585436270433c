// The font file that stands in for the Windows system fonts when the fonts folder has neither
// "SegUIVar.ttf" nor "segoeui.ttf" (as under Wine): DejaVu Sans from Debian's fonts-dejavu-core.
#pragma once

#include <filesystem>

namespace qv::platform {

// Where DejaVu Sans is expected; the file may be missing (the caller then goes without it).
std::filesystem::path fallback_ui_font_file();

}  // namespace qv::platform
