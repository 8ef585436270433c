// Every character the program's texts hold must be in the windows' font atlas, or Dear ImGui draws
// it as "?". The texts are read from the sources themselves (the string and character literals of
// the folders whose texts reach a window or a toast), so a new symbol is caught the day it is
// written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/unicode_text.h"
#include "platform/fallback_font.h"
#include "platform/folders.h"
#include "ui/theme.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct FoundCodePoint {
    char32_t code_point = 0;
    int line = 0;
};

bool identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code points above ASCII of one literal's bytes, read as UTF-8; bytes that are no UTF-8 text
// (binary constants) are passed over.
void decode_literal(const std::string& bytes, int line, std::vector<FoundCodePoint>& out) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > bytes.size()) {
            ++i;
            continue;
        }
        char32_t cp = length == 1 ? b : b & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            ++i;
            continue;
        }
        if (cp >= 0x80) out.push_back({cp, line});
        i += length;
    }
}

// The code points above ASCII in the string and character literals of C++ source text, with their
// lines. Comments are skipped; escapes (\x, \u, \U, octal) are decoded; raw strings are read as
// written; a quote inside a number (12'345) is a digit separator.
std::vector<FoundCodePoint> literal_code_points(const std::string& src) {
    std::vector<FoundCodePoint> found;
    int line = 1;
    std::size_t i = 0;
    auto word_before = [&](std::size_t pos) {
        std::size_t start = pos;
        while (start > 0 && identifier_char(src[start - 1])) --start;
        return src.substr(start, pos - start);
    };
    while (i < src.size()) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (src.compare(i, 2, "//") == 0) {
            while (i < src.size() && src[i] != '\n') ++i;
        } else if (src.compare(i, 2, "/*") == 0) {
            const std::size_t end = src.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? src.size() : end + 2;
            for (; i < stop; ++i)
                if (src[i] == '\n') ++line;
        } else if (c == '"' || c == '\'') {
            const std::string prefix = word_before(i);
            if (c == '\'' && !prefix.empty() && prefix != "L" && prefix != "u" && prefix != "U" && prefix != "u8") {
                ++i;  // a digit separator
                continue;
            }
            const int start_line = line;
            std::string bytes;
            if (c == '"' && !prefix.empty() && prefix.back() == 'R') {
                const std::size_t open = src.find('(', i);
                const std::string closing = ")" + src.substr(i + 1, open - i - 1) + "\"";
                const std::size_t end = src.find(closing, open);
                const std::size_t stop = end == std::string::npos ? src.size() : end;
                bytes = src.substr(open + 1, stop - open - 1);
                for (char b : bytes)
                    if (b == '\n') ++line;
                i = end == std::string::npos ? src.size() : end + closing.size();
                decode_literal(bytes, start_line, found);
                continue;
            }
            ++i;
            while (i < src.size() && src[i] != c && src[i] != '\n') {
                if (src[i] != '\\') {
                    bytes += src[i++];
                    continue;
                }
                const char e = i + 1 < src.size() ? src[i + 1] : '\0';
                i += 2;
                if (e == 'x') {
                    unsigned value = 0;
                    while (i < src.size() && hex_value(src[i]) >= 0) value = value * 16 + hex_value(src[i++]);
                    bytes += static_cast<char>(value & 0xFF);
                } else if (e == 'u' || e == 'U') {
                    char32_t value = 0;
                    for (int k = 0; k < (e == 'u' ? 4 : 8) && i < src.size() && hex_value(src[i]) >= 0; ++k)
                        value = value * 16 + hex_value(src[i++]);
                    append_utf8(bytes, value);
                } else if (e >= '0' && e <= '7') {
                    unsigned value = e - '0';
                    for (int k = 0; k < 2 && i < src.size() && src[i] >= '0' && src[i] <= '7'; ++k)
                        value = value * 8 + (src[i++] - '0');
                    bytes += static_cast<char>(value & 0xFF);
                } else if (e == '\n') {
                    ++line;
                } else {
                    bytes += '?';  // \n, \t, \", \\ and the like: ASCII either way
                }
            }
            ++i;
            decode_literal(bytes, start_line, found);
        } else {
            ++i;
        }
    }
    return found;
}

