// Devices for the sync tests: each one a local store of its own with its own account identity,
// conflict queue and network switch, all talking to one in-process fake document store and sharing
// the first device's fake clock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_firestore.h"
#include "fakes/fake_sync_account.h"
#include "store/database.h"
#include "support/store_fixture.h"
#include "sync/cloud_sync.h"
#include "sync/conflict_queue.h"

namespace qv::testing {

// Passes requests to the fake store, or fails them as a machine without network would.
class NetworkSwitch final : public platform::HttpClient {
public:
    // Keeps a reference, so the fake store must outlive the switch.
    explicit NetworkSwitch(FakeFirestore& cloud) : cloud_(cloud) {}
    platform::HttpOutcome send(const platform::HttpRequest& r) override {
        // Offline is tested before the hook and the store, so a failed request leaves no trace in
        // either.
        if (offline) return platform::TransportError{platform::TransportFailure::connect, "network is unreachable"};
        if (before_send) before_send(r);
        return cloud_.send(r);
    }
    platform::HttpOutcome send_streaming(const platform::HttpRequest& r, const platform::HttpBodySink& s) override {
        // The same offline rule as send(), but before_send is not called for a streamed request.
        if (offline) return platform::TransportError{platform::TransportFailure::connect, "network is unreachable"};
        return cloud_.send_streaming(r, s);
    }
    bool offline = false;
    // Runs just before the fake store handles a request, so a test can change the cloud or a
    // device in the middle of a sync. An empty hook is skipped.
    std::function<void(const platform::HttpRequest&)> before_send;

private:
    FakeFirestore& cloud_;
};

// The parts it hands out point back to its account and network switch, and their callbacks capture
// this, so a device must stay in place while a context made from it is in use.
class Device {
public:
    // One device passes true for owns_clock and supplies the fake clock; the others pass false.
    Device(FakeFirestore& cloud, std::string hardware_id, bool owns_clock)
        : store(options(owns_clock)), account(std::move(hardware_id)), net(cloud) {}

    static StoreOptions options(bool owns_clock) {
        StoreOptions o;
        o.fake_clock = owns_clock;
        return o;
    }

    sync::CloudSyncParts parts(platform::HttpClient* http = nullptr) {
        // A client passed in replaces the device's own switch, so offline and before_send have no
        // effect on that run.
        return {store.handle,
                {http ? http : &net, FakeFirestore::kBaseUrl},
                {&account, queue, [this](const std::string& text, bool error) { toasts.push_back({text, error}); },
                 [this] { ++lookup_rebuilds; }}};
    }
    // The device's context with its account's token, signed in or not: a signed-out device's runs
    // find sync unavailable before any request.
    sync::CloudSyncContext context(platform::HttpClient* http = nullptr) {
        // The token and uid are read from the account at each call, so a change of account between
        // two runs shows in the next one.
        auto made = sync::CloudSyncContext::make(parts(http), SecretString(std::string_view(account.token)),
                                                 account.uid());
        EXPECT_TRUE(made.ok());
        return std::move(made).value();
    }

    Result<sync::SyncResult> sync() {
        auto c = context();
        return sync::perform_sync(c);
    }
    Status pull(bool editor = false) {
        auto c = context();
        return editor ? sync::pull_from_cloud_for_editor(c) : sync::pull_from_cloud(c);
    }

    void add(const std::string& trigger, const std::string& text, bool sensitive = false) {
        auto conn = store.lock();
        MappingRecord r;
        r.trigger = trigger;
        r.is_sensitive = sensitive;
        // The text goes in as raw bytes without encryption, so a test can search requests for it,
        // and triggers() shows "abc" as "enc:abc".
        if (sensitive)
            r.replacement_encrypted = Bytes(text.begin(), text.end());
        else
            r.replacement_plaintext = text;
        ASSERT_TRUE(insert_mapping(*conn, r).ok()) << trigger;
    }
    void edit(const std::string& trigger, const std::string& text) {
        auto conn = store.lock();
        // Only the data and the time change; the sensitive flag and format stay as they were. Two
        // edits at the same clock reading get equal times, so advance the clock between edits
        // whose order matters. An unknown trigger matches no row and still passes.
        auto stmt = conn->prepare("UPDATE mappings SET replacement_data = ?, updated_at = ? WHERE trigger = ?");
        ASSERT_TRUE(stmt.ok());
        ASSERT_TRUE(stmt->bind_blob(1, as_bytes(text)).ok());
        ASSERT_TRUE(stmt->bind_int64(2, qv::clock().unix_now()).ok());
        ASSERT_TRUE(stmt->bind_text(3, trigger).ok());
        ASSERT_TRUE(stmt->run().ok());
    }
    void remove(const std::string& trigger) {
        auto conn = store.lock();
        auto stmt = conn->prepare("DELETE FROM mappings WHERE trigger = ?");
        ASSERT_TRUE(stmt.ok());
        ASSERT_TRUE(stmt->bind_text(1, trigger).ok());
        ASSERT_TRUE(stmt->run().ok());
    }
    void execute(const char* sql) {
        auto conn = store.lock();
        ASSERT_TRUE(conn->execute(sql).ok()) << sql;
    }
    void set(const char* key, const char* value) {
        auto conn = store.lock();
        ASSERT_TRUE(set_setting(*conn, key, value).ok());
    }
    std::optional<std::string> setting(const char* key) {
        auto conn = store.lock();
        auto v = get_setting(*conn, key);
        // A failed read and an unset key both come back as none.
        return v.ok() ? *v : std::nullopt;
    }
    // trigger -> replacement text (a sensitive one as "enc:" and its bytes)
    std::map<std::string, std::string> triggers() {
        auto conn = store.lock();
        auto rows = get_all_mappings(*conn);
        EXPECT_TRUE(rows.ok());
        std::map<std::string, std::string> out;
        // A failed read is reported as a test failure and gives an empty map, which by itself
        // looks like a device without triggers.
        if (!rows.ok()) return out;
        for (const auto& r : *rows)
            out[r.trigger] = r.is_sensitive ? "enc:" + to_string(*r.replacement_encrypted)
                                            : r.replacement_plaintext.value_or("");
        return out;
    }
    std::optional<MappingRecord> row(const std::string& trigger) {
        auto conn = store.lock();
        auto r = get_mapping(*conn, trigger);
        // None stands for a missing row and for a failed read alike.
        return r.ok() ? *r : std::nullopt;
    }

    // Declared first, so it is destroyed after the account, switch and queue below.
    TempStore store;
    FakeSyncAccount account;
    NetworkSwitch net;
    sync::ConflictQueue queue;
    std::vector<std::pair<std::string, bool>> toasts;
    int lookup_rebuilds = 0;
};

}  // namespace qv::testing
