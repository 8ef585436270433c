/*
 * Serves real HTTP over loopback sockets so that a client can be tested against normal and broken
 * replies. An acceptor thread hands each connection to its own worker, and serve reads one
 * request, records it, copies the handler and fault settings, replies and closes. Those settings,
 * the request log and the lists of sockets and workers are shared under one mutex, while an atomic
 * flag tells the threads to stop. The destructor relies on that flag, on shutting down open
 * sockets and on a condition variable to end waits early before it joins the threads.
 * StalledListener covers another case, a port where connection attempts get no answer.
 */
#include "fakes/fake_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
using Sock = SOCKET;
const Sock kNoSocket = INVALID_SOCKET;
void close_socket(Sock s) { closesocket(s); }
void shutdown_send(Sock s) { shutdown(s, SD_SEND); }
void shutdown_both(Sock s) { shutdown(s, SD_BOTH); }
constexpr int kSendFlags = 0;
void set_nonblocking(Sock s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}
struct WinsockUp {
    WinsockUp() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
// Winsock must be started before the first socket call; the static local does this once, even when
// several threads arrive together.
void ensure_sockets() { static WinsockUp up; }
#else
using Sock = int;
const Sock kNoSocket = -1;
void close_socket(Sock s) { ::close(s); }
void shutdown_send(Sock s) { shutdown(s, SHUT_WR); }
void shutdown_both(Sock s) { shutdown(s, SHUT_RDWR); }
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client that went away must not raise SIGPIPE
void set_nonblocking(Sock s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK); }
void ensure_sockets() {}
#endif

// Sockets cross the class interfaces as std::intptr_t, so those need not name the platform's own
// socket type.
Sock to_sock(std::intptr_t s) { return static_cast<Sock>(s); }
std::intptr_t from_sock(Sock s) { return static_cast<std::intptr_t>(s); }

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket bound to 127.0.0.1 on an ephemeral port; its port is written to `port`.
Sock bound_socket(int& port) {
    ensure_sockets();
    Sock s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) return kNoSocket;
    // Port 0 asks the system to pick a free port, and getsockname below reads back which one it
    // chose. On failure the caller's port keeps its old value.
    sockaddr_in a = loopback(0);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close_socket(s);
        return kNoSocket;
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// Waits up to `wait` for the socket to become readable (or writable).
bool wait_ready(Sock s, std::chrono::milliseconds wait, bool for_write = false) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{};
    tv.tv_sec = static_cast<long>(wait.count() / 1000);
    tv.tv_usec = static_cast<long>((wait.count() % 1000) * 1000);
    const int n = for_write ? select(static_cast<int>(s + 1), nullptr, &set, nullptr, &tv)
                            : select(static_cast<int>(s + 1), &set, nullptr, nullptr, &tv);
    return n > 0;
}

// send may take only part of the data, so the loop drops what was taken and goes on. Capping each
// call at 1 << 20 bytes keeps the length within an int.
bool send_all(Sock s, std::string_view data) {
    while (!data.empty()) {
        const int n = ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), kSendFlags);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// HTTP header names ignore case. The casts matter because tolower is undefined for negative char
// values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

// The first matching header wins. An absent header and an empty one look the same here; has_header
// tells them apart.
std::string FakeHttpRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return v;
    return {};
}

bool FakeHttpRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

FakeHttpReply FakeHttpReply::json(int status, std::string body) {
    FakeHttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

FakeHttpReply FakeHttpReply::text(int status, std::string body) {
    FakeHttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = std::move(body);
    return r;
}

// The mutex guards the handler, fault and trickle settings, the request log, the open sockets and
// the workers. The stop flag is atomic because the loops read it without the lock.
struct FakeHttpServer::Impl {
    Sock listener = kNoSocket;
    std::atomic<bool> stopping{false};
    mutable std::mutex m;
    std::condition_variable stopped;  // wakes hanging connections
    Handler handler;
    FakeHttpFault fault = FakeHttpFault::none;
    std::chrono::milliseconds trickle_pause{100};
    std::size_t trickle_piece = 1;
    std::vector<FakeHttpRequest> requests;
    std::vector<Sock> open_sockets;
    std::thread acceptor;
    std::vector<std::thread> workers;
};

// When listening fails, the test is marked as failed and no acceptor is started; the destructor
// copes with both a missing thread and a missing socket.
FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
    impl_->listener = bound_socket(port_);
    if (impl_->listener == kNoSocket || listen(impl_->listener, 64) != 0) {
        ADD_FAILURE() << "The fake HTTP server could not listen on 127.0.0.1";
        return;
    }
    impl_->acceptor = std::thread([this] { accept_loop(); });
}

