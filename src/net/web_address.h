// open_url, the one place that opens a web address in the user's browser.
#pragma once

#include <string_view>

#include "core/error.h"

namespace qv {

// Opens an http or https address in the user's default browser through the shell, with no command
// interpreter in between. Returns once the launch has been handed to the system. Anything else
// (another scheme, no host, blanks, quotes or control characters) is refused with an error without
// starting anything. Never retries; callers word and show the failure.
Status open_url(std::string_view address);
// The address check open_url applies, for its tests.
Status check_web_address(std::string_view address);

}  // namespace qv
