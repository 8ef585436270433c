#include "shell/single_instance.h"

#include "account/deep_link.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <variant>

#include "core/clock.h"
#include "core/console.h"
#include "core/utf.h"
#include "core/version.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace qv {
namespace {

using platform::Hive;

constexpr std::chrono::milliseconds kReregisterPause{100};

// The registry reports a failure as the system's text ending in "(os error N)"; the warning shows
// the status as "WIN32_ERROR(N)".
std::string win32_status_text(const Error& e) {
    const std::string& m = e.message();
    const std::string marker = "(os error ";
    const auto at = m.rfind(marker);
    if (at != std::string::npos && !m.empty() && m.back() == ')') {
        const std::string number = m.substr(at + marker.size(), m.size() - 1 - (at + marker.size()));
        if (!number.empty() && number.find_first_not_of("-0123456789") == std::string::npos)
            return "WIN32_ERROR(" + number + ")";
    }
    return m;
}

// Whether the key can be opened; used to tell a key that could not be created from a value that
// could not be written, since the registry service does both in one call.
bool key_exists(std::string_view key) {
    auto r = platform::registry().read_value(Hive::CurrentUser, key, "");
    if (std::holds_alternative<platform::RegistryValue>(r)) return true;
    const auto& f = std::get<platform::RegistryFailure>(r);
    return !(f.stage == platform::RegistryFailure::Stage::OpenKey && f.code == platform::kErrorFileNotFound);
}

Status write_value(std::string_view key, std::string_view name, std::string_view value,
                   std::string_view create_failure, std::string_view write_failure) {
    auto r = platform::registry().write_string(Hive::CurrentUser, key, name, value);
    if (r) return {};
    const std::string_view prefix = key_exists(key) ? write_failure : create_failure;
    return Error(std::string(prefix) + win32_status_text(r.error()));
}

std::string strip_verbatim_prefix(std::string text) {
    if (text.rfind("\\\\?\\", 0) == 0) text.erase(0, 4);
    return text;
}

#ifdef QV_DEBUG_BUILD
// Development trees: a debug build registers the release build beside it, so that a sign-in
// started from the debug build returns to the program a tester would install. Compiled only into
// debug builds; a release build always registers itself.
std::optional<std::string> development_release_path(const std::filesystem::path& running) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    auto canonical_text = [](const std::filesystem::path& p) -> std::optional<std::string> {
        std::error_code e;
        auto c = std::filesystem::canonical(p, e);
        if (e) return std::nullopt;
        return strip_verbatim_prefix(path_to_utf8(c));
    };
    const auto versioned = cwd / "release" / ("quorvellane-v" + std::string(kAppVersion) + ".exe");
    if (std::filesystem::exists(versioned, ec)) {
        if (auto c = canonical_text(versioned)) return c;
        return std::nullopt;
    }
    const auto debug_dir = cwd / "build" / "debug";
    const auto release_exe = cwd / "build" / "release" / "quorvellane.exe";
    if (std::filesystem::equivalent(running.parent_path(), debug_dir, ec) && !ec &&
        std::filesystem::exists(release_exe, ec)) {
        if (auto c = canonical_text(release_exe)) return c;
    }
    return std::nullopt;
}
#endif

}  // namespace

bool is_deep_link(std::string_view argument) { return argument.rfind(kDeepLinkPrefix, 0) == 0; }

std::string describe_deep_link(std::string_view link) {
    const auto colon = link.find(':');
    std::string scheme = colon == std::string_view::npos ? std::string("unknown") : std::string(link.substr(0, colon));
    // The scheme is shown only when it is plain letters, so no part of a malformed link leaks.
    if (scheme.empty() || scheme.size() > 16 || scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
        scheme = "unknown";
    return "a " + scheme + ":// link of " + std::to_string(link.size()) + " characters";
}

std::filesystem::path deep_link_file_path() {
    return platform::folders().temp_dir() / path_from_utf8(kDeepLinkFileName);
}

Result<std::string> registered_executable_path() {
    auto exe = platform::shell().executable_path();
    if (!exe) return Error("Failed to get executable path");
#ifdef QV_DEBUG_BUILD
    if (auto dev = development_release_path(*exe)) return *dev;
#endif
    try {
        return strip_verbatim_prefix(path_to_utf8(*exe));
    } catch (const std::exception&) {
        return Error("Failed to get executable path");
    }
}

std::string deep_link_command(std::string_view executable_path) {
    return "\"" + std::string(executable_path) + "\" \"%1\"";
}

Status write_deep_link_scheme() {
    // A key without subkeys is a leftover of an interrupted registration: it is removed before
    // writing afresh. A key with subkeys (a complete registration, or anything another program
    // put under it) refuses the non-recursive delete and is simply written over; the result is
    // deliberately ignored.
    (void)platform::registry().delete_key(Hive::CurrentUser, kDeepLinkSchemeKey);
    clock().sleep_for(kReregisterPause);

    auto exe = registered_executable_path();
    if (!exe) return std::move(exe).error();

    QV_TRY_STATUS(write_value(kDeepLinkSchemeKey, "", kDeepLinkSchemeName, "Failed to create protocol registry key: ",
                              "Failed to set protocol description: "));
    QV_TRY_STATUS(write_value(kDeepLinkSchemeKey, "URL Protocol", "", "Failed to create protocol registry key: ",
                              "Failed to set URL Protocol value: "));
    (void)platform::registry().write_string(Hive::CurrentUser, kDeepLinkSchemeKey, "FriendlyAppName",
                                            kDeepLinkSchemeName);
    QV_TRY_STATUS(write_value(kDeepLinkCommandKey, "", deep_link_command(*exe), "Failed to create command registry key: ",
                              "Failed to set command: "));
    return {};
}

void register_deep_link_scheme() {
    auto r = write_deep_link_scheme();
    if (r) return;
    print_err("[WARNING] Failed to register deep link protocol: " + r.error().message());
    print_err("[WARNING] Sign-in may not work correctly. Please check registry permissions.");
}

InstanceMutex& InstanceMutex::operator=(InstanceMutex&& o) noexcept {
    if (this != &o) {
        close();
        handle_ = o.handle_;
        o.handle_ = 0;
    }
    return *this;
}

void InstanceMutex::close() {
    if (handle_ == 0) return;
    (void)platform::named_mutexes().close_handle(handle_);
    handle_ = 0;
}

Result<InstanceCheck> ensure_single_instance(const std::vector<std::string>& args) {
    auto created = platform::create_single_instance_mutex();
    if (!created) return Error("Failed to create mutex: " + created.error().full());
    InstanceCheck check;
    check.mutex = InstanceMutex(created->handle);
    if (!created->already_existed) return check;

    // The name exists only while some process holds a handle to it, so another instance runs.
    check.mutex.close();
    check.role = InstanceCheck::Role::AnotherInstanceRuns;
    if (args.size() > 1 && is_deep_link(args[1])) hand_over_deep_link(args[1]);
    return check;
}

void hand_over_deep_link(std::string_view link) {
    const auto path = deep_link_file_path();
    print_err("Writing deep link to file: " + describe_deep_link(link));
    // Readable by this user only: the link carries the new sign-in's tokens.
    auto write = [&]() -> Status { return write_user_only_file(path, link); };
    auto r = write().context("Failed to write deep link file");
    if (!r) {
        print_err("Warning: Failed to write deep link to file: " + r.error().full());
        return;
    }
    print_err("Deep link written successfully to: " + path_to_utf8(path));
}

}  // namespace qv
