// The deep-link scheme "qvell" and the single-instance rule.
//
// At every start the scheme is registered for the current user, so that the browser can hand a
// finished sign-in back ("qvell://auth?..."). Only one instance runs: the named mutex
// "RuxoQuorvellane_SingleInstance" existing already means another instance holds it. A second
// process started with a deep link passes it to the running instance through the hand-over file
// "quorvellane_deep_link.txt" in the temporary folder and ends.
//
// Deep links carry sign-in tokens: nothing here ever prints one. Texts about a link name only its
// scheme and length (describe_deep_link).
//
// Threading: everything here runs on the main thread during start-up, before other threads exist.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/mutex.h"

namespace qv {

inline constexpr std::string_view kDeepLinkPrefix = "qvell://";
inline constexpr std::string_view kDeepLinkSchemeKey = "Software\\Classes\\qvell";
inline constexpr std::string_view kDeepLinkCommandKey = "Software\\Classes\\qvell\\shell\\open\\command";
inline constexpr std::string_view kDeepLinkSchemeName = "Quorvellane";
inline constexpr std::string_view kDeepLinkFileName = "quorvellane_deep_link.txt";
inline constexpr std::string_view kAuthErrorFileName = "quorvellane_auth_error.txt";

// The first argument is a deep link when it begins with "qvell://", letter case included.
bool is_deep_link(std::string_view argument);

// "a qvell:// link of N characters": what may be printed about a link.
std::string describe_deep_link(std::string_view link);

// The hand-over file: the system's temporary folder joined with "quorvellane_deep_link.txt".
std::filesystem::path deep_link_file_path();

// --- scheme registration

// The path registered as the scheme's command: the running executable's full path as text, without
// a leading "\\?\". Debug builds of a development tree register the release build instead when one
// exists beside them (see single_instance.cpp). Error: "Failed to get executable path".
Result<std::string> registered_executable_path();

// The command text: the quoted executable path, a blank and "%1" in quotes.
std::string deep_link_command(std::string_view executable_path);

// Writes the four registry values under HKEY_CURRENT_USER (the previous key is removed first when
// it has no "shell" subkey, then 100 ms pass). Errors carry the failing step's text followed by the
// system status ("Failed to set command: WIN32_ERROR(5)").
Status write_deep_link_scheme();

// write_deep_link_scheme, reporting a failure as two warning lines on the standard error stream.
// Never fails.
void register_deep_link_scheme();

// --- single instance

// The single-instance mutex handle of the first instance. Closing it (explicitly or by destruction)
// lets a new instance start; closing twice does nothing.
class InstanceMutex {
public:
    InstanceMutex() = default;
    explicit InstanceMutex(platform::KernelHandle handle) : handle_(handle) {}
    InstanceMutex(InstanceMutex&& o) noexcept : handle_(o.handle_) { o.handle_ = 0; }
    InstanceMutex& operator=(InstanceMutex&& o) noexcept;
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;
    ~InstanceMutex() { close(); }

    void close();
    bool held() const { return handle_ != 0; }

private:
    platform::KernelHandle handle_ = 0;
};

struct InstanceCheck {
    enum class Role { FirstInstance, AnotherInstanceRuns } role = Role::FirstInstance;
    InstanceMutex mutex;  // held only by the first instance
};

// Creates the named mutex. When it existed already another instance runs: the handle is closed
// and a deep link given as the first argument (args[1]) is handed over. Error: "Failed to create
// mutex: " followed by the system's text.
Result<InstanceCheck> ensure_single_instance(const std::vector<std::string>& args);

// Writes the link as the whole content of the hand-over file (replacing an older one in one step,
// so the running instance never reads half a link) and reports on the standard error stream.
void hand_over_deep_link(std::string_view link);

}  // namespace qv
