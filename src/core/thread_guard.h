// The entry of every thread the program starts. An exception that leaves a thread's function ends
// the whole process (std::terminate), whatever the thread was doing; run_guarded stops it at the
// thread's entry instead: it prints "[ERROR] <name> failed: <what>" to the standard error stream
// and hands the failure to on_failure, so the feature reports it where it reports its other
// failures (a toast, a failed outcome, a message to its window).
//
// Threading: callable on any thread; never throws. on_failure runs on the failing thread; an
// exception it throws in turn is caught and only printed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv {

using ThreadFailure = std::function<void(const std::string& what)>;

// Runs body; returns false when it threw (after the report above).
bool run_guarded(std::string_view name, const std::function<void()>& body,
                 const ThreadFailure& on_failure = {}) noexcept;

// The body wrapped in run_guarded, ready to hand to std::thread or a task queue.
std::function<void()> guarded(std::string name, std::function<void()> body, ThreadFailure on_failure = {});

// Starts the body, wrapped by guarded(), on a detached thread of its own and returns at once. When
// the system starts no thread, the body never runs and the error holds the system's reason.
Status start_guarded_thread(std::string name, std::function<void()> body, ThreadFailure on_failure = {});

}  // namespace qv
