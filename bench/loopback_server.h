// A minimal HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the benchmarks: it hands every
// request to a platform::HttpClient (an in-process fake service) and writes that client's reply
// back over the socket, so a benchmark can drive the real HTTP client against a fake service.
//
// One thread accepts and serves connections one after another (the benchmarks send one request
// at a time); every reply closes its connection. Request bodies are read by Content-Length only.
// Linux only (the benchmarks are native only).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "platform/http_client.h"

namespace bench {

class LoopbackServer {
public:
    // Requests arrive at `service` with their address rewritten to `service_base` + target.
    LoopbackServer(qv::platform::HttpClient& service, std::string service_base)
        : service_(service), service_base_(std::move(service_base)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 64) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int s = ::accept(listener_, nullptr, nullptr);
            if (s < 0) continue;
            serve(s);
            ::close(s);
        }
    }

    static std::string lower(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    void serve(int s) {
        std::string in;
        char buf[16384];
        std::size_t header_end = std::string::npos;
        while ((header_end = in.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(s, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
        }
        qv::platform::HttpRequest request;
        std::size_t line_end = in.find("\r\n");
        const std::string request_line = in.substr(0, line_end);
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        request.method = request_line.substr(0, sp1);
        request.url = service_base_ + request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t content_length = 0;
        for (std::size_t pos = line_end + 2; pos < header_end;) {
            const std::size_t end = in.find("\r\n", pos);
            const std::string line = in.substr(pos, end - pos);
            pos = end + 2;
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            if (lower(name) == "content-length") content_length = std::strtoul(value.c_str(), nullptr, 10);
            request.headers.emplace_back(std::move(name), std::move(value));
        }
        request.body = in.substr(header_end + 4);
        while (request.body.size() < content_length) {
            const ssize_t n = ::recv(s, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.body.append(buf, static_cast<std::size_t>(n));
        }

        const auto outcome = service_.send(request);
        std::string out;
        if (const auto* r = std::get_if<qv::platform::HttpResponse>(&outcome)) {
            out = "HTTP/1.1 " + std::to_string(r->status) + " X\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                  "Content-Length: " + std::to_string(r->body.size()) + "\r\n\r\n" + r->body;
        } else {
            out = "HTTP/1.1 502 X\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        }
        for (std::size_t sent = 0; sent < out.size();) {
            const ssize_t n = ::send(s, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    qv::platform::HttpClient& service_;
    std::string service_base_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bench
