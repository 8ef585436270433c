// Authenticode check in-process: WinVerifyTrust decides whether the embedded signature is intact and
// chains to a trusted root; CryptQueryObject and CertGetCertificateContextProperty then name the
// signer by its certificate's SHA-1 thumbprint.
#include "platform/code_signature.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

#include "platform/win32/shell_utf16.h"
#include "platform/win32/win_error.h"

namespace qv::platform {
namespace {


// Accepts a file only if Windows trusts its embedded signature, and reports who signed it as an
// uppercase hex thumbprint. verify_file runs verify_trust first and goes on to signer_thumbprint
// only when that succeeds, so a thumbprint is not returned for a file that failed the trust check.
// Deciding whether that signer is the expected one is left to the caller. hex_upper writes two
// digits per byte, high half first: 0x3F becomes "3F", and a 20-byte hash becomes 40 characters.
std::string hex_upper(const BYTE* p, DWORD n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (DWORD i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

// Returns an empty Status when WinVerifyTrust accepts the file. Two common refusals get their own
// text; other codes are passed through hresult_text.
Status verify_trust(const std::wstring& file) {
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    // Only the pointer is stored, so the path string must outlive both WinVerifyTrust calls.
    file_info.pcwszFilePath = file.c_str();

    GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation lists would need the network on every check; the chain itself is still checked.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Limits URL retrieval to the local cache, so building the chain does not go to the network.
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
    // The verify call leaves state allocated in data. A second call with the same structure frees
    // it, whatever the result was, and the first call's status is the one that counts.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
    if (status == ERROR_SUCCESS) return {};
    if (status == static_cast<LONG>(TRUST_E_NOSIGNATURE)) return Error("The file is not signed");
    if (status == static_cast<LONG>(TRUST_E_BAD_DIGEST)) return Error("The file was altered after it was signed");
    return Error("The signature is not trusted: " + ::qv::win32::hresult_text(static_cast<HRESULT>(static_cast<DWORD>(status))));
}

// Opens the embedded PKCS #7 signature, reads its first signer, finds that signer's certificate
// among those stored with the signature and returns the certificate's SHA-1 hash as hex.
Result<std::string> signer_thumbprint(const std::wstring& file) {
    HCERTSTORE store = nullptr;
    HCRYPTMSG msg = nullptr;
    DWORD encoding = 0, content = 0, format = 0;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &msg, nullptr))
        return Error("Could not read the signature: " + ::qv::win32::os_error_text(GetLastError()));
    struct Cleanup {
        HCERTSTORE s;
        HCRYPTMSG m;
        ~Cleanup() {
            if (m) CryptMsgClose(m);
            if (s) CertCloseStore(s, 0);
        }
    } cleanup{store, msg};

    // The first call asks only for the size; the second fills the buffer.
    DWORD size = 0;
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0)
        return Error("Could not read the signer: " + ::qv::win32::os_error_text(GetLastError()));
    std::vector<BYTE> buf(size);
    if (!CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, buf.data(), &size))
        return Error("Could not read the signer: " + ::qv::win32::os_error_text(GetLastError()));
    // Issuer and SerialNumber hold pointers into buf, so buf must stay alive and unresized until
    // the certificate has been found.
    auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(buf.data());

    // CERT_FIND_SUBJECT_CERT matches on issuer and serial number, which together identify one
    // certificate, so the other fields stay zero.
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                     CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
    if (!cert) return Error("The signer's certificate is missing: " + ::qv::win32::os_error_text(GetLastError()));
    BYTE hash[20];
    DWORD hash_size = sizeof(hash);
    const BOOL got = CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &hash_size);
    // The error code is saved before the certificate is freed, since that call could overwrite it.
    const DWORD err = got ? 0 : GetLastError();
    CertFreeCertificateContext(cert);
    if (!got || hash_size != sizeof(hash)) return Error("Could not read the signer's thumbprint: " + ::qv::win32::os_error_text(err));
    return hex_upper(hash, hash_size);
}

class AuthenticodeSignature final : public CodeSignature {
public:
    // The order matters: signer_thumbprint only reads who signed and does not judge whether the
    // signature is valid.
    Result<SignerCertificate> verify_file(const std::filesystem::path& file) override {
        const std::wstring wide = file.wstring();
        auto trusted = verify_trust(wide);
        if (!trusted.ok()) return std::move(trusted).error();
        auto thumb = signer_thumbprint(wide);
        if (!thumb.ok()) return std::move(thumb).error();
        return SignerCertificate{std::move(*thumb)};
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::CodeSignature& Injected<platform::CodeSignature>::default_instance() {
    static platform::AuthenticodeSignature s;
    return s;
}
}  // namespace qv
