// An Input that records every batch it is given (with the fake clock's time), answers key state
// from a set, and can refuse batches on demand. typed_text() replays the batches the way an editor
// would see them: Unicode events become their characters, Enter a line feed, Backspace "\b".
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/input.h"

namespace qv::testing {

class RecordingInput final : public platform::Input {
public:
    using KeyEvent = platform::KeyEvent;

    std::size_t send_input(std::span<const KeyEvent> events) override {
        std::lock_guard lock(mutex_);
        ++attempts_;
        if (refuse_from_batch && attempts_ >= *refuse_from_batch) {
            // The first refused batch may be taken in part, as SendInput does when input is blocked.
            const std::size_t taken = attempts_ == *refuse_from_batch ? std::min(events_taken_when_refused, events.size()) : 0;
            if (taken == 0) return 0;
            batches_.emplace_back(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(taken));
            times_.push_back(clock().steady_now());
            return taken;
        }
        batches_.emplace_back(events.begin(), events.end());
        times_.push_back(clock().steady_now());
        return events.size();
    }

    bool is_key_down(std::uint16_t virtual_key) override {
        std::lock_guard lock(mutex_);
        return keys_down.count(virtual_key) != 0;
    }

    // Accepted batches, in order.
    std::vector<std::vector<KeyEvent>> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    // The clock's steady time at each accepted batch.
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

    std::size_t backspace_batches() const {
        std::size_t n = 0;
        for (const auto& b : batches())
            if (b == backspace_batch()) ++n;
        return n;
    }

    std::string typed_text() const {
        std::string text;
        char32_t high = 0;
        for (const auto& batch : batches()) {
            for (const KeyEvent& e : batch) {
                if (e.key_up) continue;
                if (!e.unicode) {
                    if (e.virtual_key == platform::vk::kBack) text += '\b';
                    if (e.virtual_key == platform::vk::kReturn) text += '\n';
                    continue;
                }
                char32_t c = e.scan_code;
                if (c >= 0xD800 && c <= 0xDBFF) {
                    high = c;
                    continue;
                }
                if (c >= 0xDC00 && c <= 0xDFFF && high) c = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
                high = 0;
                append(text, c);
            }
        }
        return text;
    }

    static std::vector<KeyEvent> backspace_batch() {
        return {KeyEvent::key_down(platform::vk::kBack), KeyEvent::key_release(platform::vk::kBack)};
    }
    static std::vector<KeyEvent> shift_enter_batch() {
        return {KeyEvent::key_down(platform::vk::kShift), KeyEvent::key_down(platform::vk::kReturn),
                KeyEvent::key_release(platform::vk::kReturn), KeyEvent::key_release(platform::vk::kShift)};
    }

    // 1-based number of the first send_input call to refuse (it and every later one return 0).
    std::optional<std::size_t> refuse_from_batch;
    // How many events of the first refused batch are taken (and recorded) all the same.
    std::size_t events_taken_when_refused = 0;
    std::set<std::uint16_t> keys_down;

private:
    static void append(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    mutable std::mutex mutex_;
    std::size_t attempts_ = 0;
    std::vector<std::vector<KeyEvent>> batches_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

}  // namespace qv::testing
