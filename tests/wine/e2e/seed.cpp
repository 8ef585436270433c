// Prepares the store of the Wine user for an end-to-end run: replaces every trigger with the ones
// in a JSON file, sets the Enabled and Show Pop-Up switches and, when a user id is given, stores a
// sign-in for it so that sensitive triggers can be sealed and opened, and a PIN when one is given
// (without "pin" no PIN is stored).
//   qv_e2e_seed.exe SPEC.json
//   {"enabled": true, "show_popup": false, "uid": "...", "email": "...", "pin": "1234",
//    "triggers": [{"trigger": "omw", "replacement": "On my way!", "sensitive": false}, ...]}
// Asks whether the stored PIN is the given one: exit 0 when it is, 3 when it is not, 4 when no PIN
// is stored.
//   qv_e2e_seed.exe --check-pin PIN
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "store/database.h"
#include "store/encryption.h"

namespace {

int fail(const std::string& what, const qv::Error& e) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), e.full().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qv_e2e_seed SPEC.json\n");
        return 2;
    }
    if (std::string(argv[1]) == "--check-pin") {
        if (argc < 3) return 2;
        const auto db = qv::open_program_database();
        auto has = qv::has_pin(db);
        if (!has) return fail("has pin", has.error());
        if (!*has) return 4;
        auto match = qv::verify_pin(db, argv[2]);
        if (!match) return fail("verify pin", match.error());
        return *match ? 0 : 3;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json spec = nlohmann::json::parse(text, nullptr, false);
    if (spec.is_discarded()) {
        std::fprintf(stderr, "cannot parse %s\n", argv[1]);
        return 2;
    }
    const auto db = qv::open_program_database();
    auto conn = qv::lock_database(db);
    if (!conn) return fail("lock", conn.error());
    auto& c = **conn;
    auto tx = qv::Transaction::begin(c);
    if (!tx) return fail("begin", tx.error());
    if (auto r = c.execute("DELETE FROM mappings"); !r) return fail("clear triggers", r.error());
    if (auto r = qv::remove_auth_token(c); !r) return fail("clear sign-in", r.error());
    if (auto r = c.execute("DELETE FROM pin_auth"); !r) return fail("clear PIN", r.error());
    if (std::string pin = spec.value("pin", ""); !pin.empty())
        if (auto r = qv::set_pin(c, pin); !r) return fail("set PIN", r.error());

    std::string uid = spec.value("uid", "");
    if (!uid.empty()) {
        qv::AuthToken token;
        token.id_token = qv::SecretString(std::string("e2e-id-token"));
        token.email = spec.value("email", "e2e@example.com");
        token.uid = uid;
        token.expires_at = qv::clock().unix_now() + 86'400;
        token.hardware_id = "e2e";
        token.created_at = qv::clock().unix_now();
        if (auto r = qv::store_auth_token(c, token); !r) return fail("store sign-in", r.error());
    }
    for (const auto& t : spec["triggers"]) {
        qv::MappingRecord rec;
        rec.trigger = t.at("trigger").get<std::string>();
        std::string replacement = t.at("replacement").get<std::string>();
        rec.is_sensitive = t.value("sensitive", false);
        if (rec.is_sensitive) {
            auto sealed = qv::encrypt_with_user_key(uid, replacement);
            if (!sealed) return fail("seal " + rec.trigger, sealed.error());
            rec.replacement_encrypted = std::move(*sealed);
        } else {
            rec.replacement_plaintext = replacement;
        }
        if (auto r = qv::insert_mapping(c, rec); !r) return fail("insert " + rec.trigger, r.error());
    }
    if (auto r = qv::set_setting(c, "enabled", spec.value("enabled", true) ? "true" : "false"); !r)
        return fail("enabled", r.error());
    if (auto r = qv::set_setting(c, "show_popup", spec.value("show_popup", true) ? "true" : "false"); !r)
        return fail("show_popup", r.error());
    // A first start would otherwise show the first-run notice over the target window.
    if (auto r = qv::set_setting(c, "first_run_notification_shown", "true"); !r) return fail("first run", r.error());
    if (auto r = tx->commit(); !r) return fail("commit", r.error());
    std::printf("seeded %zu triggers\n", spec["triggers"].size());
    return 0;
}
