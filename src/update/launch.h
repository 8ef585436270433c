// Starting a verified installer, and the blocking download-then-launch used by background checks.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "update/client.h"
#include "update/download.h"
#include "update/errors.h"
#include "update/records.h"

namespace qv::update {

enum class UpdateToastKind { Info = 0, Success = 1, Error = 3 };
// Queues a toast titled `title` for the main thread; callable from any thread.
using UpdateToastSink = std::function<void(std::string title, std::string text, UpdateToastKind kind)>;
inline constexpr const char* kToastTitle = "Quorvellane";

// Starts the installer while it is still held open (so it is exactly the verified file) with the
// platform launcher, then reports "installed". A launch that fails sends no report and returns
// the system's error. Blocks for the report request. The installer handle is released afterwards.
UpdateResult<void> launch_installer(const UpdaterClient& client, VerifiedInstaller& installer,
                                    const UpdateInfo& update);

// Downloads, verifies and launches the release on the calling thread, which must not be the hook's
// or the main loop's. Errors: "Failed to download and verify update" or "Failed to launch
// installer", each over the UpdateError's text. The "installer is opening" toast only follows a
// launch that succeeded.
Status install_update_blocking(const UpdaterClient& client, const UpdateInfo& update, const UpdateToastSink& toast);

}  // namespace qv::update
