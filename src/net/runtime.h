// The one process-wide asynchronous runtime on which every network call runs.
//
// The runtime is a pool of worker threads (one per logical processor, at least two), created the
// first time anything needs it and never shut down: tasks still running when the process ends are
// abandoned and do not delay the exit. A program run that never needs it starts no worker thread.
//
// Two ways to use it:
//     Result<Reply> r = block_on([&] { return fetch_reply(...); });  // the caller waits
//     runtime_handle().spawn([token] { report_usage(token); });        // nobody waits
//
// Threading: block_on may be called from any thread except one that has declared it must never wait
// (the keyboard hook's thread, see core/thread_role.h): it is refused there with an error and
// nothing runs. When
// called from one of the runtime's own workers, the task runs inline on that worker instead of
// waiting for a free one, so nested calls cannot starve the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"

namespace qv {

inline constexpr std::string_view kBlockOnHookThreadText =
    "Refused to wait for a network call on the keyboard hook thread";

// A fixed pool of worker threads taking tasks from one queue.
class AsyncRuntime {
public:
    // Starts `workers` threads (at least one). Throws std::system_error when a thread cannot be
    // started; the threads already started are stopped again.
    explicit AsyncRuntime(std::size_t workers);
    // Stops taking tasks, lets the workers finish the task each one is running, and joins them;
    // tasks still queued are dropped. The process-wide runtime is never destroyed: only runtimes
    // that tests make for themselves are.
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Queues a task. A task that throws is reported on the standard error stream; the worker
    // carries on with the next task.
    void spawn(std::function<void()> task);

    // Whether the calling thread is one of this runtime's workers.
    bool on_worker_thread() const;
    std::size_t worker_count() const { return workers_.size(); }

private:
    void worker_loop();

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// A shared reference to a runtime through which a caller starts tasks and goes on. Dropping it
// never stops the runtime.
class RuntimeHandle {
public:
    explicit RuntimeHandle(std::shared_ptr<AsyncRuntime> runtime) : runtime_(std::move(runtime)) {}
    void spawn(std::function<void()> task) const { runtime_->spawn(std::move(task)); }
    const std::shared_ptr<AsyncRuntime>& runtime() const { return runtime_; }

private:
    std::shared_ptr<AsyncRuntime> runtime_;
};

// A runtime made on first use, exactly once however many threads ask at the same moment (the
// others wait until it exists). The process-wide one lives in runtime.cpp; tests make their own.
class LazyRuntime {
public:
    using Factory = std::function<std::shared_ptr<AsyncRuntime>()>;
    explicit LazyRuntime(Factory factory) : factory_(std::move(factory)) {}

    std::shared_ptr<AsyncRuntime> get();
    bool created() const;
    // How many times the factory ran: 0 or 1.
    std::size_t creations() const;

private:
    Factory factory_;
    std::once_flag once_;
    mutable std::mutex m_;
    std::shared_ptr<AsyncRuntime> runtime_;
    std::size_t creations_ = 0;
};

// Builds the process-wide runtime: one worker per logical processor, at least two. When it cannot
// be built the process writes "Failed to create asynchronous runtime: " and the cause to the
// standard error stream and aborts.
std::shared_ptr<AsyncRuntime> create_runtime();

// Makes sure the process-wide runtime exists and hands out a new reference to it.
RuntimeHandle runtime_handle();
// Whether the process-wide runtime has been created (it never is unless something needs it).
bool runtime_created();

// Whether the calling thread may wait in block_on (false on the keyboard hook's thread).
bool may_block_on_current_thread();

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// Runs the task on `runtime`, waits for it and hands back its result unchanged (an exception the
// task throws is rethrown here). Inline when already on one of the runtime's workers.
template <class F>
auto run_blocking(AsyncRuntime& runtime, F&& task) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (runtime.on_worker_thread()) return task();
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> future = promise->get_future();
    runtime.spawn([promise, &task]() mutable {
        try {
            promise->set_value(task());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();
}
}  // namespace detail

// Runs one task to completion on the process-wide runtime while the calling thread waits, and
// returns the task's own Result (block_on adds no error of its own, except the refusal on the
// keyboard hook's thread, kBlockOnHookThreadText).
template <class F>
auto block_on(F&& task) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    static_assert(detail::is_result<R>::value, "block_on tasks return a Result");
    if (!may_block_on_current_thread()) return Error(std::string(kBlockOnHookThreadText));
    return detail::run_blocking(*runtime_handle().runtime(), task);
}

}  // namespace qv
