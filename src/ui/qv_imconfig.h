// The one Dear ImGui configuration of both builds: 32-bit characters, so glyphs above U+FFFF
// (such as the lock emoji) can be drawn.
#pragma once
#define IMGUI_USE_WCHAR32
