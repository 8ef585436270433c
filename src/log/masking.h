// The last net before a message reaches the debug log: what looks like an e-mail address, a user
// id, a token or an API key is cut down. Callers never rely on it: secrets are kept out of
// messages in the first place.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Applies the seven masking rules, in order, to a whole message:
//   1. e-mail addresses keep one or two characters of the local part, "***@" and the domain
//      (skipped when the message already contains "***@");
//   2. uid values keep their first 8 letters and digits, then "...";
//   3. whole words of 28 or more ASCII letters and digits keep their first 8, then "...";
//   4. token values keep their first 8 characters, then "...";
//   5./6. the rest of a JSON "refreshToken" / "idToken" string value is cut to its first 8
//      characters, "..." and the closing quote;
//   7. API key values become "***".
// Word boundaries and blanks follow Unicode rules; keys match without regard to case (Unicode simple
// case folding, so KELVIN SIGN matches "k"); cuts fall between characters, never inside a UTF-8
// sequence. Bytes that are not valid UTF-8 are taken one at a time as non-word characters.
std::string mask_sensitive(std::string_view message);

}  // namespace qv
