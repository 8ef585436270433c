// The one HTTP client every network call of the program goes through (the maker's web API, the
// secure-token service, the document store, the update service and installer downloads).
//
// Windows: WinHTTP. Linux: libcurl. TLS certificates are always checked; no proxy is used for a
// loopback host. Every request carries a connect time-out and a total time-out, so a server that
// accepts and never answers cannot hang a caller.
//
// Threading: send() blocks the calling thread until the reply has arrived or a time-out or
// transport failure ends it. It may be called from any thread except the keyboard hook's thread
// (callers run it on the asynchronous runtime or a worker of their own). One client may be used
// from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace qv::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;  // in the order they are sent

// The most reply body a buffered send keeps unless the request says otherwise: far more than any
// reply of the program's services, far less than a server streaming without end could grow to.
inline constexpr std::size_t kDefaultMaxBodyBytes = 8u * 1024 * 1024;

struct HttpRequest {
    std::string method = "GET";   // "GET", "POST", "PATCH", "DELETE", ...
    std::string url;              // absolute http(s) address
    HttpHeaders headers;          // sent in this order; a value holding CR, LF or NUL, or a name
                                  // that is not a token, gets the request refused unsent
    std::string body;             // sent as is (no body when empty and the method is GET/HEAD/DELETE)
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    // Follow redirects (at most 5; the total time-out covers them all). A redirect never leaves
    // https, except between loopback addresses in tests; a refused one is a `refused` failure.
    // 303, and 301/302 after a POST, continue as a GET without body; the Authorization and
    // Cookie headers are not carried to another scheme, host or port. When false, a 3xx reply
    // is handed back as it is.
    bool follow_redirects = false;
    // The longest reply body send() keeps. A reply that announces more, or whose body grows past
    // it, ends the exchange with a `too_large` failure as soon as that is known. send_streaming
    // hands a 2xx body to its sink whatever its length (the sink sets its own bound).
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
};

struct HttpResponse {
    int status = 0;               // the HTTP status code
    HttpHeaders headers;          // as received, names as the server spelled them
    std::string body;

    // The first header of that name, compared without regard to case; empty when absent.
    std::string header(std::string_view name) const;
    // Every header of that name (e.g. several Set-Cookie lines).
    std::vector<std::string> headers_named(std::string_view name) const;
};

// Why no HTTP reply arrived. A caller can always tell these apart from an HTTP error status.
enum class TransportFailure {
    connect,      // the host could not be resolved or reached, or refused the connection
    timeout,      // the connect or total time-out passed
    tls,          // the TLS handshake or certificate check failed
    protocol,     // the reply was not HTTP, or was cut off
    refused,      // the request itself was refused before sending (bad address, CR/LF in a header)
    too_large,    // the reply's body was longer than the request's max_body_bytes
};

struct TransportError {
    TransportFailure kind = TransportFailure::connect;
    std::string message;          // a sentence for logs; never holds header values, bodies or the
                                  // address's path and query. Names the problem in words callers
                                  // look for: "Connection", "Timeout", "TLS"/"certificate".
    std::string cause{};          // the lower layer's own words for the failure (libcurl's text,
                                  // the WinHTTP code); empty when the client itself gave up. When
                                  // set, `message` ends with " (" + cause + ")".
};

// The message without its trailing " (<cause>)", for callers that quote the cause apart.
std::string transport_summary(const TransportError& failure);

using HttpOutcome = std::variant<HttpResponse, TransportError>;

// The error form of a transport failure: "HTTP client: " followed by its message. Callers put
// their own context text over it ("Failed to send validation request").
Error to_error(const TransportError& failure);
// Whether `error`, or its direct cause, is a transport failure made by to_error: callers treat
// those as network trouble whatever the words of the message.
bool is_http_client_error(const Error& error);
inline constexpr std::string_view kHttpClientErrorPrefix = "HTTP client: ";

// Receives the body in pieces as it arrives (for downloads); returning false aborts the transfer
// (reported as a protocol failure with the message "aborted"); an exception it throws ends the
// transfer too and reaches the caller of send_streaming. total is the Content-Length, or -1.
using HttpBodySink = std::function<bool(std::string_view piece, std::int64_t received, std::int64_t total)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpOutcome send(const HttpRequest& request) = 0;
    // The same as send, but the body of a 2xx reply is handed to the sink instead of being kept
    // in the reply (HttpResponse::body stays empty). The body of any other status never reaches
    // the sink: it is kept in HttpResponse::body (its first 64 KiB), so an error page cannot end
    // up in a downloaded file.
    virtual HttpOutcome send_streaming(const HttpRequest& request, const HttpBodySink& sink) = 0;
};

// The platform's client (WinHTTP or libcurl). Lives for the whole process.
HttpClient& system_http_client();

}  // namespace qv::platform
