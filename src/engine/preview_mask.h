// The pop-up's preview of a sensitive replacement: a padlock and a masked form that reveals at
// most a few characters, chosen by the text's shape (identity, card and phone numbers, one e-mail
// address, anything else).
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Pure; cannot fail. The input is the decrypted replacement; the result is what the pop-up shows.
std::string mask_sensitive_text(std::string_view plain);

}  // namespace qv
