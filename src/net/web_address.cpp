/*
 * Decides whether an address may go to the browser and, if so, hands it to the platform shell. The
 * check goes from the scheme through the characters to the host and stops at the first broken
 * rule. Opening runs that check first, so a refused address does not reach the shell.
 */
#include "net/web_address.h"

#include <cctype>
#include <string>

#include "core/utf.h"
#include "platform/shell.h"

namespace qv {

Status check_web_address(std::string_view address) {
    std::string lower;
    for (char c : address.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t rest = 0;
    if (lower.rfind("https://", 0) == 0) rest = 8;
    else if (lower.rfind("http://", 0) == 0) rest = 7;
    else return Error("Refused to open web address: only http and https addresses are opened");
    if (!is_valid_utf8(address)) return Error("Refused to open web address: it is not valid UTF-8 text");
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7f || c == '"')
            return Error("Refused to open web address: it holds blanks, quotes or control characters");
    }
    const std::size_t host_end = address.find_first_of("/?#", rest);
    const std::string_view authority =
        address.substr(rest, host_end == std::string_view::npos ? std::string_view::npos : host_end - rest);
    if (authority.empty()) return Error("Refused to open web address: it names no host");
    return {};
}

Status open_url(std::string_view address) {
    QV_TRY_STATUS(check_web_address(address));
    return platform::shell().open_url(address).context("Failed to open web address");
}

}  // namespace qv
