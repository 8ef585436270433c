// The shared look: the font plan (system fonts, the DejaVu stand-in, the built-in font), the
// visuals and the button styles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <imgui.h>

#include "platform/fallback_font.h"
#include "platform/folders.h"
#include "ui/headless_host.h"
#include "ui/theme.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Holds a folder with a random name and an empty fonts subfolder, and deletes both with their
// contents at the end of its scope. The random name keeps tests running at the same time apart.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("qv-theme-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_ / "fonts");
    }
    ~TempDir() {
        // With an error code, remove_all reports a failed deletion without throwing, which matters
        // because an exception leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path fonts() const { return path_ / "fonts"; }
    // Replaces an existing file. Binary mode keeps the bytes exact on platforms that translate
    // line ends, which a copied font file depends on.
    void write(const fs::path& file, const std::string& content) {
        std::ofstream out(file, std::ios::binary);
        out << content;
    }

private:
    fs::path path_;
};

// An ImGui context of its own for a test.
class ImGuiScope {
public:
    // CreateContext leaves an already current context in place, so the new one is made current
    // explicitly. It has its own font atlas, so each test starts without fonts.
    ImGuiScope() : ctx_(ImGui::CreateContext()) { ImGui::SetCurrentContext(ctx_); }
    ~ImGuiScope() { ImGui::DestroyContext(ctx_); }

private:
    ImGuiContext* ctx_;
};

// Reduces a plan to its keys in order, because the order decides which font is the base and which
// ones fill in.
std::vector<std::string> keys(const std::vector<FontSource>& plan) {
    std::vector<std::string> out;
    for (const auto& s : plan) out.push_back(s.key);
    return out;
}

class FontPlanTest : public ::testing::Test {
protected:
    // The folder must exist before the rooted folders are built on its path, and it is deleted
    // only after they are no longer installed.
    TempDir dir;
    platform::RootedFolders folders{dir.path()};
    platform::ScopedFolders use{folders};
};

// Only the variable font may precede the built-in one; plain Segoe UI comes after it. The fallback
// is used just when neither system font exists, and then without the built-in font.
TEST_F(FontPlanTest, ChoosesSegoeUiVariableFirstThenSegoeUiElseTheFallback) {
    const fs::path fallback = dir.path() / "DejaVuSans.ttf";
    dir.write(fallback, "dejavu");
    struct Case {
        bool variable, segoe;
        std::vector<std::string> plan;
    };
    for (const auto& c : {Case{true, true, {"segoe_ui_variable", "builtin", "segoe_ui"}},
                          Case{false, true, {"builtin", "segoe_ui"}}, Case{true, false, {"segoe_ui_variable", "builtin"}},
                          Case{false, false, {"fallback"}}}) {
        // Removing a file that is not there is no error, so the first case can clear the folder
        // just like the later ones.
        fs::remove(dir.fonts() / "SegUIVar.ttf");
        fs::remove(dir.fonts() / "segoeui.ttf");
        if (c.variable) dir.write(dir.fonts() / "SegUIVar.ttf", "variable");
        if (c.segoe) dir.write(dir.fonts() / "segoeui.ttf", "segoe");
        EXPECT_EQ(keys(font_plan(fallback)), c.plan) << c.variable << c.segoe;
    }
}

TEST_F(FontPlanTest, AddsOneSymbolFontSegoeUiSymbolFirstThenSegoeUiEmojiElseTheFallback) {
    const fs::path symbols = dir.path() / "Symbola.ttf";
    dir.write(dir.fonts() / "segoeui.ttf", "segoe");
    struct Case {
        bool symbol, emoji, fallback;
        std::optional<std::string> key;
    };
    // The cases drop one candidate at a time, which shows the order of preference: even with all
    // three files present a single symbol font is added, at the end of the plan.
    for (const auto& c : {Case{true, true, true, "segoe_ui_symbol"}, Case{false, true, true, "segoe_ui_emoji"},
                          Case{false, false, true, "fallback_symbols"}, Case{false, false, false, std::nullopt}}) {
        fs::remove(dir.fonts() / "seguisym.ttf");
        fs::remove(dir.fonts() / "seguiemj.ttf");
        fs::remove(symbols);
        if (c.symbol) dir.write(dir.fonts() / "seguisym.ttf", "symbol");
        if (c.emoji) dir.write(dir.fonts() / "seguiemj.ttf", "emoji");
        if (c.fallback) dir.write(symbols, "symbola");
        const auto plan = font_plan(std::nullopt, symbols);
        std::vector<std::string> expected = {"builtin", "segoe_ui"};
        if (c.key) expected.push_back(*c.key);
        EXPECT_EQ(keys(plan), expected) << c.symbol << c.emoji << c.fallback;
        // Without a symbol font the last entry is segoe_ui, whose symbols flag must be false;
        // otherwise the last entry is the symbol font itself.
        EXPECT_EQ(plan.back().symbols, c.key.has_value());
    }
}

