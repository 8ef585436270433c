// Whether a "qvell://auth" link may be acted on now. Only a sign-in that this program started may be
// completed by a link: the sign-in window is waiting for the browser, or this program opened the
// sign-in page less than ten minutes ago. Any other link (a web page can open qvell:// addresses at
// will) is ignored, so no page can sign the user into an account of its choosing.
//
// Threading: any thread; one small lock. Times come from the injected clock.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

namespace qv {

class SignInGate {
public:
    static constexpr std::chrono::minutes kPageOpenWindow{10};

    // The sign-in page was opened by this program just now.
    void page_opened();
    // The sign-in window starts or stops waiting for the browser.
    void set_window_waiting(bool waiting);
    // A sign-in was completed: the page opening is used up.
    void sign_in_completed();
    // True while the window waits or the page was opened less than ten minutes ago.
    bool pending();

private:
    std::mutex m_;
    bool window_waiting_ = false;
    std::optional<std::chrono::steady_clock::time_point> page_opened_at_;
};

// The debug-log line for a link ignored because no sign-in started by this program is pending. It
// names only the link's length: a link carries tokens.
void log_ignored_sign_in_link(std::string_view link);

}  // namespace qv
