// The main thread's window-message queue, as the main loop sees it: one message taken per call,
// without waiting. Windows: PeekMessageW with PM_REMOVE, then TranslateMessage and
// DispatchMessageW. Linux: a queue that tests fill (MemoryMessagePump).
#pragma once

#include <deque>
#include <mutex>

#include "core/injected.h"

namespace qv::platform {

enum class PumpEvent {
    Idle,        // no message was waiting
    Dispatched,  // one message was handed to its window procedure
    Quit,        // WM_QUIT: not dispatched
    EndSession,  // WM_ENDSESSION with a non-zero first parameter (the session ends): not dispatched
};

class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Takes at most one message of the calling thread's queue. A WM_ENDSESSION whose first
    // parameter is 0 is dispatched like any other message.
    virtual PumpEvent pump_one() = 0;
};

inline MessagePump& message_pump() { return Injected<MessagePump>::get(); }
using ScopedMessagePump = Injected<MessagePump>::Scoped;

// A queue of its own for tests and the Linux build. Messages are described by what the pump makes
// of them.
class MemoryMessagePump final : public MessagePump {
public:
    enum class Message { Other, Quit, EndSession, EndSessionCancelled };
    void post(Message m) {
        std::lock_guard l(m_);
        queue_.push_back(m);
    }
    PumpEvent pump_one() override {
        std::lock_guard l(m_);
        if (queue_.empty()) return PumpEvent::Idle;
        const Message m = queue_.front();
        queue_.pop_front();
        switch (m) {
            case Message::Quit: return PumpEvent::Quit;
            case Message::EndSession: return PumpEvent::EndSession;
            default: ++dispatched_; return PumpEvent::Dispatched;
        }
    }
    std::size_t dispatched() {
        std::lock_guard l(m_);
        return dispatched_;
    }
    std::size_t waiting() {
        std::lock_guard l(m_);
        return queue_.size();
    }

private:
    std::mutex m_;
    std::deque<Message> queue_;
    std::size_t dispatched_ = 0;
};

}  // namespace qv::platform
