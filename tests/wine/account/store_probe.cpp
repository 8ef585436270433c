// Reads the Wine user's store for the sign-in and sync runs, next to a running program, and clears
// what earlier runs synced (each command takes the store's lock for one short step only).
//   qv_account_probe.exe dump                  prints {"signed_in", "email", "uid", "has_refresh_token",
//                                              "config_dir", "triggers": {trigger: plain text}}
//   qv_account_probe.exe forget-sync           forgets what earlier runs synced (the seen sets)
//   qv_account_probe.exe forget-backup         forgets when the last cloud backup was made
// No token text is ever printed.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "store/database.h"
#include "store/user_folders.h"

namespace {

int fail(const std::string& what, const qv::Error& e) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), e.full().c_str());
    return 1;
}

int dump(qv::Connection& c) {
    nlohmann::json out;
    auto token = qv::get_auth_token(c);
    if (!token) return fail("read sign-in", token.error());
    out["signed_in"] = token->has_value();
    out["email"] = *token ? (*token)->email : std::string();
    out["uid"] = *token ? (*token)->uid : std::string();
    out["has_refresh_token"] = *token && !(*token)->refresh_token.empty();
    auto dir = qv::known_config_dir();
    out["config_dir"] = dir ? dir->generic_string() : std::string();
    auto rows = qv::get_all_mappings(c);
    if (!rows) return fail("read triggers", rows.error());
    out["triggers"] = nlohmann::json::object();
    for (const auto& r : *rows)
        out["triggers"][r.trigger] = r.is_sensitive ? std::string("(sensitive)") : r.replacement_plaintext.value_or("");
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd != "dump" && cmd != "forget-sync" && cmd != "forget-backup") {
        std::fprintf(stderr, "usage: qv_account_probe dump | forget-sync | forget-backup\n");
        return 2;
    }
    const auto db = qv::open_program_database();
    auto conn = qv::lock_database(db);
    if (!conn) return fail("lock", conn.error());
    auto& c = **conn;
    if (cmd == "dump") return dump(c);
    if (cmd == "forget-backup") {
        if (auto r = qv::delete_setting(c, "last_cloud_backup_at"); !r) return fail("forget the last backup", r.error());
        return 0;
    }
    if (auto r = qv::clear_sync_seen(c); !r) return fail("forget the seen sets", r.error());
    return 0;
}
