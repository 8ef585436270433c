#include "ui/theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <functional>
#include <mutex>
#include <sstream>

#include "platform/fallback_font.h"
#include "platform/folders.h"

namespace qv {

namespace {

// Every size the windows draw text at: small, the first-run footnote, body and button, the
// themed buttons' labels, heading, and the sign-in window's large heading.
constexpr std::array<float, 6> kFontSizes = {12.0f, 13.0f, 14.0f, 16.0f, 18.0f, 24.0f};

// Latin, general punctuation (dashes, quotes, ellipsis), currency, letter-like symbols, arrows,
// geometric shapes, miscellaneous symbols and the replacement character. The arrays must outlive
// the atlas.
const ImWchar kTextGlyphRanges[] = {
    0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF,
    0x25A0, 0x25FF, 0x2600, 0x27BF, 0xFFFD, 0xFFFD, 0,
};

// What the symbol font adds where the text fonts have nothing: arrows, shapes, miscellaneous
// symbols and dingbats (warning sign, no entry, check marks), the heavy arrows, and the few emoji
// the windows show (party popper, the padlocks, wrench). Kept narrow on purpose: every glyph is
// rasterised at every size, so a whole emoji block would multiply the atlas.
const ImWchar kSymbolGlyphRanges[] = {
    0x2190, 0x21FF, 0x25A0, 0x27BF, 0x2B05, 0x2B07,
    0x1F389, 0x1F389, 0x1F50F, 0x1F513, 0x1F527, 0x1F527, 0,
};

// Variation selectors ask for a text or an emoji look, which a one-colour atlas cannot honour;
// they get an empty glyph of no width instead of the missing-glyph mark.
constexpr ImWchar kVariationSelectors[] = {0xFE0E, 0xFE0F};

std::vector<GlyphRange> to_ranges(const ImWchar* r) {
    std::vector<GlyphRange> out;
    for (; r[0]; r += 2) out.push_back({static_cast<char32_t>(r[0]), static_cast<char32_t>(r[1])});
    return out;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string data = std::move(buffer).str();
    if (data.empty()) return std::nullopt;
    return data;
}

// The atlas keeps pointers into the font files' bytes without owning them, so the bytes are kept
// for the life of the process, read once per file content.
std::shared_ptr<const std::string> keep_alive(std::string data) {
    static std::mutex m;
    static std::map<std::size_t, std::vector<std::shared_ptr<const std::string>>> kept;
    std::lock_guard lock(m);
    auto& same_hash = kept[std::hash<std::string>{}(data)];
    for (const auto& existing : same_hash)
        if (*existing == data) return existing;
    same_hash.push_back(std::make_shared<const std::string>(std::move(data)));
    return same_hash.back();
}

std::string config_name(const std::string& key, float size) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s %.0f", key.c_str(), size);
    return buf;
}

// The plan as the atlas loads it: a plan without a text font (no file could be read) starts with
// Dear ImGui's built-in font, which the symbol font then fills in.
std::vector<FontSource> with_text_font(std::vector<FontSource> plan) {
    if (std::none_of(plan.begin(), plan.end(), [](const FontSource& s) { return !s.symbols; }))
        plan.insert(plan.begin(), FontSource{"builtin", nullptr});
    return plan;
}

// What the atlas would hold for a plan, in order: one name per font input.
std::vector<std::string> planned_names(const std::vector<FontSource>& plan) {
    std::vector<std::string> names;
    for (float size : kFontSizes)
        for (const auto& source : with_text_font(plan)) names.push_back(config_name(source.key, size));
    names.push_back("monospace");
    return names;
}

std::vector<std::string> installed_names(const ImFontAtlas& atlas) {
    std::vector<std::string> names;
    for (const ImFontConfig& cfg : atlas.ConfigData) names.emplace_back(cfg.Name);
    return names;
}

}  // namespace

float text_size(TextStyle style) {
    switch (style) {
        case TextStyle::Small: return 12;
        case TextStyle::Body: return 14;
        case TextStyle::Button: return 14;
        case TextStyle::Heading: return 18;
        case TextStyle::Monospace: return 13;  // Dear ImGui's own font keeps its size
    }
    return 14;
}

