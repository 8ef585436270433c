// DPAPI: only this user on this machine can open what protect() sealed.
#include <windows.h>
#include <dpapi.h>

#include <climits>
#include <string>

#include "platform/data_protection.h"

namespace qv::platform {
namespace {

// Seals and opens byte strings with the Windows account's own protection, so no key is handled
// here. Both methods wrap the input with blob_of, which borrows the caller's memory, and pass the
// system-allocated result to take, which copies it, wipes it and frees it. last_error must run
// straight after the failing call, before anything else changes the thread's error code.
Error last_error(const char* what) {
    return Error("os error " + std::to_string(GetLastError())).context(what);
}

Bytes take(DATA_BLOB& blob) {
    Bytes out(blob.pbData, blob.pbData + blob.cbData);
    if (blob.pbData) {
        SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
    return out;
}

DATA_BLOB blob_of(ByteView v) {
    static BYTE empty = 0;
    DATA_BLOB b;
    b.cbData = static_cast<DWORD>(v.size());
    b.pbData = v.empty() ? &empty : const_cast<BYTE*>(v.data());
    return b;
}

class DpapiProtection final : public DataProtection {
public:
    Result<Bytes> protect(ByteView plaintext) override {
        if (plaintext.size() > ULONG_MAX) return Error("data too large").context("Failed to protect data");
        DATA_BLOB in = blob_of(plaintext);
        DATA_BLOB out{};
        // With UI forbidden, the call fails where it would otherwise show a prompt. The entropy
        // argument is null here and in unprotect; a value added to one must be added to the other.
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return last_error("Failed to protect data");
        return take(out);
    }

    Result<Bytes> unprotect(ByteView sealed) override {
        if (sealed.size() > ULONG_MAX) return Error("data too large").context("Failed to unprotect data");
        DATA_BLOB in = blob_of(sealed);
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return last_error("Failed to unprotect data");
        return take(out);
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {

template <>
platform::DataProtection& Injected<platform::DataProtection>::default_instance() {
    static platform::DpapiProtection p;
    return p;
}

}  // namespace qv
