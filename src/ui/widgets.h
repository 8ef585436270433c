// Small layout helpers the program's windows share on top of Dear ImGui: centred blocks, vertical
// space, coloured text and hyperlinks. They draw on the current context, inside a window.
#pragma once

#include <string_view>

#include <imgui.h>

#include "ui/theme.h"

namespace qv::ui {

// Moves the cursor down by the given points.
void vertical_space(float points);
// Moves the cursor so that a block of the given width is centred in the available width.
void centre_next(float width);
// Text centred horizontally, in a font (null: the current one) and a colour (none: the theme's).
void centred_text(std::string_view text, ImFont* font = nullptr, const Rgba* colour = nullptr);
// Text in a colour at the cursor.
void coloured_text(std::string_view text, const Rgba& colour);
// Strong text at the cursor: the theme's full text colour, whatever colour the surrounding text
// is drawn in.
void strong_text(std::string_view text);
// Reports the item drawn last (such as a text, which Dear ImGui does not report) under a label, so
// that a headless test finds its rectangle by that label. Does nothing in the program.
void label_last_item(std::string_view label);
// A hyperlink: the label in the colour, underlined while hovered, with a hand cursor. Returns true
// when clicked. The label doubles as the widget's id.
bool hyperlink(const char* label, const Rgba& colour);

}  // namespace qv::ui
