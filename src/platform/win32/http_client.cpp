// The HTTP client on Windows: WinHTTP in synchronous mode, one connection and request handle per
// exchange on one of two long-lived sessions (the user's proxy settings for the real services,
// no proxy at all for a loopback host). Redirects, cookies and automatic authentication are
// switched off: the shared loop in http_client.cpp follows redirects by its own rules and every
// Set-Cookie line reaches the caller.
//
// WinHTTP's time-outs apply to each step, not to the whole exchange, so the total time-out is
// kept here: every step gets what is left of it, and the body is read piece by piece with the
// deadline checked between pieces (a server trickling bytes cannot stretch the request).
#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/http_support.h"
#include "platform/win32/shell_utf16.h"

namespace qv::platform {
namespace {

using namespace http_detail;
using Clock = std::chrono::steady_clock;

struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET handle) : h(handle) {}
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return h != nullptr; }
};

enum class Phase { connect_and_send, receive };

std::string code_text(DWORD code) { return "WinHTTP error " + std::to_string(code); }

// Some WinHTTP implementations (Wine's among them) hand through the socket's own error code
// instead of a WinHTTP one; those are read the same way.
TransportError map_error(DWORD code, Phase phase, const HttpRequest& request, Clock::time_point deadline) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case ERROR_WINHTTP_OPERATION_CANCELLED:
        case WSAETIMEDOUT:
            if (phase == Phase::connect_and_send && Clock::now() < deadline)
                return connect_timeout_failure(request.connect_timeout);
            return total_timeout_failure(request.total_timeout);
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case WSAECONNREFUSED:
            return failure(TransportFailure::connect,
                           "Connection failed: could not resolve or connect to the host", code_text(code));
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            if (phase == Phase::connect_and_send)
                return failure(TransportFailure::connect, "Connection failed: the connection was reset", code_text(code));
            return failure(TransportFailure::protocol,
                           "Network error: the connection closed before the whole reply arrived", code_text(code));
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return failure(TransportFailure::tls,
                           "TLS error: the secure connection or its certificate check failed", code_text(code));
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return failure(TransportFailure::refused, "Request refused: invalid address", code_text(code));
        default:
            return failure(TransportFailure::protocol, "Network error: the reply was not valid HTTP", code_text(code));
    }
}

DWORD millis_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
}

void set_dword(HINTERNET h, DWORD option, DWORD value) { WinHttpSetOption(h, option, &value, sizeof value); }

// The raw reply headers as name/value pairs, without the status line.
HttpHeaders reply_headers(HINTERNET request) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
    HttpHeaders headers;
    if (bytes == 0) return headers;
    std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return headers;
    raw.resize(bytes / sizeof(wchar_t));
    const std::string text = win32::utf8_lossy(raw);
    std::size_t pos = text.find("\r\n");  // skip the status line
    while (pos != std::string::npos && pos + 2 < text.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(value.begin());
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            headers.emplace_back(line.substr(0, colon), value);
        }
        pos = end;
    }
    return headers;
}

// The user's proxy settings (Windows 8.1 and later); where that is not known, the machine's
// WinHTTP proxy configuration.
HINTERNET open_proxied_session() {
    if (HINTERNET s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0))
        return s;
    return WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

// The connection and request handles of one exchange, the request closed first.
struct Exchange {
    Handle connection{nullptr};
    Handle request{nullptr};
};

std::optional<TransportError> open_request(Exchange& ex, HINTERNET session, const HttpRequest& request,
                                           const UrlParts& url, Clock::time_point deadline) {
    const auto host = win32::utf16_strict(url.host);
    const auto target = win32::utf16_strict(url.target());
    const auto verb = win32::utf16_strict(request.method);
    if (!host || !target || !verb) return failure(TransportFailure::refused, "Request refused: invalid address");

    ex.connection.h = WinHttpConnect(session, host->c_str(), static_cast<INTERNET_PORT>(url.port), 0);
    if (!ex.connection) return map_error(GetLastError(), Phase::connect_and_send, request, deadline);
    ex.request.h = WinHttpOpenRequest(ex.connection.h, verb->c_str(), target->c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
    if (!ex.request) return map_error(GetLastError(), Phase::connect_and_send, request, deadline);
    return std::nullopt;
}

// No redirects, cookies or automatic authentication; every step's time-out within what is left.
void set_options(HINTERNET req, const HttpRequest& request, Clock::time_point deadline) {
    set_dword(req, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    set_dword(req, WINHTTP_OPTION_DISABLE_FEATURE,
              WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION);
    const int connect_ms = static_cast<int>(std::clamp<long long>(request.connect_timeout.count(), 1, 0x7FFFFFFF));
    const int left_ms = static_cast<int>(millis_left(deadline));
    WinHttpSetTimeouts(req, std::min(connect_ms, left_ms), std::min(connect_ms, left_ms), left_ms, left_ms);
    set_dword(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left_ms));
}

std::optional<TransportError> add_headers(HINTERNET req, const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        const auto line = win32::utf16_strict(name + ": " + value);
        if (!line) return failure(TransportFailure::refused, "Request refused: the header \"" + name + "\" is not valid UTF-8");
        if (!WinHttpAddRequestHeaders(req, line->c_str(), static_cast<DWORD>(line->size()), WINHTTP_ADDREQ_FLAG_ADD))
            return failure(TransportFailure::refused, "Request refused: the header \"" + name + "\" was not accepted");
    }
    return std::nullopt;
}

