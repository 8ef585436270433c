/*
 * Runs thread bodies behind a catch-all handler. guarded packs run_guarded and its arguments into
 * a callable, which start_guarded_thread gives to a detached thread. A failure is printed first
 * and then passed to on_failure.
 */
#include "core/thread_guard.h"

#include <exception>
#include <thread>
#include <utility>

#include "core/console.h"

namespace qv {
namespace {

// Building the text allocates and may throw, which would end the process if it left this noexcept
// function.
void report(std::string_view name, const std::string& what) noexcept {
    try {
        print_err("[ERROR] " + std::string(name) + " failed: " + what);
    } catch (...) {
        // Nothing is left to report with: the thread still ends normally.
    }
}

}  // namespace

bool run_guarded(std::string_view name, const std::function<void()>& body, const ThreadFailure& on_failure) noexcept {
    std::string what;
    try {
        if (body) body();
        return true;
    } catch (const std::exception& e) {
        // Copying the text can throw as well; what then stays empty and the failure is still
        // reported.
        try {
            what = e.what();
        } catch (...) {
        }
    } catch (...) {
        what = "unknown exception";
    }
    report(name, what);
    if (on_failure) {
        try {
            on_failure(what);
        } catch (const std::exception& e) {
            report(name, std::string("its failure report threw too: ") + e.what());
        } catch (...) {
            report(name, "its failure report threw too");
        }
    }
    return false;
}

std::function<void()> guarded(std::string name, std::function<void()> body, ThreadFailure on_failure) {
    // The callable owns its three values, because a detached thread can outlive the call that
    // started it.
    return [name = std::move(name), body = std::move(body), on_failure = std::move(on_failure)] {
        (void)run_guarded(name, body, on_failure);
    };
}

Status start_guarded_thread(std::string name, std::function<void()> body, ThreadFailure on_failure) {
    try {
        std::thread(guarded(std::move(name), std::move(body), std::move(on_failure))).detach();
    } catch (const std::exception& e) {
        return Error(e.what());
    }
    return {};
}

}  // namespace qv
