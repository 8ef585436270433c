/*
 * Prepares a window's starting options and its placement rule. An icon that can't be decoded costs
 * only a warning: the options are still returned, with no icon.
 */
#include "ui/window_icon.h"

#include "core/console.h"

namespace qv {

std::optional<platform::RgbaImage> load_window_icon() {
    auto image = platform::app_icon().decode_largest();
    if (!image.ok()) {
        print_err("Warning: Failed to load window icon: " + image.error().message());
        return std::nullopt;
    }
    return std::move(image).value();
}

platform::WindowOptions program_window_options(std::string title, platform::InnerSize size, bool resizable) {
    platform::WindowOptions options;
    options.title = std::move(title);
    options.inner_size = size;
    options.resizable = resizable;
    options.icon = load_window_icon();
    return options;
}

// The callback copies both distances, so it can run later: on a 1920 by 1080 screen, 400 and 300
// give (1520, 780).
std::function<platform::WindowPosition(platform::ScreenSize)> from_bottom_right(int left, int up) {
    return [left, up](platform::ScreenSize screen) {
        return platform::WindowPosition{screen.width - left, screen.height - up};
    };
}

}  // namespace qv
