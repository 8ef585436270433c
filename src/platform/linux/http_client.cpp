// The HTTP client on Linux: libcurl, one easy handle per exchange (no state shared between
// calls, so any number of threads may send at once). Redirects are followed by the shared loop in
// http_client.cpp, never by libcurl itself.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/http_support.h"

namespace qv::platform {
namespace {

using namespace http_detail;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
    CURL* curl = nullptr;
    const HttpRequest* request = nullptr;
    const HttpBodySink* sink = nullptr;
    HttpHeaders headers;
    // Set up by the first piece of the body, when the status and headers are known.
    std::optional<ReplyBody> body;
    bool aborted = false;
    bool too_large = false;
    // What the caller's sink (or our own code) threw inside a callback: carried past libcurl's C
    // frames, which an exception must never cross, and thrown again once the transfer has ended.
    std::exception_ptr thrown;
};

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return std::string(s);
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    try {
        if (line.rfind("HTTP/", 0) == 0) {
            ex->headers.clear();  // a new status line (after an interim 1xx reply)
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            ex->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
    } catch (...) {
        ex->thrown = std::current_exception();
        return 0;  // any count but the line's own ends the transfer
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view piece(data, size * count);
    try {
        if (!ex->body) {
            long status = 0;
            curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
            ex->body.emplace(*ex->request, ex->sink, static_cast<int>(status), ex->headers);
        }
        switch (ex->body->take(piece)) {
            case ReplyBody::Taken::too_large: ex->too_large = true; return CURL_WRITEFUNC_ERROR;
            case ReplyBody::Taken::aborted: ex->aborted = true; return CURL_WRITEFUNC_ERROR;
            case ReplyBody::Taken::ok: break;
        }
    } catch (...) {
        ex->thrown = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return piece.size();
}

TransportError map_curl_error(CURLcode code, const Exchange& ex, const HttpRequest& request) {
    const std::string why = curl_easy_strerror(code);
    if (ex.too_large) return too_large_failure(request.max_body_bytes);
    if (ex.aborted) return failure(TransportFailure::protocol, "aborted");
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return failure(TransportFailure::connect, "Connection failed: could not resolve or connect to the host", why);
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected_at = 0;
            curl_easy_getinfo(ex.curl, CURLINFO_CONNECT_TIME_T, &connected_at);
            if (connected_at == 0 && request.connect_timeout < request.total_timeout)
                return connect_timeout_failure(request.connect_timeout);
            return total_timeout_failure(request.total_timeout);
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED:
            return failure(TransportFailure::tls, "TLS error: the secure connection or its certificate check failed", why);
        case CURLE_URL_MALFORMAT:
            return failure(TransportFailure::refused, "Request refused: invalid address", why);
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return failure(TransportFailure::protocol, "Network error: the connection closed before the whole reply arrived", why);
        default:
            // Among others CURLE_WEIRD_SERVER_REPLY and CURLE_UNSUPPORTED_PROTOCOL (a reply without
            // an HTTP status line): the address was already checked to be http(s).
            return failure(TransportFailure::protocol, "Network error: the reply was not valid HTTP", why);
    }
}

bool setopt_ok(CURLcode c) { return c == CURLE_OK; }

using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Headers in the caller's order. libcurl's own Accept, Expect and form Content-Type are switched
// off ("Name:" with nothing after it) unless the caller gives them.
std::variant<HeaderList, TransportError> header_list(const HttpRequest& request) {
    HeaderList list;
    auto append = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) return false;
        (void)list.release();
        list.reset(grown);
        return true;
    };
    bool has_accept = false, has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (curl_strequal(name.c_str(), "Accept")) has_accept = true;
        if (curl_strequal(name.c_str(), "Content-Type")) has_content_type = true;
        // "Name;" is libcurl's way of sending a header with an empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value))
            return failure(TransportFailure::refused, "Request refused: out of memory for the headers");
    }
    if (!has_accept && !append("Accept:")) return failure(TransportFailure::refused, "Request refused: out of memory");
    if (!has_content_type && !append("Content-Type:")) return failure(TransportFailure::refused, "Request refused: out of memory");
    if (!append("Expect:")) return failure(TransportFailure::refused, "Request refused: out of memory");
    return list;
}

