// The Linux build has no desktop of its own: its keyboard, input, desktop and pop-up windows are the
// in-memory ones, so the engine runs whole in native tests.
#include "platform/fake/memory_desktop.h"
#include "platform/fake/memory_popup_windows.h"

namespace qv {

namespace {
platform::MemoryDesktop& process_desktop() {
    static auto* desktop = new platform::MemoryDesktop();
    return *desktop;
}
}  // namespace

template <>
platform::Desktop& Injected<platform::Desktop>::default_instance() {
    return process_desktop();
}
template <>
platform::KeyboardHook& Injected<platform::KeyboardHook>::default_instance() {
    return process_desktop();
}
template <>
platform::Input& Injected<platform::Input>::default_instance() {
    return process_desktop();
}
template <>
platform::PopupWindows& Injected<platform::PopupWindows>::default_instance() {
    static platform::MemoryPopupWindows windows;
    return windows;
}

}  // namespace qv
