// An in-process HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests of everything that
// talks to a web service. Each request is answered by a handler (or by the default reply) and
// recorded. Every reply closes its connection. Request bodies are read by Content-Length only.
//
// Fault modes make the transport misbehave: hang (read the request, never answer), garbage (a
// reply that is not HTTP), close_mid_body (promise a longer body than is sent, then close) and
// trickle (send the reply a few bytes at a time with a pause in between).
//
// Threading: the server runs one accepting thread and one thread per connection; the handler
// runs on the connection's thread, so it must be safe to call from several threads when a test
// sends in parallel. All public functions may be called from any thread. The destructor ends
// every connection, a hanging one included, and joins the threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http_client.h"

namespace qv::testing {

struct FakeHttpRequest {
    std::string method;
    std::string target;                 // as on the request line: path and query
    std::string path;                   // the target before "?"
    std::string query;                  // the target after "?" ("" when none)
    platform::HttpHeaders headers;      // in the order received
    std::string body;

    // The first header of that name (any letter case); empty when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct FakeHttpReply {
    int status = 200;
    platform::HttpHeaders headers;      // sent in this order, after the status line
    std::string body;
    // Adds "Content-Length" after `headers`; without it the body ends when the connection closes.
    bool content_length = true;

    static FakeHttpReply json(int status, std::string body);
    static FakeHttpReply text(int status, std::string body);
};

enum class FakeHttpFault { none, hang, garbage, close_mid_body, trickle };

class FakeHttpServer {
public:
    using Handler = std::function<FakeHttpReply(const FakeHttpRequest&)>;

    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", no trailing "/".
    std::string base_url() const;
    // base_url() followed by `target` ("/path?query").
    std::string url(std::string_view target) const;

    // Without a handler every request gets 200 with the body "ok".
    void set_handler(Handler handler);
    void set_fault(FakeHttpFault fault);
    // The pause between two pieces in trickle mode (default 100 ms) and the piece size (1 byte).
    void set_trickle(std::chrono::milliseconds pause, std::size_t piece_size = 1);

    std::vector<FakeHttpRequest> requests() const;
    std::size_t request_count() const;
    // The last request; fails the calling test when there was none.
    FakeHttpRequest last_request() const;
    // Connections accepted so far (also those that never sent a whole request).
    std::size_t connection_count() const { return connections_.load(); }

private:
    struct Impl;
    void accept_loop();
    void serve(std::intptr_t socket);

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::atomic<std::size_t> connections_{0};
};

// A listening socket on 127.0.0.1 whose backlog is full and which never accepts: a connection
// attempt to it gets no answer, so the client's connect time-out is what ends it.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Whether a probe connection really went unanswered (a system may accept beyond the backlog).
    bool stalled() const { return stalled_; }

private:
    std::intptr_t listener_ = -1;
    bool stalled_ = false;
    std::vector<std::intptr_t> fillers_;
    int port_ = 0;
};

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
int unused_local_port();

}  // namespace qv::testing
