// The US layout's characters, which the in-memory desktop types and the engine reads keys by.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/keyboard_layout.h"

namespace qv::platform {
namespace {

// What the keys type one after another; '?' for a key that types nothing.
std::string typed(std::initializer_list<std::uint32_t> keys, bool shift) {
    std::string out;
    // The characters are joined into one string so that a whole row of keys is compared at once,
    // and the '?' keeps later characters in their places.
    for (auto key : keys) out += us_layout_char(key, shift).value_or('?');
    return out;
}

// The key codes of letters and digits equal the ASCII codes of the capital letters and digits, so
// character literals serve as keys here.
TEST(UsLayoutChar, LettersAndDigitsFollowShift) {
    EXPECT_EQ(typed({'A', 'Q', 'Z'}, false), "aqz");
    EXPECT_EQ(typed({'A', 'Q', 'Z'}, true), "AQZ");
    EXPECT_EQ(typed({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, false), "0123456789");
    EXPECT_EQ(typed({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, true), ")!@#$%^&*(");
    // These ten codes are the keypad digits, which shift leaves alone.
    for (bool shift : {false, true})
        EXPECT_EQ(typed({0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69}, shift), "0123456789");
}

TEST(UsLayoutChar, PunctuationFollowsShiftTheKeypadAndBlanksDoNot) {
    // The u suffixes matter: auto deduces the list's element type from them, and a list of int
    // would not convert to the parameter of typed.
    const auto punctuation = {0xBAu, 0xBBu, 0xBCu, 0xBDu, 0xBEu, 0xBFu, 0xC0u, 0xDBu, 0xDCu, 0xDDu, 0xDEu};
    EXPECT_EQ(typed(punctuation, false), ";=,-./`[\\]'");
    EXPECT_EQ(typed(punctuation, true), ":+<_>?~{|}\"");
    for (bool shift : {false, true}) {
        EXPECT_EQ(typed({0x6A, 0x6B, 0x6D, 0x6E, 0x6F}, shift), "*+-./");
        // Enter types a line feed, not a carriage return.
        EXPECT_EQ(typed({0x20, 0x09, 0x0D}, shift), " \t\n");
    }
}

// Includes a code past 0xFF, which must give no character like the rest.
TEST(UsLayoutChar, OtherKeysTypeNothing) {
    for (bool shift : {false, true})
        for (std::uint32_t key : {0x08u, 0x10u, 0x1Bu, 0x25u, 0x6Cu, 0x70u, 0xE7u, 0x100u})
            EXPECT_EQ(us_layout_char(key, shift), std::nullopt) << "key " << key << " shift " << shift;
}

}  // namespace
}  // namespace qv::platform
