// A Popup for tests: records what the engine shows, how often it hides, and which caret points it
// hands over; the test decides which caret point is distrusted, which recent point is remembered
// and which window the shown match belongs to. Not locked: read the records only while the engine
// is idle (after the hook thread has handled the keys).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/secret.h"
#include "engine/hook.h"
#include "platform/fake/memory_desktop.h"

namespace qv::testing {

class RecordingPopup final : public Popup {
public:
    struct Shown {
        std::string text, trigger, replacement;
        platform::Point caret;
        bool sensitive = false;
    };

    void show(std::string_view text, std::string_view trigger, const SecretString& replacement, platform::Point caret,
              bool sensitive) override {
        shown.push_back({std::string(text), std::string(trigger), replacement.str(), caret, sensitive});
        note("show");
    }
    void hide() override {
        ++hides;
        note("hide");
    }
    bool is_caret_at_client_origin(std::size_t, platform::WindowHandle, platform::Point p) override {
        return p == distrusted;
    }
    platform::Point cache_caret_point(platform::WindowHandle w, platform::Point p) override {
        cached.emplace_back(w, p);
        return p;
    }
    std::optional<platform::Point> recent_caret_point(platform::WindowHandle w) override {
        if (recent && recent->first == w) return recent->second;
        return std::nullopt;
    }
    std::optional<platform::WindowHandle> target_window() override { return target; }

    // Where each show and hide ran (the pop-up's window belongs to the hook thread); recorded only
    // when the test names the desktop whose hook thread runs the engine.
    struct Call {
        std::string what;
        bool on_hook_thread = false;
        bool in_hook_callback = false;
    };
    void note(const char* what) {
        if (desk) calls.push_back({what, desk->on_hook_thread(), desk->in_hook_callback()});
    }
    platform::MemoryDesktop* desk = nullptr;
    std::vector<Call> calls;

    // --- what the engine asked
    std::vector<Shown> shown;
    int hides = 0;
    std::vector<std::pair<platform::WindowHandle, platform::Point>> cached;

    // --- the answers
    std::optional<platform::Point> distrusted;  // this caret point sits on a client origin
    std::optional<std::pair<platform::WindowHandle, platform::Point>> recent;  // remembered caret point
    std::optional<platform::WindowHandle> target;  // the window the shown match was recorded for
};

}  // namespace qv::testing
