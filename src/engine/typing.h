// Typing a committed replacement into the focused application: Backspaces erase the typed trigger,
// then the replacement goes out as Unicode key events, line breaks as Shift+Enter. Everything is
// injected through platform::input(); the waits go through clock().
//
// No lock is taken here. Called for a commit key inside the keyboard hook callback on the main
// thread (after the hook-state lock was released), or on a short-lived thread from a click on the
// pop-up. The injected events pass through the program's own hook like typed ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret.h"

namespace qv {

inline constexpr std::chrono::milliseconds kPauseBeforeErasing{50};
inline constexpr std::chrono::milliseconds kPauseBeforeTyping{20};
inline constexpr std::size_t kMaxReplacementBytes = 10'000;
inline constexpr std::size_t kMaxBackspaces = 1'000;
// The replacement goes out in batches of up to this many characters (a line break counts as one),
// each one input call: the events keep their order, no other input lands inside a batch, and the
// hook callback makes a few dozen calls for 10,000 bytes instead of one per character (the system
// removes a hook whose callback runs past its time-out).
inline constexpr std::size_t kCharactersPerInputBatch = 256;

// Erases the trigger and types the replacement (a rich-text replacement is converted to plain text
// first). Owns the replacement and wipes it, and any converted copy, when typing ends. Every
// failure is printed to the standard error stream and ends the operation; nothing is reported to
// the caller. For a sensitive replacement a failure message never names the character that failed.
void send_replacement(std::string_view trigger, SecretString replacement, bool is_sensitive);

// One Shift+Enter as one batch; fails with "Failed to send Shift+Enter for line break".
Status send_shift_enter();

// Body of the thread started by a click on the pop-up's text: types the replacement, then clears
// the typed buffer whatever happened. Takes the hook-state lock only for that clearing.
void send_popup_replacement(std::string trigger, SecretString replacement, bool is_sensitive);

}  // namespace qv
