// How error texts and diagnostics mention what a server sent. A reply's body, or a message inside
// it, may carry a token or a user's data: error texts name the status, the field and the length,
// never the content. The one thing kept is a short, structured error code ("TOKEN_EXPIRED",
// "EMAIL_NOT_VERIFIED"), which callers classify by and which is plainly no secret.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::net {

// "reply of N bytes".
std::string reply_size_text(std::size_t bytes);
// The text itself when it is plainly a code: 1 to 64 characters of A-Z, 0-9 and "_", beginning
// with a letter. None for anything else (human sentences included).
std::optional<std::string> service_code(std::string_view text);
// service_code(text) when it is one, else "<what> of N bytes" (what: "message", "code", ...).
std::string shown_service_text(std::string_view text, std::string_view what);

}  // namespace qv::net
