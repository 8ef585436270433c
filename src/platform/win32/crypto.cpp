// BCrypt (CNG) implementation of the primitives.
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qv::platform {
namespace {

// Provides hashing, HMAC, key derivation, AES-GCM and random bytes on top of BCrypt. The hash,
// HMAC and key derivation functions return plain bytes, so a failure there ends the process
// through fatal instead of handing back a wrong digest. The cipher and random functions return a
// Result that the caller must check. Algorithm handles are opened on first use and shared, while
// each seal or open call creates and destroys its own Key. Lengths are checked with fits_ulong
// before they are narrowed for BCrypt.
[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "fatal: %s failed\n", what);
    std::abort();
}

// Negative NTSTATUS values are warnings and errors; zero and positive values are success or
// information.
bool succeeded(NTSTATUS s) { return s >= 0; }

// Algorithm providers are opened once per process and kept: opening one is costly, and a handle may
// be used from any thread at the same time.
BCRYPT_ALG_HANDLE provider(LPCWSTR algorithm, ULONG flags) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, flags))) return nullptr;
    return h;
}

BCRYPT_ALG_HANDLE sha256_alg() {
    // Initialised once even if several threads arrive together. A failed open is kept as null as
    // well, so it is not retried and later calls fail the same way.
    static BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA256_ALGORITHM, 0);
    return h;
}

// The HMAC flag is fixed when a provider is opened, so keyed hashing needs a handle separate from
// sha256_alg. PBKDF2 uses this one too.
BCRYPT_ALG_HANDLE hmac_sha256_alg() {
    static BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return h;
}

BCRYPT_ALG_HANDLE aes_gcm_alg() {
    static BCRYPT_ALG_HANDLE h = [] {
        BCRYPT_ALG_HANDLE a = provider(BCRYPT_AES_ALGORITHM, 0);
        // The chaining mode is set on the provider before it is shared, and keys generated from it
        // inherit GCM. If this fails the handle is closed and null is kept, so no key can be made
        // in the default mode.
        if (a && !succeeded(BCryptSetProperty(a, BCRYPT_CHAINING_MODE,
                                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                              sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
            BCryptCloseAlgorithmProvider(a, 0);
            a = nullptr;
        }
        return a;
    }();
    return h;
}

// Guards the casts to ULONG. Without it a length of 0x100000005 would become 5 and only the first
// five bytes would be processed.
bool fits_ulong(std::size_t n) { return n <= static_cast<std::size_t>(ULONG_MAX); }

// BCrypt's byte parameters are non-const pointers it does not write through; an empty input still
// needs a valid address.
PUCHAR in(ByteView v) {
    static UCHAR empty = 0;
    return v.empty() ? &empty : const_cast<PUCHAR>(v.data());
}

// The cipher functions return this same text for every failure, so a caller cannot tell a wrong
// length from a failed tag check.
Error cipher_error() { return Error("Error"); }

// Owns one BCrypt key handle for the length of a call. Check ok() before get(): the handle is
// usable only if both the provider and the key were created.
class Key {
public:
    explicit Key(ByteView key) {
        if (aes_gcm_alg())
            ok_ = succeeded(BCryptGenerateSymmetricKey(aes_gcm_alg(), &h_, nullptr, 0, in(key),
                                                       static_cast<ULONG>(key.size()), 0));
    }
    ~Key() {
        if (ok_) BCryptDestroyKey(h_);
    }
    // A copy would destroy the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool ok() const { return ok_; }
    BCRYPT_KEY_HANDLE get() const { return h_; }

private:
    BCRYPT_KEY_HANDLE h_ = nullptr;
    bool ok_ = false;
};

}  // namespace

Bytes sha256(ByteView data) {
    Bytes out(32);
    if (!sha256_alg() || !fits_ulong(data.size()) ||
        !succeeded(BCryptHash(sha256_alg(), nullptr, 0, in(data), static_cast<ULONG>(data.size()), out.data(), 32)))
        fatal("SHA-256");
    return out;
}

struct Sha256Stream::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    if (!sha256_alg() || !succeeded(BCryptCreateHash(sha256_alg(), &state_->hash, nullptr, 0, nullptr, 0, 0)))
        fatal("SHA-256");
}

Sha256Stream::~Sha256Stream() {
    if (state_->hash) BCryptDestroyHash(state_->hash);
}

void Sha256Stream::update(ByteView data) {
    // An empty piece does not change the digest, so it is skipped.
    if (data.empty()) return;
    if (!fits_ulong(data.size()) ||
        !succeeded(BCryptHashData(state_->hash, in(data), static_cast<ULONG>(data.size()), 0)))
        fatal("SHA-256");
}

