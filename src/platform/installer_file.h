// The downloaded installer on disk, held so that what was verified is what gets started.
//
// create_installer_file makes a new file exclusively (an existing file of that name is never
// replaced). After the body is written, seal() forces it to disk, gives up write access and keeps
// the file open for reading with writes and deletion denied to everyone else (Windows share mode;
// POSIX has no such denial, the file is then owner-only). The caller hashes and checks the file
// through this object and launches it while it is still open.
//
// Threading: one object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "core/bytes.h"
#include "core/error.h"

namespace qv::platform {

class InstallerFile {
public:
    virtual ~InstallerFile() = default;
    const std::filesystem::path& path() const { return path_; }
    // Appends to the file; only before seal(). Errors carry the system's text.
    virtual Status write(ByteView data) = 0;
    // Flushes to disk and switches to the read-only, write- and delete-denying handle.
    virtual Status seal() = 0;
    // After seal(): reads the next block from the start of the file; 0 at the end.
    virtual Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) = 0;

protected:
    explicit InstallerFile(std::filesystem::path p) : path_(std::move(p)) {}

private:
    std::filesystem::path path_;
};

// Fails with the system's text (e.g. when the file already exists).
Result<std::unique_ptr<InstallerFile>> create_installer_file(const std::filesystem::path& path);

}  // namespace qv::platform