TEST_F(FontPlanTest, ReadsTheFilesFromTheFontsFolder) {
    dir.write(dir.fonts() / "segoeui.ttf", "segoe bytes");
    EXPECT_EQ(load_system_font("Segoe UI"), std::optional<std::string>("segoe bytes"));
    EXPECT_EQ(load_system_font("Segoe UI Variable"), std::nullopt);
    EXPECT_EQ(load_system_font("Arial"), std::nullopt);
    auto plan = font_plan(std::nullopt);
    ASSERT_EQ(plan.size(), 2u);
    // The built-in entry carries no file data, so anything that reads a plan has to check this
    // pointer before using it.
    EXPECT_EQ(plan[0].data, nullptr);  // the toolkit's own font first
    EXPECT_EQ(*plan[1].data, "segoe bytes");
}

// Three ways of having no usable font are combined: a folder under the font's name, a file of zero
// bytes and a fallback path that does not exist. The result is an empty plan, not an error.
TEST_F(FontPlanTest, UnreadableFilesAreSkippedSilently) {
    fs::create_directories(dir.fonts() / "SegUIVar.ttf");  // a folder, not a file
    dir.write(dir.fonts() / "segoeui.ttf", "");            // empty
    EXPECT_TRUE(font_plan(dir.path() / "missing.ttf").empty());
}

TEST(FontPlanWithoutFolder, AMissingFontsFolderFallsBackToDejaVu) {
    TempDir dir;
    // The fonts folder does exist on disk, but it is reported as unavailable, so the lookup itself
    // fails and not merely the search for a file.
    platform::RootedFolders folders(dir.path(), /*available=*/false);
    platform::ScopedFolders use(folders);
    dir.write(dir.path() / "fallback.ttf", "dejavu");
    EXPECT_EQ(keys(font_plan(dir.path() / "fallback.ttf")), std::vector<std::string>{"fallback"});
}

TEST(FallbackFont, IsDejaVuSans) {
    EXPECT_TRUE(platform::fallback_ui_font_file().filename() == std::filesystem::path("DejaVuSans.ttf"));
}

TEST(SetupFonts, InstallsEverySizeOnceAndASecondCallReloadsNothing) {
    TempDir dir;
    platform::RootedFolders folders(dir.path());
    platform::ScopedFolders use(folders);
    // With no arguments the plan uses the fallback fonts installed on the machine, hence the skip
    // when it comes back empty.
    auto plan = font_plan();  // no system fonts here: DejaVu Sans and Symbola
    if (plan.empty()) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
    ASSERT_EQ(keys(plan), (std::vector<std::string>{"fallback", "fallback_symbols"}));

    ImGuiScope imgui;
    // Returns true when it installs fonts. A later test with a new context expects true again, so
    // a record of finished work must not outlast the context it belongs to.
    EXPECT_TRUE(setup_fonts(plan));
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int configs = atlas->ConfigData.Size;
    EXPECT_FALSE(setup_fonts(font_plan()));
    // The unchanged count shows that the second call added nothing, which the return value alone
    // would not prove.
    EXPECT_EQ(atlas->ConfigData.Size, configs);
    ASSERT_TRUE(atlas->Build());

    // The sizes are compared exactly, so each one needs its own font in the atlas, not a
    // neighbouring size scaled to fit.
    for (float size : {12.0f, 13.0f, 14.0f, 16.0f, 18.0f, 24.0f}) EXPECT_EQ(theme_font(size)->FontSize, size);
    EXPECT_EQ(ImGui::GetIO().FontDefault, theme_font(TextStyle::Body));
    EXPECT_EQ(theme_font(TextStyle::Heading)->FontSize, 18.0f);
    EXPECT_NE(monospace_font(), theme_font(13));
    // The em dash of the About window is in the atlas, not drawn as a missing glyph.
    EXPECT_NE(theme_font(14)->FindGlyphNoFallback(0x2014), nullptr);
}