std::string hex(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

fs::path source_root() {
    const char* root = QV_SOURCE_DIR;
#ifdef _WIN32
    // Under Wine the build's own Unix path is reached through drive Z:.
    if (root[0] == '/') return fs::path(std::string("Z:") + root);
#endif
    return fs::path(root);
}

// Each non-ASCII code point of the program's texts, with every place ("src/ui/x.cpp:12") it is used.
std::map<char32_t, std::vector<std::string>> program_text_code_points() {
    std::map<char32_t, std::vector<std::string>> out;
    const fs::path root = source_root();
    // The windows and their models, the shell's toasts and dialogs, and the layers whose messages
    // the windows and toasts show.
    for (const char* folder : {"src/ui", "src/shell", "src/update", "src/account", "src/sync"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::string where = fs::relative(entry.path(), root).generic_string();
            for (const auto& f : literal_code_points(text.str()))
                out[f.code_point].push_back(where + ":" + std::to_string(f.line));
        }
    }
    return out;
}

TEST(SourceTextScan, FindsTheCodePointsOfLiteralsOnly) {
    struct Case {
        const char* source;
        std::vector<char32_t> code_points;
    } cases[] = {
        {"f(\"\\xE2\\x9A\\xA0\\xEF\\xB8\\x8F Reset\");", {0x26A0, 0xFE0F}},
        {"auto s = \"\\u2014\"; auto e = \"\\U0001F389\";", {0x2014, 0x1F389}},
        {"label(\"\xF0\x9F\x94\x90 PIN\");", {0x1F510}},
        {"// a comment with \"\xE2\x80\x94\" in it\nint x = 1; /* \"\xE2\x9C\x93\" */", {}},
        {"int n = 12'345'678; const char* s = \"\xC3\xA9\"; char c = '\\'';", {0xE9}},
        {"auto r = R\"json({\"k\": \"\xE2\x80\xA2\"})json\";", {0x2022}},
        {"const char* bytes = \"\\x00\\xFF\\x80\";", {}},
    };
    for (const auto& c : cases) {
        std::vector<char32_t> got;
        for (const auto& f : literal_code_points(c.source)) got.push_back(f.code_point);
        EXPECT_EQ(got, c.code_points) << c.source;
    }
    const auto lines = literal_code_points("a\n/* b\n c */\nf(\"\xE2\x80\xA2\");");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line, 4);
}

TEST(ProgramTexts, EveryCodePointIsInTheAtlasRanges) {
    const auto found = program_text_code_points();
    // The scan reads the real sources: the editor's padlock and the update window's heading emoji
    // are among what it finds.
    ASSERT_TRUE(found.count(0x1F510)) << "no padlock found under " << source_root();
    ASSERT_TRUE(found.count(0x1F389));
    for (const auto& [cp, places] : found)
        EXPECT_TRUE(glyph_in_atlas_ranges(cp))
            << hex(cp) << " (used at " << places.front() << ") is outside the font atlas's glyph ranges";
}

class TempFontsFolder {
public:
    TempFontsFolder() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("qv-glyphs-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_ / "fonts");
    }
    ~TempFontsFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// With no Windows font (as under Wine, and natively), the fallback fonts give every glyph.
TEST(ProgramTexts, EveryCodePointHasAGlyphWithTheFallbackFonts) {
    TempFontsFolder dir;
    platform::RootedFolders folders(dir.path());
    platform::ScopedFolders use(folders);
    const auto plan = font_plan();
    std::vector<std::string> keys;
    for (const auto& s : plan) keys.push_back(s.key);
    ASSERT_EQ(keys, (std::vector<std::string>{"fallback", "fallback_symbols"}))
        << "DejaVu Sans (fonts-dejavu-core) and Symbola (fonts-symbola) are expected at "
        << platform::fallback_ui_font_file() << " and " << platform::fallback_symbol_font_file();

    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ASSERT_TRUE(setup_fonts(plan));
    ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    const auto found = program_text_code_points();
    ASSERT_FALSE(found.empty());
    for (float size : {12.0f, 13.0f, 14.0f, 16.0f, 18.0f}) {
        ImFont* font = theme_font(size);
        ASSERT_EQ(font->FontSize, size);
        for (const auto& [cp, places] : found)
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
                << hex(cp) << " (used at " << places.front() << ") has no glyph at size " << size;
    }
    // A variation selector takes no room.
    const ImFontGlyph* selector = theme_font(14.0f)->FindGlyphNoFallback(0xFE0F);
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->AdvanceX, 0.0f);
    ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace qv
