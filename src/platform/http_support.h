// What the two platform HTTP clients share: the checks made before a request is sent, the
// redirect rules and loop, and reading Content-Length. Internal to src/platform/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http_client.h"
#include "platform/http_url.h"

namespace qv::platform::http_detail {

inline constexpr int kMaxRedirects = 5;
// How much of a non-2xx body a streaming send keeps in the reply.
inline constexpr std::size_t kStreamedErrorBodyLimit = 64 * 1024;

inline bool is_success_status(int status) { return status >= 200 && status <= 299; }
// Replies that carry no body whatever their headers say.
inline bool has_no_body(std::string_view method, int status) {
    return method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
}

inline TransportError failure(TransportFailure kind, std::string message) { return TransportError{kind, std::move(message)}; }
// A failure in the lower layer's own words: the message is the sentence followed by " (" + cause + ")".
inline TransportError failure(TransportFailure kind, const std::string& sentence, std::string cause) {
    return TransportError{kind, sentence + " (" + cause + ")", std::move(cause)};
}

// The address split for sending, or a `refused` failure: an address that is not absolute
// http(s), a method that is not a token, a header name that is not a token, or a header value
// holding CR, LF or NUL.
std::variant<UrlParts, TransportError> check_request(const HttpRequest& request);

// -1 when absent or not a plain non-negative number.
std::int64_t content_length(const HttpHeaders& headers);

// Whether a reply with this status and headers is a redirect that the loop will follow (the
// request asks for it, the status is 301/302/303/307/308 and a Location is given). Its body is
// then thrown away instead of being kept or streamed.
bool will_follow(const HttpRequest& request, int status, const HttpHeaders& headers);

// The request that follows a redirect, or a `refused` failure when the rules forbid it.
std::variant<HttpRequest, TransportError> redirected_request(const HttpRequest& current, const UrlParts& current_url,
                                                             int status, std::string_view location);

// One exchange without redirects, with the request's total_timeout already cut down to the time
// left. `sink` is null for a buffered send.
using SendOnce = std::function<HttpOutcome(const HttpRequest& request, const UrlParts& url, const HttpBodySink* sink)>;

// Checks the request, then sends it through `once`, following redirects when asked, within one
// total time-out for the whole chain.
HttpOutcome send_with_redirects(const HttpRequest& request, const HttpBodySink* sink, const SendOnce& once);

// Where the pieces of one reply's body go, decided once its status and headers are known: thrown
// away (a redirect the loop follows), to the caller's sink (a streamed 2xx reply), kept up to
// kStreamedErrorBodyLimit (a streamed error reply: it stays in the reply, never in the caller's
// download), or kept up to the request's limit (a buffered send).
class ReplyBody {
public:
    ReplyBody(const HttpRequest& request, const HttpBodySink* sink, int status, const HttpHeaders& headers);

    enum class Taken { ok, too_large, aborted };
    // Counts the piece and hands it on. A buffered reply ends at its limit (announced past it or
    // grown past it); a sink that answers false aborts the exchange.
    Taken take(std::string_view piece);

    // A buffered reply whose Content-Length is past the request's limit (a redirect's aside).
    bool announced_too_large() const;
    // Fewer bytes came than Content-Length announced.
    bool came_short() const { return total_ >= 0 && received_ < total_; }

    // What the reply keeps as its body.
    std::string kept() && { return std::move(kept_); }

private:
    const HttpBodySink* sink_;
    std::size_t limit_;
    bool discard_;
    bool to_sink_;
    std::int64_t total_;
    std::int64_t received_ = 0;
    std::string kept_;
};

// The failure for a reply body longer than the request allows.
TransportError too_large_failure(std::size_t limit);

// The failure for a reply that ends before the length its Content-Length announced.
TransportError incomplete_reply_failure();

// The failure for a total time-out that has passed.
TransportError total_timeout_failure(std::chrono::milliseconds total);
TransportError connect_timeout_failure(std::chrono::milliseconds connect);

}  // namespace qv::platform::http_detail
