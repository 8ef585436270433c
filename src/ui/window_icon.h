#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/app_icon.h"
#include "platform/window_host.h"

namespace qv {

// The application icon for the program's windows, and the options those windows start from.
// The embedded icon's largest image as RGBA pixels, for a window's icon. When it cannot be decoded,
// prints "Warning: Failed to load window icon: <cause>" to the standard error stream and returns
// none; the window then shows the platform's default icon.
std::optional<platform::RgbaImage> load_window_icon();

// The options the program's windows start from: the title, the inner size, whether the user may
// resize the window, and the application icon (load_window_icon()).
platform::WindowOptions program_window_options(std::string title, platform::InnerSize size, bool resizable);

// A window's place measured from the primary screen's bottom-right corner: its top-left corner
// stands `left` pixels left of the right edge and `up` pixels above the bottom edge.
std::function<platform::WindowPosition(platform::ScreenSize)> from_bottom_right(int left, int up);

}  // namespace qv
