// Data protection without DPAPI: AES-256-GCM under a random 32-byte key kept in "user.key" (mode
// 0600) in the configuration folder, made on first use. Sealed form: nonce(12) | ciphertext | tag(16).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "core/secret.h"
#include "platform/crypto.h"
#include "platform/data_protection.h"
#include "platform/folders.h"

namespace qv::platform {
namespace {

constexpr const char* kKeyFileName = "user.key";

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Holds key bytes and wipes them when the scope ends, on error returns too. Copying is disabled so
// that no second copy of the key arises through this type.
class WipedBytes {
public:
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() {
        if (!b.empty()) secure_wipe(b.data(), b.size());
    }
    Bytes b;
};

// Also creates the folder, so that create_key can write there on first use; a folder that already
// exists is no error.
Result<std::filesystem::path> key_path() {
    auto roaming = folders().known_folder(KnownFolder::RoamingAppData);
    if (!roaming) return Error("Failed to determine project directories");
    const auto dir = *roaming / "Ruxo" / "Quorvellane" / "config";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error(ec.message()).context("Failed to create config directory");
    return dir / kKeyFileName;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n) {
        // write may take only part of the bytes; the loop continues with the rest, and a signal
        // that interrupts it is no failure.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

Status read_key(const std::filesystem::path& path, Bytes& key) {
    // O_NOFOLLOW makes the open fail when the key file itself is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Error(errno_text(errno)).context("Failed to read user key");
    key.assign(kAesKeySize + 1, 0);  // one byte more, to notice a longer file
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t r = ::read(fd, key.data() + got, key.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    // A 32-byte file stops at 32 when the next read returns 0. A 40-byte file fills all 33 bytes
    // of the buffer and is refused, as is one of 10 bytes.
    if (got != kAesKeySize) return Error("Failed to read user key: the key file is damaged");
    key.resize(kAesKeySize);
    return {};
}

// Writes a fresh key beside the final name and links it into place, so a concurrent reader sees
// either no file or the whole key; when another process got there first, its key wins.
Status create_key(const std::filesystem::path& path) {
    auto fresh = random_bytes(kAesKeySize);
    if (!fresh.ok()) return std::move(fresh).error().context("Failed to create user key");
    WipedBytes key;
    key.b = std::move(fresh).value();
    // The process id keeps two processes from writing the same temporary file; threads of this
    // process are kept apart by the lock in load_key. The unlink clears a leftover of the same
    // name, which O_EXCL would otherwise refuse.
    const std::filesystem::path tmp = path.string() + ".tmp." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error(errno_text(errno)).context("Failed to create user key");
    // The steps run in this order and stop at the first failure. fsync comes before the link
    // below, so the final name is not given to a key that has yet to reach the disk.
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, key.b.data(), key.b.size()) && ::fsync(fd) == 0;
    // Saved at once, because close and unlink may overwrite errno.
    const int write_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return Error(errno_text(write_errno)).context("Failed to create user key");
    }
    // link fails with EEXIST when the name is taken, where rename would replace the existing key
    // and make everything sealed under it unreadable.
    const int linked = ::link(tmp.c_str(), path.c_str());
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked != 0 && link_errno != EEXIST) return Error(errno_text(link_errno)).context("Failed to create user key");
    return {};
}

class FileKeyProtection final : public DataProtection {
public:
    Result<Bytes> protect(ByteView plaintext) override {
        WipedBytes key;
        QV_TRY_STATUS(load_key(key.b));
        // A new nonce for every call, since the key stays the same and GCM must not see a nonce
        // twice under one key.
        auto nonce = random_bytes(kGcmNonceSize);
        if (!nonce.ok()) return std::move(nonce).error().context("Failed to protect data");
        auto sealed = aes256gcm_seal(key.b, *nonce, plaintext);
        if (!sealed.ok()) return std::move(sealed).error().context("Failed to protect data");
        // The nonce goes in front, where unprotect looks for it: 5 bytes of plaintext give 12 + 5
        // + 16 = 33 bytes.
        Bytes out = std::move(nonce).value();
        out.insert(out.end(), sealed->begin(), sealed->end());
        return out;
    }

    Result<Bytes> unprotect(ByteView sealed) override {
        // The shortest valid input is 28 bytes, the sealed form of empty data. The check comes
        // before load_key, so input that is too short does not cause a key to be made.
        if (sealed.size() < kGcmNonceSize + kGcmTagSize) return Error("Error").context("Failed to unprotect data");
        WipedBytes key;
        QV_TRY_STATUS(load_key(key.b));
        auto plain = aes256gcm_open(key.b, sealed.first(kGcmNonceSize), sealed.subspan(kGcmNonceSize));
        if (!plain.ok()) return std::move(plain).error().context("Failed to unprotect data");
        return plain;
    }

private:
    // Read on every use, so a test that moves the folders sees its own key.
    Status load_key(Bytes& key) {
        // Held over the check, the creation and the read, so two threads using this object cannot
        // both create the key.
        std::lock_guard l(m_);
        auto path = key_path();
        if (!path.ok()) return std::move(path).error();
        struct stat st;
        // lstat looks at the link itself, so a dangling symbolic link counts as present and is
        // then refused by read_key; only a missing name leads to a new key.
        if (::lstat(path->c_str(), &st) != 0) {
            if (errno != ENOENT) return Error(errno_text(errno)).context("Failed to read user key");
            QV_TRY_STATUS(create_key(*path));
        }
        // Reads from disk even just after create_key, because the file there may be the one
        // another process linked first.
        return read_key(*path, key);
    }

    std::mutex m_;
};

}  // namespace
}  // namespace qv::platform

namespace qv {

template <>
platform::DataProtection& Injected<platform::DataProtection>::default_instance() {
    // One instance for the whole process, so all users of the default share its lock.
    static platform::FileKeyProtection p;
    return p;
}

}  // namespace qv
