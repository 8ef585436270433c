// Devices that sync against Google's Cloud Firestore emulator, and an owner's view of the store.
//
// The emulator is started once for the suite (firestore_emulator.sh, a CTest fixture), and every
// test runs with QUORVELLANE_FIRESTORE_URL pointing at it (with_emulator.sh); the address is read
// the way the program reads it (service_urls). Each test works under user ids of its own, so tests
// may run in parallel against one emulator and never see each other's documents.
//
// Tokens are unsigned JWTs: the emulator takes their "sub" as request.auth.uid in the rules. The
// token "owner" bypasses the rules; only the owner's view (OwnerView) uses it, to seed and inspect.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/clock.h"
#include "core/console.h"
#include "fakes/fake_sync_account.h"
#include "net/service_urls.h"
#include "platform/http_client.h"
#include "store/database.h"
#include "store/encryption.h"
#include "support/store_fixture.h"
#include "sync/cloud_backup.h"
#include "sync/cloud_sync.h"
#include "sync/conflict_queue.h"
#include "sync/firestore_client.h"

namespace qv::testing {

// The emulator's base address as the program reads it; fails the test unless it is a loopback
// http address (never the real service).
inline std::string emulator_base_url() {
    const auto& urls = service_urls();
    if (!urls.ok()) {
        ADD_FAILURE() << urls.error().full();
        return {};
    }
    const std::string& base = urls->firestore;
    if (base.rfind("http://127.0.0.1:", 0) != 0) {
        ADD_FAILURE() << "QUORVELLANE_FIRESTORE_URL must name the emulator on 127.0.0.1 (run the suite through "
                         "ctest -L firestore_emulator), got: "
                      << base;
        return {};
    }
    return base;
}

inline std::string base64url(std::string_view in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
    } else if (i + 2 == in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
    }
    return out;
}

// An unsigned ID token for `uid` (header {"alg":"none","typ":"JWT"}, empty signature).
inline std::string unsigned_jwt(const std::string& uid) {
    const sync::Json header{{"alg", "none"}, {"typ", "JWT"}};
    const sync::Json payload{{"sub", uid},
                             {"user_id", uid},
                             {"iat", 1'700'000'000},
                             {"exp", 4'102'444'800}};
    return base64url(header.dump()) + "." + base64url(payload.dump()) + ".";
}

// A user id no other test (or earlier run against the same emulator) uses.
inline std::string fresh_uid(const std::string& prefix = "u") {
    std::random_device rd;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string clean;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c))) clean += c;
    if (clean.size() > 24) clean.resize(24);
    static const char* hex = "0123456789abcdef";
    std::string tail;
    for (int i = 0; i < 10; ++i) tail += hex[rd() % 16];
    return prefix + "-" + clean + "-" + tail;
}

// Counts the requests that go through it and hands them to the platform's real HTTP client.
class CountingHttp final : public platform::HttpClient {
public:
    platform::HttpOutcome send(const platform::HttpRequest& r) override {
        std::lock_guard l(m_);
        sent.push_back(r.method + " " + r.url);
        return platform::system_http_client().send(r);
    }
    platform::HttpOutcome send_streaming(const platform::HttpRequest& r, const platform::HttpBodySink& s) override {
        return platform::system_http_client().send_streaming(r, s);
    }
    std::size_t count_containing(const std::string& part) {
        std::lock_guard l(m_);
        std::size_t n = 0;
        for (const auto& s : sent)
            if (s.find(part) != std::string::npos) ++n;
        return n;
    }
    std::mutex m_;
    std::vector<std::string> sent;
};

// One device: a local store of its own, the signed-in user's identity with a JWT for `token_uid`
// (the account's own id unless a test signs in "as another user"), its own conflict queue, and the
// real HTTP client to the emulator. The first device of a test owns the fake clock that all share.
class EmulatorDevice {
public:
    EmulatorDevice(std::string uid, const std::string& hardware_id, bool owns_clock,
                   std::optional<std::string> token_uid = {})
        : store(options(owns_clock)), account(hardware_id, uid) {
        account.token = unsigned_jwt(token_uid.value_or(uid));
        account.device = "EMU-" + hardware_id;
    }

    static StoreOptions options(bool owns_clock) {
        StoreOptions o;
        o.fake_clock = owns_clock;
        return o;
    }