// The order matters. The flag is set first, then the shutdowns wake workers blocked on their
// sockets. Taking the lock before notify_all also means that a worker which has just seen the flag
// unset is already waiting and gets the wake-up. The acceptor is joined before the workers, so
// their list can no longer grow, and the listener is closed last, when nobody polls it.
FakeHttpServer::~FakeHttpServer() {
    impl_->stopping = true;
    {
        std::lock_guard l(impl_->m);
        for (Sock s : impl_->open_sockets) shutdown_both(s);
    }
    impl_->stopped.notify_all();
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard l(impl_->m);
        // Moved out so that the joins run without the lock, which each worker needs in order to
        // finish.
        workers.swap(impl_->workers);
    }
    for (auto& t : workers) t.join();
    if (impl_->listener != kNoSocket) close_socket(impl_->listener);
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeHttpServer::url(std::string_view target) const { return base_url() + std::string(target); }

void FakeHttpServer::set_handler(Handler handler) {
    std::lock_guard l(impl_->m);
    impl_->handler = std::move(handler);
}

void FakeHttpServer::set_fault(FakeHttpFault fault) {
    std::lock_guard l(impl_->m);
    impl_->fault = fault;
}

void FakeHttpServer::set_trickle(std::chrono::milliseconds pause, std::size_t piece_size) {
    std::lock_guard l(impl_->m);
    impl_->trickle_pause = pause;
    // A piece size of 0 would send nothing and never shorten what is left, so it is raised to 1.
    impl_->trickle_piece = std::max<std::size_t>(piece_size, 1);
}

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
    std::lock_guard l(impl_->m);
    return impl_->requests;
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard l(impl_->m);
    return impl_->requests.size();
}

// With nothing recorded, the test is marked as failed and an empty request is returned, so the
// caller can go on without a crash.
FakeHttpRequest FakeHttpServer::last_request() const {
    std::lock_guard l(impl_->m);
    if (impl_->requests.empty()) {
        ADD_FAILURE() << "The fake HTTP server received no request";
        return {};
    }
    return impl_->requests.back();
}

void FakeHttpServer::accept_loop() {
    while (!impl_->stopping) {
        // The short wait lets the loop look at the stop flag about every 50 ms instead of blocking
        // in accept.
        if (!wait_ready(impl_->listener, 50ms)) continue;
        Sock s = accept(impl_->listener, nullptr, nullptr);
        if (s == kNoSocket) continue;
        // Counts connections, including those that never deliver a complete request, so it can
        // exceed request_count().
        ++connections_;
        std::lock_guard l(impl_->m);
        // Checked again under the lock: a socket accepted after the destructor's shutdown pass
        // would not be shut down by it, so it is closed here and gets no worker.
        if (impl_->stopping) {
            close_socket(s);
            break;
        }
        impl_->open_sockets.push_back(s);
        impl_->workers.emplace_back([this, s] { serve(from_sock(s)); });
    }
}

