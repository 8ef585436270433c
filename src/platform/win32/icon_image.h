// Decoding one image of an icon resource (an RT_ICON entry) into 8-bit RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/app_icon.h"

namespace qv::win32 {

// A PNG-compressed image (the 256 x 256 one) is decoded with the Windows Imaging Component, which
// reads every PNG flavour on Windows and under Wine alike; a DIB image goes through
// CreateIconFromResourceEx and is read back with GetDIBits. `width`/`height` are the sizes the icon
// group lists for the entry (used only for DIB images). Any thread; initialises COM on the calling
// thread for the duration of the call when it is not already.
Result<platform::RgbaImage> decode_icon_image(const std::uint8_t* data, std::size_t size, int width, int height);

}  // namespace qv::win32
