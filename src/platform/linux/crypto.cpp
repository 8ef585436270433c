// OpenSSL 3 (libcrypto EVP) implementation of the primitives.
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qv::platform {
namespace {

// The digest functions have no failure a caller could act on (they fail only when the library
// cannot allocate a few bytes); stopping is safer than returning a wrong digest.
[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "fatal: %s failed\n", what);
    std::abort();
}

// Lets CipherCtx free the context on every return path, including the early error returns of seal
// and open.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// GCM's failures all read "Error": the caller must not learn whether the key or the data was wrong.
Error cipher_error() { return Error("Error"); }

// Several OpenSSL calls here take lengths as int; this check has to come before each such cast, or
// a large size would turn into a wrong or negative length.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

Bytes sha256(ByteView data) {
    Bytes out(32);
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) || len != 32)
        fatal("SHA-256");
    return out;
}

struct Sha256Stream::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || !EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr)) fatal("SHA-256");
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(state_->ctx); }

void Sha256Stream::update(ByteView data) {
    // An empty block leaves the digest unchanged, so it is skipped without handing OpenSSL a
    // pointer that may be null.
    if (!data.empty() && !EVP_DigestUpdate(state_->ctx, data.data(), data.size())) fatal("SHA-256");
}

// Finalizes the context and does not start it again, so call it once, after the last update().
Bytes Sha256Stream::finish() {
    Bytes out(32);
    unsigned int len = 0;
    if (!EVP_DigestFinal_ex(state_->ctx, out.data(), &len) || len != 32) fatal("SHA-256");
    return out;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
    Bytes out(32);
    unsigned int len = 0;
    // An empty view may carry a null pointer. This byte gives OpenSSL a valid address instead, and
    // the length 0 keeps it from being read.
    static const std::uint8_t kEmpty = 0;
    if (!fits_int(key.size()) ||
        !HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(),
              data.size(), out.data(), &len) ||
        len != 32)
        fatal("HMAC-SHA256");
    return out;
}

Bytes pbkdf2_sha256(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t out_len) {
    Bytes out(out_len);
    // Comes before the range checks, so a request for no output returns empty whatever the other
    // arguments are.
    if (out_len == 0) return out;
    if (!fits_int(password.size()) || !fits_int(salt.size()) || !fits_int(out_len) || iterations == 0 ||
        iterations > static_cast<std::uint32_t>(INT_MAX))
        fatal("PBKDF2 (argument out of range)");
    static const std::uint8_t kEmpty = 0;
    if (!PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &kEmpty : password.data()),
                           static_cast<int>(password.size()), salt.empty() ? &kEmpty : salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(out_len), out.data()))
        fatal("PBKDF2-HMAC-SHA256");
    return out;
}

// Returns the ciphertext with the tag behind it; the nonce is not included, so the caller has to
// keep it for opening. A nonce must not be used twice under the same key, because GCM loses its
// protection then.
Result<Bytes> aes256gcm_seal(ByteView key, ByteView nonce, ByteView plaintext) {
    if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize || !fits_int(plaintext.size()))
        return cipher_error();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return cipher_error();
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        return cipher_error();
    // GCM does not pad, so the ciphertext is as long as the plaintext: 5 bytes in give 5 + 16 = 21
    // bytes out.
    Bytes out(plaintext.size() + kGcmTagSize);
    int len = 0, total = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
            return cipher_error();
        total = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return cipher_error();
    total += len;
    // The tag is written at offset total, which has to be exactly the end of the ciphertext for
    // aes256gcm_open to find it.
    if (static_cast<std::size_t>(total) != plaintext.size()) return cipher_error();
    // The tag can be fetched only after Final has completed it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), out.data() + total) != 1)
        return cipher_error();
    return out;
}

Result<Bytes> aes256gcm_open(ByteView key, ByteView nonce, ByteView ciphertext_and_tag) {
    if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize || ciphertext_and_tag.size() < kGcmTagSize ||
        !fits_int(ciphertext_and_tag.size()))
        return cipher_error();
    // The size check above keeps this unsigned subtraction from wrapping; 21 bytes give a
    // ciphertext of 5, and a bare tag gives 0.
    const std::size_t ct_len = ciphertext_and_tag.size() - kGcmTagSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return cipher_error();
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        return cipher_error();
    Bytes out(ct_len);
    int len = 0, total = 0;
    if (ct_len) {
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext_and_tag.data(), static_cast<int>(ct_len)) != 1) {
            // Decryption writes plaintext before the tag has been checked, so the buffer is wiped
            // even on this path. OPENSSL_cleanse is used because a plain memset before the buffer
            // is freed may be optimized away.
            OPENSSL_cleanse(out.data(), out.size());
            return cipher_error();
        }
        total = len;
    }
    // The tag must be set before Final, which compares it in constant time.
    Bytes tag(ciphertext_and_tag.begin() + static_cast<std::ptrdiff_t>(ct_len), ciphertext_and_tag.end());
    // A wrong key, nonce, ciphertext or tag shows up here, as a failure of Final.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
        // Unauthenticated plaintext never leaves this function.
        OPENSSL_cleanse(out.data(), out.size());
        return cipher_error();
    }
    return out;
}

// Unlike the digests, a failure here is returned to the caller, who must not go on without the
// bytes.
Result<Bytes> random_bytes(std::size_t n) {
    Bytes out(n);
    if (n == 0) return out;
    if (!fits_int(n) || RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        return Error("Failed to draw random bytes");
    return out;
}

}  // namespace qv::platform
