// Synthetic keyboard input and the key state, as far as the expansion engine uses them.
// Windows: SendInput and GetKeyState. Linux: the in-memory desktop, which feeds the events it is
// given back through the keyboard hook path the way Windows does with injected events.
// Tests install their own Input through ScopedInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/injected.h"

namespace qv::platform {

// Virtual-key codes the engine names (the Windows values; the same numbers on every platform).
namespace vk {
inline constexpr std::uint16_t kBack = 0x08;
inline constexpr std::uint16_t kTab = 0x09;
inline constexpr std::uint16_t kReturn = 0x0D;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kMenu = 0x12;  // Alt
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kSpace = 0x20;
inline constexpr std::uint16_t kLeftWin = 0x5B;
inline constexpr std::uint16_t kRightWin = 0x5C;
// The key that carries an injected Unicode character (its UTF-16 unit is the scan code).
inline constexpr std::uint16_t kPacket = 0xE7;
}  // namespace vk

// One keyboard event of a batch. A virtual-key event names the key; a Unicode event carries one
// UTF-16 code unit as its scan code with virtual key 0 (KEYEVENTF_UNICODE). Time and extra
// information are always 0.
struct KeyEvent {
    std::uint16_t virtual_key = 0;
    std::uint16_t scan_code = 0;
    bool unicode = false;
    bool key_up = false;

    static constexpr KeyEvent key_down(std::uint16_t vk) { return {vk, 0, false, false}; }
    static constexpr KeyEvent key_release(std::uint16_t vk) { return {vk, 0, false, true}; }
    static constexpr KeyEvent unicode_down(std::uint16_t unit) { return {0, unit, true, false}; }
    static constexpr KeyEvent unicode_up(std::uint16_t unit) { return {0, unit, true, true}; }

    friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

class Input {
public:
    virtual ~Input() = default;

    // Injects the events in order as one batch (one SendInput call), so no other input is
    // interleaved within it. Returns how many events were inserted; 0 means the system refused the
    // batch. May be called from any thread, including inside the keyboard hook callback; the
    // injected events come back through the program's own hook like typed ones.
    virtual std::size_t send_input(std::span<const KeyEvent> events) = 0;

    // Whether the key is down in the calling thread's key state (GetKeyState, high bit set).
    virtual bool is_key_down(std::uint16_t virtual_key) = 0;
};

inline Input& input() { return Injected<Input>::get(); }
using ScopedInput = Injected<Input>::Scoped;

}  // namespace qv::platform
