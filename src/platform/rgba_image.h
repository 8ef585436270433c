// Pixel work on decoded images (window, tray and pop-up icons).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/app_icon.h"

namespace qv::platform {

// Resamples to the given size with an area-averaging (box) filter over premultiplied alpha, so
// transparent edges do not darken. An empty source gives a fully transparent image.
RgbaImage scale_rgba(const RgbaImage& source, std::int32_t width, std::int32_t height);

// The same pixels in blue-green-red-alpha order, as Windows bitmaps take them.
std::vector<std::uint8_t> rgba_to_bgra(const RgbaImage& image);

}  // namespace qv::platform
