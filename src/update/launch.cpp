/*
 * Runs an update from download to the start of its installer. The download step hands over a
 * verified file that is still held open, the launch step starts it and then lets go of it, and
 * errors of either step come back with a context text.
 */
#include "update/launch.h"

#include "core/console.h"
#include "platform/process_launch.h"
#include "update/report.h"

namespace qv::update {

UpdateResult<void> launch_installer(const UpdaterClient& client, VerifiedInstaller& installer,
                                    const UpdateInfo& update) {
    const std::optional<std::string> hw = client.hardware_id ? client.hardware_id() : std::nullopt;
    auto u8 = installer.path.u8string();
    print_err("[UPDATER] Launching installer interactively: " + std::string(u8.begin(), u8.end()));
    // The handle must still be open during this call, or the file could change between its check
    // and its start.
    auto launched = platform::installer_launcher().launch_installer(installer.path);
    // The handle that kept the file unchanged is released only now: the new process has it open.
    installer.file.reset();
    // Tested after the release, so a failed launch also leaves installer.file null, and no
    // Installed report is sent.
    if (!launched.ok()) return UpdateError::io(IoKind::Other, launched.error().full());
    (void)report_update_status(client, make_report(client, hw, update.version, UpdateStatus::Installed));
    return {};
}

Status install_update_blocking(const UpdaterClient& client, const UpdateInfo& update, const UpdateToastSink& toast) {
    if (toast) toast(kToastTitle, "Downloading Quorvellane " + update.version + "...", UpdateToastKind::Info);
    // The null callback means no progress is reported; the call blocks until transfer and checks
    // end.
    auto verified = download_and_verify_update(client, update, nullptr);
    if (!verified.ok()) return Error(verified.error().display()).context("Failed to download and verify update");
    auto launched = launch_installer(client, *verified, update);
    if (!launched.ok()) return Error(launched.error().display()).context("Failed to launch installer");
    if (toast)
        toast(kToastTitle, "The update installer is opening. It will close Quorvellane when you proceed with installation.",
              UpdateToastKind::Info);
    return {};
}

}  // namespace qv::update