    // The device's context with its account's token, signed in or not: a signed-out device's runs
    // find sync unavailable before any request.
    sync::CloudSyncContext context() {
        sync::CloudSyncParts parts{
            store.handle,
            {&http, emulator_base_url()},
            {&account, queue, [this](const std::string& text, bool error) { toasts.push_back({text, error}); }, {}}};
        auto made = sync::CloudSyncContext::make(std::move(parts), SecretString(std::string_view(account.token)),
                                                 account.uid());
        EXPECT_TRUE(made.ok()) << made.error().full();
        return std::move(made).value();
    }

    Result<sync::SyncResult> sync() {
        auto c = context();
        return sync::perform_sync(c);
    }
    // Fails the test unless the sync ran without problems.
    void sync_ok() {
        auto r = sync();
        ASSERT_TRUE(r.ok()) << r.error().full();
        ASSERT_TRUE(r->errors.empty()) << ::testing::PrintToString(r->errors);
    }
    Status pull() {
        auto c = context();
        return sync::pull_from_cloud(c);
    }
    Result<sync::CloudBackupOutcome> backup(std::size_t max_backups) {
        auto c = context();
        return sync::create_cloud_backup(c, std::nullopt, max_backups);
    }

    void add(const std::string& trigger, const std::string& text) {
        auto conn = store.lock();
        MappingRecord r;
        r.trigger = trigger;
        r.replacement_plaintext = text;
        ASSERT_TRUE(insert_mapping(*conn, r).ok()) << trigger;
    }
    // A sensitive row as the program stores it: the text sealed under the account's key.
    void add_sealed(const std::string& trigger, const std::string& secret, std::uint8_t format = 0) {
        auto sealed = encrypt_with_user_key(*account.user_id(), secret);
        ASSERT_TRUE(sealed.ok()) << sealed.error().full();
        auto conn = store.lock();
        MappingRecord r;
        r.trigger = trigger;
        r.is_sensitive = true;
        r.replacement_format = format;
        r.replacement_encrypted = *sealed;
        ASSERT_TRUE(insert_mapping(*conn, r).ok()) << trigger;
    }
    void add_many(const std::vector<std::pair<std::string, std::string>>& rows) {
        auto conn = store.lock();
        ASSERT_TRUE(conn->execute("BEGIN").ok());
        for (const auto& [t, text] : rows) {
            MappingRecord r;
            r.trigger = t;
            r.replacement_plaintext = text;
            ASSERT_TRUE(insert_mapping(*conn, r).ok()) << t;
        }
        ASSERT_TRUE(conn->execute("COMMIT").ok());
    }
    // A plain edit of the text (or a sensitive row's sealed bytes), stamped with the clock's time.
    void edit(const std::string& trigger, const std::string& text) {
        auto conn = store.lock();
        auto stmt = conn->prepare("UPDATE mappings SET replacement_data = ?, updated_at = ? WHERE trigger = ?");
        ASSERT_TRUE(stmt.ok());
        ASSERT_TRUE(stmt->bind_blob(1, as_bytes(text)).ok());
        ASSERT_TRUE(stmt->bind_int64(2, qv::clock().unix_now()).ok());
        ASSERT_TRUE(stmt->bind_text(3, trigger).ok());
        ASSERT_TRUE(stmt->run().ok());
        ASSERT_EQ(conn->changes(), 1) << "no row to edit: " << trigger;
    }
    void remove(const std::string& trigger) {
        auto conn = store.lock();
        auto stmt = conn->prepare("DELETE FROM mappings WHERE trigger = ?");
        ASSERT_TRUE(stmt.ok());
        ASSERT_TRUE(stmt->bind_text(1, trigger).ok());
        ASSERT_TRUE(stmt->run().ok());
    }
    std::optional<std::string> setting(const char* key) {
        auto conn = store.lock();
        auto v = get_setting(*conn, key);
        return v.ok() ? *v : std::nullopt;
    }
    // trigger -> replacement text (a sensitive one as "sealed:" and its hexadecimal bytes)
    std::map<std::string, std::string> triggers() {
        auto conn = store.lock();
        auto rows = get_all_mappings(*conn);
        EXPECT_TRUE(rows.ok());
        std::map<std::string, std::string> out;
        if (!rows.ok()) return out;
        for (const auto& r : *rows)
            out[r.trigger] = r.is_sensitive ? "sealed:" + to_hex(r.replacement_encrypted.value_or(Bytes{}))
                                            : r.replacement_plaintext.value_or("");
        return out;
    }
    std::optional<MappingRecord> row(const std::string& trigger) {
        auto conn = store.lock();
        auto r = get_mapping(*conn, trigger);
        return r.ok() ? *r : std::nullopt;
    }

