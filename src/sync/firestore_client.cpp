/*
 * Turns relative document paths into authenticated REST calls and their replies into documents or
 * error texts. Each request operation builds its URL with document_url and its headers with
 * auth_headers, passes the request to send, which adds time-outs and counts it, and then has
 * check_reply judge the status. A failure at one step returns at once, so a bad path or token
 * stops the call before anything goes out. Listings repeat this per page under limits on pages,
 * time and repeated tokens, and path_of_listed turns a listed name back into a path the other
 * operations accept.
 */
#include "sync/firestore_client.h"

#include <set>
#include <utility>

#include "core/clock.h"
#include "store/strict_json.h"

namespace qv::sync {

namespace {

// Returns null for a status without an entry, such as 599; check_reply then prints "<unknown
// status code>" instead.
const char* reason_phrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        default: return nullptr;
    }
}

// The cause under "Failed to send ... request": what went wrong, worded so that the sync's error
// classification sees a connection problem as one.
Error transport_cause(const platform::TransportError& e) {
    switch (e.kind) {
        case platform::TransportFailure::connect: return Error("connection failed: " + e.message);
        case platform::TransportFailure::timeout: return Error("operation timeout: " + e.message);
        case platform::TransportFailure::tls: return Error("TLS connection failed: " + e.message);
        case platform::TransportFailure::protocol: return Error("connection broken by an unreadable reply: " + e.message);
        case platform::TransportFailure::refused: return Error("request refused before sending: " + e.message);
        case platform::TransportFailure::too_large: return Error("reply refused: " + e.message);
    }
    // Covers a kind that no case above names; the platform's message passes through without a
    // prefix.
    return Error(e.message);
}

// Shared by the four request operations once a reply has arrived.
Status check_reply(const platform::HttpResponse& reply) {
    // Any 2xx counts as success. Everything else is an error, redirects included: a 302 that
    // arrives here gives "Firestore operation failed (status: 302 Found)".
    if (reply.status >= 200 && reply.status <= 299) return {};
    // 403 and 429 return their own texts before the table is consulted, so their reason phrases do
    // not appear in these errors.
    if (reply.status == 403) return Error("Firestore permission denied (status: 403)");
    if (reply.status == 429) return Error("Firestore rate limit exceeded. Please try again later.");
    const char* reason = reason_phrase(reply.status);
    return Error("Firestore operation failed (status: " + std::to_string(reply.status) + " " +
                 (reason ? reason : "<unknown status code>") + ")");
}

