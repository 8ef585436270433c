// How error texts and diagnostics mention what a server sent. A reply's body, or a message inside
// it, may carry a token or a user's data: error texts name the status, the field and the length,
// never the body. The one thing kept is a service's short code or phrase that is plainly no secret
// ("TOKEN_EXPIRED", "invalid_grant DISABLED"), which callers classify by.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::net {

// "reply of N bytes".
std::string reply_size_text(std::size_t bytes);
// The text itself when it is plainly a short code or phrase: 1 to 64 bytes holding a letter, of
// ASCII letters, digits, "_", "-", blanks and the punctuation . , : ; ( ) ', where no run of
// letters, digits, "_" and "-" is longer than 32 (tokens, keys and identifiers are longer, and
// "=", "/", "@" and quotes never pass). None for anything else.
std::optional<std::string> service_code(std::string_view text);
// service_code(text) when it is one, else "<what> of N bytes" (what: "message", "code", ...).
std::string shown_service_text(std::string_view text, std::string_view what);

}  // namespace qv::net
