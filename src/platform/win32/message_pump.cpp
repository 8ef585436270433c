// The main thread's message queue through PeekMessageW.
#include <windows.h>

#include "platform/message_pump.h"

namespace qv::platform {
namespace {

class Win32MessagePump final : public MessagePump {
public:
    // Takes at most one message and never waits for one, so a caller empties the queue by calling
    // until Idle comes back.
    PumpEvent pump_one() override {
        MSG msg;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return PumpEvent::Idle;
        // Unlike GetMessageW, PeekMessageW returns nonzero for WM_QUIT too, so it has to be
        // recognised by its message number.
        if (msg.message == WM_QUIT) return PumpEvent::Quit;
        if (msg.message == WM_ENDSESSION && msg.wParam != 0) return PumpEvent::EndSession;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        return PumpEvent::Dispatched;
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::MessagePump& Injected<platform::MessagePump>::default_instance() {
    static platform::Win32MessagePump p;
    return p;
}
}  // namespace qv
