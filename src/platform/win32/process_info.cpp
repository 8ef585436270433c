/*
 * Tells whether the current process runs under WOW64, that is, as a 32-bit program on 64-bit
 * Windows, or returns an error when the system cannot answer.
 */
#include <windows.h>

#include "platform/process_info.h"

namespace qv::platform {
namespace {

class Win32ProcessInfo final : public ProcessInfo {
public:
    Result<bool> is_wow64_process() override {
        BOOL wow64 = FALSE;
        if (!IsWow64Process(GetCurrentProcess(), &wow64)) return wow64_query_error(GetLastError());
        return wow64 != FALSE;
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {

template <>
platform::ProcessInfo& Injected<platform::ProcessInfo>::default_instance() {
    static platform::Win32ProcessInfo info;
    return info;
}

}  // namespace qv
