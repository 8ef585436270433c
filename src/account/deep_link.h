// The "qvell://auth" deep link, its two parsers, the sign-in page address and the two hand-over files
// in the temporary folder through which a second instance passes a link on (and the program passes a
// sign-in error to the sign-in window).
//
// The hand-over files are written readable and writable by the user only, deleted by whoever reads
// them, and both deleted at start-up so that a stale link cannot complete a later sign-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret.h"

namespace qv {

inline constexpr std::string_view kDeepLinkHandoffFile = "quorvellane_deep_link.txt";
inline constexpr std::string_view kAuthErrorHandoffFile = "quorvellane_auth_error.txt";
inline constexpr std::string_view kDeepLinkRedirect = "qvell://auth";

struct AuthCallbackTokens {
    SecretString token;
    SecretString refresh_token;   // empty when the link had none
};

struct AuthCallbackError {
    std::string error_code;
    std::string error_message;    // "Authentication failed" when the link had none
};

// None unless the text is a qvell://auth link holding `error_code`.
std::optional<AuthCallbackError> parse_auth_error_link(std::string_view link);
// The tokens of a qvell://auth link. Errors: "Failed to parse auth URL", "Invalid URL scheme:
// expected qvell://", "Invalid URL host: expected 'auth'", "Missing 'token' parameter in auth URL".
// Prints each query pair's name to the standard error stream with, for the two tokens, only the
// length of the value.
Result<AuthCallbackTokens> parse_auth_token_link(std::string_view link);

// The sign-in page: <site>/auth?app=Quorvellane&hardware_id=..&version=..&redirect_uri=qvell%3A%2F%2Fauth
std::string build_sign_in_url(std::string_view site_base, std::string_view hardware_id, std::string_view version);

// The two files in the system's temporary folder.
std::filesystem::path deep_link_handoff_path();
std::filesystem::path auth_error_handoff_path();

// Writes the text as the file's whole content, user-only; failures are ignored.
void write_auth_error_file(std::string_view text);
// For the second instance: hands a link to the running one (user-only file).
Status write_deep_link_file(std::string_view link);
// Deletes both files; missing files and failures are ignored (also the start-up clean-up).
void clear_auth_handoff_files();
// Reads a hand-over file and deletes it; none when it cannot be read (missing included).
std::optional<std::string> take_handoff_file(const std::filesystem::path& file);
// A hand-over file's text as the standard error stream may show it: everything before a query as
// it is (masked as the debug log masks), a query only by its length, since it carries the tokens.
std::string describe_handoff_text(std::string_view text);

// Writes a file readable and writable by its owner only (created so before any content is written,
// then moved into place). On Windows the per-user temporary folder's own access list applies.
Status write_user_only_file(const std::filesystem::path& file, std::string_view text);

}  // namespace qv
