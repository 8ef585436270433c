// The application icon embedded in the program: the largest of its images, as 8-bit RGBA pixels.
// Windows: the executable's first icon group resource (an ICO of 13 images; the 256 x 256 one is a
// PNG, decoded with the Windows Imaging Component; the others with CreateIconFromResourceEx). Linux: no embedded
// icon; the stand-in fails unless a test installs an image.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

struct RgbaImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom, R G B A
};

class AppIcon {
public:
    virtual ~AppIcon() = default;
    // The largest image of the embedded icon. Any thread.
    virtual Result<RgbaImage> decode_largest() = 0;
};

inline AppIcon& app_icon() { return Injected<AppIcon>::get(); }
using ScopedAppIcon = Injected<AppIcon>::Scoped;

// A fixed image (or failure), for tests and the Linux build.
class StaticAppIcon final : public AppIcon {
public:
    explicit StaticAppIcon(Result<RgbaImage> image) : image_(std::move(image)) {}
    Result<RgbaImage> decode_largest() override { return image_; }

private:
    Result<RgbaImage> image_;
};

}  // namespace qv::platform
