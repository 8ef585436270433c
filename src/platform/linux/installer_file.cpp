// POSIX form of the installer file: created with O_EXCL and owner-only permissions, reopened
// read-only after the body is on disk.
#include "platform/installer_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform {
namespace {

std::string errno_text(int e) { return std::strerror(e) + std::string(" (os error ") + std::to_string(e) + ")"; }

// Holds one descriptor through two phases: write-only until seal() succeeds, read-only afterwards.
// sealed_ decides which calls are accepted, and the destructor closes the current descriptor but
// leaves the file on disk.
class PosixInstallerFile final : public InstallerFile {
public:
    PosixInstallerFile(std::filesystem::path p, int fd) : InstallerFile(std::move(p)), fd_(fd) {}
    ~PosixInstallerFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    Status write(ByteView data) override {
        if (sealed_) return Error("the file is sealed");
        std::size_t done = 0;
        while (done < data.size()) {
            // One call may take fewer bytes than offered: if 4 of 10 are taken, done becomes 4 and
            // the next call offers the other 6. After an error the bytes already written stay in
            // the file.
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error(errno_text(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    Status seal() override {
        if (sealed_) return {};
        if (::fsync(fd_) != 0) return Error(errno_text(errno));
        // Opened before the old descriptor is closed, so a failure here leaves fd_ valid and the
        // file unsealed, and seal() can be called again.
        int rd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
        if (rd < 0) return Error(errno_text(errno));
        ::close(fd_);
        fd_ = rd;
        sealed_ = true;
        return {};
    }

    Result<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
        if (!sealed_) return Error("the file is not sealed");
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Error(errno_text(errno));
            // Zero means the end of the file, or a size of 0; a short count is not an error.
            return static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    bool sealed_ = false;
};

}  // namespace

Result<std::unique_ptr<InstallerFile>> create_installer_file(const std::filesystem::path& path) {
    // O_EXCL makes the call fail when the path already exists, even as a symbolic link, so no
    // existing file is opened or overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error(errno_text(errno));
    return std::unique_ptr<InstallerFile>(new PosixInstallerFile(path, fd));
}

}  // namespace qv::platform
