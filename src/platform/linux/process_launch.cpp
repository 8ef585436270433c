// Development stand-in: starts the file directly with posix_spawn, without a shell.
#include "platform/process_launch.h"

#include <cstring>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace qv::platform {
namespace {

class SpawnLauncher final : public InstallerLauncher {
public:
    Status launch_installer(const std::filesystem::path& installer) override {
        if (!installer.is_absolute()) return Error("The installer path is not absolute");
        // argv takes non-const pointers, so the path is copied into a local string that outlives
        // the spawn call. It is the only argument, as argv[0].
        std::string file = installer.string();
        char* argv[] = {file.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns the error number itself, so rc is used for the message, not errno.
        // Success tells that the process was created, not how the installer ended.
        int rc = posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ);
        if (rc != 0) return Error(std::strerror(rc) + std::string(" (os error ") + std::to_string(rc) + ")");
        return {};
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::InstallerLauncher& Injected<platform::InstallerLauncher>::default_instance() {
    static platform::SpawnLauncher s;
    return s;
}
}  // namespace qv
