// Known folders by the XDG base-directory rules: a variable counts only when it holds an absolute
// path; otherwise the folder lies under the home folder ($HOME, else the password database).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/folders.h"

namespace qv::platform {
namespace {

// An unset, empty or relative value gives nullopt, so callers have one "not usable" case to
// handle: "data" is turned down, "/data" is kept.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    std::filesystem::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> home() {
    if (auto h = absolute_env("HOME")) return h;
    // getpwuid_r puts its strings into buf, so pw_dir points there and is copied into a path
    // before home() returns. A user without an entry gives result 0 with found null, hence the
    // separate test; an entry too long for buf is an error and ends in nullopt.
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir) {
        std::filesystem::path p(found->pw_dir);
        if (p.is_absolute()) return p;
    }
    return std::nullopt;
}

// A usable variable is returned as it stands, without under_home. With XDG_DATA_HOME unset and
// HOME=/home/u, ".local/share" gives /home/u/.local/share.
std::optional<std::filesystem::path> xdg(const char* variable, const char* under_home) {
    if (auto p = absolute_env(variable)) return p;
    if (auto h = home()) return *h / under_home;
    return std::nullopt;
}

class XdgFolders final : public Folders {
public:
    std::optional<std::filesystem::path> known_folder(KnownFolder which) override {
        switch (which) {
            case KnownFolder::LocalAppData: return xdg("XDG_DATA_HOME", ".local/share");
            case KnownFolder::RoamingAppData: return xdg("XDG_CONFIG_HOME", ".config");
            // Lies beneath the configuration folder, so XDG_CONFIG_HOME=/cfg moves it to
            // /cfg/autostart.
            case KnownFolder::Startup: {
                auto config = xdg("XDG_CONFIG_HOME", ".config");
                if (!config) return std::nullopt;
                return *config / "autostart";
            }
            case KnownFolder::Fonts: return std::filesystem::path("/usr/share/fonts/truetype");
        }
        return std::nullopt;
    }

    std::filesystem::path temp_dir() override {
        // With an error_code a bad $TMPDIR, such as one naming no directory, is reported in ec
        // instead of thrown.
        std::error_code ec;
        auto p = std::filesystem::temp_directory_path(ec);  // $TMPDIR, else /tmp
        if (ec || p.empty()) return "/tmp";
        return p;
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {

template <>
platform::Folders& Injected<platform::Folders>::default_instance() {
    static platform::XdgFolders f;
    return f;
}

}  // namespace qv
