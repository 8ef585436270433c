#include "platform/window_front.h"

namespace qv::platform {
namespace {

// No window system: the program's windows never exist as native windows here.
class NoWindowFront final : public WindowFront {
public:
    bool bring_to_front(std::string_view) override { return false; }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::WindowFront& Injected<platform::WindowFront>::default_instance() {
    static platform::NoWindowFront front;
    return front;
}
}  // namespace qv
