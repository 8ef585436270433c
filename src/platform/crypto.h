// Cryptographic primitives of the operating system's library: OpenSSL in the Linux build, BCrypt in
// the Windows build. Both give the same bytes for the same inputs (known-answer tests run in both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/bytes.h"
#include "core/error.h"

namespace qv::platform {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

Bytes sha256(ByteView data);
// SHA-256 over data that arrives in pieces (a file read block by block). finish() may be called once.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(ByteView data);
    Bytes finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};
Bytes hmac_sha256(ByteView key, ByteView data);
// PBKDF2 with HMAC-SHA256; out_len bytes of output.
Bytes pbkdf2_sha256(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t out_len);

// AES-256-GCM with empty associated data. seal returns ciphertext followed by the 16-byte tag;
// open takes the same and fails (error text "Error") on a wrong key, damaged data or a short input.
// The nonce is a parameter so known-answer tests can fix it.
Result<Bytes> aes256gcm_seal(ByteView key, ByteView nonce, ByteView plaintext);
Result<Bytes> aes256gcm_open(ByteView key, ByteView nonce, ByteView ciphertext_and_tag);

// Bytes from the operating system's cryptographically secure source.
Result<Bytes> random_bytes(std::size_t n);

}  // namespace qv::platform