std::optional<std::string> load_system_font(std::string_view name) {
    const char* file = nullptr;
    if (name == "Segoe UI Variable") file = "SegUIVar.ttf";
    else if (name == "Segoe UI") file = "segoeui.ttf";
    else if (name == "Segoe UI Symbol") file = "seguisym.ttf";
    else if (name == "Segoe UI Emoji") file = "seguiemj.ttf";
    else return std::nullopt;
    auto folder = platform::folders().known_folder(platform::KnownFolder::Fonts);
    if (!folder) return std::nullopt;
    return read_whole_file(*folder / file);
}

std::vector<FontSource> font_plan() {
    return font_plan(platform::fallback_ui_font_file(), platform::fallback_symbol_font_file());
}

std::vector<FontSource> font_plan(const std::optional<std::filesystem::path>& fallback_file,
                                  const std::optional<std::filesystem::path>& symbol_fallback_file) {
    std::vector<FontSource> plan;
    // The family is Dear ImGui's own font with "Segoe UI Variable" in front of it (first choice for
    // every glyph) and "Segoe UI" after it (last fallback).
    auto variable = load_system_font("Segoe UI Variable");
    auto segoe = load_system_font("Segoe UI");
    if (variable) plan.push_back({"segoe_ui_variable", keep_alive(std::move(*variable))});
    if (variable || segoe) plan.push_back({"builtin", nullptr});
    if (segoe) plan.push_back({"segoe_ui", keep_alive(std::move(*segoe))});
    if (plan.empty() && fallback_file) {
        if (auto data = read_whole_file(*fallback_file)) plan.push_back({"fallback", keep_alive(std::move(*data))});
    }
    // One symbol font is enough; the emoji font is much larger, so it is read only when the
    // symbol font is missing.
    if (auto symbol = load_system_font("Segoe UI Symbol")) {
        plan.push_back({"segoe_ui_symbol", keep_alive(std::move(*symbol)), true});
    } else if (auto emoji = load_system_font("Segoe UI Emoji")) {
        plan.push_back({"segoe_ui_emoji", keep_alive(std::move(*emoji)), true});
    } else if (symbol_fallback_file) {
        if (auto data = read_whole_file(*symbol_fallback_file))
            plan.push_back({"fallback_symbols", keep_alive(std::move(*data)), true});
    }
    return plan;
}

std::vector<GlyphRange> text_glyph_ranges() { return to_ranges(kTextGlyphRanges); }
std::vector<GlyphRange> symbol_glyph_ranges() { return to_ranges(kSymbolGlyphRanges); }

bool glyph_in_atlas_ranges(char32_t code_point) {
    for (ImWchar selector : kVariationSelectors)
        if (code_point == selector) return true;
    for (const auto* ranges : {kTextGlyphRanges, kSymbolGlyphRanges})
        for (const ImWchar* r = ranges; r[0]; r += 2)
            if (code_point >= r[0] && code_point <= r[1]) return true;
    return false;
}

bool setup_fonts() { return setup_fonts(font_plan()); }

