/*
 * Turns a virtual-key code and the Shift state into a character: ranges cover letters, digits and
 * the keypad, a switch covers the single keys, and what matches neither gives nullopt.
 */
#include "platform/keyboard_layout.h"

#include "platform/input.h"

namespace qv::platform {

std::optional<char> us_layout_char(std::uint32_t key, bool shift) {
    if (key >= 'A' && key <= 'Z') return static_cast<char>(shift ? key : key - 'A' + 'a');
    // The string lists the shifted symbols in the order of the digits 0 to 9, so key '2' with
    // Shift picks index 2, '@'.
    if (key >= '0' && key <= '9') return static_cast<char>(shift ? ")!@#$%^&*("[key - '0'] : key);
    if (key >= 0x60 && key <= 0x69) return static_cast<char>('0' + key - 0x60);
    switch (key) {
        case vk::kSpace: return ' ';
        case vk::kTab: return '\t';
        case vk::kReturn: return '\n';
        case 0x6A: return '*';
        case 0x6B: return '+';
        case 0x6D: return '-';
        case 0x6E: return '.';
        case 0x6F: return '/';
        case 0xBA: return shift ? ':' : ';';
        case 0xBB: return shift ? '+' : '=';
        case 0xBC: return shift ? '<' : ',';
        case 0xBD: return shift ? '_' : '-';
        case 0xBE: return shift ? '>' : '.';
        case 0xBF: return shift ? '?' : '/';
        case 0xC0: return shift ? '~' : '`';
        case 0xDB: return shift ? '{' : '[';
        case 0xDC: return shift ? '|' : '\\';
        case 0xDD: return shift ? '}' : ']';
        case 0xDE: return shift ? '"' : '\'';
        default: return std::nullopt;
    }
}

}  // namespace qv::platform
