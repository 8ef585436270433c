/*
 * Draws gaps, text and links through Dear ImGui's current window and keeps no state between calls.
 * Centring shifts the cursor before the item is submitted, so a text is measured first, in the
 * font that will draw it. Colour and font overrides are popped within the call that pushed them.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <string>

#include <imgui_internal.h>

namespace qv::ui {

void vertical_space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

void centre_next(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // A block wider than the space left starts at the cursor instead of moving left of it. With
    // 300 available, a width of 100 gives an offset of 100.
    const float offset = std::max(0.0f, (avail - width) * 0.5f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
}

void centred_text(std::string_view text, ImFont* font, const Rgba* colour) {
    // Pushed before CalcTextSize, which measures in the current font.
    if (font) ImGui::PushFont(font);
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    centre_next(size.x);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, colour->vec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (colour) ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

void coloured_text(std::string_view text, const Rgba& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void strong_text(std::string_view text) { coloured_text(text, palette::kText); }

void label_last_item(std::string_view label) {
    ImGuiContext& g = *GImGui;
    if (!g.TestEngineHookItems || !g.CurrentWindow) return;
    const std::string text(label);
    // Hashed with the window's id stack, so the same label under another PushID gives another id.
    const ImGuiID id = g.CurrentWindow->GetID(text.c_str());
    IMGUI_TEST_ENGINE_ITEM_ADD(g.LastItemData.Rect, id);
    IMGUI_TEST_ENGINE_ITEM_INFO(id, text.c_str(), 0);
}

bool hyperlink(const char* label, const Rgba& colour) {
    const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
    // Read before InvisibleButton moves the cursor on; the label is painted at this spot
    // afterwards.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(label, size);
    const bool hovered = ImGui::IsItemHovered();
    {
        ImGuiContext& g = *GImGui;  // lets a headless test find the link by its label
        IMGUI_TEST_ENGINE_ITEM_INFO(g.LastItemData.ID, label, g.LastItemData.StatusFlags);
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(pos, colour.u32(), label, ImGui::FindRenderedTextEnd(label));
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const float y = pos.y + size.y;
        draw->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), colour.u32(), 1.0f);
    }
    return clicked;
}

}  // namespace qv::ui
