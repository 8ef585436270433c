/*
 * Answers document requests in process from a map keyed by decoded path. send checks the headers,
 * splits the address into path and query and records the request. Then the offline flag, an
 * injected fault, a wrong address or a wrong token may end it, in that order, and what is left
 * goes to serve. The set-up and inspection methods work on the same map and request log, so a
 * later GET returns what put stored. The mutex is not recursive: serve and document_json run with
 * it already held and must not call a method that locks it.
 */
#include "fake_firestore.h"

#include <algorithm>

#include "core/clock.h"
#include "sync/time_text.h"

namespace qv::testing {

namespace {

// Turns %XX into the byte it names, with hex digits in either case: in "a%2Fb", '2' and 'F' make 2
// * 16 + 15 = 47, which is a slash. A percent sign without two hex digits after it is kept, so
// "50%" and "%zz" come back unchanged. A plus sign stays a plus sign.
std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Returns the decoded value of the first pair with this key. An absent key and an empty value both
// give an empty string. Comparing with key + "=" keeps "pageSize" from matching "pageSizes=2".
std::string query_value(const std::string& query, const std::string& key) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (pair.rfind(key + "=", 0) == 0) return percent_decode(pair.substr(key.size() + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return {};
}

// Counts slashes plus one: "users/u1" gives 2 and "users/u1/notes" gives 3. serve takes an even
// count for a document and an odd one for a collection.
std::size_t segment_count(const std::string& path) { return std::count(path.begin(), path.end(), '/') + 1; }

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

platform::HttpResponse json_reply(int status, const sync::Json& body) {
    platform::HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
    r.body = body.dump();
    return r;
}

std::string now_text() { return sync::format_rfc3339(clock().system_now()); }

}  // namespace

// The number goes out twice, as the HTTP status and as error.code in the body; envelope_status is
// the word that goes with it, such as "NOT_FOUND" for 404.
platform::HttpResponse firestore_error(int status, const std::string& envelope_status, const std::string& message) {
    return json_reply(status, sync::Json{{"error", {{"code", status}, {"message", message}, {"status", envelope_status}}}});
}

// Runs the request through send, then hands the whole body to the sink in one call. The sink is
// called for error replies too, but not for a transport error. send has released the lock by then,
// so the sink may call back into this object.
platform::HttpOutcome FakeFirestore::send_streaming(const platform::HttpRequest& request,
                                                    const platform::HttpBodySink& sink) {
    auto outcome = send(request);
    if (auto* r = std::get_if<platform::HttpResponse>(&outcome)) {
        sink(r->body, static_cast<std::int64_t>(r->body.size()), static_cast<std::int64_t>(r->body.size()));
        // The sink has had the body, so the returned response keeps only its status and headers.
        r->body.clear();
    }
    return outcome;
}

platform::HttpOutcome FakeFirestore::send(const platform::HttpRequest& request) {
    std::lock_guard l(m_);
    Recorded rec{request.method, request.url, {}, {}, request.headers, request.body};
    // A refused header value returns before the request is recorded, so requests() and count() do
    // not show it.
    for (const auto& [name, value] : request.headers)
        if (value.find('\r') != std::string::npos || value.find('\n') != std::string::npos)
            return platform::TransportError{platform::TransportFailure::refused, "header value holds CR or LF"};
    const std::string prefix = std::string(kBaseUrl) + "/v1/" + kDocumentsRoot;
    // An address outside the documents root leaves this empty. The request is still recorded, with
    // an empty path, and gets its 404 only after the offline and fault checks.
    std::string rest = request.url.rfind(prefix, 0) == 0 ? request.url.substr(prefix.size()) : std::string();
    std::string query;
    // The query is cut off before anything is decoded, so an encoded question mark (%3F) in a
    // document id stays part of the path.
    if (auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    std::string path;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = rest.find('/', start);
        // The start > 0 test keeps a leading slash: for "/x" the first segment is empty, yet the
        // path must still come out as "/x".
        if (!path.empty() || start > 0) path += '/';
        path += percent_decode(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    rec.path = path;
    rec.query = query;
    // Recorded ahead of the failures below, so tests can count attempts that never got a real
    // answer.
    requests_.push_back(rec);

    // Checked before the faults, so a request made while offline does not use one up.
    if (offline_) return platform::TransportError{platform::TransportFailure::connect, "Could not connect to server"};
    // The first matching fault in the order they were added wins; later ones wait for a later
    // request.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->method.empty() && it->method != request.method) continue;
        if (!it->path_contains.empty() && path.find(it->path_contains) == std::string::npos) continue;
        // Copied because the erase on the next line destroys the entry while the switch still
        // needs its values.
        Fault f = *it;
        // With times = 2 the first match leaves 1, and the second reaches 0 and removes the fault.
        // A value of -1 is never counted down, so that fault stays.
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        switch (f.kind) {
            case Fault::Status: return firestore_error(f.status, f.envelope_status, "injected failure");
            case Fault::Transport: return platform::TransportError{f.transport, "injected transport failure"};
            case Fault::Garbage: {
                platform::HttpResponse r;
                r.status = 200;
                r.body = "<html>not json";
                return r;
            }
        }
    }
    if (request.url.rfind(prefix, 0) != 0) return firestore_error(404, "NOT_FOUND", "Unknown address");
    if (!token_.empty()) {
        bool ok = false;
        for (const auto& [name, value] : request.headers)
            if (name == "Authorization" && value == "Bearer " + token_) ok = true;
        if (!ok) return firestore_error(401, "UNAUTHENTICATED", "Request had invalid authentication credentials.");
    }
    return serve(request.method, path, query, request.body);
}

sync::Json FakeFirestore::document_json(const std::string& path, const Doc& doc) const {
    return sync::Json{{"name", std::string(kDocumentsRoot) + path},
                      {"fields", doc.fields},
                      {"createTime", doc.create_time},
                      {"updateTime", doc.update_time}};
}

platform::HttpResponse FakeFirestore::serve(const std::string& method, const std::string& path,
                                            const std::string& query, const std::string& body) {
    const bool is_document = segment_count(path) % 2 == 0;
    if (method == "GET" && is_document) {
        auto it = docs_.find(path);
        if (it == docs_.end()) return firestore_error(404, "NOT_FOUND", "Document not found.");
        return json_reply(200, document_json(path, it->second));
    }
    if (method == "GET") {
        // The documents directly inside the collection: a run of keys starting "path/".
        std::vector<const std::pair<const std::string, Doc>*> children;
        // The trailing slash keeps "users2/x" out of a listing of "users". Deeper documents such
        // as "users/u1/notes/n1" share the prefix and are dropped for their further slash. The
        // collected pointers stay valid because the map does not change while the lock is held.
        const std::string prefix = path + "/";
        for (auto it = docs_.lower_bound(prefix); it != docs_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
             ++it)
            if (it->first.find('/', prefix.size()) == std::string::npos) children.push_back(&*it);
        std::size_t size = default_page_size;
        if (auto ps = query_value(query, "pageSize"); !ps.empty()) size = std::stoul(ps);
        // With the default limits, pageSize=100 is cut to 4 and pageSize=0 is raised to 1, so a
        // page always moves the listing forward.
        size = std::max<std::size_t>(1, std::min(size, max_page_size));
        std::size_t offset = 0;
        // The token carries the position of the next document. Five documents at page size 3 give
        // positions 0 to 2 with "page-3", then 3 and 4 without a token, since 3 + 3 is not below
        // 5.
        if (auto token = query_value(query, "pageToken"); !token.empty()) {
            if (token.rfind("page-", 0) != 0) return firestore_error(400, "INVALID_ARGUMENT", "Invalid page token.");
            offset = std::stoul(token.substr(5));
        }
        sync::Json reply = sync::Json::object();
        // An empty collection, or a position past its end, is answered with 200 and an object that
        // has no "documents" key.
        if (offset < children.size()) {
            sync::Json documents = sync::Json::array();
            for (std::size_t i = offset; i < std::min(children.size(), offset + size); ++i)
                documents.push_back(document_json(children[i]->first, children[i]->second));
            reply["documents"] = std::move(documents);
        }
        if (offset + size < children.size()) reply["nextPageToken"] = "page-" + std::to_string(offset + size);
        return json_reply(200, reply);
    }
    if (!is_document) return firestore_error(400, "INVALID_ARGUMENT", "Not a document path.");
    // The service holds no document named "." or "..", nor one of its reserved names "__...__".
    const std::string id = path.substr(path.rfind('/') + 1);
    // The minimum length of 4 keeps the two underscore pairs from overlapping: "____" is refused,
    // "___" is allowed.
    if (id == "." || id == ".." || (id.size() >= 4 && id.rfind("__", 0) == 0 && id.compare(id.size() - 2, 2, "__") == 0))
        return firestore_error(400, "INVALID_ARGUMENT", "Document id is not allowed.");
    if (method == "PATCH") {
        // Parsing with exceptions turned off yields a discarded value for malformed text, which
        // becomes a 400 reply.
        sync::Json parsed = sync::Json::parse(body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("fields") || !parsed["fields"].is_object())
            return firestore_error(400, "INVALID_ARGUMENT", "Invalid JSON payload received.");
        if (!sync::deserialize_fields(parsed["fields"]).ok())
            return firestore_error(400, "INVALID_ARGUMENT", "Invalid value.");
        // This creates the entry when it is absent, so it must come after the checks; otherwise a
        // refused PATCH would leave an empty document behind.
        auto& doc = docs_[path];
        if (doc.create_time.empty()) doc.create_time = now_text();
        doc.update_time = now_text();
        // Replaces the fields as a whole: a field the request leaves out is gone afterwards.
        doc.fields = parsed["fields"];
        return json_reply(200, document_json(path, doc));
    }
    if (method == "DELETE") {
        // Deleting a document that does not exist gets the same 200 reply.
        docs_.erase(path);
        return json_reply(200, sync::Json::object());
    }
    return firestore_error(400, "INVALID_ARGUMENT", "Unsupported method.");
}

// Takes no lock itself, because put_typed locks the same mutex.
void FakeFirestore::put(const std::string& path, const sync::Json& record, std::optional<std::string> update_time) {
    auto fields = sync::json_to_fields(record);
    sync::Json typed = sync::Json::object();
    if (fields)
        for (const auto& [k, v] : *fields) typed[k] = sync::encode_firestore_value(v);
    put_typed(path, typed, std::move(update_time));
}

void FakeFirestore::put_typed(const std::string& path, const sync::Json& typed_fields,
                              std::optional<std::string> update_time) {
    std::lock_guard l(m_);
    auto& doc = docs_[path];
    doc.fields = typed_fields;
    // Overwriting a document keeps its first creation time; only the update time moves.
    doc.create_time = doc.create_time.empty() ? now_text() : doc.create_time;
    doc.update_time = update_time.value_or(now_text());
}

void FakeFirestore::remove(const std::string& path) {
    std::lock_guard l(m_);
    docs_.erase(path);
}

bool FakeFirestore::has(const std::string& path) const {
    std::lock_guard l(m_);
    return docs_.count(path) > 0;
}

// has() tells an absent document from one whose fields cannot be decoded or converted, as both
// give no value here.
std::optional<sync::Json> FakeFirestore::get(const std::string& path) const {
    std::lock_guard l(m_);
    auto it = docs_.find(path);
    if (it == docs_.end()) return std::nullopt;
    auto fields = sync::deserialize_fields(it->second.fields);
    if (!fields) return std::nullopt;
    auto json = sync::fields_to_json(*fields);
    if (!json) return std::nullopt;
    return *json;
}

// Compares each document's parent with the collection, so nested documents are left out. The
// sorted order is that of the map's keys.
std::vector<std::string> FakeFirestore::ids(const std::string& collection) const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (const auto& [path, doc] : docs_)
        if (parent_of(path) == collection) out.push_back(path.substr(collection.size() + 1));
    return out;
}

void FakeFirestore::fail(Fault fault) {
    std::lock_guard l(m_);
    faults_.push_back(std::move(fault));
}

void FakeFirestore::set_offline(bool offline) {
    std::lock_guard l(m_);
    offline_ = offline;
}

void FakeFirestore::require_token(std::string token) {
    std::lock_guard l(m_);
    token_ = std::move(token);
}

std::vector<FakeFirestore::Recorded> FakeFirestore::requests() const {
    std::lock_guard l(m_);
    return requests_;
}

std::size_t FakeFirestore::request_count() const {
    std::lock_guard l(m_);
    return requests_.size();
}

// The method must match exactly, the path only in part; an empty path_contains fits each path.
std::size_t FakeFirestore::count(const std::string& method, const std::string& path_contains) const {
    std::lock_guard l(m_);
    std::size_t n = 0;
    for (const auto& r : requests_)
        if (r.method == method && r.path.find(path_contains) != std::string::npos) ++n;
    return n;
}

void FakeFirestore::clear_requests() {
    std::lock_guard l(m_);
    requests_.clear();
}

}  // namespace qv::testing
