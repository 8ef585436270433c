#include "platform/process_info.h"

namespace qv::platform {
namespace {

// A Linux process is never a WOW64 one.
class LinuxProcessInfo final : public ProcessInfo {
public:
    Result<bool> is_wow64_process() override { return false; }
};

}  // namespace
}  // namespace qv::platform

namespace qv {

template <>
platform::ProcessInfo& Injected<platform::ProcessInfo>::default_instance() {
    static platform::LinuxProcessInfo info;
    return info;
}

}  // namespace qv
