#include "engine/typing.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

class Batch {
public:
    Batch() { events_.reserve(kCharactersPerInputBatch * 4); }
    ~Batch() { wipe(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    bool full() const { return items_.size() >= kCharactersPerInputBatch; }
    bool empty() const { return items_.empty(); }

    // A line break is Shift down, Enter down, Enter up, Shift up; a character its UTF-16 units,
    // each down then up, so a surrogate pair arrives whole.
    void add_line_break() {
        items_.push_back({events_.size(), kLineBreak});
        events_.push_back(KeyEvent::key_down(platform::vk::kShift));
        events_.push_back(KeyEvent::key_down(platform::vk::kReturn));
        events_.push_back(KeyEvent::key_release(platform::vk::kReturn));
        events_.push_back(KeyEvent::key_release(platform::vk::kShift));
    }
    void add_character(char32_t c) {
        items_.push_back({events_.size(), c});
        auto add_unit = [&](std::uint16_t unit) {
            events_.push_back(KeyEvent::unicode_down(unit));
            events_.push_back(KeyEvent::unicode_up(unit));
        };
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            add_unit(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            add_unit(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            add_unit(static_cast<std::uint16_t>(c));
        }
    }

    // Sends the batch and empties it. A batch the system took only in part fails with the first
    // item it did not take whole; what went before it stays typed.
    Status send(bool is_sensitive) {
        const std::size_t sent = platform::input().send_input(events_);
        Status result;
        if (sent < events_.size()) {
            std::size_t failed = 0;
            while (failed + 1 < items_.size() && items_[failed + 1].first_event <= sent) ++failed;
            const char32_t c = items_[failed].character;
            if (c == kLineBreak) {
                result = Error("Failed to send line break: Failed to send Shift+Enter for line break");
            } else {
                std::string shown;
                if (is_sensitive) {
                    shown = "*";  // a secret's characters are never printed
                } else {
                    append_utf8(shown, c);
                }
                result = Error("Failed to send character input: '" + shown + "'");
            }
        }
        wipe();
        return result;
    }

private:
    static constexpr char32_t kLineBreak = 0xFFFFFFFF;
    struct Item {
        std::size_t first_event;
        char32_t character;
    };
    // The units and characters spell part of the replacement.
    void wipe() {
        if (!events_.empty()) secure_wipe(events_.data(), events_.size() * sizeof(KeyEvent));
        if (!items_.empty()) secure_wipe(items_.data(), items_.size() * sizeof(Item));
        events_.clear();
        items_.clear();
    }

    std::vector<KeyEvent> events_;
    std::vector<Item> items_;
};

Status type_text(std::string_view text, bool is_sensitive) {
    Batch batch;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = decode_utf8_at(text, pos);
        if (c == U'\n' || c == U'\r') {
            // CR LF, LF CR, a lone CR and a lone LF are each one line break.
            const char32_t partner = c == U'\n' ? U'\r' : U'\n';
            if (pos < text.size() && static_cast<unsigned char>(text[pos]) == partner) ++pos;
            batch.add_line_break();
        } else {
            batch.add_character(c);
        }
        if (batch.full()) QV_TRY_STATUS(batch.send(is_sensitive));
    }
    if (!batch.empty()) return batch.send(is_sensitive);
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
