// Per-user data protection: an extra seal that only this user on this machine can open.
// Windows: DPAPI (CryptProtectData/CryptUnprotectData). Linux: AES-256-GCM under a random per-user
// key kept in a file of mode 0600 in the configuration folder.
#pragma once

#include "core/bytes.h"
#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

class DataProtection {
public:
    virtual ~DataProtection() = default;
    virtual Result<Bytes> protect(ByteView plaintext) = 0;
    virtual Result<Bytes> unprotect(ByteView sealed) = 0;
};

inline DataProtection& data_protection() { return Injected<DataProtection>::get(); }
using ScopedDataProtection = Injected<DataProtection>::Scoped;

}  // namespace qv::platform
