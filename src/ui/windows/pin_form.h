// The pieces the PIN windows and the editor's PIN gates are drawn from: centred headings and
// lines, red error lines and centred PIN fields. Drawing runs on the window's thread with its ImGui
// context current.
#pragma once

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

// Right-to-left rows of "Reset PIN" and "Change PIN": the first button sits at the right edge.
class RightToLeftRow {
public:
    RightToLeftRow();
    void place(float width);

private:
    float right_;
    float y_;
    bool first_ = true;
};

}  // namespace pin_form
}  // namespace qv
