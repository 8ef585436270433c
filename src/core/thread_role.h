// Threads that must never wait. The keyboard hook's thread runs inside the system's hook callback:
// a wait there (for the network, a worker, another thread's lock without limit) freezes every
// keystroke on the desktop, and Windows removes a hook that is too slow. Such a thread marks itself
// once when it starts; code that would block asks first and refuses.
#pragma once

namespace qv {

// Marks the calling thread as one that must never wait, for the rest of its life.
void forbid_waiting_on_this_thread() noexcept;
// False on a thread that called forbid_waiting_on_this_thread.
bool current_thread_may_block() noexcept;

}  // namespace qv
