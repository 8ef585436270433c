/*
 * Resizes RGBA images and reorders their channels for bitmaps that want blue first. Both functions
 * leave the source untouched, return fresh storage and share no state. Pixels are four bytes each
 * with alpha last, rows packed without padding.
 */
#include "platform/rgba_image.h"

#include <algorithm>
#include <cmath>

namespace qv::platform {

RgbaImage scale_rgba(const RgbaImage& source, std::int32_t width, std::int32_t height) {
    RgbaImage out;
    out.width = width > 0 ? width : 0;
    out.height = height > 0 ? height : 0;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    const std::int64_t sw = source.width, sh = source.height;
    // A buffer shorter than its stated size would be read past its end, so it yields the
    // zero-filled image too.
    if (sw <= 0 || sh <= 0 || source.pixels.size() < static_cast<std::size_t>(sw * sh * 4)) return out;
    // An exact copy also keeps the colour of fully transparent pixels, which the filter below
    // would zero.
    if (sw == out.width && sh == out.height) {
        out.pixels.assign(source.pixels.begin(), source.pixels.begin() + sw * sh * 4);
        return out;
    }
    for (std::int64_t y = 0; y < out.height; ++y) {
        std::int64_t y0 = y * sh / out.height;
        // Shrinking 5 rows to 2 averages rows 0-1 and 2-4. When enlarging, both bounds can
        // coincide, so the maximum keeps at least one source row and n above zero.
        std::int64_t y1 = std::max(y0 + 1, (y + 1) * sh / out.height);
        for (std::int64_t x = 0; x < out.width; ++x) {
            std::int64_t x0 = x * sw / out.width;
            std::int64_t x1 = std::max(x0 + 1, (x + 1) * sw / out.width);
            double r = 0, g = 0, b = 0, a = 0;
            for (std::int64_t sy = y0; sy < y1; ++sy) {
                for (std::int64_t sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* p = &source.pixels[static_cast<std::size_t>((sy * sw + sx) * 4)];
                    const double alpha = p[3] / 255.0;
                    r += p[0] * alpha;
                    g += p[1] * alpha;
                    b += p[2] * alpha;
                    a += p[3];
                }
            }
            const double n = static_cast<double>((y1 - y0) * (x1 - x0));
            std::uint8_t* q = &out.pixels[static_cast<std::size_t>((y * out.width + x) * 4)];
            const double mean_alpha = a / n;
            if (mean_alpha > 0) {
                // One opaque pixel of red 255 beside a transparent one gives r = 255 and a = 255,
                // so red stays 255 while alpha averages to 128.
                const double un = 255.0 / (a);  // undo the premultiplication: sum(c*alpha)/sum(alpha)
                q[0] = static_cast<std::uint8_t>(std::min(255.0, r * un + 0.5));
                q[1] = static_cast<std::uint8_t>(std::min(255.0, g * un + 0.5));
                q[2] = static_cast<std::uint8_t>(std::min(255.0, b * un + 0.5));
            }
            q[3] = static_cast<std::uint8_t>(std::min(255.0, mean_alpha + 0.5));
        }
    }
    return out;
}

std::vector<std::uint8_t> rgba_to_bgra(const RgbaImage& image) {
    std::vector<std::uint8_t> out(image.pixels.size());
    // Trailing bytes that do not make a whole pixel stay zero.
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        out[i] = image.pixels[i + 2];
        out[i + 1] = image.pixels[i + 1];
        out[i + 2] = image.pixels[i];
        out[i + 3] = image.pixels[i + 3];
    }
    return out;
}

}  // namespace qv::platform
