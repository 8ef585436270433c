#pragma once

#include <optional>

#include "platform/app_icon.h"

namespace qv {

// The application icon for the program's windows.
// The embedded icon's largest image as RGBA pixels, for a window's icon. When it cannot be decoded,
// prints "Warning: Failed to load window icon: <cause>" to the standard error stream and returns
// none; the window then shows the platform's default icon.
std::optional<platform::RgbaImage> load_window_icon();

}  // namespace qv
