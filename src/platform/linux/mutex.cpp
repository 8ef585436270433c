// The Linux build's named mutexes: names live in this process until their last handle is closed,
// which is what the single-instance logic needs from them in tests.
#include <map>
#include <mutex>
#include <string>

#include "platform/mutex.h"

namespace qv::platform {
namespace {

class ProcessNamedMutexes final : public NamedMutexes {
public:
    Result<NamedMutex> create_named_mutex(std::string_view name) override {
        std::lock_guard l(m_);
        const KernelHandle handle = next_handle_;
        next_handle_ += 4;
        int& count = open_by_name_[std::string(name)];
        const bool existed = count > 0;
        ++count;
        names_[handle] = std::string(name);
        return NamedMutex{handle, existed};
    }

    Status close_handle(KernelHandle handle) override {
        std::lock_guard l(m_);
        auto it = names_.find(handle);
        if (it == names_.end()) return Error("The handle is invalid. (os error 6)");
        if (--open_by_name_[it->second] <= 0) open_by_name_.erase(it->second);
        names_.erase(it);
        return ok_status();
    }

private:
    std::mutex m_;
    std::map<std::string, int> open_by_name_;
    std::map<KernelHandle, std::string> names_;
    KernelHandle next_handle_ = 0x100;
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::NamedMutexes& Injected<platform::NamedMutexes>::default_instance() {
    static platform::ProcessNamedMutexes mutexes;
    return mutexes;
}
}  // namespace qv
