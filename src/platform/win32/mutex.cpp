/*
 * Creates or opens named kernel mutexes and closes their handles, passing them to callers as
 * KernelHandle values. A caller learns from the returned flag whether the name was already in use.
 */
#include "platform/mutex.h"

#include <windows.h>

#include "platform/win32/native_calls.h"

namespace qv::platform {
namespace {

class Win32NamedMutexes final : public NamedMutexes {
public:
    Result<NamedMutex> create_named_mutex(std::string_view name) override {
        const std::wstring wname = win32::wide(name);
        SetLastError(0);
        HANDLE handle = CreateMutexW(nullptr, FALSE, wname.c_str());
        // Read straight after the call, because a later API call could overwrite it; success can
        // also leave ERROR_ALREADY_EXISTS here.
        const DWORD error = GetLastError();
        if (!handle || handle == INVALID_HANDLE_VALUE) return win32::os_error(error);
        // An existing mutex still yields a new handle, which needs its own close_handle.
        return NamedMutex{reinterpret_cast<KernelHandle>(handle), error == ERROR_ALREADY_EXISTS};
    }

    Status close_handle(KernelHandle handle) override {
        return win32::close_handle(reinterpret_cast<HANDLE>(handle));
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::NamedMutexes& Injected<platform::NamedMutexes>::default_instance() {
    static platform::Win32NamedMutexes mutexes;
    return mutexes;
}
}  // namespace qv
