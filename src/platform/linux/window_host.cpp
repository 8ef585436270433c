// The Linux build has no window system of its own: its windows run only under the headless host
// that tests install.
#include "ui/window_shell.h"

namespace qv::ui {

namespace {
class NoWindowHost final : public WindowHost {
public:
    Status run(const WindowOptions&, const AppCreator&) override {
        return Error("no window system is available in this build");
    }
};
}  // namespace

}  // namespace qv::ui

namespace qv {
template <>
ui::WindowHost& Injected<ui::WindowHost>::default_instance() {
    static ui::NoWindowHost host;
    return host;
}
}  // namespace qv
