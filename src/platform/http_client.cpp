// The parts of the HTTP client that do not depend on the platform: reply lookups, the request
// checks, the redirect rules and the error form of a transport failure.
#include "platform/http_client.h"

#include <algorithm>
#include <cctype>

#include "platform/http_support.h"

namespace qv::platform {
namespace {

// Compares without regard to case. The casts to unsigned char matter: tolower is undefined for a
// negative char, which a byte above 127 can be.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Accepts letters, digits and the punctuation HTTP allows in a token. Spaces, colons and line
// breaks fail, so a method or header name cannot spill into the rest of the request head.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return v;
    return {};
}

std::vector<std::string> HttpResponse::headers_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) out.push_back(v);
    return out;
}

std::string transport_summary(const TransportError& failure) {
    if (failure.cause.empty()) return failure.message;
    const std::string tail = " (" + failure.cause + ")";
    const std::string& m = failure.message;
    // The size test comes first so that the subtraction cannot wrap. With the cause "reset",
    // "Connection failed (reset)" becomes "Connection failed"; a message without that ending is
    // returned whole.
    if (m.size() >= tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0)
        return m.substr(0, m.size() - tail.size());
    return m;
}

Error to_error(const TransportError& failure) { return Error(std::string(kHttpClientErrorPrefix) + failure.message); }

bool is_http_client_error(const Error& error) {
    const auto& chain = error.chain();
    // Looks at no more than the first two entries of the chain, so one layer of context over the
    // transport error is still recognised and a deeper one is not. rfind with position 0 matches
    // only at the start of the text.
    for (std::size_t i = 0; i < chain.size() && i < 2; ++i)
        if (chain[i].rfind(kHttpClientErrorPrefix, 0) == 0) return true;
    return false;
}

namespace http_detail {

std::variant<UrlParts, TransportError> check_request(const HttpRequest& request) {
    if (!is_token(request.method)) return failure(TransportFailure::refused, "Request refused: the method is not a valid HTTP method");
    auto url = split_url(request.url);
    if (!url) return failure(TransportFailure::refused, "Request refused: invalid address", url.error().message());
    if (!is_http_scheme(url->scheme))
        return failure(TransportFailure::refused, "Request refused: only http and https addresses can be requested");
    for (const auto& [name, value] : request.headers) {
        // The name is checked before the value because the message below quotes it: by then it can
        // hold no line break. The value itself is never quoted.
        if (!is_token(name)) return failure(TransportFailure::refused, "Request refused: a header name is not a valid token");
        for (char c : value)
            if (c == '\r' || c == '\n' || c == '\0')
                return failure(TransportFailure::refused,
                               "Request refused: the value of the header \"" + name + "\" holds a line break or NUL");
    }
    return std::move(*url);
}

std::int64_t content_length(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        // The first Content-Length decides; later ones are not looked at.
        if (!same_name(name, "Content-Length")) continue;
        std::string_view v = value;
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        // Eighteen digits always fit in 64 bits, while nineteen might not, so the loop below needs
        // no overflow check. A list such as "12, 12" fails at the comma and gives -1.
        if (v.empty() || v.size() > 18) return -1;
        std::int64_t n = 0;
        for (char c : v) {
            if (c < '0' || c > '9') return -1;
            n = n * 10 + (c - '0');
        }
        return n;
    }
    return -1;
}

namespace {

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string location_of(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers)
        if (same_name(name, "Location")) return value;
    return {};
}

