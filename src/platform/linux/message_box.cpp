/*
 * Turns each message box into a "caption: text" string passed to print_err, with no answer asked
 * of the user. Information and warnings come out alike, so the wording itself has to show how
 * serious a message is.
 */
#include "platform/message_box.h"

#include "core/console.h"

namespace qv::platform {

namespace {
class ConsoleMessageBoxes final : public MessageBoxes {
public:
    void show_information(std::string_view caption, std::string_view text) override {
        print_err(std::string(caption) + ": " + std::string(text));
    }
    void show_warning(std::string_view caption, std::string_view text) override {
        print_err(std::string(caption) + ": " + std::string(text));
    }
};
}  // namespace

}  // namespace qv::platform

namespace qv {

template <>
platform::MessageBoxes& Injected<platform::MessageBoxes>::default_instance() {
    static platform::ConsoleMessageBoxes boxes;
    return boxes;
}


}  // namespace qv
