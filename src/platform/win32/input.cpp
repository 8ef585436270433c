// Synthetic key events through SendInput and the key state through GetKeyState.
#include <windows.h>

#include <vector>

#include "core/secret.h"
#include "platform/input.h"

namespace qv::platform {

namespace {

class Win32Input final : public Input {
public:
    // Builds the whole batch first and hands it to one SendInput call, so other keyboard or mouse
    // input cannot land between its events. The result is the number of events inserted, which may
    // be less than events.size().
    std::size_t send_input(std::span<const KeyEvent> events) override {
        if (events.empty()) return 0;
        std::vector<INPUT> inputs(events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            INPUT& in = inputs[i];
            in = INPUT{};
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = events[i].virtual_key;
            in.ki.wScan = events[i].scan_code;
            // For a Unicode release the flags are 0x0004 | 0x0002 = 0x0006. With KEYEVENTF_UNICODE
            // the UTF-16 unit travels in wScan and wVk must be 0; virtual_key is copied unchanged,
            // so the caller has to pass 0.
            in.ki.dwFlags = (events[i].unicode ? KEYEVENTF_UNICODE : 0u) | (events[i].key_up ? KEYEVENTF_KEYUP : 0u);
            in.ki.time = 0;
            in.ki.dwExtraInfo = 0;
        }
        const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        // Unicode events carry characters of a replacement, possibly a secret.
        secure_wipe(inputs.data(), inputs.size() * sizeof(INPUT));
        return sent;
    }

    bool is_key_down(std::uint16_t virtual_key) override {
        // The high bit means down and the low bit is the toggle state: a released Caps Lock that
        // is switched on gives 0x0001, hence false.
        return (static_cast<unsigned short>(GetKeyState(virtual_key)) & 0x8000u) != 0;
    }
};

}  // namespace

}  // namespace qv::platform

namespace qv {

template <>
platform::Input& Injected<platform::Input>::default_instance() {
    static platform::Win32Input instance;
    return instance;
}

}  // namespace qv
