// Texts and a small helper shared by the account service's own source files.
#pragma once

#include <cctype>
#include <string>

namespace qv {

inline constexpr const char* kEmailNotVerifiedToast =
    "Email must be verified to use this app. Please check your inbox (and spam) for the verification link.";

// ASCII upper case, for matching the service's error codes whatever their case.
inline std::string upper_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace qv
