// Starting a downloaded installer as a process of its own. Windows: ShellExecuteExW with the
// absolute path as the file to open (no command interpreter, no "start", nothing parsed from a
// command line), so the installer's own manifest decides about elevation. Linux: posix_spawn of the
// file, for development runs.
//
// Threading: returns once the process was created; never waits for it. Any thread but the hook's.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // `installer` must be absolute. Fails with the system's text when no process was started.
    virtual Status launch_installer(const std::filesystem::path& installer) = 0;
};

inline InstallerLauncher& installer_launcher() { return Injected<InstallerLauncher>::get(); }
using ScopedInstallerLauncher = Injected<InstallerLauncher>::Scoped;

}  // namespace qv::platform
