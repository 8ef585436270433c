// What the program asks the system about its own process.
// Windows: IsWow64Process on the current process. Linux: never WOW64.
// Tests install their own through ScopedProcessInfo.
#pragma once

#include <string>

#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;
    // Whether this process runs under WOW64 (a 32-bit program on 64-bit Windows). Fails with
    // wow64_query_error() of the system's last-error code. Any thread.
    virtual Result<bool> is_wow64_process() = 0;
};

inline ProcessInfo& process_info() { return Injected<ProcessInfo>::get(); }
using ScopedProcessInfo = Injected<ProcessInfo>::Scoped;

// The error of a failed WOW64 query: the system's wording followed by the last-error code in decimal.
inline Error wow64_query_error(unsigned long code) {
    return Error("Failed to determine whether the specified process is running under WOW64 or an Intel64 of x64 "
                 "processor: " + std::to_string(code));
}

}  // namespace qv::platform