    TempStore store;
    FakeSyncAccount account;
    CountingHttp http;
    sync::ConflictQueue queue;
    std::vector<std::pair<std::string, bool>> toasts;
};

// The store as its owner sees it (the token "owner" bypasses the rules): for seeding documents and
// reading back what the program wrote.
class OwnerView {
public:
    explicit OwnerView(std::string uid)
        : uid_(std::move(uid)),
          client_({&platform::system_http_client(), emulator_base_url()}, SecretString(std::string("owner")), uid_) {}

    std::string user_root() const { return "users/" + uid_; }
    std::string root() const { return user_root() + "/apps/quorvellane"; }
    std::string collection(const std::string& name) const { return root() + "/" + name; }

    std::vector<sync::FirestoreDocument> list(const std::string& name) const { return list_path(collection(name)); }
    std::vector<sync::FirestoreDocument> list_path(const std::string& path) const {
        auto docs = client_.list_documents(path);
        EXPECT_TRUE(docs.ok()) << docs.error().full();
        return docs.ok() ? *docs : std::vector<sync::FirestoreDocument>{};
    }
    // Plain JSON of each document of a collection, by document id.
    std::map<std::string, sync::Json> records(const std::string& name) const {
        std::map<std::string, sync::Json> out;
        for (const auto& d : list(name)) {
            auto j = sync::fields_to_json(d.fields);
            EXPECT_TRUE(j.ok()) << d.name;
            if (j.ok()) out[d.id()] = *j;
        }
        return out;
    }
    // trigger (its "trigger" field) -> replacement_plaintext, over the mappings collection.
    std::map<std::string, std::string> triggers() const {
        std::map<std::string, std::string> out;
        for (const auto& [id, j] : records("mappings")) {
            EXPECT_TRUE(j.contains("trigger")) << id;
            if (!j.contains("trigger")) continue;
            EXPECT_EQ(sync::stored_document_id(sync::trigger_document_id(j["trigger"].get<std::string>())), id)
                << "the document of a trigger lies under another id";
            out[j["trigger"].get<std::string>()] = j.value("replacement_plaintext", std::string("<none>"));
        }
        return out;
    }
    bool exists(const std::string& path) const {
        auto doc = client_.get_document(path);
        if (!doc.ok()) {
            EXPECT_NE(doc.error().message().find("Document not found"), std::string::npos) << doc.error().full();
        }
        return doc.ok();
    }
    std::optional<sync::Json> record(const std::string& path) const {
        auto doc = client_.get_document(path);
        if (!doc.ok()) return std::nullopt;
        auto j = sync::fields_to_json(doc->fields);
        return j.ok() ? std::optional(*j) : std::nullopt;
    }
    Status put(const std::string& path, const sync::Json& record) const { return client_.set_document(path, record); }

    // The raw reply bodies of the listings of these collections, as the store sends them.
    std::string raw(const std::vector<std::string>& names) const {
        std::string all;
        for (const auto& name : names) {
            auto url = client_.document_url(collection(name));
            EXPECT_TRUE(url.ok());
            if (!url.ok()) continue;
            platform::HttpRequest r;
            r.url = *url + "?pageSize=1000";
            r.headers = {{"Authorization", "Bearer owner"}};
            auto reply = platform::system_http_client().send(r);
            auto* ok = std::get_if<platform::HttpResponse>(&reply);
            EXPECT_TRUE(ok && ok->status == 200) << name;
            if (ok) all += ok->body;
        }
        return all;
    }

private:
    std::string uid_;
    sync::FirestoreClient client_;
};

}  // namespace qv::testing

namespace qv::testing {

// Behaviours that were being fixed elsewhere when this suite was written. The tests that need one
// skip, naming it, while its flag is on; turn the flag off once the fix is in this branch.
//   trigger ids holding ".." sync (only the ids "." and ".." alone are refused, "cannot sync trigger")
inline constexpr bool kAwaitingDotDotTriggerFix = false;
//   an upload the store refuses is one of the sync's errors, so the sync ends with status "error"
inline constexpr bool kAwaitingFailedUploadFix = false;

}  // namespace qv::testing