// Leaves the limits unset: send fills in the two time-outs for every request, and list_documents
// sets its own body limit.
platform::HttpRequest make_request(const char* method, std::string url, platform::HttpHeaders headers,
                                   std::string body = {}) {
    platform::HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// A path that an address resolver could move elsewhere: an empty segment ("//"), or a segment that
// is exactly "." or "..". Dots inside a segment are ordinary text.
bool leaves_its_place(std::string_view path) {
    // Walks the path one segment at a time. "a/../b" is refused at its second segment, and "/a" at
    // its first, which is empty and followed by a slash; "a/x..y" passes because only whole
    // segments are compared.
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const auto segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == "." || segment == "..") return true;
        if (segment.empty() && slash != std::string_view::npos) return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// What can be read of a listed element that the strict reader refused: its name, and each field
// whose value decodes (the others named), so that an unknown kind of value in one field does not
// hide the rest of the document.
UnreadableListedDocument read_listed_leniently(const Json& element) {
    UnreadableListedDocument out;
    if (!element.is_object()) return out;
    if (auto name = element.find("name"); name != element.end() && name->is_string()) out.name = name->get<std::string>();
    auto fields = element.find("fields");
    // readable_part stays unset here, so the caller can tell an element with nothing to decode
    // from one that was partly read. The name, if there was one, is still reported.
    if (out.name.empty() || fields == element.end() || !fields->is_object()) return out;
    FirestoreDocument doc;
    doc.name = out.name;
    for (auto it = fields->begin(); it != fields->end(); ++it) {
        // Fields are decoded one by one, so a failure costs only that field: with "a" readable and
        // "b" not, doc holds "a" and unreadable_fields holds "b".
        auto value = deserialize_firestore_value(*it);
        if (value) doc.fields.insert_or_assign(it.key(), std::move(*value));
        else out.unreadable_fields.push_back(it.key());
    }
    // Pairs each time's key with the member it fills. A time that is missing or not a string
    // leaves that member at its default.
    for (auto [key, slot] : {std::pair{"createTime", &doc.create_time}, std::pair{"updateTime", &doc.update_time}})
        if (auto t = element.find(key); t != element.end() && t->is_string()) *slot = t->get<std::string>();
    out.readable_part = std::move(doc);
    return out;
}

// A line break would end the header line early and let the rest of the token be read as further
// headers.
bool has_line_break_or_nul(std::string_view s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return true;
    return false;
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    // The byte must be unsigned: a negative char would make c >> 4 index before the start of hex.
    // "/" (0x2F) becomes "%2F", and the two UTF-8 bytes C3 A9 become "%C3%A9".
    for (unsigned char c : segment) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

FirestoreClient::FirestoreClient(FirestoreEndpoint endpoint, SecretString id_token, std::string user_id)
    : endpoint_(std::move(endpoint)), id_token_(std::move(id_token)), user_id_(std::move(user_id)) {}

bool storable_document_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    // The length test keeps the two pairs of underscores from overlapping: "__" and "___" are
    // accepted, "____" is refused.
    return !(id.size() >= 4 && id.substr(0, 2) == "__" && id.substr(id.size() - 2) == "__");
}

Result<std::string> FirestoreClient::document_url(std::string_view path) const {
    if (leaves_its_place(path)) return Error("Invalid path: contains dangerous characters");
    std::string full(path);
    static constexpr std::string_view kPlaceholder = "{userId}";
    // The search resumes after the inserted id, so an id that itself contains "{userId}" is not
    // expanded again and the loop ends.
    for (std::size_t at = full.find(kPlaceholder); at != std::string::npos;
         at = full.find(kPlaceholder, at + user_id_.size()))
        full.replace(at, kPlaceholder.size(), user_id_);
    // A slash inside the id would add a segment and shift the path to another place. This applies
    // even to a path without the placeholder.
    if (user_id_.find('/') != std::string::npos || user_id_.find('\\') != std::string::npos)
        return Error("Invalid user ID: contains path separators");
    // Checked again because substitution can create a bad segment: with an empty user id,
    // "users/{userId}/apps" becomes "users//apps", which the first check could not see.
    if (leaves_its_place(full)) return Error("Invalid path: contains dangerous characters");
    std::string url = endpoint_.base_url + "/v1/projects/" + project_id_ + "/databases/(default)/documents";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = full.find('/', start);
        url += '/';
        // Encoding segment by segment keeps the separating slashes as they are: "a b/c" is
        // appended as "/a%20b/c". Encoding the whole path at once would turn them into "%2F".
        url += encode_path_segment(std::string_view(full).substr(start, slash == std::string::npos ? std::string::npos
                                                                                               : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return url;
}

Result<platform::HttpHeaders> FirestoreClient::auth_headers() const {
    if (has_line_break_or_nul(id_token_.view())) return Error("Failed to create authorization header");
    platform::HttpHeaders h;
    h.emplace_back("Authorization", "Bearer " + id_token_.str());
    h.emplace_back("Content-Type", "application/json");
    return h;
}

// Fails only when no reply arrived. An HTTP error status comes back as a successful result, so
// callers must still run check_reply. The send_failure text becomes the context of the error.
Result<platform::HttpResponse> FirestoreClient::send(platform::HttpRequest request, const char* send_failure) const {
    if (!endpoint_.http) return Error("no HTTP client").context(send_failure);
    request.connect_timeout = kConnectTimeout;
    request.total_timeout = kRequestTimeout;
    // Counted before the outcome is known, so requests that fail in transport are included. The
    // counter sits behind a shared pointer, which lets this const method raise it and makes copies
    // of a client share one count.
    ++*requests_;
    auto outcome = endpoint_.http->send(request);
    // The request held the bearer token; wipe the copy.
    for (auto& [name, value] : request.headers) SecretString wipe{std::move(value)};
    if (auto* t = std::get_if<platform::TransportError>(&outcome)) return transport_cause(*t).context(send_failure);
    return std::get<platform::HttpResponse>(std::move(outcome));
}

Result<FirestoreDocument> FirestoreClient::get_document(std::string_view path) const {
    auto url = document_url(path);
    if (!url) return std::move(url).error();
    auto headers = auth_headers();
    if (!headers) return std::move(headers).error();
    auto reply = send(make_request("GET", std::move(*url), std::move(*headers)),
                      "Failed to send GET request");
    if (!reply) return std::move(reply).error();
    // Tested before check_reply, which would word a 404 as a general failure. The text shows the
    // path as the caller gave it, with any "{userId}" still in place.
    if (reply->status == 404) return Error("Document not found: " + std::string(path));
    QV_TRY_STATUS(check_reply(*reply));
    auto doc = read_document_text(reply->body);
    if (!doc) return std::move(doc).error().context("Failed to parse Firestore document");
    return doc;
}

Status FirestoreClient::set_document(std::string_view path, const Json& record) const {
    auto url = document_url(path);
    if (!url) return std::move(url).error();
    auto headers = auth_headers();
    if (!headers) return std::move(headers).error();
    // The whole record is converted and serialized before send, so a value that cannot be encoded
    // leaves the stored document untouched.
    auto fields = json_to_fields(record);
    if (!fields) return std::move(fields).error();
    Json encoded = Json::object();
    for (const auto& [k, v] : *fields) encoded[k] = encode_firestore_value(v);
    Json body{{"fields", std::move(encoded)}};
    std::string text;
    try {
        text = body.dump();
    } catch (const std::exception& e) {  // invalid UTF-8 in a text
        return Error(e.what()).context("Failed to serialize data");
    }
    auto reply = send(make_request("PATCH", std::move(*url), std::move(*headers), std::move(text)),
                      "Failed to send PATCH request");
    if (!reply) return std::move(reply).error();
    return check_reply(*reply);
}

Result<std::vector<FirestoreDocument>> FirestoreClient::list_documents(
    std::string_view collection, std::vector<UnreadableListedDocument>* unreadable) const {
    auto url = document_url(collection);
    if (!url) return std::move(url).error();
    std::vector<FirestoreDocument> out;
    std::string page_token;
    // A listing ends: a page token seen before (tokens that alternate or cycle), too many pages or
    // too long a run are refused instead of asked for again.
    std::set<std::string> seen_tokens;
    // Measured on the steady clock, so a change of the system time neither shortens nor extends
    // the limit.
    const auto started = clock().steady_now();
    for (int page = 0;; ++page) {
        // Tested before the request, so at most kMaxListPages pages are fetched. Passing the limit
        // is an error and not a shortened result, which a caller could take for the whole
        // collection.
        if (page == kMaxListPages)
            return Error("listing passed " + std::to_string(kMaxListPages) + " pages")
                .context("Failed to parse Firestore list response");
        // The text begins like the time-out cause in transport_cause, and carries the same context
        // as a failed send, so both read as the same kind of problem.
        if (clock().steady_now() - started >= kListTimeLimit)
            return Error("operation timeout: listing did not finish within " +
                         std::to_string(kListTimeLimit.count()) + " ms")
                .context("Failed to send GET request");
        // Built anew for each page because the previous headers were moved into their request.
        auto headers = auth_headers();
        if (!headers) return std::move(headers).error();
        std::string page_url = *url + "?pageSize=" + std::to_string(kListPageSize);
        // The token is opaque text and may hold characters such as "&", "+" or "=" that mean
        // something in a query, so it is encoded. The first page is asked for without one.
        if (!page_token.empty()) page_url += "&pageToken=" + encode_path_segment(page_token);
        auto request = make_request("GET", std::move(page_url), std::move(*headers));
        request.max_body_bytes = kListPageMaxBytes;
        auto reply = send(std::move(request), "Failed to send GET request");
        if (!reply) return std::move(reply).error();
        QV_TRY_STATUS(check_reply(*reply));
        // Runs on the raw text before the parser, so an overly nested reply is refused without
        // building its tree.
        if (!json_depth_within(reply->body))
            return Error("nested too deeply").context("Failed to parse Firestore list response");
        // With exceptions off, malformed text yields a discarded value, which the next line turns
        // into an error.
        Json parsed = Json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded()) return Error("Failed to parse Firestore list response");
        if (!parsed.is_object()) {
            // Not an error envelope and not a listing: treat like an unreadable reply rather than
            // as an empty collection, which would look like every document was deleted.
            return Error("Failed to parse Firestore list response");
        }
        // A page without a "documents" array adds nothing but is not an error; the loop still goes
        // on to look for a next page token.
        if (auto docs = parsed.find("documents"); docs != parsed.end() && docs->is_array()) {
            for (const auto& element : *docs) {
                auto doc = read_document_value(element);
                if (doc) out.push_back(std::move(*doc));
                else if (unreadable) unreadable->push_back(read_listed_leniently(element));
            }
        }
        auto next = parsed.find("nextPageToken");
        if (next == parsed.end() || !next->is_string() || next->get_ref<const std::string&>().empty()) break;
        // insert reports false for a token already in the set. With tokens A, B, A the third reply
        // ends the listing with an error, where following it would request the same pages again.
        if (!seen_tokens.insert(next->get<std::string>()).second)
            return Error("listing repeated a page token").context("Failed to parse Firestore list response");
        page_token = next->get<std::string>();
    }
    return out;
}

Status FirestoreClient::delete_document(std::string_view path) const {
    auto url = document_url(path);
    if (!url) return std::move(url).error();
    auto headers = auth_headers();
    if (!headers) return std::move(headers).error();
    auto reply = send(make_request("DELETE", std::move(*url), std::move(*headers)),
                      "Failed to send DELETE request");
    if (!reply) return std::move(reply).error();
    // A 404 has no special text here, unlike in get_document: it is reported as "Firestore
    // operation failed (status: 404 Not Found)".
    return check_reply(*reply);
}

Result<std::string> FirestoreClient::path_of_listed(const FirestoreDocument& doc, std::string_view collection) const {
    return path_of_listed(std::string_view(doc.name), collection);
}

Result<std::string> FirestoreClient::path_of_listed(std::string_view name, std::string_view collection) const {
    std::string coll(collection);
    static constexpr std::string_view kPlaceholder = "{userId}";
    if (auto at = coll.find(kPlaceholder); at != std::string::npos) coll.replace(at, kPlaceholder.size(), user_id_);
    // The closing slash makes the match end at a segment boundary, so a name under "mappings2"
    // does not pass for the collection "mappings".
    const std::string prefix = "projects/" + project_id_ + "/databases/(default)/documents/" + coll + "/";
    // The size test also refuses a name equal to the prefix, which would leave an empty id. The
    // error gives the name's length and not its text.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return Error("a listed document's name (" + std::to_string(name.size()) + " bytes) lies outside " + coll);
    std::string id(name.substr(prefix.size()));
    // A further slash means the document lies in a collection nested below this one, not directly
    // inside it.
    if (id.find('/') != std::string::npos)
        return Error("a listed document's name (" + std::to_string(name.size()) + " bytes) lies outside " + coll);
    // For the collection "users/{userId}/mappings" and user u1, a name ending in
    // "/documents/users/u1/mappings/omw" yields "users/u1/mappings/omw", a form that
    // delete_document and the other operations take.
    return coll + "/" + id;
}

}  // namespace qv::sync
