// The pieces the PIN windows and the editor's PIN gates are drawn from: centred headings and
// lines, red error lines, and the form each of them shows: labelled PIN fields one under another,
// the error line, and a row of the window's action button and Cancel. A window keeps its own
// headings, prompts and rules; the form draws the fields and says which button was pressed.
// Drawing runs on the window's thread with its ImGui context current.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ui/theme.h"
#include "ui/windows/text_fields.h"

namespace qv {

inline constexpr Rgba kPinErrorRed{255, 0, 0};
inline constexpr Rgba kPinWarningDarkRed{139, 0, 0};

namespace pin_form {

void heading(const char* text);
void label(const char* text);
void error_text(const std::string& text, const Rgba& colour = kPinErrorRed);
// A masked field centred in the column; focus: give it the keyboard focus this frame.
bool centred_pin_field(const char* id, ui::PinText& text, float width, bool focus = false, bool masked = true);

// ---- the form

// One labelled field.
struct Field {
    const char* label;  // the line above the field, e.g. "New PIN:"; null: none
    const char* id;     // the field's ImGui id, e.g. "##new_pin"
    ui::PinText& text;
    bool focus = false;  // take the keyboard focus this frame
    bool masked = true;
    bool* active = nullptr;  // when set: receives whether the field has the keyboard focus
};

enum class ButtonLook : std::uint8_t { Primary, Secondary, Danger, Cancel };
struct Button {
    const char* text;  // a Cancel look always reads "Cancel"
    float width;
    ButtonLook look = ButtonLook::Primary;
};
inline constexpr Button kCancel{"Cancel", 100, ButtonLook::Cancel};

enum class ButtonRow : std::uint8_t {
    ActionThenCancel,   // centred: the action, then Cancel
    CancelThenAction,   // centred: Cancel, then the action
    CancelAtRightEdge,  // Cancel at the right edge, the action to its left
};

// A window's form: the same for every step of the window.
struct Layout {
    float field_width;
    float field_gap;    // space between two fields (0: none)
    float buttons_gap;  // space above the buttons
    ButtonRow row;
    Button cancel = kCancel;
};

// Keyboard use of a button row: Enter presses the focused button, and Cancel takes the keyboard
// focus once each time `step` differs from `*focused_step` (which then remembers it).
struct Keyboard {
    std::uint8_t* focused_step;
    std::uint8_t step;
};

// What was pressed this frame (at most one, in practice).
struct Pressed {
    bool cancel = false;
    bool action = false;
};

// Draws the fields, the error line (none when null) and the buttons.
Pressed draw(const Layout& layout, std::span<const Field> fields, const std::string* error, const Button& action,
             const Keyboard* keyboard = nullptr);

}  // namespace pin_form
}  // namespace qv
