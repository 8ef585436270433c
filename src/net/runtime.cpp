#include "net/runtime.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "core/console.h"
#include "core/utf.h"
#include "core/thread_role.h"

namespace qv {

// --- AsyncRuntime

AsyncRuntime::AsyncRuntime(std::size_t workers) {
    workers = std::max<std::size_t>(workers, 1);
    workers_.reserve(workers);
    try {
        for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
    } catch (...) {
        {
            std::lock_guard l(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : workers_) t.join();
        throw;
    }
}

AsyncRuntime::~AsyncRuntime() {
    {
        std::lock_guard l(m_);
        stopping_ = true;
        queue_.clear();
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
}

void AsyncRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard l(m_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

bool AsyncRuntime::on_worker_thread() const {
    const auto me = std::this_thread::get_id();
    // The worker list is fixed once the constructor has returned.
    return std::any_of(workers_.begin(), workers_.end(), [&](const std::thread& t) { return t.get_id() == me; });
}

void AsyncRuntime::worker_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock l(m_);
            cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            print_err(std::string("[ERROR] A background task failed: ") + e.what());
        } catch (...) {
            print_err("[ERROR] A background task failed");
        }
    }
}

// --- LazyRuntime

std::shared_ptr<AsyncRuntime> LazyRuntime::get() {
    std::call_once(once_, [this] {
        auto rt = factory_();
        std::lock_guard l(m_);
        runtime_ = std::move(rt);
        ++creations_;
    });
    std::lock_guard l(m_);
    return runtime_;
}

bool LazyRuntime::created() const {
    std::lock_guard l(m_);
    return runtime_ != nullptr;
}

std::size_t LazyRuntime::creations() const {
    std::lock_guard l(m_);
    return creations_;
}

// --- the process-wide runtime

std::shared_ptr<AsyncRuntime> create_runtime() {
    const std::size_t workers = std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
    try {
        return std::make_shared<AsyncRuntime>(workers);
    } catch (const std::exception& e) {
        print_err(std::string("Failed to create asynchronous runtime: ") + e.what());
    } catch (...) {
        print_err("Failed to create asynchronous runtime: unknown failure");
    }
    std::abort();
}

namespace {
// Never destroyed: a destructor would join workers that may still run abandoned tasks at exit.
LazyRuntime& process_runtime() {
    static LazyRuntime* lazy = new LazyRuntime([] { return create_runtime(); });
    return *lazy;
}
}  // namespace

RuntimeHandle runtime_handle() { return RuntimeHandle(process_runtime().get()); }

bool runtime_created() { return process_runtime().created(); }

bool may_block_on_current_thread() { return current_thread_may_block(); }

}  // namespace qv
