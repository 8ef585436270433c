// Icon images decode to RGBA under Wine as on Windows: PNG entries (including 16-bit ones, which
// CreateIconFromResourceEx leaves undecoded under Wine) and 32-bit DIB entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/win32/icon_image.h"

namespace qv::win32 {
namespace {

// 2 x 1, 16 bits per channel RGBA: opaque red, then opaque purple (half red, half blue).
const std::vector<std::uint8_t> kPng16 = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x10, 0x06, 0x00, 0x00, 0x00, 0xA4, 0xB2, 0xA3, 0xC9, 0x00, 0x00, 0x00,
    0x04, 0x67, 0x41, 0x4D, 0x41, 0x00, 0x00, 0xB1, 0x8F, 0x0B, 0xFC, 0x61, 0x05, 0x00, 0x00, 0x00, 0x20, 0x63,
    0x48, 0x52, 0x4D, 0x00, 0x00, 0x7A, 0x26, 0x00, 0x00, 0x80, 0x84, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00, 0x80,
    0xE8, 0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0xEA, 0x60, 0x00, 0x00, 0x3A, 0x98, 0x00, 0x00, 0x17, 0x70, 0x9C,
    0xBA, 0x51, 0x3C, 0x00, 0x00, 0x00, 0x06, 0x62, 0x4B, 0x47, 0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x09,
    0x58, 0xF7, 0xDC, 0x00, 0x00, 0x00, 0x19, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xFC, 0xFF, 0x9F, 0x81,
    0x81, 0x81, 0xE1, 0xFF, 0xFF, 0x46, 0x46, 0x06, 0x86, 0xFA, 0xFF, 0x0C, 0x0C, 0x00, 0x3A, 0xF8, 0x05, 0xFE,
    0x45, 0x2D, 0xA9, 0x48, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

void put_u32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

// A 2 x 2 icon DIB (header height doubled for the mask), bottom-up BGRA rows: the top row green,
// the bottom row a see-through white.
std::vector<std::uint8_t> dib_2x2() {
    std::vector<std::uint8_t> v;
    put_u32(v, 40);
    put_u32(v, 2);
    put_u32(v, 4);
    put_u16(v, 1);
    put_u16(v, 32);
    for (int i = 0; i < 6; ++i) put_u32(v, 0);
    for (int i = 0; i < 2; ++i) v.insert(v.end(), {0xFF, 0xFF, 0xFF, 0x40});  // bottom row
    for (int i = 0; i < 2; ++i) v.insert(v.end(), {0x00, 0xFF, 0x00, 0xFF});  // top row
    for (int i = 0; i < 2; ++i) put_u32(v, 0);                                 // AND mask rows
    return v;
}

TEST(IconImageTest, SixteenBitPngDecodesToEightBitRgba) {
    auto image = decode_icon_image(kPng16.data(), kPng16.size(), 0, 0);
    ASSERT_TRUE(image.ok()) << image.error().message();
    ASSERT_EQ(image->width, 2);
    ASSERT_EQ(image->height, 1);
    ASSERT_EQ(image->pixels.size(), 8u);
    EXPECT_EQ(image->pixels[0], 255);
    EXPECT_EQ(image->pixels[1], 0);
    EXPECT_EQ(image->pixels[2], 0);
    EXPECT_EQ(image->pixels[3], 255);
    EXPECT_LE(std::abs(image->pixels[4] - 128), 1);
    EXPECT_EQ(image->pixels[5], 0);
    EXPECT_LE(std::abs(image->pixels[6] - 128), 1);
    EXPECT_EQ(image->pixels[7], 255);
}

TEST(IconImageTest, DibImageDecodesTopRowFirst) {
    const auto dib = dib_2x2();
    auto image = decode_icon_image(dib.data(), dib.size(), 2, 2);
    ASSERT_TRUE(image.ok()) << image.error().message();
    ASSERT_EQ(image->width, 2);
    ASSERT_EQ(image->height, 2);
    EXPECT_EQ(image->pixels[1], 255);  // top-left green
    EXPECT_EQ(image->pixels[3], 255);
    EXPECT_EQ(image->pixels[8 + 3], 0x40);  // bottom-left keeps its alpha
}

TEST(IconImageTest, TruncatedPngFails) {
    auto image = decode_icon_image(kPng16.data(), 40, 0, 0);
    EXPECT_FALSE(image.ok());
}

}  // namespace
}  // namespace qv::win32
