/*
 * Checks rtf_to_plain_text, which takes a whole RTF document as a string and returns its readable
 * text as UTF-8. Three tables share one parameterised test: basic escapes and breaks, groups that
 * are kept or skipped, and the ways a character can be encoded. Separate tests then cover output
 * that grows beyond its input and two full documents, where the single rules have to work
 * together.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "engine/rtf_parser.h"

namespace qv {
namespace {

struct RtfCase {
    const char* name;
    // Each RTF backslash is doubled in the C++ literal, so \\'e9 here reaches the parser as \'e9.
    std::string rtf;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the short name instead of
// the object's raw bytes.
void PrintTo(const RtfCase& c, std::ostream* os) { *os << c.name; }

class RtfToPlainText : public ::testing::TestWithParam<RtfCase> {};

TEST_P(RtfToPlainText, Converts) { EXPECT_EQ(rtf_to_plain_text(GetParam().rtf), GetParam().expected); }

// A control word swallows exactly one following space as its delimiter: in "\b0  x" the first
// space goes and the second is text, giving "big x". Malformed input still returns the text around
// it, as with stray braces or a cut-off hex escape. The literal "a\x01" "b" is split because a C++
// hex escape takes every hex digit after it and would otherwise read \x01b as one character.
INSTANTIATE_TEST_SUITE_P(
    Basics, RtfToPlainText,
    ::testing::Values(
        RtfCase{"font_table_dropped_par_and_tab_kept", "{\\rtf1{\\fonttbl{\\f0 Arial;}}Hello\\par World\\tab!}",
                "Hello\nWorld\t!"},
        RtfCase{"hex_escape_e9", "{\\rtf1 caf\\'e9}", "caf\xC3\xA9"},
        RtfCase{"escaped_braces_and_backslash", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
        RtfCase{"escaped_hyphen_and_underscore", "{\\rtf1 a\\-b\\_c}", "a-b_c"},
        RtfCase{"trailing_spaces_before_par_removed", "{\\rtf1 Hello   \\par World}", "Hello\nWorld"},
        RtfCase{"line_is_a_line_break", "{\\rtf1 a\\line b}", "a\nb"},
        RtfCase{"final_par_adds_no_empty_line", "{\\rtf1 a\\par}", "a"},
        RtfCase{"two_pars_give_an_empty_line", "{\\rtf1 a\\par\\par b}", "a\n\nb"},
        RtfCase{"special_characters",
                "{\\rtf1 \\emdash\\endash\\bullet\\ldblquote q\\rdblquote\\lquote s\\rquote}",
                "\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\"q\"'s'"},
        RtfCase{"control_word_parameter_and_delimiter_consumed", "{\\rtf1\\fs24 big\\b0  x}", "big x"},
        RtfCase{"unknown_control_symbol_gives_nothing", "{\\rtf1 a\\|b}", "ab"},
        RtfCase{"lone_backslash_at_end_dropped", "{\\rtf1 a}\\", "a"},
        RtfCase{"hex_escape_that_is_not_hex_gives_nothing", "{\\rtf1 a\\'zzb}", "ab"},
        RtfCase{"short_hex_escape_at_end_gives_nothing", "a\\'4", "a"},
        RtfCase{"unbalanced_braces_keep_text", "}}text{", "text"},
        RtfCase{"control_characters_dropped", "{\\rtf1 a\x01" "b\\'00c}", "abc"},
        RtfCase{"empty_document", "{\\rtf1}", ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

// In the \bin4 row the space ends the control word and the next four bytes, }{\x, are raw data.
// Only the brace after them closes the picture group, so "b" is text again; a parser that counted
// the braces inside the data would lose its place. Line breaks in the RTF source carry no text,
// which is why "Hello" and "World" join, unless a backslash stands right before them.
INSTANTIATE_TEST_SUITE_P(
    Groups, RtfToPlainText,
    ::testing::Values(
        RtfCase{"formatting_groups_keep_their_text", "{\\rtf1 plain {\\b bold} and {\\i{\\ul deep}} text}",
                "plain bold and deep text"},
        RtfCase{"color_table_style_sheet_and_info_skipped",
                "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
                "{\\info{\\title T}{\\author A}}Body}",
                "Body"},
        RtfCase{"optional_destinations_skipped", "{\\rtf1{\\*\\generator Riched20 10.0;}{\\*\\unknownthing x}Body}",
                "Body"},
        RtfCase{"field_keeps_its_result_only",
                "{\\rtf1 see {\\field{\\*\\fldinst{HYPERLINK \"https://example.com\"}}{\\fldrslt{\\ul link}}} now}",
                "see link now"},
        RtfCase{"field_instruction_without_star_skipped", "{\\rtf1{\\field{\\fldinst PAGE}{\\fldrslt 3}}}", "3"},
        RtfCase{"picture_skipped", "{\\rtf1 a{\\pict\\pngblip 89504e470d0a}b}", "ab"},
        RtfCase{"binary_data_with_braces_skipped", "{\\rtf1 a{\\pict\\bin4 }{\\x}b}", "ab"},
        RtfCase{"headers_footers_footnotes_skipped",
                "{\\rtf1{\\header H}{\\footerl F}a{\\footnote N}b}", "ab"},
        RtfCase{"list_text_kept", "{\\rtf1{\\listtext 1.\\tab}Item}", "1.\tItem"},
        RtfCase{"line_breaks_of_the_file_are_not_text", "{\\rtf1 Hello\r\nWorld\\par\r\nNext\r\n}", "HelloWorld\nNext"},
        RtfCase{"backslash_before_a_file_line_break_is_par", "{\\rtf1 a\\\r\nb}", "a\nb"}),
    [](const auto& tp) { return std::string(tp.param.name); });

INSTANTIATE_TEST_SUITE_P(
    CharacterSets, RtfToPlainText,
    ::testing::Values(
        RtfCase{"default_code_page_is_1252", "{\\rtf1 \\'93q\\'94 \\'80}", "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC"},
        RtfCase{"ansicpg_1251", "{\\rtf1\\ansi\\ansicpg1251 \\'e0\\'e1}", "\xD0\xB0\xD0\xB1"},
        RtfCase{"ansicpg_1250", "{\\rtf1\\ansi\\ansicpg1250 \\'9a}", "\xC5\xA1"},
        RtfCase{"font_charset_overrides_the_document_page",
                "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
                "{\\f1\\fnil\\fcharset204 Times;}}\\'e9 {\\f1 \\'e0}\\'e9}",
                "\xC3\xA9 \xD0\xB0\xC3\xA9"},
        RtfCase{"undefined_byte_gives_nothing", "{\\rtf1 a\\'81b}", "ab"},
        RtfCase{"unknown_code_page_gives_replacement_character", "{\\rtf1\\ansicpg9999 \\'e9}", "\xEF\xBF\xBD"},
        RtfCase{"double_byte_pair_gives_one_replacement_character", "{\\rtf1\\ansicpg932 \\'82\\'a0x}",
                "\xEF\xBF\xBDx"},
        RtfCase{"unicode_escape_skips_its_fallback", "{\\rtf1 caf\\u233?s}", "caf\xC3\xA9s"},
        RtfCase{"unicode_escape_with_hex_fallback", "{\\rtf1 \\u8212\\'97x}", "\xE2\x80\x94x"},
        RtfCase{"uc2_skips_two_fallback_characters", "{\\rtf1\\uc2 \\u8212\\'97\\'97x}", "\xE2\x80\x94x"},
        RtfCase{"uc0_skips_nothing", "{\\rtf1\\uc0 \\u233 e}", "\xC3\xA9" "e"},
        RtfCase{"uc_is_scoped_to_its_group", "{\\rtf1{\\uc0 \\u233}\\u233?}", "\xC3\xA9\xC3\xA9"},
        RtfCase{"negative_value_wraps", "{\\rtf1 \\u-257?}", "\xEF\xBB\xBF"},
        RtfCase{"surrogate_pair_from_two_escapes", "{\\rtf1 \\u-10179?\\u-8704?!}", "\xF0\x9F\x98\x80!"},
        RtfCase{"lone_high_surrogate_gives_replacement_character", "{\\rtf1 \\u-10179?x}", "\xEF\xBF\xBDx"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A plain TEST may reuse the fixture's name here, since the parameterised suites are registered
// with their instantiation prefix, such as Basics/RtfToPlainText.
TEST(RtfToPlainText, EachInvalidByteBecomesAReplacementCharacterThoughTheOutputOutgrowsTheInput) {
    std::string rtf = "{\\rtf1 ";
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        // The raw byte 0xFF can never occur in valid UTF-8, and each one turns into the three
        // bytes of U+FFFD. The 5008 input bytes therefore give 15000 bytes of output, so a buffer
        // sized from the input would be too small.
        rtf.push_back(static_cast<char>(0xFF));
        expected += "\xEF\xBF\xBD";
    }
    rtf += "}";
    EXPECT_EQ(rtf_to_plain_text(rtf), expected);
}

TEST(RtfToPlainText, ConvertsADocumentAsWordPadWritesIt) {
    // The last \par ends "Second line" without adding an empty one, and the space after \b0 is its
    // delimiter, so the comma follows "World" directly.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\r\n"
        "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
        "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 Hello \\b World\\b0 , caf\\'e9\\par\r\n"
        "Second line\\par\r\n"
        "}\r\n";
    EXPECT_EQ(rtf_to_plain_text(rtf), "Hello World, caf\xC3\xA9\nSecond line");
}

TEST(RtfToPlainText, ConvertsADocumentAsWordWritesIt) {
    const std::string rtf =
        "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff31507\\deff0{\\fonttbl{\\f0\\fbidi \\froman\\fcharset0"
        "\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}}\r\n"
        "{\\colortbl;\\red0\\green0\\blue0;}{\\*\\defchp \\fs22 }{\\stylesheet{\\ql \\li0 Normal;}}\r\n"
        "{\\*\\rsidtbl \\rsid1}{\\info{\\author Someone}{\\creatim\\yr2024}}\r\n"
        "\\pard\\plain {\\rtlch \\ltrch\\insrsid1 Dear }{\\b\\insrsid1 Ann}{\\insrsid1 ,\\par "
        "Na\\u239\\'efve \\u8220\\'93quoted\\u8221\\'94\\par }}";
    EXPECT_EQ(rtf_to_plain_text(rtf),
              "Dear Ann,\nNa\xC3\xAFve \xE2\x80\x9Cquoted\xE2\x80\x9D");
}

}  // namespace
}  // namespace qv