// Sends the request with its body and waits for the reply's headers.
std::optional<TransportError> send_request(HINTERNET req, const HttpRequest& request, Clock::time_point deadline) {
    if (request.body.size() > 0xFFFFFFFFu) return failure(TransportFailure::refused, "Request refused: the body is too large");
    const auto body_size = static_cast<DWORD>(request.body.size());
    void* body = body_size ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0))
        return map_error(GetLastError(), Phase::connect_and_send, request, deadline);

    set_dword(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, millis_left(deadline));
    set_dword(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, millis_left(deadline));
    if (!WinHttpReceiveResponse(req, nullptr)) return map_error(GetLastError(), Phase::receive, request, deadline);
    return std::nullopt;
}

// Reads the body piece by piece, the deadline checked before each piece.
std::optional<TransportError> read_body(HINTERNET req, const HttpRequest& request, Clock::time_point deadline,
                                        ReplyBody& body) {
    std::string piece;
    for (;;) {
        if (Clock::now() >= deadline) return total_timeout_failure(request.total_timeout);
        set_dword(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, millis_left(deadline));
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(req, &available)) return map_error(GetLastError(), Phase::receive, request, deadline);
        if (available == 0) return std::nullopt;
        piece.resize(std::min<DWORD>(available, 1 << 16));
        DWORD read = 0;
        if (!WinHttpReadData(req, piece.data(), static_cast<DWORD>(piece.size()), &read))
            return map_error(GetLastError(), Phase::receive, request, deadline);
        if (read == 0) return std::nullopt;
        switch (body.take(std::string_view(piece.data(), read))) {
            case ReplyBody::Taken::too_large: return too_large_failure(request.max_body_bytes);
            case ReplyBody::Taken::aborted: return failure(TransportFailure::protocol, "aborted");
            case ReplyBody::Taken::ok: break;
        }
    }
}

// The reply's status, headers and body.
HttpOutcome read_reply(HINTERNET req, const HttpRequest& request, const HttpBodySink* sink, Clock::time_point deadline) {
    HttpResponse response;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &status_size, WINHTTP_NO_HEADER_INDEX))
        return failure(TransportFailure::protocol, "Network error: the reply has no status");
    response.status = static_cast<int>(status);
    response.headers = reply_headers(req);

    ReplyBody body(request, sink, response.status, response.headers);
    if (!has_no_body(request.method, response.status)) {
        // A body announced past the limit is refused before any of it is read.
        if (body.announced_too_large()) return too_large_failure(request.max_body_bytes);
        if (auto failed = read_body(req, request, deadline, body)) return *failed;
        if (body.came_short()) return incomplete_reply_failure();
    }
    response.body = std::move(body).kept();
    return response;
}

class WinHttpClient final : public HttpClient {
public:
    WinHttpClient()
        : proxied_(open_proxied_session()),
          direct_(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
        for (HINTERNET s : {proxied_.h, direct_.h}) {
            // TLS 1.2 or later; a system that does not know the option keeps its own defaults.
            if (s) set_dword(s, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3);
        }
    }

    HttpOutcome send(const HttpRequest& request) override { return send_with_redirects(request, nullptr, sender()); }

    HttpOutcome send_streaming(const HttpRequest& request, const HttpBodySink& sink) override {
        return send_with_redirects(request, &sink, sender());
    }

private:
    SendOnce sender() {
        return [this](const HttpRequest& r, const UrlParts& u, const HttpBodySink* s) { return send_once(r, u, s); };
    }

    HttpOutcome send_once(const HttpRequest& request, const UrlParts& url, const HttpBodySink* sink) {
        const auto deadline = Clock::now() + request.total_timeout;
        HINTERNET session = is_loopback_host(url.host) ? direct_.h : proxied_.h;
        if (!session) return failure(TransportFailure::refused, "Request refused: the HTTP client could not be created");
        Exchange ex;
        if (auto failed = open_request(ex, session, request, url, deadline)) return *failed;
        set_options(ex.request.h, request, deadline);
        if (auto failed = add_headers(ex.request.h, request)) return *failed;
        if (auto failed = send_request(ex.request.h, request, deadline)) return *failed;
        return read_reply(ex.request.h, request, sink, deadline);
    }

    Handle proxied_;
    Handle direct_;
};

}  // namespace

HttpClient& system_http_client() {
    static WinHttpClient client;
    return client;
}

}  // namespace qv::platform
