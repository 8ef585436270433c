/*
 * Checks how FirestoreClient turns calls into Firestore REST requests, and how replies come back
 * as documents or as fixed error texts. Paths, user IDs and tokens are vetted before a request
 * leaves through a platform::HttpClient, which here is FakeFirestore, a thin wrapper around it, or
 * a scripted client where replies must be shaped page by page. Listings get the closest look:
 * paging, limits on pages and time, and elements that cannot be decoded. The last test covers
 * CloudSyncContext::make, which builds a client for one user. Fixture tests share one fake store
 * and one fake clock.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_firestore.h"
#include "fakes/scripted_http_client.h"
#include "store/database.h"
#include "sync/cloud_sync_context.h"
#include "sync/conflict_queue.h"
#include "sync/firestore_client.h"
#include "sync/trigger_documents.h"
#include "support/store_fixture.h"

namespace qv::sync {
namespace {

using testing::FakeFirestore;

// GoogleTest builds a new fixture for each test, so stored documents, pending faults and recorded
// requests do not carry over from one test to the next. clock_ stands before scoped_clock_ because
// members are built in that order and destroyed in reverse: the scope ends while the clock it was
// given still exists.
class FirestoreClientTest : public ::testing::Test {
protected:
    // The client is handed the address of fake, so it must not be used once the fixture is gone.
    // The default user is U, which is why the expected paths below start with users/U.
    FirestoreClient client(std::string token = "tok", std::string uid = "U") {
        return FirestoreClient({&fake, FakeFirestore::kBaseUrl}, SecretString(std::string_view(token)), uid);
    }
    FakeFirestore fake;
    FakeClock clock_{1'740'906'303};
    ScopedClock scoped_clock_{clock_};
};

TEST_F(FirestoreClientTest, DocumentUrlsEncodeEverySegmentButKeepTheEscapedIds) {
    const std::string root =
        std::string(FakeFirestore::kBaseUrl) + "/v1/projects/ruxo-solutions/databases/(default)/documents/";
    // Two encodings meet here. Slash and backslash become words such as _SLASH_, so that an id
    // stays one path segment, and what is left is percent-encoded byte by byte: the emoji is four
    // UTF-8 bytes and gives %F0%9F%98%80. "a/b" and "a_SLASH_b" end in the same URL, so those two
    // triggers share a document. Dots pass as long as the segment is not exactly "." or "..".
    struct Case {
        const char* trigger;
        const char* id_in_url;
    } cases[] = {
        {"omw", "omw"},         {"a/b", "a_SLASH_b"},       {"a_SLASH_b", "a_SLASH_b"},
        {"%", "%25"},           {"#", "%23"},               {"?", "%3F"},
        {"\\", "_BACKSLASH_"},  {"😀", "%F0%9F%98%80"},     {"two words", "two%20words"},
        {"...", "..."},         {"x..y", "x..y"},           {"..x", "..x"},
        {"x.", "x."},           {".x", ".x"},
    };
    auto c = client();
    for (const auto& k : cases) {
        // The client fills the {userId} placeholder from its own user ID, so the expected URL has
        // users/U. The trigger must be escaped before it is joined on, since a raw slash would
        // start a new segment.
        auto url = c.document_url("users/{userId}/apps/quorvellane/mappings/" + trigger_document_id(k.trigger));
        ASSERT_TRUE(url.ok()) << k.trigger;
        EXPECT_EQ(*url, root + "users/U/apps/quorvellane/mappings/" + k.id_in_url) << k.trigger;
    }
}

TEST_F(FirestoreClientTest, DangerousPathsAndUserIdsAreRefusedBeforeAnythingIsSent) {
    // The rows also fix which error wins. With user ID "a/b" and path "users/U/../x" both are bad,
    // and the path is the one reported. A bad user ID is refused even when the path has no
    // placeholder, as in "users/x". User IDs "." and ".." hold no separator, but once put in for
    // {userId} they become dot segments, so they fail with the path's text.
    struct Case {
        const char* uid;
        const char* path;
        const char* error;
    } cases[] = {
        {"U", "users/U/../x", "Invalid path: contains dangerous characters"},
        {"a/b", "users/U/../x", "Invalid path: contains dangerous characters"},
        {"U", "users//x", "Invalid path: contains dangerous characters"},
        {"a/b", "users/x", "Invalid user ID: contains path separators"},
        {"a\\b", "users/{userId}", "Invalid user ID: contains path separators"},
        {"U", "users/U/apps/quorvellane/mappings/..", "Invalid path: contains dangerous characters"},
        {"U", "users/U/apps/quorvellane/mappings/.", "Invalid path: contains dangerous characters"},
        {"U", "users/./x", "Invalid path: contains dangerous characters"},
        {"U", "../users/U", "Invalid path: contains dangerous characters"},
        {"..", "users/{userId}/apps", "Invalid path: contains dangerous characters"},
        {".", "users/{userId}/apps", "Invalid path: contains dangerous characters"},
    };
    for (const auto& k : cases) {
        auto c = client("tok", k.uid);
        auto r = c.get_document(k.path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), k.error) << k.path;
        // Deleting must be refused with the same text as reading, because a path that climbs out
        // of its collection would do more harm here.
        EXPECT_EQ(c.delete_document(k.path).error().message(), k.error);
    }
    // The error text alone would not show that nothing was sent; the request count does.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(FirestoreClientTest, RequestsCarryTheBearerTokenAndJsonContentType) {
    auto c = client("secret-token");
    ASSERT_TRUE(c.set_document("users/U/x/d", Json{{"a", 1}, {"b", "t"}}).ok());
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PATCH");
    EXPECT_EQ(reqs[0].path, "users/U/x/d");
    EXPECT_EQ(reqs[0].query, "");
    // Exactly two headers, compared by position below, so adding or reordering a header in the
    // client breaks this test.
    ASSERT_EQ(reqs[0].headers.size(), 2u);
    EXPECT_EQ(reqs[0].headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer secret-token"}));
    EXPECT_EQ(reqs[0].headers[1], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    // Both sides are parsed before comparing, so key order and spacing do not matter. The integer
    // travels as the string "1", because the service's JSON form carries 64-bit integers as text.
    EXPECT_EQ(Json::parse(reqs[0].body),
              Json::parse(R"({"fields": {"a": {"integerValue": "1"}, "b": {"stringValue": "t"}}})"));
    EXPECT_EQ(c.set_document("users/U/x/d", Json::array()).error().message(), "Top-level value must be an object");
}

TEST_F(FirestoreClientTest, ATokenHoldingALineBreakIsRefusedAsAHeaderValue) {
    // The NUL case passes its length of 4 explicitly; built from the bare literal, the string
    // would stop at the NUL and hold just "ab", a valid token.
    for (const std::string& token : {std::string("abc\r\nX-Evil: 1"), std::string("abc\n"), std::string("ab\0c", 4)}) {
        FirestoreClient c({&fake, FakeFirestore::kBaseUrl}, SecretString(std::string_view(token)), "U");
        EXPECT_EQ(c.auth_headers().error().message(), "Failed to create authorization header");
    }
    // The same refusal has to surface from an ordinary call, again with no request made.
    auto c = client("abc\r\nX: y");
    EXPECT_EQ(c.get_document("users/U/x/d").error().message(), "Failed to create authorization header");
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(FirestoreClientTest, RepliesMapToTheFixedErrorTexts) {
    // A get has its own column because 404 is the one status it words differently: it names the
    // document, while list, set and delete report a plain failed operation. Status 599 has no
    // standard reason phrase and shows the placeholder text instead.
    struct Case {
        int status;
        const char* envelope;
        const char* get_error;
        const char* other_error;
    } cases[] = {
        {403, "PERMISSION_DENIED", "Firestore permission denied (status: 403)", "Firestore permission denied (status: 403)"},
        {429, "RESOURCE_EXHAUSTED", "Firestore rate limit exceeded. Please try again later.",
         "Firestore rate limit exceeded. Please try again later."},
        {500, "INTERNAL", "Firestore operation failed (status: 500 Internal Server Error)",
         "Firestore operation failed (status: 500 Internal Server Error)"},
        {401, "UNAUTHENTICATED", "Firestore operation failed (status: 401 Unauthorized)",
         "Firestore operation failed (status: 401 Unauthorized)"},
        {404, "NOT_FOUND", "Document not found: users/U/x/d", "Firestore operation failed (status: 404 Not Found)"},
        {599, "UNKNOWN", "Firestore operation failed (status: 599 <unknown status code>)",
         "Firestore operation failed (status: 599 <unknown status code>)"},
    };
    auto c = client();
    for (const auto& k : cases) {
        // The repeat count matches the four calls below, each expected to use one fault. If the
        // client began to retry, or a call were added here, the count would have to change too, or
        // faults would run out early or spill into the next row.
        fake.fail(FakeFirestore::Fault::http(k.status, k.envelope).repeat(4));
        EXPECT_EQ(c.get_document("users/U/x/d").error().message(), k.get_error);
        EXPECT_EQ(c.list_documents("users/U/x").error().message(), k.other_error);
        EXPECT_EQ(c.set_document("users/U/x/d", Json::object()).error().message(), k.other_error);
        EXPECT_EQ(c.delete_document("users/U/x/d").error().message(), k.other_error);
    }
}

TEST_F(FirestoreClientTest, TransportFailuresAndGarbageHaveTheirOwnTexts) {
    auto c = client();
    fake.fail(FakeFirestore::Fault::broken(platform::TransportFailure::timeout));
    auto r = c.get_document("users/U/x/d");
    EXPECT_EQ(r.error().message(), "Failed to send GET request");
    // message() stays the fixed text, while full() also carries the cause, so the kind of
    // transport failure is still there for logs.
    EXPECT_NE(r.error().full().find("timeout"), std::string::npos);
    // Tying the fault to a method makes sure it is the PATCH itself that breaks; the DELETE case
    // below works the same way.
    fake.fail(FakeFirestore::Fault::broken().on("PATCH"));
    EXPECT_EQ(c.set_document("users/U/x/d", Json::object()).error().message(), "Failed to send PATCH request");
    fake.fail(FakeFirestore::Fault::broken().on("DELETE"));
    EXPECT_EQ(c.delete_document("users/U/x/d").error().message(), "Failed to send DELETE request");
    fake.fail(FakeFirestore::Fault::garbage());
    EXPECT_EQ(c.list_documents("users/U/x").error().message(), "Failed to parse Firestore list response");
    // With the document stored, a normal get would succeed, so the error below comes from the
    // unreadable reply and not from a missing document.
    fake.put("users/U/x/d", Json{{"a", 1}});
    fake.fail(FakeFirestore::Fault::garbage());
    EXPECT_EQ(c.get_document("users/U/x/d").error().message(), "Failed to parse Firestore document");
}

TEST_F(FirestoreClientTest, ListingsFollowEveryPageAndKeepReplyOrder) {
    // Numbering from d10 to d20 keeps the ids at two digits, so that text order and number order
    // agree. The document in users/U/other must not show up in the listing.
    for (int i = 0; i < 11; ++i) fake.put("users/U/c/d" + std::to_string(10 + i), Json{{"n", i}});
    fake.put("users/U/other/x", Json{{"n", 99}});
    auto c = client();
    auto docs = c.list_documents("users/U/c");
    ASSERT_TRUE(docs.ok()) << docs.error().full();
    ASSERT_EQ(docs->size(), 11u);
    for (int i = 0; i < 11; ++i) EXPECT_EQ((*docs)[i].id(), "d" + std::to_string(10 + i));
    // Eleven documents at four a page make pages of 4, 4 and 3. The client asks for 300 and gets
    // fewer each time, so it has to go by the page token: taking a short page as the end would
    // stop after four documents.
    EXPECT_EQ(fake.count("GET"), 3u);  // pages of at most 4
    for (const auto& r : fake.requests()) EXPECT_NE(r.query.find("pageSize=300"), std::string::npos);
}

TEST_F(FirestoreClientTest, AFailedLaterPageFailsTheWholeListing) {
    for (int i = 0; i < 9; ++i) fake.put("users/U/c/d" + std::to_string(i), Json{{"n", i}});
    fake.clear_requests();
    auto c = client();
    // The second page fails: the listing must not come back as the first page alone.
    fake.fail(FakeFirestore::Fault::http(503, "UNAVAILABLE").on("GET"));
    auto first = c.list_documents("users/U/c");
    ASSERT_FALSE(first.ok());
    // A fault on the page after the first:
    fake.clear_requests();
    // Forwards to the real fake but answers the second send() with a timeout. Nine documents at
    // four a page need three requests, so the listing already holds four good documents when the
    // failure comes.
    struct SecondPageFails final : platform::HttpClient {
        FakeFirestore& inner;
        int calls = 0;
        explicit SecondPageFails(FakeFirestore& f) : inner(f) {}
        platform::HttpOutcome send(const platform::HttpRequest& r) override {
            if (++calls == 2) return platform::TransportError{platform::TransportFailure::timeout, "slow"};
            return inner.send(r);
        }
        // Streaming calls pass through uncounted, so the counter follows send() alone.
        platform::HttpOutcome send_streaming(const platform::HttpRequest& r, const platform::HttpBodySink& s) override {
            return inner.send_streaming(r, s);
        }
    } flaky(fake);
    FirestoreClient c2({&flaky, FakeFirestore::kBaseUrl}, SecretString(std::string_view("t")), "U");
    auto second = c2.list_documents("users/U/c");
    ASSERT_FALSE(second.ok());
    // The caller gets the transport error and not the four documents already read; a partial list
    // could be mistaken for deletions.
    EXPECT_EQ(second.error().message(), "Failed to send GET request");
}

TEST_F(FirestoreClientTest, AnEmptyCollectionAndAMalformedElementAreHandledGently) {
    auto c = client();
    auto empty = c.list_documents("users/U/none");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    fake.put("users/U/c/a", Json{{"n", 1}});
    // put_typed stores the field in typed form as given, which lets the test plant a kind the
    // decoder does not know. The listing drops that one document and keeps its neighbours in
    // order.
    fake.put_typed("users/U/c/b", Json{{"n", {{"bogusValue", 1}}}});
    fake.put("users/U/c/c", Json{{"n", 3}});
    auto docs = c.list_documents("users/U/c");
    ASSERT_TRUE(docs.ok());
    ASSERT_EQ(docs->size(), 2u);
    EXPECT_EQ((*docs)[0].id(), "a");
    EXPECT_EQ((*docs)[1].id(), "c");
}

TEST_F(FirestoreClientTest, AListingDescribesWhatItCouldNotRead) {
    auto c = client();
    fake.put("users/U/c/a", Json{{"n", 1}});
    fake.put_typed("users/U/c/b", Json{{"n", {{"stringValue", "kept"}}},
                                       {"embedding", {{"vectorValue", {{"values", Json::array()}}}}}});
    // Passing this vector does not turn the unreadable document into a failure; the listing still
    // succeeds and the vector tells the caller what was left out.
    std::vector<UnreadableListedDocument> unreadable;
    auto docs = c.list_documents("users/U/c", &unreadable);
    ASSERT_TRUE(docs.ok());
    ASSERT_EQ(docs->size(), 1u);
    EXPECT_EQ((*docs)[0].id(), "a");
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].name, std::string(FakeFirestore::kDocumentsRoot) + "users/U/c/b");
    // The document is split field by field: "n" decodes and stays available, while "embedding",
    // whose vectorValue is not a kind the decoder accepts, appears by name in unreadable_fields.
    ASSERT_TRUE(unreadable[0].readable_part.has_value());
    ASSERT_NE(unreadable[0].readable_part->field("n"), nullptr);
    EXPECT_EQ(unreadable[0].readable_part->field("n")->text, "kept");
    EXPECT_EQ(unreadable[0].readable_part->field("embedding"), nullptr);
    EXPECT_EQ(unreadable[0].unreadable_fields, std::vector<std::string>{"embedding"});
}

TEST(StorableDocumentIds, AreTheOnesTheStoreAccepts) {
    // Double underscores are refused only when they both open and close the id without
    // overlapping: "__" is a single pair and passes, "____" is two pairs with nothing between and
    // does not.
    for (const char* id : {"omw", "...", "x..y", ".x", "x.", "_x_", "__x", "x__", "__"}) EXPECT_TRUE(storable_document_id(id)) << id;
    for (const char* id : {"", ".", "..", "____", "__x__", "__.__"}) EXPECT_FALSE(storable_document_id(id)) << id;
}

TEST_F(FirestoreClientTest, OddTriggersRoundTripThroughTheirDocuments) {
    auto c = client();
    // "a/../b" is harmless here because its slashes are escaped first, which leaves ".." inside
    // one longer segment.
    for (const char* trigger : {"a/b", "a_SLASH_b", "%", "#", "?", "\\", "😀", "x y", "a\\b/c", "...", "x..y", "a/../b"}) {
        const std::string path = mapping_document_path("U", trigger);
        ASSERT_TRUE(c.set_document(path, Json{{"replacement_plaintext", "r"}}).ok()) << trigger;
        auto doc = c.get_document(path);
        ASSERT_TRUE(doc.ok()) << trigger << ": " << doc.error().full();
        // The comparison is with the decoded id, not with the trigger itself, since "a/b" and
        // "a_SLASH_b" share an id and decoding can return just one of them.
        EXPECT_EQ(trigger_from_document(*doc), trigger_from_document_id(trigger_document_id(trigger))) << trigger;
        // Goes the way a caller with a listing goes: the full resource name is turned back into a
        // relative path, and the delete below must hit the very document written above.
        auto listed_path = c.path_of_listed(*doc, mappings_collection("U"));
        ASSERT_TRUE(listed_path.ok()) << trigger;
        ASSERT_TRUE(c.delete_document(*listed_path).ok()) << trigger;
        EXPECT_FALSE(fake.has(path)) << trigger;
    }
}

TEST_F(FirestoreClientTest, ListedNamesOutsideTheCollectionAreNeverUsedAsPaths) {
    auto c = client();
    FirestoreDocument doc;
    // In turn: another user's collection, a document deeper than the collection, another project,
    // and a bare id without any prefix. Accepting one of them would let a reply steer a later
    // write or delete elsewhere.
    for (const char* name : {"projects/ruxo-solutions/databases/(default)/documents/users/V/apps/quorvellane/mappings/x",
                             "projects/ruxo-solutions/databases/(default)/documents/users/U/apps/quorvellane/mappings/a/b",
                             "projects/other/databases/(default)/documents/users/U/apps/quorvellane/mappings/x", "x"}) {
        doc.name = name;
        EXPECT_FALSE(c.path_of_listed(doc, mappings_collection("U")).ok()) << name;
    }
}

// A listing ends whatever the service answers. The scripted service stops handing out tokens after
// `pages` pages, so a client without the bounds would come back with success instead of hanging.
TEST_F(FirestoreClientTest, AListingEndsWhenTokensCycleOrPagesAndTimeRunOut) {
    struct Case {
        const char* name;
        std::function<std::string(int)> token;  // the token of page n (0-based)
        int pages;
        std::chrono::milliseconds per_page;
        std::string error;
        std::string cause;
        int requests;
    };
    // Tokens A, B, A repeat on the third reply, so three requests; A, B, C, A repeat on the
    // fourth. Comparing with just the previous token would miss both. Fresh tokens run into the
    // page limit instead, and at one second a page the 120000 ms limit is reached after 120
    // requests.
    const std::vector<Case> cases = {
        {"alternating", [](int n) { return n % 2 ? std::string("B") : std::string("A"); }, 50, {}, 
         "Failed to parse Firestore list response", "listing repeated a page token", 3},
        {"cycle of three", [](int n) { return std::string(1, static_cast<char>('A' + n % 3)); }, 50, {},
         "Failed to parse Firestore list response", "listing repeated a page token", 4},
        {"endless fresh tokens", [](int n) { return "t" + std::to_string(n); }, kMaxListPages + 50, {},
         "Failed to parse Firestore list response", "listing passed 1000 pages", kMaxListPages},
        {"slow pages", [](int n) { return "t" + std::to_string(n); }, 500, std::chrono::seconds(1),
         "Failed to send GET request", "operation timeout: listing did not finish within 120000 ms", 120},
    };
    for (const auto& c : cases) {
        qv::testing::ScriptedHttpClient http;
        int served = 0;
        http.on("GET", "/documents/users/U/c", [&](const platform::HttpRequest& r) -> platform::HttpOutcome {
            EXPECT_EQ(r.max_body_bytes, kListPageMaxBytes);
            // Time passes inside the request, on the fake clock, so the slow case spends two
            // minutes without any real waiting.
            clock_.advance(c.per_page);
            const int n = served++;
            Json page = Json::object();
            page["documents"] = Json::array(
                {{{"name", "projects/ruxo-solutions/databases/(default)/documents/users/U/c/d" + std::to_string(n)},
                  {"fields", Json::object()}}});
            // The last scripted page carries no token, which is the normal end of a listing.
            if (n + 1 < c.pages) page["nextPageToken"] = c.token(n);
            return platform::HttpResponse{200, {}, page.dump()};
        });
        FirestoreClient listing({&http, FakeFirestore::kBaseUrl}, SecretString(std::string_view("t")), "U");
        auto docs = listing.list_documents("users/U/c");
        ASSERT_FALSE(docs.ok()) << c.name;
        EXPECT_EQ(docs.error().message(), c.error) << c.name;
        // The outer message is the same for several causes, so the innermost entry of the chain
        // tells which bound stopped the listing.
        EXPECT_EQ(docs.error().chain().back(), c.cause) << c.name;
        EXPECT_EQ(served, c.requests) << c.name;
    }
}

TEST_F(FirestoreClientTest, AListingPageMayBeLargerThanOtherReplies) {
    qv::testing::ScriptedHttpClient http;
    // An empty object is a valid listing reply: no documents and no further page.
    http.reply("GET", "/documents/users/U/c", 200, "{}");
    http.reply("GET", "/documents/users/U/c/d", 200, R"({"name":"projects/ruxo-solutions/databases/(default)/documents/users/U/c/d","fields":{}})");
    FirestoreClient c({&http, FakeFirestore::kBaseUrl}, SecretString(std::string_view("t")), "U");
    ASSERT_TRUE(c.list_documents("users/U/c").ok());
    ASSERT_TRUE(c.get_document("users/U/c/d").ok());
    const auto reqs = http.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The body limit is set per request, so the larger allowance for listing pages must not leak
    // into single-document reads.
    EXPECT_EQ(reqs[0].max_body_bytes, kListPageMaxBytes);
    EXPECT_EQ(reqs[1].max_body_bytes, platform::kDefaultMaxBodyBytes);
    EXPECT_GT(kListPageMaxBytes, platform::kDefaultMaxBodyBytes);
}

TEST(CloudSyncContextCreation, RefusesEmptyValuesAndMakesTheClientForTheUser) {
    FakeFirestore fake;
    ConflictQueue queue;
    const auto parts = [&](platform::HttpClient* http) {
        return CloudSyncParts{nullptr, {http, FakeFirestore::kBaseUrl}, {nullptr, queue, {}, {}}};
    };
    // Token and user ID are both empty here, which fixes the order of the checks: the token is
    // reported first.
    EXPECT_EQ(CloudSyncContext::make(parts(&fake), SecretString(), "").error().message(), "ID token cannot be empty");
    EXPECT_EQ(CloudSyncContext::make(parts(&fake), SecretString(std::string_view("t")), "").error().message(),
              "User ID cannot be empty");
    auto ctx = CloudSyncContext::make(parts(&fake), SecretString(std::string_view("t")), "first");
    ASSERT_TRUE(ctx.ok());
    EXPECT_EQ(ctx->firestore.user_id(), "first");
    EXPECT_EQ(ctx->user_id, "first");
    // Compares addresses: the context refers to the caller's queue and not to a copy, so the queue
    // has to outlive the context.
    EXPECT_EQ(&ctx->hooks.conflicts, &queue);
    // Token and user ID are valid this time, so the missing HTTP client is the one thing left to
    // refuse.
    EXPECT_EQ(CloudSyncContext::make(parts(nullptr), SecretString(std::string_view("t")), "u").error().message(),
              "Failed to create HTTP client");
}

}  // namespace
}  // namespace qv::sync
