/*
 * Shows modal system message boxes with an OK button, after converting the UTF-8 caption and text
 * to UTF-16; the caller is blocked until the user closes the box.
 */
#include <windows.h>

#include "core/utf.h"
#include "platform/message_box.h"

namespace qv::platform {

namespace {
std::wstring wide(std::string_view utf8) {
    std::u16string s = utf8_to_utf16(utf8);
    // wchar_t is 16 bits on Windows, so units are copied one to one and a surrogate pair stays two
    // units.
    return std::wstring(s.begin(), s.end());
}

class Win32MessageBoxes final : public MessageBoxes {
public:
    void show_information(std::string_view caption, std::string_view text) override {
        MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OK | MB_ICONINFORMATION);
    }
    void show_warning(std::string_view caption, std::string_view text) override {
        MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OK | MB_ICONWARNING);
    }
};
}  // namespace

}  // namespace qv::platform

namespace qv {

template <>
platform::MessageBoxes& Injected<platform::MessageBoxes>::default_instance() {
    static platform::Win32MessageBoxes boxes;
    return boxes;
}


}  // namespace qv
