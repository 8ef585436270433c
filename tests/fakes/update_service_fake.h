// An in-process stand-in for the update service and the download server: an HttpClient that answers
// from a handler, records every request, and can deliver a streamed body in pieces, optionally
// ending with a transport failure (a trickle that times out, a connection cut mid-body).
// Also a configurable code-signature check and an installer launcher that records its calls.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "platform/http_client.h"
#include "platform/process_launch.h"

namespace qv::testing {

struct FakeReply {
    int status = 200;
    platform::HttpHeaders headers;
    std::vector<std::string> pieces;  // the body, as delivered to a streaming sink
    // Delivered instead of a reply when set and no piece is given, or after the pieces.
    std::optional<platform::TransportError> failure;
    // Content-Length the streamed body announces; -1 for none.
    std::int64_t announced = -2;  // -2: the length of the pieces
    // Runs before each streamed piece after the first (e.g. to move a fake clock on).
    std::function<void()> between_pieces;
};

inline FakeReply json_reply(int status, std::string body) {
    FakeReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.pieces = {std::move(body)};
    return r;
}

// With a cause, the message ends with " (<cause>)" as the platform clients write it.
inline FakeReply transport_failure(platform::TransportFailure kind, std::string message = "fake failure",
                                   std::string cause = {}) {
    FakeReply r;
    if (!cause.empty()) message += " (" + cause + ")";
    r.failure = platform::TransportError{kind, std::move(message), std::move(cause)};
    return r;
}

class UpdateServiceFake final : public platform::HttpClient {
public:
    using Handler = std::function<FakeReply(const platform::HttpRequest&)>;
    explicit UpdateServiceFake(Handler handler = {}) : handler_(std::move(handler)) {}

    void set_handler(Handler h) {
        std::lock_guard l(m_);
        handler_ = std::move(h);
    }

    platform::HttpOutcome send(const platform::HttpRequest& req) override {
        FakeReply r = answer(req);
        std::string body;
        for (auto& p : r.pieces) body += p;
        if (r.failure) return *r.failure;
        return platform::HttpResponse{r.status, r.headers, body};
    }

    platform::HttpOutcome send_streaming(const platform::HttpRequest& req, const platform::HttpBodySink& sink) override {
        FakeReply r = answer(req);
        if (r.failure && r.pieces.empty()) return *r.failure;
        std::int64_t total = 0;
        for (auto& p : r.pieces) total += static_cast<std::int64_t>(p.size());
        const std::int64_t announced = r.announced == -2 ? total : r.announced;
        std::int64_t received = 0;
        bool first = true;
        for (auto& p : r.pieces) {
            if (!first && r.between_pieces) r.between_pieces();
            first = false;
            received += static_cast<std::int64_t>(p.size());
            if (!sink(p, received, announced)) return platform::TransportError{platform::TransportFailure::protocol, "aborted"};
        }
        if (r.failure) return *r.failure;
        platform::HttpHeaders headers = r.headers;
        if (announced >= 0) headers.emplace_back("Content-Length", std::to_string(announced));
        return platform::HttpResponse{r.status, headers, {}};
    }

    std::vector<platform::HttpRequest> requests() {
        std::lock_guard l(m_);
        return requests_;
    }
    // The bodies of the requests whose address ends with `suffix`, in order.
    std::vector<std::string> bodies_to(const std::string& suffix) {
        std::vector<std::string> out;
        for (auto& r : requests())
            if (r.url.size() >= suffix.size() && r.url.compare(r.url.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(r.body);
        return out;
    }

private:
    FakeReply answer(const platform::HttpRequest& req) {
        Handler h;
        {
            std::lock_guard l(m_);
            requests_.push_back(req);
            h = handler_;
        }
        if (!h) return json_reply(500, "");
        return h(req);
    }

    std::mutex m_;
    Handler handler_;
    std::vector<platform::HttpRequest> requests_;
};

// Answers every check with the configured signer, or refuses when none is set.
class FakeCodeSignature final : public platform::CodeSignature {
public:
    Result<platform::SignerCertificate> verify_file(const std::filesystem::path& file) override {
        std::lock_guard l(m_);
        ++calls;
        checked.push_back(file);
        if (!signer) return Error("The file is not signed");
        return *signer;
    }
    std::mutex m_;
    std::optional<platform::SignerCertificate> signer;
    int calls = 0;
    std::vector<std::filesystem::path> checked;
};

class RecordingLauncher final : public platform::InstallerLauncher {
public:
    Status launch_installer(const std::filesystem::path& installer) override {
        std::lock_guard l(m_);
        launched.push_back(installer);
        if (fail) return Error("The system cannot find the file specified. (os error 2)");
        return {};
    }
    std::mutex m_;
    std::vector<std::filesystem::path> launched;
    bool fail = false;
};

}  // namespace qv::testing