// Ends the hash. The handle was not created as reusable, so call this once, after the last update.
Bytes Sha256Stream::finish() {
    Bytes out(32);
    if (!succeeded(BCryptFinishHash(state_->hash, out.data(), 32, 0))) fatal("SHA-256");
    return out;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
    Bytes out(32);
    if (!hmac_sha256_alg() || !fits_ulong(key.size()) || !fits_ulong(data.size()) ||
        !succeeded(BCryptHash(hmac_sha256_alg(), in(key), static_cast<ULONG>(key.size()), in(data),
                              static_cast<ULONG>(data.size()), out.data(), 32)))
        fatal("HMAC-SHA256");
    return out;
}

Bytes pbkdf2_sha256(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t out_len) {
    Bytes out(out_len);
    // Returns before the checks, so a zero length yields an empty result even with zero
    // iterations. For any other length zero iterations is fatal.
    if (out_len == 0) return out;
    if (!hmac_sha256_alg() || !fits_ulong(password.size()) || !fits_ulong(salt.size()) || !fits_ulong(out_len) ||
        iterations == 0 ||
        !succeeded(BCryptDeriveKeyPBKDF2(hmac_sha256_alg(), in(password), static_cast<ULONG>(password.size()),
                                         in(salt), static_cast<ULONG>(salt.size()), iterations, out.data(),
                                         static_cast<ULONG>(out_len), 0)))
        fatal("PBKDF2-HMAC-SHA256");
    return out;
}

// Returns the ciphertext followed by the tag, the layout aes256gcm_open expects. The caller must
// not repeat a nonce under the same key, as GCM loses its protection if that happens.
Result<Bytes> aes256gcm_seal(ByteView key, ByteView nonce, ByteView plaintext) {
    // BCrypt picks the AES variant from the key length, so a 16-byte key would be accepted as
    // AES-128 if the size were not checked here.
    if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize || !fits_ulong(plaintext.size()))
        return cipher_error();
    Key k(key);
    if (!k.ok()) return cipher_error();
    Bytes out(plaintext.size() + kGcmTagSize);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = in(nonce);
    info.cbNonce = static_cast<ULONG>(nonce.size());
    // The tag goes right after the ciphertext, which is as long as the plaintext: for 100 bytes of
    // plaintext it starts at out[100].
    info.pbTag = out.data() + plaintext.size();
    info.cbTag = static_cast<ULONG>(kGcmTagSize);
    ULONG written = 0;
    if (!succeeded(BCryptEncrypt(k.get(), in(plaintext), static_cast<ULONG>(plaintext.size()), &info, nullptr, 0,
                                 out.data(), static_cast<ULONG>(plaintext.size()), &written, 0)) ||
        written != plaintext.size())
        return cipher_error();
    return out;
}

Result<Bytes> aes256gcm_open(ByteView key, ByteView nonce, ByteView ciphertext_and_tag) {
    if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize || ciphertext_and_tag.size() < kGcmTagSize ||
        !fits_ulong(ciphertext_and_tag.size()))
        return cipher_error();
    // Cannot wrap below zero, because inputs shorter than a tag were refused above. Input that is
    // only a tag gives 0 and decrypts to an empty result if the tag is valid.
    const std::size_t ct_len = ciphertext_and_tag.size() - kGcmTagSize;
    Key k(key);
    if (!k.ok()) return cipher_error();
    Bytes out(ct_len);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = in(nonce);
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbTag = in(ciphertext_and_tag.subspan(ct_len));
    info.cbTag = static_cast<ULONG>(kGcmTagSize);
    ULONG written = 0;
    // Stands in for both buffers when there is no ciphertext, since the data pointer of an empty
    // vector may be null.
    UCHAR scratch = 0;
    // BCryptDecrypt checks the tag and fails with STATUS_AUTH_TAG_MISMATCH; on any failure the
    // output is wiped, so unauthenticated plaintext never leaves here.
    const NTSTATUS s = BCryptDecrypt(k.get(), ct_len ? in(ciphertext_and_tag) : &scratch, static_cast<ULONG>(ct_len),
                                     &info, nullptr, 0, ct_len ? out.data() : &scratch, static_cast<ULONG>(ct_len),
                                     &written, 0);
    if (!succeeded(s) || written != ct_len) {
        SecureZeroMemory(out.data(), out.size());
        return cipher_error();
    }
    return out;
}

Result<Bytes> random_bytes(std::size_t n) {
    Bytes out(n);
    if (n == 0) return out;
    // The null algorithm handle is valid only together with the system-preferred flag.
    if (!fits_ulong(n) ||
        !succeeded(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return Error("Failed to draw random bytes");
    return out;
}

}  // namespace qv::platform
