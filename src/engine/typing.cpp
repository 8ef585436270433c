#include "engine/typing.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/clock.h"
#include "core/console.h"
#include "engine/hook_state.h"
#include "platform/input.h"
#include "engine/rtf_parser.h"
#include "log/logging.h"
#include "core/unicode_text.h"

namespace qv {

namespace {

using platform::KeyEvent;

bool is_rich_text(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_unicode_white_space(decode_utf8_at(text, next))) break;
        pos = next;
    }
    return text.substr(pos).starts_with("{\\rtf");
}

Status send_backspaces(std::size_t count) {
    if (count > kMaxBackspaces) return Error("Too many backspaces requested: " + std::to_string(count));
    constexpr std::array<KeyEvent, 2> press{KeyEvent::key_down(platform::vk::kBack),
                                            KeyEvent::key_release(platform::vk::kBack)};
    for (std::size_t i = 0; i < count; ++i) {
        if (platform::input().send_input(press) == 0) return Error("Failed to send backspace input");
    }
    return ok_status();
}

// One batch per character: down and up for each UTF-16 unit, so a surrogate pair arrives whole.
bool send_character(char32_t c) {
    std::array<KeyEvent, 4> events{};
    std::size_t n = 0;
    auto add_unit = [&](std::uint16_t unit) {
        events[n++] = KeyEvent::unicode_down(unit);
        events[n++] = KeyEvent::unicode_up(unit);
    };
    if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        add_unit(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
        add_unit(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
        add_unit(static_cast<std::uint16_t>(c));
    }
    const bool sent = platform::input().send_input(std::span<const KeyEvent>(events.data(), n)) != 0;
    secure_wipe(events.data(), sizeof(events));  // the units spell part of the replacement
    return sent;
}

Status type_text(std::string_view text, bool is_sensitive) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = decode_utf8_at(text, pos);
        if (c == U'\n' || c == U'\r') {
            // CR LF, LF CR, a lone CR and a lone LF are each one line break.
            const char32_t partner = c == U'\n' ? U'\r' : U'\n';
            if (pos < text.size() && static_cast<unsigned char>(text[pos]) == partner) ++pos;
            auto sent = send_shift_enter();
            if (!sent) return Error("Failed to send line break: " + sent.error().message());
            continue;
        }
        if (!send_character(c)) {
            std::string shown;
            if (is_sensitive) {
                shown = "*";  // a secret's characters are never printed
            } else {
                append_utf8(shown, c);
            }
            return Error("Failed to send character input: '" + shown + "'");
        }
    }
    return ok_status();
}

}  // namespace

Status send_shift_enter() {
    constexpr std::array<KeyEvent, 4> events{
        KeyEvent::key_down(platform::vk::kShift), KeyEvent::key_down(platform::vk::kReturn),
        KeyEvent::key_release(platform::vk::kReturn), KeyEvent::key_release(platform::vk::kShift)};
    if (platform::input().send_input(events) == 0) return Error("Failed to send Shift+Enter for line break");
    return ok_status();
}

void send_replacement(std::string_view trigger, SecretString replacement, bool is_sensitive) {
    if (trigger.empty()) {
        print_err("Warning: Attempted replacement with empty trigger");
        return;
    }
    if (replacement.size() > kMaxReplacementBytes) {
        print_err("Warning: Replacement text too long: " + std::to_string(replacement.size()) + " chars");
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    // `text` owns what is typed and wipes it when this function returns, however it returns.
    SecretString text = is_rich_text(replacement.view()) ? SecretString(rtf_to_plain_text(replacement.view()))
                                                         : std::move(replacement);
    replacement.wipe();

    clock().sleep_for(kPauseBeforeErasing);
    if (auto erased = send_backspaces(utf8_length(trigger)); !erased) {
        print_err("Error sending backspaces: " + erased.error().message());
        return;
    }
    clock().sleep_for(kPauseBeforeTyping);
    if (auto typed = type_text(text.view(), is_sensitive); !typed) {
        print_err("Error sending replacement text: " + typed.error().message());
        return;
    }
    if (debug_logging_enabled()) {
        // Called inside the hook callback: the time shows how far a commit stays inside the
        // system's hook time-out. The text's length only, never its content.
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        char line[160];
        std::snprintf(line, sizeof line, "[TYPING] replacement of %zu bytes typed in %.1f ms (pauses included)",
                      text.size(), ms);
        debug_log(line);
    }
}

void send_popup_replacement(std::string trigger, SecretString replacement, bool is_sensitive) {
    send_replacement(trigger, std::move(replacement), is_sensitive);
    clear_typed_buffer();
}

}  // namespace qv
