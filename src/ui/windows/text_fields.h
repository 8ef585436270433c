// Text fields of the trigger and PIN windows. Their buffers may hold a PIN or a sensitive
// replacement, so every buffer they give up (on growth or destruction) is overwritten first.
// Drawing functions run on the window's thread with its ImGui context current.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <imgui.h>

#include "core/secret.h"

namespace qv::ui {

// A PIN or a short confirmation word as typed: a fixed buffer (so ImGui never reallocates it),
// wiped when cleared, reassigned or destroyed. Longer input is cut at the capacity.
class PinText {
public:
    static constexpr std::size_t kCapacity = 128;  // bytes, including the terminating zero

    PinText() { buffer_.fill(0); }
    PinText(std::string_view text) : PinText() { assign(text); }
    PinText(const PinText& o) : PinText() { assign(o.view()); }
    PinText& operator=(const PinText& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    ~PinText() { secure_wipe(buffer_.data(), buffer_.size()); }

    void assign(std::string_view text);
    void clear() { secure_wipe(buffer_.data(), buffer_.size()); }
    std::string_view view() const;
    bool empty() const { return buffer_[0] == 0; }
    // Characters (code points), as the PIN rules count them.
    std::size_t characters() const;
    bool operator==(const PinText& o) const { return view() == o.view(); }

    char* data() { return buffer_.data(); }

private:
    std::array<char, kCapacity> buffer_;
};

// Wipes a string's whole buffer and empties it.
void wipe_text(std::string& text);

// A single-line field bound to a PinText; masked unless `masked` is false. Returns true when edited.
bool pin_field(const char* id, PinText& text, float width, bool masked = true);
// A single-line field bound to a string. Returns true when edited.
bool text_field(const char* id, std::string& text, float width);
// A multi-line field bound to a string, of the given size in points. Returns true when edited.
bool multiline_field(const char* id, std::string& text, ImVec2 size);

}  // namespace qv::ui

namespace qv::ui {
// True when Enter was pressed while the item drawn last (a button) has the keyboard focus: Dear
// ImGui activates a focused button with Space only.
bool enter_on_focused_item();
}  // namespace qv::ui