TEST(SetupFonts, WithOnlySegoeUiTheBuiltInFontComesFirstAndSegoeUiFillsIn) {
    const auto ttf = platform::fallback_ui_font_file();  // a real TrueType file stands in for segoeui.ttf
    std::ifstream in(ttf, std::ios::binary);
    if (!in) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
    TempDir dir;
    platform::RootedFolders folders(dir.path());
    platform::ScopedFolders use(folders);
    // The whole file is copied byte for byte under the system font's name, so that the atlas has a
    // real font to parse. Short text, as in the plan tests, would not survive Build.
    dir.write(dir.fonts() / "segoeui.ttf", std::string(std::istreambuf_iterator<char>(in), {}));

    ImGuiScope imgui;
    EXPECT_TRUE(setup_fonts(font_plan()));
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_TRUE(atlas->Build());
    ASSERT_GE(atlas->ConfigData.Size, 2);
    EXPECT_STREQ(atlas->ConfigData[0].Name, "builtin 12");
    EXPECT_STREQ(atlas->ConfigData[1].Name, "segoe_ui 12");
    // In merge mode ImGui adds the glyphs to the font before it, so the built-in font has to come
    // first for each size; here the pair for size 12 takes the first two places.
    EXPECT_TRUE(atlas->ConfigData[1].MergeMode);
    // A glyph the built-in font lacks comes from the later file.
    EXPECT_NE(theme_font(14)->FindGlyphNoFallback(0x2014), nullptr);
}

TEST(SetupFonts, WithOnlyTheSymbolFontTheBuiltInFontComesFirstAndSymbolsFillIn) {
    std::ifstream in(platform::fallback_symbol_font_file(), std::ios::binary);
    if (!in) GTEST_SKIP() << "Symbola is not installed (fonts-symbola)";
    TempDir dir;
    platform::RootedFolders folders(dir.path());
    platform::ScopedFolders use(folders);
    dir.write(dir.fonts() / "seguisym.ttf", std::string(std::istreambuf_iterator<char>(in), {}));
    // Both fallback paths point at nothing, so fonts installed on the machine cannot enter the
    // plan. It then holds the symbol font alone, without a built-in entry.
    const auto plan = font_plan(dir.path() / "missing.ttf", dir.path() / "missing-symbols.ttf");
    ASSERT_EQ(keys(plan), std::vector<std::string>{"segoe_ui_symbol"});

    ImGuiScope imgui;
    EXPECT_TRUE(setup_fonts(plan));
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_TRUE(atlas->Build());
    // The plan did not name the built-in font, so setup_fonts has to put it in by itself: a symbol
    // font merges into another font and cannot be the base.
    EXPECT_STREQ(atlas->ConfigData[0].Name, "builtin 12");
    EXPECT_STREQ(atlas->ConfigData[1].Name, "segoe_ui_symbol 12");
    EXPECT_TRUE(atlas->ConfigData[1].MergeMode);
    EXPECT_NE(theme_font(14)->FindGlyphNoFallback('A'), nullptr);
    // This needs ImGui's character type to be 32 bits wide. With 16 bits, 0x1F510 would be cut to
    // 0xF510 and a different glyph would be looked up.
    EXPECT_NE(theme_font(14)->FindGlyphNoFallback(0x1F510), nullptr);  // the editor's padlock
    EXPECT_EQ(theme_font(14)->FindGlyphNoFallback(0x1F600), nullptr) << "only the listed emoji are loaded";
    EXPECT_FALSE(setup_fonts(plan));
}

TEST(SetupFonts, WithNoFontFileTheBuiltInFontServesEverySize) {
    ImGuiScope imgui;
    // An empty plan is valid input and still counts as an installation, so the first call returns
    // true and the repeated one false.
    EXPECT_TRUE(setup_fonts({}));
    ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    EXPECT_EQ(theme_font(18)->FontSize, 18.0f);
    EXPECT_FALSE(setup_fonts({}));
}