// Handles one connection from start to end. Every return goes through finish, which removes the
// socket from the shared list before closing it, so the destructor cannot shut down a number the
// system has since given to another socket.
void FakeHttpServer::serve(std::intptr_t raw) {
    const Sock s = to_sock(raw);
    auto finish = [&] {
        {
            std::lock_guard l(impl_->m);
            auto& open = impl_->open_sockets;
            open.erase(std::remove(open.begin(), open.end(), s), open.end());
        }
        close_socket(s);
    };

    // Appends what arrives next; false when the peer closed or the server stops.
    std::string buffer;
    auto read_more = [&]() -> bool {
        while (!impl_->stopping) {
            if (!wait_ready(s, 50ms)) continue;
            char chunk[8192];
            const int n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    };

    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // Gives up once more than 65536 bytes have arrived without the blank line that ends the
        // headers.
        if (buffer.size() > (1 << 16) || !read_more()) return finish();
    }

    FakeHttpRequest request;
    // A view into the buffer, valid only until more data is appended. What is needed from it is
    // copied into the request before the body is read.
    std::string_view head(buffer.data(), head_end);
    const auto first_line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, first_line_end);
    // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives "/a?b=1",
    // split below into path "/a" and query "b=1". A line with fewer than two spaces ends the
    // connection without a reply.
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return finish();
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    std::string_view rest = first_line_end == std::string_view::npos ? std::string_view() : head.substr(first_line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view h = rest.substr(0, end);
        if (const auto colon = h.find(':'); colon != std::string_view::npos)
            request.headers.emplace_back(std::string(h.substr(0, colon)), trim(h.substr(colon + 1)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }

    std::size_t length = 0;
    if (const std::string cl = request.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
    // A client that sends this header may hold back its body until the interim reply arrives, so
    // it must go out before the body is awaited.
    if (same_name(request.header("Expect"), "100-continue") && !send_all(s, "HTTP/1.1 100 Continue\r\n\r\n"))
        return finish();
    const std::size_t body_start = head_end + 4;
    // Part or all of the body may have arrived with the headers, so only the missing bytes are
    // waited for.
    while (buffer.size() - body_start < length) {
        if (!read_more()) return finish();
    }
    request.body = buffer.substr(body_start, length);

    Handler handler;
    FakeHttpFault fault;
    std::chrono::milliseconds pause;
    std::size_t piece;
    {
        // The request is recorded before any fault acts, so hanging or broken exchanges are logged
        // too. The settings are copied here, so a change made later does not affect this reply.
        std::lock_guard l(impl_->m);
        impl_->requests.push_back(request);
        handler = impl_->handler;
        fault = impl_->fault;
        pause = impl_->trickle_pause;
        piece = impl_->trickle_piece;
    }

    if (fault == FakeHttpFault::hang) {
        std::unique_lock l(impl_->m);
        impl_->stopped.wait(l, [&] { return impl_->stopping.load(); });
        // finish takes the same mutex, so it must be released first.
        l.unlock();
        return finish();
    }
    if (fault == FakeHttpFault::garbage) {
        (void)send_all(s, "this is not an HTTP reply\r\nat all\r\n\r\n");
        shutdown_send(s);
        return finish();
    }

    // The handler runs without the lock, so it may call methods such as requests() on this server,
    // and handlers for several connections may run at once.
    FakeHttpReply reply = handler ? handler(request) : FakeHttpReply::text(200, "ok");
    const bool no_body = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // The length is that of the handler's full body. A HEAD reply announces it without sending the
    // body, and close_mid_body sends half: for 10 bytes the header says 10 and 5 follow.
    if (reply.content_length && !no_body) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    std::string body = (no_body || request.method == "HEAD") ? std::string() : reply.body;
    if (fault == FakeHttpFault::close_mid_body) body.resize(body.size() / 2);
    out += body;

    if (fault == FakeHttpFault::trickle) {
        // The pieces cover the status line and headers as well as the body. At one byte per 100 ms
        // a reply of 50 bytes takes about 5 seconds; waiting on the condition lets the destructor
        // cut a pause short.
        std::string_view left = out;
        while (!left.empty() && !impl_->stopping) {
            const std::size_t n = std::min(piece, left.size());
            if (!send_all(s, left.substr(0, n))) break;
            left.remove_prefix(n);
            std::unique_lock l(impl_->m);
            impl_->stopped.wait_for(l, pause, [&] { return impl_->stopping.load(); });
        }
    } else {
        (void)send_all(s, out);
    }
    shutdown_send(s);
    // Let the client read everything before the socket goes (closing with unread input would
    // reset the connection under the reply).
    char sink[512];
    // Ends when the client closes, when it stays silent for 2 seconds, or when the server stops.
    while (!impl_->stopping && wait_ready(s, 2000ms) && recv(s, sink, sizeof sink, 0) > 0) {
    }
    finish();
}

StalledListener::StalledListener() {
    Sock l = bound_socket(port_);
    listener_ = from_sock(l);
    if (l == kNoSocket || listen(l, 0) != 0) {
        ADD_FAILURE() << "The stalled listener could not listen on 127.0.0.1";
        return;
    }
    // Fill the backlog with connections nobody accepts; later attempts then go unanswered.
    const sockaddr_in a = loopback(port_);
    for (int i = 0; i < 8; ++i) {
        Sock f = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (f == kNoSocket) break;
        // A blocking connect would hang here once the backlog is full.
        set_nonblocking(f);
        (void)connect(f, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        fillers_.push_back(from_sock(f));
    }
    // Probe: a stalled listener leaves one more connection attempt unanswered.
    Sock probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    set_nonblocking(probe);
    (void)connect(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    fillers_.push_back(from_sock(probe));
    // A completed connection makes its socket writable, so no such sign within 300 ms means the
    // attempt is stuck. The result is kept because how many connections a backlog of 0 really
    // admits depends on the system.
    stalled_ = !wait_ready(probe, 300ms, true);
}

StalledListener::~StalledListener() {
    for (auto f : fillers_) close_socket(to_sock(f));
    if (to_sock(listener_) != kNoSocket) close_socket(to_sock(listener_));
}

// Binds a port the system chooses and releases it at once, so a connection to it should be
// refused. Nothing reserves the port after the return. The result is 0 when no socket could be
// bound.
int unused_local_port() {
    int port = 0;
    Sock s = bound_socket(port);
    if (s != kNoSocket) close_socket(s);
    return port;
}

}  // namespace qv::testing
