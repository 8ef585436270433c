// Fetching one release's installer into the temporary folder and proving it is the one announced:
// length, SHA-256 checksum and an Authenticode signature that must always be present and valid.
//
// The installer is created exclusively and, once written, held open read-only with writes and
// deletion denied (platform/installer_file.h): the bytes that were hashed and checked are the bytes
// that launch_installer starts. A transfer writes at most the offered size, or the client's
// max_installer_bytes when the offer names none; one that fails in any way (and an installer that
// fails its checks) leaves no file behind. download_and_verify_update blocks the calling thread for
// the whole transfer (the client's 300 s download time-out covers it) and the checks; run it on a
// worker or a thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer_file.h"
#include "update/client.h"
#include "update/errors.h"
#include "update/records.h"

namespace qv::update {

// Bytes written so far and the announced total (0 when unknown). Called on the downloading thread
// after a chunk is written, at most once per 100 ms plus once when the total is reached; never
// after the transfer ends.
using ProgressCallback = std::function<void(std::uint64_t written, std::uint64_t total)>;

// A verified installer, still held open so that nobody can change it before it is started.
struct VerifiedInstaller {
    std::filesystem::path path;
    std::unique_ptr<platform::InstallerFile> file;
};

// "quorvellane_update_<unix seconds>_Quorvellane-<version>-setup.exe", characters of the version
// other than letters, digits, ".", "-", "_" and "+" replaced by "_".
std::string installer_file_name(std::string_view version, std::int64_t unix_seconds);

// The setting listing trusted signer thumbprints (comma-separated hexadecimal, any case). When it
// is not empty, an installer's signer must be one of them.
inline constexpr std::string_view kTrustedSignersSetting = "trusted_update_signers";

// Checksum and signature of a sealed installer file. Prints its own "[ERROR] [VERIFY] " lines.
UpdateResult<void> verify_installer(platform::InstallerFile& file, const UpdateInfo& update,
                                    const std::vector<std::string>& trusted_signers);

UpdateResult<VerifiedInstaller> download_and_verify_update(const UpdaterClient& client, const UpdateInfo& update,
                                                           const ProgressCallback& progress);

}  // namespace qv::update
