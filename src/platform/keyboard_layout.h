// The characters of the keys on a US keyboard layout, as the virtual-key codes name them.
#pragma once

#include <cstdint>
#include <optional>

namespace qv::platform {

// What an application's text field makes of a key on a US layout: letters, digits (the symbols
// above them with Shift), the keypad's digits and operators, the punctuation keys, space, tab and
// return ('\n'); none for any other key. Only Shift is consulted.
std::optional<char> us_layout_char(std::uint32_t virtual_key, bool shift);

}  // namespace qv::platform