bool setup_fonts(const std::vector<FontSource>& requested) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (installed_names(atlas) == planned_names(requested)) return false;
    const std::vector<FontSource> plan = with_text_font(requested);

    atlas.Clear();
    ImFont* body = nullptr;
    for (float size : kFontSizes) {
        ImFont* font = nullptr;
        bool merge = false;
        for (const auto& source : plan) {
            if (!source.data) {  // Dear ImGui's built-in font, at this size
                ImFontConfig cfg;
                cfg.SizePixels = size;
                cfg.MergeMode = merge;
                std::snprintf(cfg.Name, sizeof cfg.Name, "%s", config_name(source.key, size).c_str());
                ImFont* added = atlas.AddFontDefault(&cfg);
                if (!merge) font = added;
                merge = true;
                continue;
            }
            ImFontConfig cfg;
            cfg.FontData = const_cast<char*>(source.data->data());
            cfg.FontDataSize = static_cast<int>(source.data->size());
            cfg.FontDataOwnedByAtlas = false;
            cfg.SizePixels = size;
            cfg.GlyphRanges = source.symbols ? kSymbolGlyphRanges : kTextGlyphRanges;
            cfg.MergeMode = merge;  // later files only fill in glyphs the first one lacks
            cfg.OversampleH = 2;
            std::snprintf(cfg.Name, sizeof cfg.Name, "%s", config_name(source.key, size).c_str());
            ImFont* added = atlas.AddFont(&cfg);
            if (!merge) font = added;
            merge = true;
        }
        for (ImWchar selector : kVariationSelectors) atlas.AddCustomRectFontGlyph(font, selector, 1, 1, 0.0f);
        if (size == text_size(TextStyle::Body)) body = font;
    }
    ImFontConfig mono;
    std::snprintf(mono.Name, sizeof mono.Name, "monospace");
    atlas.AddFontDefault(&mono);
    ImGui::GetIO().FontDefault = body;
    return true;
}

namespace {
ImFont* default_font() {
    ImGuiIO& io = ImGui::GetIO();
    if (io.FontDefault) return io.FontDefault;
    return io.Fonts->Fonts.Size > 0 ? io.Fonts->Fonts[0] : nullptr;
}
}  // namespace

ImFont* theme_font(float size_points) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ImFont* best = nullptr;
    float best_distance = 1e9f;
    for (int i = 0; i < atlas.Fonts.Size; ++i) {
        ImFont* font = atlas.Fonts[i];
        if (font->ConfigData && std::string_view(font->ConfigData->Name) == "monospace") continue;
        float distance = std::fabs(font->FontSize - size_points);
        if (distance < best_distance) {
            best = font;
            best_distance = distance;
        }
    }
    return best ? best : default_font();
}

ImFont* monospace_font() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    for (int i = 0; i < atlas.Fonts.Size; ++i)
        if (atlas.Fonts[i]->ConfigData && std::string_view(atlas.Fonts[i]->ConfigData->Name) == "monospace")
            return atlas.Fonts[i];
    return default_font();
}

ImGuiStyle apply_theme_visuals() {
    using namespace palette;
    ImGuiStyle style;
    ImGui::StyleColorsLight(&style);
    ImVec4* c = style.Colors;

    c[ImGuiCol_Text] = kText.vec4();
    c[ImGuiCol_WindowBg] = kBackground.vec4();
    c[ImGuiCol_ChildBg] = kBackground.vec4();
    c[ImGuiCol_PopupBg] = kBackground.vec4();
    c[ImGuiCol_MenuBarBg] = kBackground.vec4();
    c[ImGuiCol_TableRowBgAlt] = kBackground.vec4();

    // Text fields and other sunken areas.
    c[ImGuiCol_FrameBg] = kWhite.vec4();
    c[ImGuiCol_FrameBgHovered] = kAccent.with_alpha(25).vec4();
    c[ImGuiCol_FrameBgActive] = kAccent.with_alpha(51).vec4();

    // Dear ImGui draws window and widget outlines with one colour: the style holds the window
    // outline's light border, and the central panel switches to the strong border for the widgets
    // at rest inside it. Separators and table lines are the non-interactive outlines.
    style.WindowBorderSize = 1;
    style.FrameBorderSize = 1;  // button frames shown
    c[ImGuiCol_Border] = kBorder.vec4();
    c[ImGuiCol_BorderShadow] = kShadow.vec4();
    c[ImGuiCol_Separator] = kBorder.vec4();
    c[ImGuiCol_TableBorderLight] = kBorder.vec4();
    c[ImGuiCol_TableBorderStrong] = kBorder.vec4();

    // Widgets at rest, hovered and pressed.
    c[ImGuiCol_Button] = kWhite.vec4();
    c[ImGuiCol_ButtonHovered] = kAccent.with_alpha(25).vec4();
    c[ImGuiCol_ButtonActive] = kAccent.with_alpha(51).vec4();
    c[ImGuiCol_CheckMark] = kAccent.vec4();
    c[ImGuiCol_SliderGrab] = kAccent.vec4();
    c[ImGuiCol_SliderGrabActive] = kAccent.vec4();
    c[ImGuiCol_SeparatorHovered] = kAccent.vec4();
    c[ImGuiCol_SeparatorActive] = kAccent.vec4();

    // Selection: the accent at 30 % opacity.
    c[ImGuiCol_TextSelectedBg] = kAccent.with_alpha(77).vec4();
    c[ImGuiCol_Header] = kAccent.with_alpha(77).vec4();
    c[ImGuiCol_HeaderHovered] = kAccent.with_alpha(25).vec4();
    c[ImGuiCol_HeaderActive] = kAccent.with_alpha(51).vec4();
    c[ImGuiCol_NavHighlight] = kAccent.vec4();

    style.FrameRounding = 12;
    style.GrabRounding = 12;
    style.ChildRounding = 16;
    style.WindowRounding = 6;
    style.PopupRounding = 6;
    return style;
}

