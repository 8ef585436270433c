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

}  // namespace qv
