// The system's dark-mode preference for applications, as the pop-ups paint by it. One probe for the
// whole program, built on the pop-up window service (the theme library's export) and the registry,
// so tests steer it by replacing those two services.
#pragma once

namespace qv::platform {

// True for dark. The theme library's "ShouldAppsUseDarkMode" answers when it can be had; else the
// current user's "AppsUseLightTheme" value: light only when it reads as a 32-bit number (REG_DWORD,
// four bytes) that is not zero. Anything unreadable means dark; the probe never fails. Any thread;
// asks the system on every call.
bool system_prefers_dark_mode();

}  // namespace qv::platform