// Turns a Location value into a full address, using the address of the hop that sent it as the
// base. The cases run from most to least absolute, and "//" has to be tested before "/", which
// would also match it.
Result<UrlParts> resolve_location(const UrlParts& base, std::string_view location) {
    // A reference that starts with a scheme ("name:") is absolute, whatever follows.
    const auto colon = location.find(':');
    // The colon must come before any "/", "?" or "#": "a/b:c" has its slash first and is therefore
    // relative. When none of the three occurs, find_first_of gives npos, which is greater than any
    // colon position.
    if (colon != std::string_view::npos && colon > 0 && location.find_first_of("/?#") > colon &&
        std::isalpha(static_cast<unsigned char>(location.front())) &&
        location.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
            std::string_view::npos)
        return split_url(location);
    if (location.substr(0, 2) == "//") return split_url(base.scheme + ":" + std::string(location));
    if (!location.empty() && location.front() == '/') return split_url(base.origin() + std::string(location));
    const std::string path = base.path.empty() ? std::string("/") : base.path;
    // A bare query keeps the whole path: "?p=2" seen from "/a/b" gives "/a/b?p=2".
    if (!location.empty() && location.front() == '?') return split_url(base.origin() + path + std::string(location));
    // Drops what follows the last slash: from "/a/b", the location "c" gives "/a/c".
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    return split_url(base.origin() + folder + std::string(location));
}

}  // namespace

// ReplyBody and the redirect loop both ask this function, so a body is thrown away only for a
// reply the loop does not hand back. A 3xx reply without a Location is returned to the caller as
// an ordinary reply.
bool will_follow(const HttpRequest& request, int status, const HttpHeaders& headers) {
    return request.follow_redirects && is_redirect_status(status) && !location_of(headers).empty();
}

std::variant<HttpRequest, TransportError> redirected_request(const HttpRequest& current, const UrlParts& current_url,
                                                             int status, std::string_view location) {
    auto target = resolve_location(current_url, location);
    if (!target) return failure(TransportFailure::refused, "Redirect refused: the new address is invalid", target.error().message());
    if (!is_http_scheme(target->scheme))
        return failure(TransportFailure::refused, "Redirect refused: the new address is not http or https");
    // Leaving https is allowed only between loopback addresses (test servers).
    if (target->scheme != "https" && !(is_loopback_host(current_url.host) && is_loopback_host(target->host)))
        return failure(TransportFailure::refused, "Redirect refused: it would leave https");

    // Starts from a copy so that the time-outs, the body limit and follow_redirects carry over to
    // the next hop.
    HttpRequest next = current;
    next.url = target->origin() + target->target();
    // A 303 turns every method but HEAD into GET, while 301 and 302 do so only for POST. A PATCH
    // answered with 302 therefore stays a PATCH and keeps its body, which brings it under the
    // origin rule below.
    const bool to_get = status == 303 ? current.method != "HEAD" : ((status == 301 || status == 302) && current.method == "POST");
    const bool same_origin = target->scheme == current_url.scheme && target->host == current_url.host &&
                             target->port == current_url.port;
    // A 307/308 repeats the request with its body: a body meant for one origin (tokens, records)
    // is never handed to another. 303 and a POST's 301/302 continue without a body.
    if (!same_origin && !to_get && !current.body.empty())
        return failure(TransportFailure::refused, "Redirect refused: it would send the request body to another origin");
    next.headers.clear();
    for (const auto& [name, value] : current.headers) {
        // These two describe the body that is dropped below, so they must go with it.
        if (to_get && (same_name(name, "Content-Type") || same_name(name, "Content-Length"))) continue;
        // Credentials stay with the origin they were meant for.
        if (!same_origin && (same_name(name, "Authorization") || same_name(name, "Cookie"))) continue;
        next.headers.emplace_back(name, value);
    }
    if (to_get) {
        next.method = "GET";
        next.body.clear();
    }
    return next;
}

ReplyBody::ReplyBody(const HttpRequest& request, const HttpBodySink* sink, int status, const HttpHeaders& headers)
    : sink_(sink),
      limit_(request.max_body_bytes),
      discard_(will_follow(request, status, headers)),
      to_sink_(sink && is_success_status(status)),
      total_(content_length(headers)) {}

// Without a usable Content-Length total_ is -1, which does not exceed a limit such as the default;
// take then finds an oversized body by counting.
bool ReplyBody::announced_too_large() const { return !sink_ && !discard_ && total_ > static_cast<std::int64_t>(limit_); }

