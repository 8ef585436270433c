// An in-memory HttpClient for tests: records every request and answers from a script.
//
//     ScriptedHttpClient http;
//     http.reply("POST", "/api/v1/auth/tokens/validate", 200, R"({"data":{...}})");   // every time
//     http.reply_once("POST", "/v1/token", 400, R"({"error":{"message":"TOKEN_EXPIRED"}})");  // next one only
//     http.fail("POST", "/api/v1/auth/sso", platform::TransportFailure::timeout);
//     http.on("POST", "/api/v1/apps/track-usage", [](const platform::HttpRequest& r) { ... });
//
// A route matches a request when the methods are equal and the request's address, without its query,
// ends with the route's path. One-shot replies are used first, in the order they were queued; then
// the most recently added standing route. A request that matches nothing gets a connect failure
// ("no scripted reply"), as a server that is not there would.
//
// Thread-safe: requests may arrive from the runtime's workers.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace qv::testing {

class ScriptedHttpClient final : public platform::HttpClient {
public:
    using Handler = std::function<platform::HttpOutcome(const platform::HttpRequest&)>;

    void on(std::string method, std::string path, Handler handler) {
        std::lock_guard l(m_);
        standing_.push_back(Route{std::move(method), std::move(path), std::move(handler)});
    }
    void on_once(std::string method, std::string path, Handler handler) {
        std::lock_guard l(m_);
        once_.push_back(Route{std::move(method), std::move(path), std::move(handler)});
    }
    void reply(std::string method, std::string path, int status, std::string body, platform::HttpHeaders headers = {}) {
        on(std::move(method), std::move(path), responder(status, std::move(body), std::move(headers)));
    }
    void reply_once(std::string method, std::string path, int status, std::string body,
                    platform::HttpHeaders headers = {}) {
        on_once(std::move(method), std::move(path), responder(status, std::move(body), std::move(headers)));
    }
    void fail(std::string method, std::string path, platform::TransportFailure kind,
              std::string message = "scripted transport failure") {
        on(std::move(method), std::move(path), [kind, message](const platform::HttpRequest&) -> platform::HttpOutcome {
            return platform::TransportError{kind, message};
        });
    }
    void fail_once(std::string method, std::string path, platform::TransportFailure kind,
                   std::string message = "scripted transport failure") {
        on_once(std::move(method), std::move(path), [kind, message](const platform::HttpRequest&) -> platform::HttpOutcome {
            return platform::TransportError{kind, message};
        });
    }
    void clear_script() {
        std::lock_guard l(m_);
        standing_.clear();
        once_.clear();
    }

    platform::HttpOutcome send(const platform::HttpRequest& request) override {
        Handler h;
        {
            std::lock_guard l(m_);
            requests_.push_back(request);
            for (auto it = once_.begin(); it != once_.end(); ++it) {
                if (matches(*it, request)) {
                    h = it->handler;
                    once_.erase(it);
                    break;
                }
            }
            if (!h) {
                for (auto it = standing_.rbegin(); it != standing_.rend(); ++it) {
                    if (matches(*it, request)) {
                        h = it->handler;
                        break;
                    }
                }
            }
        }
        if (!h) return platform::TransportError{platform::TransportFailure::connect, "no scripted reply"};
        return h(request);
    }

    platform::HttpOutcome send_streaming(const platform::HttpRequest& request, const platform::HttpBodySink& sink) override {
        auto outcome = send(request);
        if (auto* r = std::get_if<platform::HttpResponse>(&outcome)) {
            const std::string body = std::move(r->body);
            r->body.clear();
            if (!sink(body, static_cast<std::int64_t>(body.size()), static_cast<std::int64_t>(body.size())))
                return platform::TransportError{platform::TransportFailure::protocol, "aborted"};
        }
        return outcome;
    }

    std::vector<platform::HttpRequest> requests() const {
        std::lock_guard l(m_);
        return requests_;
    }
    // The requests whose address (without query) ends with `path`.
    std::vector<platform::HttpRequest> requests_to(const std::string& path) const {
        std::lock_guard l(m_);
        std::vector<platform::HttpRequest> out;
        for (const auto& r : requests_)
            if (ends_with(strip_query(r.url), path)) out.push_back(r);
        return out;
    }
    void clear_requests() {
        std::lock_guard l(m_);
        requests_.clear();
    }

private:
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
    };

    static Handler responder(int status, std::string body, platform::HttpHeaders headers) {
        return [status, body = std::move(body), headers = std::move(headers)](const platform::HttpRequest&) -> platform::HttpOutcome {
            platform::HttpResponse r;
            r.status = status;
            r.body = body;
            r.headers = headers;
            return r;
        };
    }
    static std::string strip_query(const std::string& url) { return url.substr(0, url.find('?')); }
    static bool ends_with(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
    static bool matches(const Route& route, const platform::HttpRequest& r) {
        return route.method == r.method && ends_with(strip_query(r.url), route.path);
    }

    mutable std::mutex m_;
    std::vector<Route> standing_;
    std::deque<Route> once_;
    std::vector<platform::HttpRequest> requests_;
};

}  // namespace qv::testing
