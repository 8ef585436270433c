/*
 * Binds ImGui input fields to two kinds of buffer: the fixed PinText, which cannot grow, and
 * std::string, which grows through a resize callback. Both string fields share string_field(), and
 * the callback wipes the old block with wipe_text() before letting it go. A small keyboard helper
 * for buttons stands at the end.
 */
#include "ui/windows/text_fields.h"

#include <algorithm>
#include <cstring>

#include "core/unicode_text.h"

namespace qv::ui {

// Keeps at most 127 bytes, so 200 bytes lose their last 73, and the zero left by clear() ends the
// text. The cut counts bytes and may split a character. The text must not view this same buffer,
// which is wiped first.
void PinText::assign(std::string_view text) {
    clear();
    const std::size_t n = std::min(text.size(), kCapacity - 1);
    std::memcpy(buffer_.data(), text.data(), n);
}

// The length is searched for on each call, because ImGui writes to the buffer directly; the search
// stops at the capacity.
std::string_view PinText::view() const { return std::string_view(buffer_.data(), ::strnlen(buffer_.data(), kCapacity)); }

std::size_t PinText::characters() const { return utf8_length(view()); }

void wipe_text(std::string& text) {
    // Stretched to the full capacity first, so the wipe also reaches bytes left over from an
    // earlier, longer text. This does not reallocate.
    text.resize(text.capacity());
    secure_wipe(text.data(), text.size());
    text.clear();
}

namespace {

// ImGui's resize request for a std::string buffer: grows into a fresh block and wipes the old one,
// so no copy of the text is left behind in freed memory.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackResize) return 0;
    auto* text = static_cast<std::string*>(data->UserData);
    const std::size_t wanted = static_cast<std::size_t>(data->BufTextLen);
    // For 100 wanted bytes the new block holds at least 256, for 200 at least 400, so typing does
    // not reallocate at each key.
    if (wanted + 1 > text->capacity()) {
        std::string grown;
        grown.reserve(std::max<std::size_t>(wanted * 2, 256));
        grown.assign(text->data(), text->size());
        wipe_text(*text);
        text->swap(grown);
    }
    text->resize(wanted);
    // ImGui goes on writing through Buf, so it must point at the string's present block.
    data->Buf = text->data();
    return 0;
}

bool string_field(const char* id, std::string& text, ImVec2 size, bool multiline) {
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
    // The size passed is capacity() + 1, because a std::string keeps room for the terminating zero
    // beyond its capacity.
    if (multiline)
        return ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size, flags, resize_string, &text);
    ImGui::SetNextItemWidth(size.x);
    return ImGui::InputText(id, text.data(), text.capacity() + 1, flags, resize_string, &text);
}

}  // namespace

bool pin_field(const char* id, PinText& text, float width, bool masked) {
    ImGui::SetNextItemWidth(width);
    return ImGui::InputText(id, text.data(), PinText::kCapacity, masked ? ImGuiInputTextFlags_Password : 0);
}

bool text_field(const char* id, std::string& text, float width) { return string_field(id, text, ImVec2(width, 0), false); }

bool multiline_field(const char* id, std::string& text, ImVec2 size) { return string_field(id, text, size, true); }

}  // namespace qv::ui

#include "ui/window_shell.h"

namespace qv::ui {
// Call it straight after drawing the button, before another item takes its place as the last one.
bool enter_on_focused_item() { return ImGui::IsItemFocused() && key_pressed(UiKey::Enter); }
}  // namespace qv::ui
