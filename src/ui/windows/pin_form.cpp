#include "ui/windows/pin_form.h"

#include <imgui.h>

#include "ui/widgets.h"

namespace qv::pin_form {

void heading(const char* text) { ui::centred_text(text, theme_font(TextStyle::Heading)); }
void label(const char* text) { ui::centred_text(text); }
void error_text(const std::string& text, const Rgba& colour) { ui::centred_text(text, nullptr, &colour); }
bool centred_pin_field(const char* id, ui::PinText& text, float width, bool focus, bool masked) {
    ui::centre_next(width);
    if (focus) ImGui::SetKeyboardFocusHere();
    return ui::pin_field(id, text, width, masked);
}

RightToLeftRow::RightToLeftRow()
    : right_(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x), y_(ImGui::GetCursorPosY()) {}
void RightToLeftRow::place(float width) {
    right_ -= width;
    if (!first_) ImGui::SameLine();
    ImGui::SetCursorPos(ImVec2(right_, y_));
    right_ -= ImGui::GetStyle().ItemSpacing.x;
    first_ = false;
}

}  // namespace qv::pin_form
