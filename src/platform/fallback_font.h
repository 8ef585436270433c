// The font files that stand in for the Windows system fonts when the fonts folder lacks them (as
// under Wine): DejaVu Sans from Debian's fonts-dejavu-core for text, Symbola from fonts-symbola for
// symbols and emoji.
#pragma once

#include <filesystem>

namespace qv::platform {

// Where DejaVu Sans is expected; the file may be missing (the caller then goes without it).
std::filesystem::path fallback_ui_font_file();

// Where Symbola is expected; the file may be missing (the caller then goes without it).
std::filesystem::path fallback_symbol_font_file();

}  // namespace qv::platform