TEST(ThemeVisuals, UseThePaletteStrokesAndRadii) {
    // No context is created in this test, so the style has to be built without asking ImGui for
    // the current one.
    const ImGuiStyle s = apply_theme_visuals();
    // Exact comparison of floats works because the expected colour is converted by vec4() too; a
    // style colour converted in another way could differ in the last bits.
    auto same = [](ImVec4 a, Rgba b) {
        const ImVec4 v = b.vec4();
        return a.x == v.x && a.y == v.y && a.z == v.z && a.w == v.w;
    };
    EXPECT_TRUE(same(s.Colors[ImGuiCol_Text], Rgba{15, 23, 42}));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_WindowBg], Rgba{248, 250, 252}));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_FrameBg], Rgba{255, 255, 255}));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_Border], Rgba{229, 231, 235}));  // the window outline
    EXPECT_TRUE(same(s.Colors[ImGuiCol_Separator], Rgba{229, 231, 235}));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_TextSelectedBg], Rgba{37, 99, 235, 77}));
    // Hovered and pressed buttons share one colour and differ only in alpha, 25 against 51 out of
    // 255, or about 10 and 20 per cent.
    EXPECT_TRUE(same(s.Colors[ImGuiCol_ButtonHovered], Rgba{37, 99, 235, 25}));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_ButtonActive], Rgba{37, 99, 235, 51}));
    EXPECT_EQ(s.FrameRounding, 12.0f);
    EXPECT_EQ(s.WindowRounding, 6.0f);
    EXPECT_EQ(s.FrameBorderSize, 1.0f);
    EXPECT_EQ(s.WindowBorderSize, 1.0f);
}

TEST(ButtonStyles, FollowTheTable) {
    const auto primary = primary_button_style();
    EXPECT_EQ(primary.text, (Rgba{255, 255, 255}));
    EXPECT_EQ(primary.fill, std::optional<Rgba>(palette::kAccent));
    EXPECT_EQ(primary.outline_width, 0.0f);
    EXPECT_EQ(primary.text_size, 16.0f);
    EXPECT_EQ(primary.min_size.x, 48.0f);
    EXPECT_EQ(primary.min_size.y, 40.0f);

    EXPECT_EQ(danger_button_style().outline, std::optional<Rgba>(palette::kDanger));
    EXPECT_EQ(danger_button_style().text, palette::kDanger);
    EXPECT_EQ(secondary_button_style().text, palette::kAccent);
    EXPECT_EQ(cancel_button_style().text, palette::kMutedText);
    EXPECT_EQ(cancel_button_style().text_size, 14.0f);

    const auto plain = compact_button_style(false);
    EXPECT_EQ(plain.text, palette::kMutedText);
    EXPECT_EQ(plain.outline, std::optional<Rgba>(palette::kBorder));
    // The fill is present but fully transparent, which is not the same as having no fill; reading
    // it through the arrow relies on it being set.
    EXPECT_EQ(plain.fill->a, 0);
    EXPECT_EQ(plain.corner_radius, 8.0f);
    const auto highlighted = compact_button_style(true);
    EXPECT_EQ(highlighted.text, palette::kAccent);
    EXPECT_EQ(highlighted.outline, std::optional<Rgba>(palette::kAccent));
}

// A window with one button of each builder, counting clicks.
class ButtonsWindow final : public ui::WindowApp {
public:
    // Runs once per frame and builds the buttons anew. A button function returns true only in the
    // frame that completes a click, so the counts grow by one per click and not per frame.
    void update(ui::Frame&) override {
        ImGui::GetStyle() = apply_theme_visuals();
        ui::CentralPanel panel;
        if (primary_button("Save")) ++clicks["Save"];
        if (cancel_button()) ++clicks["Cancel"];
        if (compact_button("More", false)) ++clicks["More"];
    }
    std::map<std::string, int> clicks;
};

TEST(ThemeButtons, AreClickableAndKeepTheirMinimumSize) {
    ui::WindowOptions options;
    options.title = "Buttons";
    options.inner_size = {300, 200};
    ui::HeadlessWindow window(options, [] {
        // Fonts are installed inside the factory because setup_fonts needs the window's ImGui
        // context, which does not exist before the window is constructed.
        setup_fonts({});
        return std::make_unique<ButtonsWindow>();
    });
    // Widgets are known only after they have been drawn, so one frame must run before a rectangle
    // can be looked up.
    window.frame();
    auto save = window.widget_rect("Save");
    ASSERT_TRUE(save.has_value());
    EXPECT_GE(save->max_x - save->min_x, 48.0f);
    EXPECT_GE(save->max_y - save->min_y, 40.0f);
    ASSERT_TRUE(window.click("Cancel"));
    // The cast holds because the factory above creates exactly this type; the window keeps
    // ownership, so the pointer must not outlive it.
    auto* app = static_cast<ButtonsWindow*>(window.app());
    EXPECT_EQ(app->clicks["Cancel"], 1);
    // Looking up a label that was never clicked inserts a zero, so this check also works when Save
    // has no entry yet.
    EXPECT_EQ(app->clicks["Save"], 0);
}

}  // namespace
}  // namespace qv
