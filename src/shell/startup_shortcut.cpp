/*
 * Switches starting with Windows on and off through one shell link whose path is worked out afresh
 * from APPDATA on each call, so no state is kept between calls. Adding makes sure the folder
 * exists, resolves the program's path, has the platform layer write the link and then looks for it
 * on disk. File system calls here take an error code, so their failures come back as values and
 * not as exceptions.
 */
#include "shell/startup_shortcut.h"

#include <system_error>

#include "core/utf.h"
#include "platform/shell.h"

namespace qv {
namespace {

Result<std::filesystem::path> shortcut_path() {
    auto folder = startup_folder();
    if (!folder) return std::move(folder).error();
    return *folder / path_from_utf8(kStartupShortcutName);
}

}  // namespace

Result<std::filesystem::path> startup_folder() {
    auto appdata = platform::environment().get("APPDATA");
    if (!appdata) return Error("Failed to get APPDATA environment variable");
    return path_from_utf8(*appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
}

bool startup_shortcut_exists() {
    auto path = shortcut_path();
    if (!path) return false;
    std::error_code ec;
    // A failed lookup also gives false, since this overload reports errors through ec.
    return std::filesystem::exists(*path, ec);
}

Status add_startup_shortcut() {
    auto folder = startup_folder();
    if (!folder) return std::move(folder).error();
    const auto link = *folder / path_from_utf8(kStartupShortcutName);

    auto exe = platform::shell().executable_path();
    if (!exe) return Error("Failed to get current executable path");

    std::error_code ec;
    if (!std::filesystem::exists(*folder, ec)) {
        std::filesystem::create_directories(*folder, ec);
        if (ec) return Error("Failed to create startup folder: " + ec.message());
    }

    std::filesystem::path target = *exe;
    auto resolved = std::filesystem::canonical(*exe, ec);
    // Resolving links in the path is optional: on failure the target stays the path the platform
    // reported.
    if (!ec) target = resolved;
    std::filesystem::path working_dir = target.has_parent_path() ? target.parent_path() : target;

    QV_TRY_STATUS(platform::shell().create_shell_link(link, target, working_dir));

    if (!std::filesystem::exists(link, ec))
        return Error("Shortcut creation appeared successful but file does not exist at: " + path_to_utf8(link));
    return {};
}

Status remove_startup_shortcut() {
    auto link = shortcut_path();
    if (!link) return std::move(link).error();
    std::error_code ec;
    if (!std::filesystem::exists(*link, ec)) return {};
    // False without an error code means the file vanished after the test above, which counts as
    // removed.
    if (!std::filesystem::remove(*link, ec) && ec) return Error("Failed to remove startup shortcut: " + ec.message());
    return {};
}

}  // namespace qv
