// Helpers for tests of the triggers editor and the PIN windows: seeding triggers (plain or sealed
// for a signed-in account) and reading back what is stored.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "store/database.h"
#include "store/encryption.h"
#include "support/store_fixture.h"

namespace qv::testing {

// One account id shared by the sign-in, the sealing and the opening helpers, so that a secret
// seeded with the defaults can be read back by stored_triggers.
inline constexpr const char* kEditorUid = "user-1";

// Stores a token whose expiry lies 100'000'000 seconds after the fake clock's default time of
// 1'700'000'000, so it counts as unexpired there. ASSERT_TRUE returns from this helper alone:
// after a failure the calling test carries on, with the failure recorded.
inline void sign_in_for_editor(TempStore& store, std::string uid = kEditorUid) {
    AuthToken t;
    t.id_token = SecretString(std::string("id-token"));
    t.refresh_token = SecretString(std::string("refresh"));
    t.email = "someone@example.com";
    t.uid = std::move(uid);
    t.expires_at = 1'800'000'000;
    t.created_at = 1'700'000'000;
    auto c = store.lock();
    ASSERT_TRUE(store_auth_token(*c, t).ok());
}

// Returns the new row's id, or 0 after recording a failure that does not stop the test.
inline std::int64_t seed_plain(TempStore& store, const std::string& trigger, const std::string& text) {
    MappingRecord r;
    r.trigger = trigger;
    r.replacement_plaintext = text;
    auto c = store.lock();
    auto id = insert_mapping(*c, r);
    EXPECT_TRUE(id.ok()) << id.error().full();
    return id.ok() ? *id : 0;
}

// Seals the text under the uid before the row is inserted. stored_triggers opens with kEditorUid
// whatever uid is passed here.
inline std::int64_t seed_sensitive(TempStore& store, const std::string& trigger, const std::string& text,
                                   const std::string& uid = kEditorUid) {
    MappingRecord r;
    r.trigger = trigger;
    r.is_sensitive = true;
    auto sealed = encrypt_with_user_key(uid, text);
    EXPECT_TRUE(sealed.ok());
    r.replacement_encrypted = *sealed;
    auto c = store.lock();
    auto id = insert_mapping(*c, r);
    EXPECT_TRUE(id.ok()) << id.error().full();
    return id.ok() ? *id : 0;
}

struct StoredTrigger {
    std::int64_t id = 0;
    std::string replacement;  // plain text, or the opened secret
    bool is_sensitive = false;
    std::uint8_t format = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    Bytes data;
};

// Every stored trigger by trigger text.
inline std::map<std::string, StoredTrigger> stored_triggers(TempStore& store) {
    std::map<std::string, StoredTrigger> out;
    auto c = store.lock();
    auto stmt = c->prepare(
        "SELECT id, trigger, replacement_type, replacement_data, is_sensitive, created_at, updated_at FROM mappings");
    EXPECT_TRUE(stmt.ok());
    while (true) {
        auto row = stmt->step();
        EXPECT_TRUE(row.ok());
        // A step that fails ends the loop just as the last row does; without this a failing
        // statement would be stepped forever.
        if (!row.ok() || !*row) break;
        StoredTrigger t;
        t.id = *stmt->column_int64(0);
        const std::string trigger = *stmt->column_text(1);
        t.format = static_cast<std::uint8_t>(*stmt->column_int64(2));
        t.data = *stmt->column_bytes(3);
        t.is_sensitive = *stmt->column_int64(4) == 1;
        t.created_at = *stmt->column_int64(5);
        t.updated_at = *stmt->column_int64(6);
        if (t.is_sensitive) {
            auto opened = decrypt_with_user_key(kEditorUid, t.data);
            // A secret that cannot be opened does not fail the helper; the marker lets a test
            // compare against it.
            t.replacement = opened.ok() ? opened->str() : "<sealed>";
        } else {
            t.replacement.assign(t.data.begin(), t.data.end());
        }
        // Keyed by trigger text, so if two rows share one, the row read later replaces the
        // earlier.
        out[trigger] = std::move(t);
    }
    return out;
}

}  // namespace qv::testing
