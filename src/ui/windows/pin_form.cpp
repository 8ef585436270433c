/*
 * Draws the PIN forms the windows share: fields one under another, an optional error line and a
 * row of two buttons. draw() lays out the fields first and then picks one of three button rows;
 * each row reports its clicks as a Pressed, whatever the order on screen. Nothing is kept between
 * frames here: texts, focus flags and the remembered step belong to the caller and are reached
 * through references and pointers.
 */
#include "ui/windows/pin_form.h"

#include <imgui.h>

#include "ui/window_shell.h"
#include "ui/widgets.h"

namespace qv::pin_form {

void heading(const char* text) { ui::centred_text(text, theme_font(TextStyle::Heading)); }
void label(const char* text) { ui::centred_text(text); }
void error_text(const std::string& text, const Rgba& colour) { ui::centred_text(text, nullptr, &colour); }
bool centred_pin_field(const char* id, ui::PinText& text, float width, bool focus, bool masked) {
    ui::centre_next(width);
    // ImGui gives the focus to the next widget drawn, so this must come directly before the field.
    if (focus) ImGui::SetKeyboardFocusHere();
    return ui::pin_field(id, text, width, masked);
}

namespace {

// A row whose first button sits at the right edge, each next one to the left of the one before.
class RightToLeftRow {
public:
    RightToLeftRow() : right_(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x), y_(ImGui::GetCursorPosY()) {}
    void place(float width) {
        // With the right edge at 480, a spacing of 8 and widths of 100 and 120, the first button
        // starts at 380, the edge moves to 372 and the second starts at 252.
        right_ -= width;
        if (!first_) ImGui::SameLine();
        ImGui::SetCursorPos(ImVec2(right_, y_));
        right_ -= ImGui::GetStyle().ItemSpacing.x;
        first_ = false;
    }

private:
    float right_;
    float y_;
    bool first_ = true;
};

bool button(const Button& b) {
    const ImVec2 size(b.width, 40);
    switch (b.look) {
        case ButtonLook::Primary: return primary_button(b.text, size);
        case ButtonLook::Secondary: return secondary_button(b.text, size);
        case ButtonLook::Danger: return danger_button(b.text, size);
        case ButtonLook::Cancel: return cancel_button(size);
    }
    return false;
}

void fields_one_under_another(const Layout& layout, std::span<const Field> fields) {
    bool first = true;
    for (const Field& f : fields) {
        if (!first && layout.field_gap > 0) ui::vertical_space(layout.field_gap);
        first = false;
        if (f.label) label(f.label);
        centred_pin_field(f.id, f.text, layout.field_width, f.focus, f.masked);
        // This asks about the last item drawn, so nothing may be drawn between the field and this
        // line.
        if (f.active) *f.active = ImGui::IsItemActive();
    }
}

Pressed centred_row(const Button& first, const Button& second, bool cancel_first) {
    ui::centre_next(first.width + ImGui::GetStyle().ItemSpacing.x + second.width);
    const bool first_pressed = button(first);
    ImGui::SameLine(0, -1);
    const bool second_pressed = button(second);
    // The clicks are put back by meaning: with Cancel first on screen, the first button's click
    // becomes `cancel`, otherwise it becomes `action`.
    return cancel_first ? Pressed{first_pressed, second_pressed} : Pressed{second_pressed, first_pressed};
}

Pressed right_edge_row(const Button& cancel, const Button& action, const Keyboard* keyboard) {
    RightToLeftRow row;
    Pressed pressed;
    row.place(cancel.width);
    pressed.cancel = button(cancel);
    if (keyboard) {
        pressed.cancel = pressed.cancel || ui::enter_on_focused_item();
        // The focus goes to the last item, so this has to run while Cancel is still that item,
        // before the action is drawn. Once the step is remembered, the user can tab away without
        // being pulled back.
        if (*keyboard->focused_step != keyboard->step) {
            ui::focus_last_item();
            *keyboard->focused_step = keyboard->step;
        }
    }
    row.place(action.width);
    pressed.action = button(action);
    if (keyboard) pressed.action = pressed.action || ui::enter_on_focused_item();
    return pressed;
}

}  // namespace

Pressed draw(const Layout& layout, std::span<const Field> fields, const std::string* error, const Button& action,
             const Keyboard* keyboard) {
    fields_one_under_another(layout, fields);
    if (error) error_text(*error);
    ui::vertical_space(layout.buttons_gap);
    switch (layout.row) {
        case ButtonRow::ActionThenCancel: return centred_row(action, layout.cancel, false);
        case ButtonRow::CancelThenAction: return centred_row(layout.cancel, action, true);
        case ButtonRow::CancelAtRightEdge: return right_edge_row(layout.cancel, action, keyboard);
    }
    return {};
}

}  // namespace qv::pin_form
