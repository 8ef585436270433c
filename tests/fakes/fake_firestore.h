// An in-process stand-in for the document store's REST interface, behind the platform HttpClient
// interface: documents kept per path, collection listings paged with a small default page size (so
// every caller's paging is exercised), the service's error envelope, and failures on demand.
//
// Its address is a loopback address that is never contacted: requests never leave the process.
// Threading: any thread; every request is served under one lock.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "sync/firestore_value.h"

namespace qv::testing {

class FakeFirestore final : public platform::HttpClient {
public:
    static constexpr const char* kBaseUrl = "http://127.0.0.1:8917";
    static constexpr const char* kDocumentsRoot = "projects/ruxo-solutions/databases/(default)/documents/";

    struct Fault {
        enum Kind { Status, Transport, Garbage } kind = Status;
        std::string method;          // empty: any method
        std::string path_contains;   // empty: any path (compared with the decoded path)
        int status = 500;            // for Status
        std::string envelope_status = "INTERNAL";
        platform::TransportFailure transport = platform::TransportFailure::timeout;
        int times = 1;               // how many matching requests fail; -1: all

        static Fault http(int code, std::string envelope = "INTERNAL") {
            Fault f;
            f.kind = Status;
            f.status = code;
            f.envelope_status = std::move(envelope);
            return f;
        }
        static Fault broken(platform::TransportFailure why = platform::TransportFailure::timeout) {
            Fault f;
            f.kind = Transport;
            f.transport = why;
            return f;
        }
        static Fault garbage() {
            Fault f;
            f.kind = Garbage;
            return f;
        }
        Fault on(std::string m) && { method = std::move(m); return std::move(*this); }
        Fault at(std::string p) && { path_contains = std::move(p); return std::move(*this); }
        Fault repeat(int n) && { times = n; return std::move(*this); }
    };

    struct Recorded {
        std::string method;
        std::string url;
        std::string path;             // decoded, relative to the documents root
        std::string query;
        platform::HttpHeaders headers;
        std::string body;
    };

    platform::HttpOutcome send(const platform::HttpRequest& request) override;
    platform::HttpOutcome send_streaming(const platform::HttpRequest& request, const platform::HttpBodySink& sink) override;

    // --- set-up and inspection (paths relative to the documents root, decoded)
    // Stores a plain JSON record as a document (typed with the sync's own encoder).
    void put(const std::string& path, const sync::Json& record, std::optional<std::string> update_time = {});
    // Stores already typed fields as they are (for malformed documents).
    void put_typed(const std::string& path, const sync::Json& typed_fields, std::optional<std::string> update_time = {});
    void remove(const std::string& path);
    bool has(const std::string& path) const;
    // The document's fields as plain JSON; none when absent or unreadable.
    std::optional<sync::Json> get(const std::string& path) const;
    // Ids of the documents directly inside a collection, sorted.
    std::vector<std::string> ids(const std::string& collection) const;

    void fail(Fault fault);
    // Every request fails with a connection failure while offline.
    void set_offline(bool offline);
    // A bearer token other than this one is answered 401 UNAUTHENTICATED; empty accepts any.
    void require_token(std::string token);

    // Documents per page when the request names no page size, and the most a page ever holds.
    std::size_t default_page_size = 3;
    std::size_t max_page_size = 4;

    std::vector<Recorded> requests() const;
    std::size_t request_count() const;
    std::size_t count(const std::string& method, const std::string& path_contains = {}) const;
    void clear_requests();

private:
    struct Doc {
        sync::Json fields;  // typed form
        std::string create_time;
        std::string update_time;
    };
    platform::HttpResponse serve(const std::string& method, const std::string& path, const std::string& query,
                                 const std::string& body);
    sync::Json document_json(const std::string& path, const Doc& doc) const;

    mutable std::mutex m_;
    std::map<std::string, Doc> docs_;
    std::vector<Fault> faults_;
    std::vector<Recorded> requests_;
    bool offline_ = false;
    std::string token_;
};

// The service's error envelope.
platform::HttpResponse firestore_error(int status, const std::string& envelope_status, const std::string& message);

}  // namespace qv::testing
