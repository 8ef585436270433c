// A native message box: no owner window, an information or a warning icon and an OK button. Blocks
// the calling thread until the user answers, while the system keeps pumping that thread's messages.
// Windows: MessageBoxW. Linux: the caption and text go to the standard error stream.
// Tests install their own through ScopedMessageBoxes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/injected.h"

namespace qv::platform {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // MB_ICONINFORMATION.
    virtual void show_information(std::string_view caption, std::string_view text) = 0;
    // MB_ICONWARNING.
    virtual void show_warning(std::string_view caption, std::string_view text) = 0;
};

inline MessageBoxes& message_boxes() { return Injected<MessageBoxes>::get(); }
using ScopedMessageBoxes = Injected<MessageBoxes>::Scoped;

// Records what would have been shown, for tests.
class RecordingMessageBoxes final : public MessageBoxes {
public:
    enum class Icon { Information, Warning };
    struct Shown {
        std::string caption;
        std::string text;
        Icon icon = Icon::Information;
    };
    void show_information(std::string_view caption, std::string_view text) override {
        shown.push_back({std::string(caption), std::string(text), Icon::Information});
    }
    void show_warning(std::string_view caption, std::string_view text) override {
        shown.push_back({std::string(caption), std::string(text), Icon::Warning});
    }
    std::vector<Shown> shown;
};

}  // namespace qv::platform