ReplyBody::Taken ReplyBody::take(std::string_view piece) {
    // Counted before any branch, so came_short compares the full length received even when the
    // piece is discarded or cut.
    received_ += static_cast<std::int64_t>(piece.size());
    if (discard_) return Taken::ok;
    if (!sink_) {
        // The min keeps the unsigned subtraction from wrapping. With a limit of 10 and 8 bytes
        // kept, a piece of 3 exceeds the 2 left and is refused whole; a piece of 2 still fits.
        if (announced_too_large() || piece.size() > limit_ - std::min(limit_, kept_.size())) return Taken::too_large;
        kept_.append(piece);
        return Taken::ok;
    }
    if (!to_sink_) {
        // Keeps only what still fits and reports ok, so a long error page is cut rather than
        // failing the exchange. Once the limit is reached, the substring is empty.
        kept_.append(piece.substr(0, kStreamedErrorBodyLimit - std::min(kStreamedErrorBodyLimit, kept_.size())));
        return Taken::ok;
    }
    // The sink sees a received count that already includes this piece.
    return (*sink_)(piece, received_, total_) ? Taken::ok : Taken::aborted;
}

TransportError incomplete_reply_failure() {
    return failure(TransportFailure::protocol, "Network error: the connection closed before the whole reply arrived");
}

TransportError too_large_failure(std::size_t limit) {
    return failure(TransportFailure::too_large,
                   "Reply too large: its body is longer than the limit of " + std::to_string(limit) + " bytes");
}

TransportError total_timeout_failure(std::chrono::milliseconds total) {
    return failure(TransportFailure::timeout, "Network timeout: the request did not complete within its total time-out of " +
                                                  std::to_string(total.count()) + " ms");
}

TransportError connect_timeout_failure(std::chrono::milliseconds connect) {
    return failure(TransportFailure::timeout,
                   "Network timeout: no connection within the connect time-out of " + std::to_string(connect.count()) + " ms");
}

HttpOutcome send_with_redirects(const HttpRequest& request, const HttpBodySink* sink, const SendOnce& once) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, before the first hop, so each redirect spends from the same allowance.
    const auto deadline = Clock::now() + request.total_timeout;
    HttpRequest current = request;
    for (int hop = 0;; ++hop) {
        // Runs on every hop, so a request built from a redirect passes the same checks as the
        // caller's own.
        auto checked = check_request(current);
        if (auto* refused = std::get_if<TransportError>(&checked)) return *refused;
        const UrlParts url = std::get<UrlParts>(std::move(checked));

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remainder is cut to whole milliseconds, so less than one millisecond left already
        // counts as timed out.
        if (left.count() <= 0) return total_timeout_failure(request.total_timeout);
        HttpRequest hop_request = current;
        // Only the copy for this hop gets the shortened time-out. With 30 seconds in total and 12
        // spent on earlier hops, this exchange may take 18.
        hop_request.total_timeout = left;
        HttpOutcome outcome = once(hop_request, url, sink);
        if (auto* error = std::get_if<TransportError>(&outcome)) {
            // Report the caller's own time-out, not what was left of it on a later hop.
            if (error->kind == TransportFailure::timeout && hop > 0 && Clock::now() >= deadline)
                return total_timeout_failure(request.total_timeout);
            return outcome;
        }
        auto& response = std::get<HttpResponse>(outcome);
        if (!will_follow(current, response.status, response.headers)) return outcome;
        // Hops count from 0, so five redirects are followed in at most six exchanges, and a sixth
        // redirect ends in this failure.
        if (hop == kMaxRedirects)
            return failure(TransportFailure::protocol,
                           "Too many redirects (more than " + std::to_string(kMaxRedirects) + ")");
        // Uses the address of this hop, not the first one, so relative locations and the origin
        // comparison follow the chain.
        auto next = redirected_request(current, url, response.status, location_of(response.headers));
        if (auto* refused = std::get_if<TransportError>(&next)) return *refused;
        current = std::get<HttpRequest>(std::move(next));
    }
}

}  // namespace http_detail
}  // namespace qv::platform
