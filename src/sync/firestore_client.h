// The document store's REST client.
//
// A FirestoreClient knows the project, the signed-in user's ID token and user id; it turns a path
// relative to the project's documents root ("users/U/apps/quorvellane/mappings/omw") into a request
// URL, sends authenticated GET/PATCH/DELETE requests through the platform HTTP client and maps
// replies to documents or to the fixed error texts that callers show or classify. It does no
// retrying, caching or token refresh of its own.
//
// Threading: the request operations block the calling thread (run them on the asynchronous runtime
// or a worker, never on the keyboard hook's thread). A client and its context belong to the one
// thread that runs a sync, a pull or a backup.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/secret.h"
#include "platform/http_client.h"
#include "sync/firestore_value.h"

namespace qv::sync {

inline constexpr const char* kProjectId = "ruxo-solutions";
inline constexpr std::chrono::milliseconds kRequestTimeout{15'000};
inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// Documents asked for per listing page. The service may answer with fewer.
inline constexpr int kListPageSize = 300;
// Bounds of one listing: its pages, its whole run (every page's own time-out included), and the
// body of one page (a page holds many documents, so more than the 8 MiB of other replies).
inline constexpr int kMaxListPages = 1000;
inline constexpr std::chrono::milliseconds kListTimeLimit{120'000};
inline constexpr std::size_t kListPageMaxBytes = 16u * 1024 * 1024;

// Where requests go: the platform client and the document store's base address (scheme and host,
// no trailing "/"), supplied by the composition root from QUORVELLANE_FIRESTORE_URL.
struct FirestoreEndpoint {
    platform::HttpClient* http = nullptr;
    std::string base_url;
};

// An element of a listing that could not be read whole.
struct UnreadableListedDocument {
    // Its resource name; empty when the element has none that is a string.
    std::string name;
    // The fields that could be decoded, when the element has a name and a field object.
    std::optional<FirestoreDocument> readable_part;
    // The names of the fields whose value could not be decoded (an unknown value kind, say).
    std::vector<std::string> unreadable_fields;
};

class FirestoreClient {
public:
    FirestoreClient(FirestoreEndpoint endpoint, SecretString id_token, std::string user_id);

    const std::string& project_id() const { return project_id_; }
    const std::string& user_id() const { return user_id_; }

    // The request URL of a path: "{userId}" replaced, every segment percent-encoded (the document
    // ids of the trigger documents keep their "_SLASH_"/"_BACKSLASH_" form, which needs no escape).
    // A path with an empty segment or a segment that is exactly "." or ".." is refused, so no
    // request ever leaves the collection it names; dots inside a segment ("x..y", "...") are text.
    Result<std::string> document_url(std::string_view path) const;
    // Authorization (bearer) and Content-Type; a token holding CR, LF or NUL is refused.
    Result<platform::HttpHeaders> auth_headers() const;

    Result<FirestoreDocument> get_document(std::string_view path) const;
    // PATCH of the whole document from a record that is a JSON object (fields absent disappear).
    Status set_document(std::string_view path, const Json& record) const;
    // Every document of the collection, following nextPageToken until the last page. A failure on
    // any page fails the whole listing: callers never see part of a collection as the whole of it.
    // An element that cannot be read is left out of the result; with `unreadable` given, it is
    // described there (in reply order) so that the caller can tell what it could not see.
    Result<std::vector<FirestoreDocument>> list_documents(
        std::string_view collection, std::vector<UnreadableListedDocument>* unreadable = nullptr) const;
    Status delete_document(std::string_view path) const;

    // The document path (relative to the documents root) of a document that a listing of
    // `collection` returned, taken from its resource name; an error when the name does not lie
    // directly inside that collection of this project, so a reply can never direct a deletion
    // elsewhere.
    Result<std::string> path_of_listed(const FirestoreDocument& doc, std::string_view collection) const;
    // The same from the resource name alone.
    Result<std::string> path_of_listed(std::string_view name, std::string_view collection) const;

    // Requests sent by this client (for the benchmarks and tests).
    std::size_t requests_sent() const { return *requests_; }

private:
    Result<platform::HttpResponse> send(platform::HttpRequest request, const char* send_failure) const;

    FirestoreEndpoint endpoint_;
    std::string project_id_ = kProjectId;
    SecretString id_token_;
    std::string user_id_;
    std::shared_ptr<std::size_t> requests_ = std::make_shared<std::size_t>(0);
};

// Percent-encoding of one path segment: everything but A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string encode_path_segment(std::string_view segment);

// Whether the document store can hold a document of this id at all: it refuses the ids "." and
// ".." and those that begin and end with "__" (reserved for its own use).
bool storable_document_id(std::string_view id);

}  // namespace qv::sync
