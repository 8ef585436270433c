// Checking a file's code signature in-process (no helper program, no command line built from a
// path). Windows: WinVerifyTrust with the Authenticode policy, then CryptQueryObject and
// CertGetCertificateContextProperty for the signer's certificate thumbprint. Other systems have no
// Authenticode check: their default refuses every file, so nothing unverified ever passes there.
//
// Threading: verify_file blocks while the system checks the file and its certificate chain; call
// it from a worker, never from the keyboard hook's thread.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

struct SignerCertificate {
    // SHA-1 thumbprint of the signing certificate as upper-case hexadecimal (40 digits).
    std::string thumbprint;
};

class CodeSignature {
public:
    virtual ~CodeSignature() = default;
    // The signer of a file whose embedded signature is valid and trusted. Fails for an unsigned or
    // altered file, an untrusted chain, and a signer whose thumbprint cannot be read.
    virtual Result<SignerCertificate> verify_file(const std::filesystem::path& file) = 0;
};

inline CodeSignature& code_signature() { return Injected<CodeSignature>::get(); }
using ScopedCodeSignature = Injected<CodeSignature>::Scoped;

}  // namespace qv::platform
