/*
 * Keeps one process-wide queue of toasts and paints its head into whichever ImGui window calls
 * draw_toasts(). Live InWindowToastHost objects are counted; while the count is above zero, each
 * step moves waiting toasts from the channel into the queue, expires old ones and hands out copies
 * of the first few. Painting works on those copies, so the list's mutex is free again before ImGui
 * runs. When the last host is destroyed, toasts that were never handed out go back to the channel.
 */
#include "ui/popups/in_window_toasts.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/clock.h"
#include "ui/popups/toast.h"
#include "ui/theme.h"

namespace qv {

namespace {

struct Entry {
    Toast toast;
    // Empty until in_window_toasts_to_draw() first hands the toast out. An entry still waiting
    // behind the others therefore has no running time and cannot expire.
    std::optional<std::chrono::steady_clock::time_point> drawn_since;
};

struct InWindowList {
    std::mutex m;  // guards the fields below; taken before the channel's own locks, never while drawing
    int hosts = 0;
    std::deque<Entry> entries;
};

// A function-local static: built on first use, and C++ makes that first use safe when two window
// threads arrive together.
InWindowList& list() {
    static InWindowList l;
    return l;
}

constexpr float kMargin = 12.0f;
constexpr float kGap = 8.0f;
constexpr float kPadding = 12.0f;
constexpr float kStripe = 4.0f;
constexpr float kMaxWidth = 320.0f;
constexpr float kMinHeight = 50.0f;
constexpr float kMaxHeight = 140.0f;
constexpr float kTitleGap = 4.0f;

ImFont* font_or_current(ImFont* font) { return font ? font : ImGui::GetFont(); }

// With FLT_MAX as the maximum width, lines break at wrap_width alone; the y of the result is the
// height of all wrapped lines.
float text_height(ImFont* font, const std::string& text, float wrap_width) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap_width, text.c_str(), text.c_str() + text.size()).y;
}