// The address, the rules every exchange follows (TLS 1.2 or later with its checks, no redirects,
// the time-outs), the headers and the callbacks.
bool set_transfer_options(CURL* c, const HttpRequest& request, const UrlParts& url, curl_slist* headers, Exchange& ex) {
    const bool ok =
        setopt_ok(curl_easy_setopt(c, CURLOPT_URL, request.url.c_str())) &&
        // The path goes out as the caller wrote it: a "." or ".." segment is the caller's to refuse,
        // never silently folded into another address.
        setopt_ok(curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L)) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https")) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L)) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L)) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L)) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L)) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(request.connect_timeout.count())))) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(request.total_timeout.count())))) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers)) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header)) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex)) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body)) &&
        setopt_ok(curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex));
    if (!ok) return false;
    // A proxy from the environment is fine for the real services, never for a local test server.
    return !is_loopback_host(url.host) || setopt_ok(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"));
}

// The method, and the body for any method that sends one.
bool set_method(CURL* c, const HttpRequest& request) {
    const std::string& m = request.method;
    const bool sends_body = !request.body.empty() || !(m == "GET" || m == "HEAD" || m == "DELETE");
    if (m == "GET" && !sends_body) return setopt_ok(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
    if (m == "HEAD") return setopt_ok(curl_easy_setopt(c, CURLOPT_NOBODY, 1L));
    bool method_ok = true;
    if (m != "POST") method_ok = setopt_ok(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str()));
    if (sends_body) {
        method_ok = method_ok &&
                    setopt_ok(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()))) &&
                    setopt_ok(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()));
    }
    return method_ok;
}

// The reply of a finished transfer, or a failure when it ended before its announced length.
HttpOutcome finished_reply(Exchange& ex) {
    long status = 0;
    curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &status);
    // A reply without a body: what its headers announced is all that is checked.
    if (!ex.body) ex.body.emplace(*ex.request, ex.sink, static_cast<int>(status), ex.headers);
    if (!has_no_body(ex.request->method, static_cast<int>(status)) && ex.body->came_short()) return incomplete_reply_failure();

    HttpResponse response;
    response.status = static_cast<int>(status);
    response.headers = std::move(ex.headers);
    response.body = std::move(*ex.body).kept();
    return response;
}

HttpOutcome send_once(const HttpRequest& request, const UrlParts& url, const HttpBodySink* sink) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return failure(TransportFailure::refused, "Request refused: the HTTP client could not be created");
    CURL* c = curl.get();

    Exchange ex;
    ex.curl = c;
    ex.request = &request;
    ex.sink = sink;

    auto headers = header_list(request);
    if (auto* refused = std::get_if<TransportError>(&headers)) return *refused;
    const HeaderList list = std::get<HeaderList>(std::move(headers));
    if (!set_transfer_options(c, request, url, list.get(), ex) || !set_method(c, request))
        return failure(TransportFailure::refused, "Request refused: the HTTP client could not be set up");

    const CURLcode rc = curl_easy_perform(c);
    if (ex.thrown) std::rethrow_exception(ex.thrown);
    if (rc != CURLE_OK) return map_curl_error(rc, ex, request);
    return finished_reply(ex);
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient() { global_ok_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

    HttpOutcome send(const HttpRequest& request) override { return send_with_redirects(request, nullptr, sender()); }

    HttpOutcome send_streaming(const HttpRequest& request, const HttpBodySink& sink) override {
        return send_with_redirects(request, &sink, sender());
    }

private:
    SendOnce sender() const {
        return [ok = global_ok_](const HttpRequest& r, const UrlParts& u, const HttpBodySink* s) -> HttpOutcome {
            if (!ok) return failure(TransportFailure::refused, "Request refused: libcurl could not be initialised");
            return send_once(r, u, s);
        };
    }

    bool global_ok_ = false;
};

}  // namespace

HttpClient& system_http_client() {
    // Built on first use; curl_global_init runs exactly once, before any handle exists.
    static CurlHttpClient client;
    return client;
}

}  // namespace qv::platform