// --- buttons

ButtonStyle primary_button_style() {
    return {16, palette::kWhite, palette::kAccent, std::nullopt, 0, ImVec2(48, 40), 12};
}
ButtonStyle secondary_button_style() {
    return {16, palette::kAccent, Rgba{0, 0, 0, 0}, palette::kAccent, 1, ImVec2(48, 40), 12};
}
ButtonStyle danger_button_style() {
    return {16, palette::kDanger, Rgba{0, 0, 0, 0}, palette::kDanger, 1, ImVec2(48, 40), 12};
}
ButtonStyle cancel_button_style() {
    return {14, palette::kMutedText, std::nullopt, std::nullopt, 1, ImVec2(0, 0), 12};
}
ButtonStyle compact_button_style(bool highlighted) {
    return {14, highlighted ? palette::kAccent : palette::kMutedText, Rgba{0, 0, 0, 0},
            highlighted ? palette::kAccent : palette::kBorder, 1, ImVec2(0, 0), 8};
}

bool styled_button(const char* label, const ButtonStyle& s, ImVec2 size) {
    int colours = 0, vars = 0;
    ImGui::PushFont(theme_font(s.text_size));
    ImGui::PushStyleColor(ImGuiCol_Text, s.text.vec4()), ++colours;
    if (s.fill) {
        // A fill of its own stays the same whether the button is hovered or pressed.
        ImGui::PushStyleColor(ImGuiCol_Button, s.fill->vec4()), ++colours;
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, s.fill->vec4()), ++colours;
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, s.fill->vec4()), ++colours;
    }
    if (s.outline) ImGui::PushStyleColor(ImGuiCol_Border, s.outline->vec4()), ++colours;
    if (s.fill || s.outline) ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, s.outline ? s.outline_width : 0.0f), ++vars;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, s.corner_radius), ++vars;

    const ImGuiStyle& st = ImGui::GetStyle();
    ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
    ImVec2 fit(label_size.x + st.FramePadding.x * 2, label_size.y + st.FramePadding.y * 2);
    ImVec2 actual(size.x > 0 ? size.x : fit.x, size.y > 0 ? size.y : fit.y);
    actual.x = std::max(actual.x, s.min_size.x);
    actual.y = std::max(actual.y, s.min_size.y);
    bool clicked = ImGui::Button(label, actual);

    ImGui::PopStyleVar(vars);
    ImGui::PopStyleColor(colours);
    ImGui::PopFont();
    return clicked;
}

bool primary_button(const char* label, ImVec2 size) { return styled_button(label, primary_button_style(), size); }
bool secondary_button(const char* label, ImVec2 size) { return styled_button(label, secondary_button_style(), size); }
bool danger_button(const char* label, ImVec2 size) { return styled_button(label, danger_button_style(), size); }
bool cancel_button(ImVec2 size) { return styled_button("Cancel", cancel_button_style(), size); }
bool compact_button(const char* label, bool highlighted, ImVec2 size) {
    return styled_button(label, compact_button_style(highlighted), size);
}

}  // namespace qv
