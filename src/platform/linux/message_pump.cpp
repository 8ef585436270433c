// The Linux build has no window messages: the main thread's queue is an in-memory one.
#include "platform/message_pump.h"

namespace qv {
template <>
platform::MessagePump& Injected<platform::MessagePump>::default_instance() {
    static platform::MemoryMessagePump p;
    return p;
}
}  // namespace qv
