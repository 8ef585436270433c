// The Linux build has no window system of its own: its windows run only under the headless host
// that tests install.
#include "platform/window_host.h"

namespace qv::platform {

namespace {
class NoWindowHost final : public WindowHost {
public:
    Status run(const WindowOptions&, const AppCreator&) override {
        return Error("no window system is available in this build");
    }
};
}  // namespace

}  // namespace qv::platform

namespace qv {
template <>
platform::WindowHost& Injected<platform::WindowHost>::default_instance() {
    static platform::NoWindowHost host;
    return host;
}
}  // namespace qv
