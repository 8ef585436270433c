/*
 * Checks how mask_sensitive_text turns a secret into a preview: a padlock, then the text with some
 * or all of its characters replaced by bullets. Rows of input and expected output feed one
 * parameterised test, which adds the padlock itself so that a row holds the masked part alone. The
 * rows cover text masked by its shape, such as card and phone numbers, and text masked by its
 * length. A last test sends random strings through the same function to check a rule that no
 * single row can prove.
 */
#include <gtest/gtest.h>

#include <random>

#include <ostream>

#include <string>

#include "engine/preview_mask.h"

namespace qv {
namespace {

// "•" repeated.
std::string b(int n) {
    std::string s;
    // One bullet is one character but three UTF-8 bytes, so b(2) is six bytes long; the counts in
    // the tables are characters.
    for (int i = 0; i < n; ++i) s += "\xE2\x80\xA2";
    return s;
}

const std::string kLock = "\xF0\x9F\x94\x90 ";

struct MaskCase {
    // Also becomes the end of the test's name, so it may hold only letters, digits and underscores
    // and must be unique within its INSTANTIATE block.
    const char* name;
    std::string plain;
    std::string expected;  // without the padlock prefix
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskSensitiveText : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskSensitiveText, ShowsThePadlockAndTheMaskedForm) {
    EXPECT_EQ(mask_sensitive_text(GetParam().plain), kLock + GetParam().expected);
}

// Rows masked by length pin how much stays readable at each end: 4 characters show nothing, 6 and
// 8 keep 2 and 1, 9 and 16 keep 2 and 2, 17 keeps 3 and 3. Thus "12345678a" gives 2 + 5 bullets +
// 2, while "123456789" is all digits and shows its last four.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MaskSensitiveText,
    ::testing::Values(
        MaskCase{"empty", "", ""},
        MaskCase{"nine_digits", "123456789", b(5) + "6789"},
        MaskCase{"nine_characters_with_a_letter_by_length", "12345678a", "12" + b(5) + "8a"},
        MaskCase{"identity_number_with_two_hyphens", "123-45-6789", b(3) + "-" + b(2) + "-" + b(4)},
        MaskCase{"eleven_with_one_hyphen_falls_through", "1234-567890", b(3) + "-7890"},
        MaskCase{"card_with_spaces", "4111 1111 1111 1234", b(4) + " " + b(4) + " " + b(4) + " 1234"},
        MaskCase{"card_with_hyphens", "4111-1111-1111-1234", b(4) + "-" + b(4) + "-" + b(4) + "-1234"},
        MaskCase{"card_without_separators", "4111111111111234", b(12) + "1234"},
        MaskCase{"thirteen_digit_card", "4111111111234", b(9) + "1234"},
        MaskCase{"twenty_digits_by_length", "12345678901234567890", "123" + b(14) + "890"},
        MaskCase{"phone_in_parentheses", "(555) 123-4567", "(" + b(3) + ") " + b(3) + "-4567"},
        MaskCase{"phone_with_two_hyphens", "555-123-4567", b(3) + "-" + b(3) + "-4567"},
        MaskCase{"phone_with_one_hyphen", "555-1234", b(3) + "-1234"},
        MaskCase{"address_with_five_letter_local_part", "alice@example.com", "al" + b(3) + "@example.com"},
        MaskCase{"address_with_one_letter_local_part_by_length", "a@example.com", "a@" + b(9) + "om"},
        MaskCase{"address_with_two_letter_local_part_by_length", "al@example.com", "al" + b(10) + "om"},
        MaskCase{"text_starting_with_at_by_length", "@example.com", "@e" + b(8) + "om"},
        MaskCase{"four_characters", "abcd", b(4)},
        MaskCase{"six_characters", "abcdef", "ab" + b(3) + "f"},
        MaskCase{"eight_characters", "abcdefgh", "ab" + b(5) + "h"},
        MaskCase{"sixteen_characters", "abcdefghijklmnop", "ab" + b(12) + "op"},
        MaskCase{"seventeen_characters", "abcdefghijklmnopq", "abc" + b(11) + "opq"},
        MaskCase{"characters_not_bytes", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                 "\xC3\xA9\xC3\xA9" + b(2) + "\xC3\xA9"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Only text shaped like one e-mail address keeps its domain readable; other text holding "@" is a
// password or similar and is masked by its length.
INSTANTIATE_TEST_SUITE_P(
    AtSignsThatAreNoAddress, MaskSensitiveText,
    ::testing::Values(
        MaskCase{"password_with_at_and_no_dot", "x@Secret123", "x@" + b(7) + "23"},
        MaskCase{"password_with_at_in_the_middle", "hunter@2pass", "hu" + b(8) + "ss"},
        MaskCase{"two_at_signs", "ab@cd@ef.gh", "ab" + b(7) + "gh"},
        MaskCase{"blank_inside", "my pass@word.x", "my" + b(10) + ".x"},
        MaskCase{"dot_only_before_the_at", "first.last@host", "fi" + b(11) + "st"},
        MaskCase{"non_ascii_one_character_local_part", "\xC3\xA9@example.com", "\xC3\xA9@" + b(9) + "om"},
        MaskCase{"password_shaped_like_an_address", "P@ss.word", "P@" + b(5) + "rd"},
        MaskCase{"password_with_two_characters_before_the_at", "Pa@ss.word1", "Pa" + b(7) + "d1"},
        MaskCase{"password_with_a_dotted_tail", "x@Secret.123", "x@" + b(8) + "23"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Whatever the shape of the secret, the preview hides at least one of its characters.
TEST(MaskSensitiveTextProperty, NeverShowsARandomSecretWhole) {
    // The fixed seed makes a failing secret come up again on the next run with the same standard
    // library.
    std::mt19937 rng(20261217);
    const std::string alphabet = "abcXYZ0123456789@.-_ ()#";
    // Lengths start at 1 because an empty secret has nothing to hide: its preview is the bare
    // padlock, which would equal the string compared below.
    std::uniform_int_distribution<std::size_t> length(1, 20), pick(0, alphabet.size() - 1);
    for (int i = 0; i < 200000; ++i) {
        std::string secret(length(rng), ' ');
        for (char& c : secret) c = alphabet[pick(rng)];
        const std::string shown = mask_sensitive_text(secret);
        ASSERT_NE(shown, "\xF0\x9F\x94\x90 " + secret) << secret;
    }
}

}  // namespace
}  // namespace qv
