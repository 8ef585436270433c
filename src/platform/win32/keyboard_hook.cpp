// The low-level keyboard hook on a thread of its own. The thread creates its windows, installs
// WH_KEYBOARD_LL, and then only pumps its messages: Windows calls the hook procedure on this
// thread while it waits in GetMessageW, so no other work of the program can delay a keystroke
// past the system's hook timeout (after which Windows silently removes the hook).
#include <windows.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/console.h"
#include "core/thread_guard.h"
#include "platform/keyboard_hook.h"
#include "platform/win32/native_calls.h"

namespace qv::platform {

namespace {

// Wakes the hook thread's loop to run the tasks queued by post_to_hook_thread. A thread message
// (no window), so no window procedure sees it.
constexpr UINT kRunTasksMessage = WM_APP + 0x51;

// The work of the running hook thread; read by the hook procedure on that same thread only.
HookThreadWork* g_work = nullptr;

LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM message, LPARAM event) {
    if (code == HC_ACTION && g_work && g_work->on_key) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(event);
        LowLevelKeyEvent e;
        bool known = true;
        switch (message) {
            case WM_KEYDOWN: e.message = LowLevelKeyEvent::Message::KeyDown; break;
            case WM_SYSKEYDOWN: e.message = LowLevelKeyEvent::Message::SysKeyDown; break;
            case WM_KEYUP: e.message = LowLevelKeyEvent::Message::KeyUp; break;
            case WM_SYSKEYUP: e.message = LowLevelKeyEvent::Message::SysKeyUp; break;
            default: known = false; break;
        }
        if (known) {
            e.virtual_key = k->vkCode;
            e.scan_code = k->scanCode;
            e.injected = (k->flags & LLKHF_INJECTED) != 0;
            // An exception must not cross the system's callback frame; the key is passed on anyway.
            try {
                g_work->on_key(e);
            } catch (...) {
                print_err("Keyboard hook: unexpected failure while handling a key");
            }
        }
    }
    return CallNextHookEx(nullptr, code, message, event);
}

class Win32KeyboardHook final : public KeyboardHook {
public:
    Status start(HookThreadWork work) override {
        std::lock_guard l(m_);
        if (thread_.joinable()) return Error("A keyboard hook thread is already running");
        work_ = std::move(work);
        removal_ = Status{};
        std::promise<Status> ready;
        auto ready_future = ready.get_future();
        thread_ = std::thread([this, &ready] {
            // A throw ends the hook thread, never the program; start() still gets its answer.
            bool answered = false;
            (void)run_guarded("Keyboard hook thread", [&] { run(ready, answered); }, [&](const std::string& what) {
                g_work = nullptr;
                thread_id_.store(0);
                if (!answered) ready.set_value(Error("Keyboard hook thread failed: " + what));
            });
        });
        Status result = ready_future.get();
        if (!result) thread_.join();
        return result;
    }

    Status stop() override {
        std::lock_guard l(m_);
        if (!thread_.joinable()) return {};
        // The thread has a message queue from its first moment (see run), so this cannot be lost.
        // A thread whose loop already ended (thread id 0) only needs joining; a failed post is
        // reported, but the thread is still joined so none is left running at exit.
        const DWORD id = thread_id_.load();
        if (id != 0 && !PostThreadMessageW(id, WM_QUIT, 0, 0)) {
            Error failure = win32::last_os_error().context("Failed to remove keyboard hook");
            thread_.detach();
            return failure;
        }
        thread_.join();
        return std::exchange(removal_, Status{});
    }

    bool running() override { return thread_id_.load() != 0; }

    bool on_hook_thread() override {
        DWORD id = thread_id_.load();
        return id != 0 && id == GetCurrentThreadId();
    }

    bool post_to_hook_thread(std::function<void()> task) override {
        DWORD id = 0;
        bool wake = false;
        {
            std::lock_guard l(tasks_m_);
            id = accepting_ ? thread_id_.load() : 0;
            if (id == 0) return false;
            wake = tasks_.empty();
            tasks_.push_back(std::move(task));
        }
        // One wake message per batch: the loop drains the whole queue when it gets it. Should the
        // post fail (a full message queue), the task stays queued and runs with the next batch.
        if (wake) PostThreadMessageW(id, kRunTasksMessage, 0, 0);
        return true;
    }

private:
    // `answered` becomes true once `ready` holds the outcome of the start (start() stops waiting
    // then, and `ready` must not be touched again).
    void run(std::promise<Status>& ready, bool& answered) {
        // Creates the thread's message queue before anyone can post to it.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        thread_id_.store(GetCurrentThreadId());
        auto fail = [&](Status s) {
            thread_id_.store(0);
            answered = true;
            ready.set_value(std::move(s));
        };
        if (work_.on_start) {
            Status started = work_.on_start();
            if (!started) return fail(std::move(started));
        }
        g_work = &work_;
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_proc, GetModuleHandleW(nullptr), 0);
        if (!hook) {
            Error error = win32::last_os_error().context("Failed to install keyboard hook");
            g_work = nullptr;
            if (work_.on_stop) work_.on_stop();
            return fail(std::move(error));
        }
        {
            std::lock_guard l(tasks_m_);
            accepting_ = true;
        }
        answered = true;
        ready.set_value(Status{});

        BOOL got;
        while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
            if (got == -1) break;
            if (msg.hwnd == nullptr && msg.message == kRunTasksMessage) {
                run_tasks();
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            // A failed wake post leaves tasks behind; any later message picks them up.
            run_tasks();
        }
        {
            std::lock_guard l(tasks_m_);
            accepting_ = false;
            tasks_.clear();
        }
        if (!UnhookWindowsHookEx(hook)) removal_ = win32::last_os_error().context("Failed to remove keyboard hook");
        g_work = nullptr;
        if (work_.on_stop) work_.on_stop();
        thread_id_.store(0);
    }

    // Runs the queued tasks in order, taking each out under the lock and running it without it, so
    // a task may post more (they run in this same pass).
    void run_tasks() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard l(tasks_m_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // An exception must not unwind through the message loop; the next task still runs.
            try {
                if (task) task();
            } catch (...) {
                print_err("Keyboard hook: unexpected failure in work for the hook thread");
            }
        }
    }

    std::mutex m_;
    // Guards tasks_ and accepting_ only; held for a push or a pop, never while a task runs.
    std::mutex tasks_m_;
    std::deque<std::function<void()>> tasks_;
    bool accepting_ = false;
    std::thread thread_;
    std::atomic<DWORD> thread_id_{0};
    HookThreadWork work_;
    Status removal_;
};

}  // namespace

}  // namespace qv::platform

namespace qv {

template <>
platform::KeyboardHook& Injected<platform::KeyboardHook>::default_instance() {
    static platform::Win32KeyboardHook instance;
    return instance;
}

}  // namespace qv