// One toast as a small borderless window of its own at `pos`, drawn over the window's content.
void draw_one(const Toast& toast, int index, ImVec2 pos, ImVec2 size, ImFont* title_font, ImFont* message_font) {
    const Rgba edge = toast.is_error ? palette::kDanger : palette::kAccent;
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                        ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding + kStripe, kPadding));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    // The vertical item spacing is kTitleGap, the same gap draw_toasts() counts between title and
    // message when it works out the height.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, kTitleGap));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kWhite.vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, palette::kStrongBorder.vec4());
    // ImGui identifies a window by its name, so the index keeps toasts drawn in one frame apart.
    // The leading ## marks the name as an identifier rather than visible text.
    const std::string name = "##qv_in_window_toast_" + std::to_string(index);
    if (ImGui::Begin(name.c_str(), nullptr, kFlags)) {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        // Above the window's own content, also when that content was made after this toast.
        ImGui::BringWindowToDisplayFront(window);
        // The stripe lies in the window's padding, outside the clip rectangle of its content.
        const ImVec2 far_corner(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
        // Passing false replaces the current clip rectangle instead of intersecting with it;
        // otherwise the stripe would be cut away.
        window->DrawList->PushClipRect(window->Pos, far_corner, false);
        window->DrawList->AddRectFilled(window->Pos, ImVec2(window->Pos.x + kStripe, far_corner.y), edge.u32(), 8.0f,
                                        ImDrawFlags_RoundCornersLeft);
        window->DrawList->PopClipRect();
        ImGui::PushFont(title_font);
        ImGui::PushStyleColor(ImGuiCol_Text, palette::kText.vec4());
        ImGui::TextUnformatted(toast.title.c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::PushFont(message_font);
        ImGui::PushStyleColor(ImGuiCol_Text, (toast.is_error ? palette::kDanger : palette::kMutedText).vec4());
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(toast.message.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::PopFont();
        // The toast as one item named by its message, as every widget reports itself to a UI test
        // engine (only a test host listens).
        ImGuiContext& g = *GImGui;
        const ImGuiID id = window->GetID("##toast");
        const ImRect bb(window->Pos, far_corner);
        if (ImGui::ItemAdd(bb, id)) {
            IMGUI_TEST_ENGINE_ITEM_INFO(id, toast.message.c_str(), 0);
        }
        (void)g;  // used only by the test engine's hook
    }
    // ImGui requires End() even when Begin() returned false, so it stays outside the if. The pop
    // counts below match the two colours and four style variables pushed above.
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
}

}  // namespace

InWindowToastHost::InWindowToastHost() {
    std::lock_guard l(list().m);
    ++list().hosts;
}

InWindowToastHost::~InWindowToastHost() {
    std::vector<Toast> never_drawn;
    {
        std::lock_guard l(list().m);
        // Another host is still open and goes on drawing the same entries, so the list stays as it
        // is.
        if (--list().hosts > 0) return;
        for (auto& e : list().entries)
            if (!e.drawn_since) never_drawn.push_back(std::move(e.toast));
        list().entries.clear();
    }
    // The main loop shows them once it turns again.
    put_back_toasts(std::move(never_drawn));
}

bool in_window_toast_host_open() {
    std::lock_guard l(list().m);
    return list().hosts > 0;
}

std::vector<Toast> in_window_toasts_to_draw() {
    auto& l = list();
    std::lock_guard lock(l.m);
    if (l.hosts == 0) return {};
    for (auto& t : take_waiting_toasts()) l.entries.push_back(Entry{std::move(t), std::nullopt});
    const auto now = clock().steady_now();
    // Expiry runs before the choice below, so a waiting toast takes a freed place in the same
    // step. With a lifetime of four seconds, one first drawn at 10.0 s goes at the first step at
    // or after 14.0 s.
    std::erase_if(l.entries, [&](const Entry& e) { return e.drawn_since && now - *e.drawn_since >= kToastLifetime; });
    std::vector<Toast> out;
    for (std::size_t i = 0; i < l.entries.size() && i < kMaxInWindowToasts; ++i) {
        // Set once: a later step, or a second window drawing the same toast, does not restart its
        // time.
        if (!l.entries[i].drawn_since) l.entries[i].drawn_since = now;
        out.push_back(l.entries[i].toast);
    }
    return out;
}

void draw_toasts() {
    const std::vector<Toast> toasts = in_window_toasts_to_draw();
    if (toasts.empty()) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // A work area 300 wide gives 300 - 24 = 276; from 344 upwards the width stays at 320.
    const float width = std::min(kMaxWidth, vp->WorkSize.x - 2 * kMargin);
    if (width <= 2 * kPadding + kStripe) return;
    ImFont* title_font = font_or_current(theme_font(TextStyle::Body));
    ImFont* message_font = font_or_current(theme_font(TextStyle::Small));
    const float wrap = width - 2 * kPadding - kStripe;
    // Newest lowest: placed from the bottom up, the oldest last.
    float bottom = vp->WorkPos.y + vp->WorkSize.y - kMargin;
    for (std::size_t i = toasts.size(); i-- > 0;) {
        const Toast& t = toasts[i];
        // Texts 16 and 14 high give 24 + 16 + 4 + 14 = 58. Shorter toasts are raised to 50, taller
        // ones are held at 140.
        const float h = std::clamp(2 * kPadding + text_height(title_font, t.title, wrap) + kTitleGap +
                                       text_height(message_font, t.message, wrap),
                                   kMinHeight, kMaxHeight);
        const float top = bottom - h;
        // The newest toast is exempt and is drawn even in a window too low for it. In a work area
        // 200 high starting at 0, toasts 80 high get tops at 108 and 20; a third would start at
        // -68, so the loop stops.
        if (top < vp->WorkPos.y + kMargin && i + 1 < toasts.size()) break;  // no room for older ones
        draw_one(t, static_cast<int>(i), ImVec2(vp->WorkPos.x + vp->WorkSize.x - kMargin - width, top), ImVec2(width, h),
                 title_font, message_font);
        bottom = top - kGap;
    }
}

void reset_in_window_toasts_for_testing() {
    std::lock_guard l(list().m);
    list().entries.clear();
}

}  // namespace qv
