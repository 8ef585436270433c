/*
 * Keeps one flag per thread, initially false, so a thread may block until it marks itself.
 */
#include "core/thread_role.h"

namespace qv {

namespace {
thread_local bool t_must_not_wait = false;
}  // namespace

void forbid_waiting_on_this_thread() noexcept { t_must_not_wait = true; }

bool current_thread_may_block() noexcept { return !t_must_not_wait; }

}  // namespace qv
