// No Authenticode check exists on this system: every file is refused, so an installer can never be
// taken as verified here. Tests install a configured CodeSignature instead.
#include "platform/code_signature.h"

namespace qv::platform {
namespace {

class NoCodeSignature final : public CodeSignature {
public:
    Result<SignerCertificate> verify_file(const std::filesystem::path&) override {
        return Error("Code signatures cannot be checked on this system");
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::CodeSignature& Injected<platform::CodeSignature>::default_instance() {
    static platform::NoCodeSignature s;
    return s;
}
}  // namespace qv
