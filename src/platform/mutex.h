// Named kernel mutexes: the program's single-instance mutex.
// Windows: CreateMutexW (no security attributes, not initially owned) and CloseHandle.
// Linux: an in-process stand-in whose names live until the handle is closed.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

inline constexpr std::string_view kSingleInstanceMutexName = "RuxoQuorvellane_SingleInstance";

using KernelHandle = std::uintptr_t;

struct NamedMutex {
    KernelHandle handle = 0;
    // The name was already in use (GetLastError() == ERROR_ALREADY_EXISTS right after creation):
    // the handle then refers to the existing mutex.
    bool already_existed = false;
};

class NamedMutexes {
public:
    virtual ~NamedMutexes() = default;
    // Fails (with the system's text) when no handle could be had.
    virtual Result<NamedMutex> create_named_mutex(std::string_view name) = 0;
    virtual Status close_handle(KernelHandle handle) = 0;
};

inline NamedMutexes& named_mutexes() { return Injected<NamedMutexes>::get(); }
using ScopedNamedMutexes = Injected<NamedMutexes>::Scoped;

// The mutex named "RuxoQuorvellane_SingleInstance".
inline Result<NamedMutex> create_single_instance_mutex() {
    return named_mutexes().create_named_mutex(kSingleInstanceMutexName);
}

}  // namespace qv::platform
