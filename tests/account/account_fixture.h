// A signed-out program for the account tests: a temporary store with a fake clock, a scripted maker
// API and secure-token service, recorded toasts, menu rebuilds, opened addresses and sync calls,
// detached tasks run at once on the calling thread, and a sign-in gate of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_service.h"
#include "fakes/scripted_http_client.h"
#include "support/store_fixture.h"

namespace qv::testing {

inline constexpr const char* kSite = "https://site.test";
inline constexpr const char* kSecureToken = "https://securetoken.test";
inline constexpr const char* kValidatePath = "/api/v1/auth/tokens/validate";
inline constexpr const char* kRefreshTokenPath = "/api/v1/auth/get-refresh-token";
inline constexpr const char* kSsoPath = "/api/v1/auth/sso";
inline constexpr const char* kUsagePath = "/api/v1/apps/track-usage";
inline constexpr const char* kSecureTokenPath = "/v1/token";

// Long, distinctive token texts, so that a test can look for any piece of them in a log.
inline const std::string kIdToken = "eyJhbGciOiJSUzI1NiJ9.eyJ1aWQiOiJ1c2VyLTEifQ.sig_Part-With_Underscores_0123456789abcdef";
inline const std::string kRefreshToken =
    "AMf-vBwRefreshTokenValue_0123456789_abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789-refresh";
inline const std::string kNewIdToken = "eyJhbGciOiJSUzI1NiJ9.eyJuZXciOnRydWV9.new_Signature_With_Underscores_fedcba9876543210";

struct RecordingSync final : PostSignInSync {
    void spawn_post_sign_in_sync(const AuthToken& token, bool skip) override {
        spawned.emplace_back(token.uid, skip);
    }
    Status pull_from_cloud(const AuthToken& token) override {
        pulls.push_back(token.uid);
        if (fail_pull) return Error("pull failed");
        return {};
    }
    Result<FinalSyncReport, FinalSyncFailure> final_sync(const AuthToken& token) override {
        final_syncs.push_back(token.uid);
        if (final_sync_failure) return *final_sync_failure;
        return FinalSyncReport{final_sync_errors};
    }
    void start_background_sync() override { ++background_syncs; }
    void clear_conflict_queue() override { ++conflict_clears; }

    std::vector<std::pair<std::string, bool>> spawned;
    std::vector<std::string> pulls, final_syncs;
    int background_syncs = 0, conflict_clears = 0;
    bool fail_pull = false;
    // How the final sync ends: this failure when set, else made with these problems.
    std::optional<FinalSyncFailure> final_sync_failure;
    std::vector<std::string> final_sync_errors;
};

struct ToastRecord {
    std::string message;
    bool is_error;
    bool operator==(const ToastRecord&) const = default;
};
inline void PrintTo(const ToastRecord& t, std::ostream* os) { *os << (t.is_error ? "error: " : "info: ") << t.message; }

class AccountHarness {
public:
    AccountHarness() {
        std::filesystem::create_directories(store.root() / "tmp");
        AccountDeps deps;
        deps.http = &http;
        deps.database = store.handle;
        deps.hook_state = hook_state;
        deps.endpoints = AccountEndpoints{kSite, kSecureToken};
        deps.toast = [this](const std::string& m, bool e) { toasts.push_back({m, e}); };
        deps.request_menu_rebuild = [this] { ++menu_rebuilds; };
        deps.open_url = [this](std::string_view a) -> Status {
            opened.emplace_back(a);
            if (fail_open_url) return Error("no browser");
            if (open_result) return open_result(a);
            return {};
        };
        deps.spawn_task = [](std::function<void()> f) { f(); };
        deps.firebase_api_key = [this]() -> std::optional<std::string> { return api_key; };
        deps.hardware_id = []() -> Result<std::string> { return std::string("hw-1234"); };
        deps.sync = &sync;
        deps.gate = &gate;
        account = std::make_unique<AccountService>(std::move(deps));
    }

    // A user record as the validation reply's `data`.
    static nlohmann::json user(const std::string& uid = "user-1", const std::string& email = "ann@example.com",
                               bool verified = true, const std::string& expires = "2023-11-14T23:13:20Z") {
        return {{"uid", uid}, {"email", email}, {"email_verified", verified}, {"expires_at", expires}};
    }
    void validate_replies(const nlohmann::json& data) {
        http.reply("POST", kValidatePath, 200, nlohmann::json{{"success", true}, {"data", data}}.dump());
    }
    void secure_token_replies(const std::string& id_token = kNewIdToken, const std::string& refresh = kRefreshToken,
                              const std::string& expires_in = "3600") {
        http.reply("POST", kSecureTokenPath, 200,
                   nlohmann::json{{"id_token", id_token}, {"refresh_token", refresh}, {"expires_in", expires_in},
                                  {"token_type", "Bearer"}, {"user_id", "user-1"}}
                       .dump());
    }

    // Stores a sign-in directly.
    void store_sign_in(std::int64_t expires_in, const std::string& refresh = kRefreshToken,
                       std::int64_t created_ago = 3600, const std::string& uid = "user-1",
                       const std::string& id_token = kIdToken) {
        AuthToken t;
        t.id_token = SecretString(std::string_view(id_token));
        t.refresh_token = SecretString(std::string_view(refresh));
        t.email = "ann@example.com";
        t.uid = uid;
        t.expires_at = now() + expires_in;
        t.hardware_id = "hw-1234";
        t.created_at = now() - created_ago;
        auto c = store.lock();
        ASSERT_TRUE(store_new_sign_in(*c, t).ok());
    }
    std::optional<AuthToken> stored() {
        auto c = store.lock();
        auto t = get_auth_token(*c);
        EXPECT_TRUE(t.ok());
        if (!t.ok()) return std::nullopt;
        return std::move(*t);
    }
    std::int64_t now() { return store.clock().unix_now(); }
    std::filesystem::path temp() { return store.root() / "tmp"; }

    TempStore store;
    // The hook's record the service switches, handed to it through its deps.
    HookStateHandle hook_state = init_hook_state(store.handle);
    ScriptedHttpClient http;
    RecordingSync sync;
    SignInGate gate;
    std::vector<ToastRecord> toasts;
    std::vector<std::string> opened;
    int menu_rebuilds = 0;
    bool fail_open_url = false;
    // When set, decides the outcome of each opened address (after fail_open_url).
    std::function<Status(std::string_view)> open_result;
    std::optional<std::string> api_key = std::string("test-api-key");
    std::unique_ptr<AccountService> account;
};

}  // namespace qv::testing
