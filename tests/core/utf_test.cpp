/*
 * Checks UTF-8 validation, conversion between UTF-8 and UTF-16, and the path helpers against
 * literal byte strings. Validation runs through a table whose expected messages give both the
 * length and the index of the fault. The two conversions treat bad input differently, and the
 * tests pin that down: utf16_to_utf8 returns an error, while utf8_to_utf16 puts in U+FFFD and goes
 * on. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utf.h"

namespace qv {
namespace {

struct Utf8Case {
    std::string bytes;
    const char* fault;  // "" when valid
};

TEST(Utf8, ValidationRejectsMalformedOverlongSurrogateAndOutOfRange) {
    // A sequence cut off by the end of the text is "incomplete"; one broken by another byte is
    // "invalid", with the length of its good start: E2 82 followed by x gives 2 bytes from index
    // 0.
    const Utf8Case cases[] = {
        {"", ""},
        {"plain ascii", ""},
        {"\xC3\xA9t\xC3\xA9", ""},
        {"\xE2\x82\xAC", ""},
        {"\xF0\x9F\x98\x80", ""},
        {"\xF4\x8F\xBF\xBF", ""},  // U+10FFFF
        {"a\xFF", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong '/'
        {"\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate D800
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
    };
    for (const auto& c : cases) {
        const bool valid = *c.fault == 0;
        EXPECT_EQ(is_valid_utf8(c.bytes), valid) << c.fault;
        auto s = check_utf8(c.bytes);
        EXPECT_EQ(s.ok(), valid);
        // Testing s.ok() again keeps error() from being called on a success when the expectation
        // above has failed.
        if (!valid && !s.ok()) {
            EXPECT_EQ(s.error().message(), c.fault);
        }
    }
}

TEST(Utf16, RoundTripsTextIncludingSurrogatePairs) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const std::u16string units = utf8_to_utf16(text);
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    EXPECT_EQ(units, (std::u16string{u'a', u'\u00E9', u'\u20AC', 0xD83D, 0xDE00, u'z'}));
    auto back = utf16_to_utf8(units);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, text);
}

TEST(Utf16, LoneSurrogatesAreErrors) {
    for (std::u16string bad : {std::u16string{0xD800}, std::u16string{u'a', 0xDC00}, std::u16string{0xD800, u'a'}}) {
        auto r = utf16_to_utf8(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "invalid utf-16: lone surrogate found");
    }
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split because a hex escape takes in every hex digit after it, and b is one.
    EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
    // The two bytes of the cut-off sequence become one U+FFFD, not two.
    EXPECT_EQ(utf8_to_utf16("a\xE2\x82"), (std::u16string{u'a', 0xFFFD}));
}

TEST(Utf16, LittleEndianBytesDecodeAndIgnoreAnOddLastByte) {
    // AC 20 reads as 0x20AC, low byte first; the fifth byte has no partner and is dropped.
    const unsigned char bytes[] = {'h', 0, 0xAC, 0x20, 7};
    EXPECT_EQ(utf16_from_le_bytes(bytes, sizeof bytes), (std::u16string{u'h', u'\u20AC'}));
}

TEST(Paths, Utf8RoundTripIncludingNonAscii) {
    const std::string text = "dir/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.txt";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
}

}  // namespace
}  // namespace qv
