// The one light look shared by every Dear ImGui window of the program: palette, text sizes, the
// font plan and the button styles. The look does not follow the system's dark mode.
//
// Every window creator calls setup_fonts() once, with the window's ImGui context current, before
// the first frame; every per-frame update installs apply_theme_visuals() first. All functions
// run on the thread that runs the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace qv {

// A colour as red, green, blue and straight alpha.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    ImVec4 vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
    ImU32 u32() const { return IM_COL32(r, g, b, a); }
    Rgba with_alpha(std::uint8_t alpha) const { return Rgba{r, g, b, alpha}; }
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

namespace palette {
inline constexpr Rgba kAccent{37, 99, 235};
inline constexpr Rgba kText{15, 23, 42};
inline constexpr Rgba kMutedText{71, 85, 105};
inline constexpr Rgba kBackground{248, 250, 252};
inline constexpr Rgba kWhite{255, 255, 255};
inline constexpr Rgba kBorder{229, 231, 235};
inline constexpr Rgba kStrongBorder{148, 163, 184};
inline constexpr Rgba kDanger{220, 38, 38};
inline constexpr Rgba kShadow{0, 0, 0, 40};
}  // namespace palette

// Text sizes in points (1 point = 1 pixel at the windows' scale).
enum class TextStyle { Small, Body, Button, Heading, Monospace };
float text_size(TextStyle style);

// --- fonts

// One font file of the plan, with the key it is registered under.
struct FontSource {
    // Text fonts: "segoe_ui_variable", "builtin", "segoe_ui" or "fallback"; the symbol font:
    // "segoe_ui_symbol", "segoe_ui_emoji" or "fallback_symbols".
    std::string key;
    std::shared_ptr<const std::string> data;  // null for "builtin", Dear ImGui's own font
    // A symbol font gives only the symbol and emoji glyphs the text fonts lack (symbol_glyph_ranges).
    bool symbols = false;
};

// The contents of a system font: "Segoe UI Variable" gives "SegUIVar.ttf", "Segoe UI"
// "segoeui.ttf", "Segoe UI Symbol" "seguisym.ttf" and "Segoe UI Emoji" "seguiemj.ttf", all from
// the fonts folder (platform::folders(), KnownFolder::Fonts); any other name, a missing folder or
// a file that cannot be read gives none, silently.
std::optional<std::string> load_system_font(std::string_view name);

// The fonts a window uses, first choice first: "Segoe UI Variable", then "Segoe UI" as the
// fallback for glyphs the first lacks. When neither can be read (as under Wine) the file given by
// fallback_file (DejaVu Sans by default) stands in for them; when that cannot be read either, Dear
// ImGui's built-in font is used. Last comes one symbol font for the symbols and emoji of the
// windows' texts: "Segoe UI Symbol", else "Segoe UI Emoji" (drawn in one colour), else the file
// given by symbol_fallback_file (Symbola by default); none when neither can be read.
std::vector<FontSource> font_plan();
std::vector<FontSource> font_plan(const std::optional<std::filesystem::path>& fallback_file,
                                  const std::optional<std::filesystem::path>& symbol_fallback_file = std::nullopt);

// The code points the atlas asks its fonts for, as inclusive [first, last] pairs: the text fonts'
// ranges, then the symbol font's. A code point outside both is drawn as Dear ImGui's missing-glyph
// mark, so every text a window draws must stay inside them (a test scans the program's texts).
// Variation selectors (U+FE0E, U+FE0F) are always in the atlas, drawn as nothing.
struct GlyphRange {
    char32_t first = 0, last = 0;
};
std::vector<GlyphRange> text_glyph_ranges();
std::vector<GlyphRange> symbol_glyph_ranges();
bool glyph_in_atlas_ranges(char32_t code_point);

// Installs the plan's fonts at every size the windows use into the current context's font
// atlas, unless the atlas already holds exactly these fonts (a second call reloads nothing).
// Returns whether the atlas changed; a host that already made its font texture remakes it then.
bool setup_fonts();
bool setup_fonts(const std::vector<FontSource>& plan);

// The loaded font closest to the given size in points (after setup_fonts), or the context's
// default font.
ImFont* theme_font(float size_points);
inline ImFont* theme_font(TextStyle style) {
    return style == TextStyle::Monospace ? nullptr : theme_font(text_size(style));
}
ImFont* monospace_font();

// --- visuals

// The shared visuals: Dear ImGui's light style with the palette, strokes and corner radii of the
// theme. The caller installs them: ImGui::GetStyle() = apply_theme_visuals();
ImGuiStyle apply_theme_visuals();

// --- buttons: each draws itself at the cursor and returns true when clicked.
// size: 0 in a dimension means "fit the label" (and never below a builder's minimum size).
bool primary_button(const char* label, ImVec2 size = ImVec2(0, 0));
bool secondary_button(const char* label, ImVec2 size = ImVec2(0, 0));
bool danger_button(const char* label, ImVec2 size = ImVec2(0, 0));
bool cancel_button(ImVec2 size = ImVec2(0, 0));
bool compact_button(const char* label, bool highlighted, ImVec2 size = ImVec2(0, 0));

// How a builder styles its button; exposed so the styles can be checked without drawing.
struct ButtonStyle {
    float text_size = 14;
    Rgba text;
    std::optional<Rgba> fill;           // none: the theme's widget fills
    std::optional<Rgba> outline;        // none: the theme's widget outline
    float outline_width = 1;
    ImVec2 min_size = ImVec2(0, 0);
    float corner_radius = 12;
};
ButtonStyle primary_button_style();
ButtonStyle secondary_button_style();
ButtonStyle danger_button_style();
ButtonStyle cancel_button_style();
ButtonStyle compact_button_style(bool highlighted);

// Draws a button in the given style (what the builders above use).
bool styled_button(const char* label, const ButtonStyle& style, ImVec2 size = ImVec2(0, 0));

}  // namespace qv
