/*
 * Works out the per-user directories of the program and reads the identifier that Windows keeps
 * for the machine. The directory functions all start from user_folders(), which only composes
 * paths; config_dir() is the one that also creates a directory. No result is kept here, so each
 * call asks the platform layer again.
 */
#include "store/user_folders.h"

#include <system_error>
#include <variant>

#include "core/utf.h"
#include "platform/folders.h"
#include "platform/process_info.h"
#include "platform/registry.h"

namespace qv {
namespace {

constexpr const char* kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";
constexpr const char* kMachineGuid = "MachineGuid";

bool is_white_space(char32_t c) {
    // Unicode White_Space, as the identifier may carry any of it around the text.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Text made only of white space gives an empty string, because the first loop runs up to the end.
// Surrogate units match no white-space value, so a pair is never split.
std::u16string trim(std::u16string s) {
    // Every white-space character is a single UTF-16 unit.
    std::size_t b = 0, e = s.size();
    while (b < e && is_white_space(s[b])) ++b;
    while (e > b && is_white_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

Error hardware_id_error(const std::string& cause) { return Error("Failed to generate hardware ID: " + cause); }

}  // namespace

// Gives all the folders or none: if either the local or the roaming root is unknown, the result is
// empty. Nothing is created on disk.
std::optional<UserFolders> user_folders() {
    const std::filesystem::path project = std::filesystem::path("Ruxo") / "Quorvellane";
    auto local = platform::folders().known_folder(platform::KnownFolder::LocalAppData);
    if (!local) return std::nullopt;
    auto roaming = platform::folders().known_folder(platform::KnownFolder::RoamingAppData);
    if (!roaming) return std::nullopt;
    UserFolders f;
    f.project_path = project;
    f.cache_dir = *local / project / "cache";
    f.config_dir = *roaming / project / "config";
    f.config_local_dir = *local / project / "config";
    f.data_dir = *roaming / project / "data";
    f.data_local_dir = *local / project / "data";
    f.preference_dir = f.config_dir;
    return f;
}

// Turns the missing case into an Error, so callers that report failures need not word it
// themselves.
Result<UserFolders> require_user_folders(std::optional<UserFolders> folders) {
    if (!folders) return Error("Failed to determine project directories");
    return std::move(*folders);
}

Result<std::filesystem::path> config_dir() {
    auto folders = require_user_folders(user_folders());
    if (!folders.ok()) return std::move(folders).error();
    std::error_code ec;
    // Creates missing parents too, and a directory that already exists is no error. With the
    // error_code overload a file system failure is reported through `ec` rather than thrown.
    std::filesystem::create_directories(folders->config_dir, ec);
    if (ec) return Error(ec.message()).context("Failed to create config directory");
    return folders->config_dir;
}

Result<std::string> get_hardware_id() {
    // The WOW64 answer changes nothing here (the key is read without a registry-view flag), but a
    // process the system cannot even answer that for gets no identifier.
    if (auto wow64 = platform::process_info().is_wow64_process(); !wow64) return hardware_id_error(wow64.error().message());
    auto read = platform::registry().read_value(platform::Hive::LocalMachine, kCryptographyKey, kMachineGuid);
    // The failure alternative has to be ruled out first, since std::get on the wrong alternative
    // throws.
    if (auto* failure = std::get_if<platform::RegistryFailure>(&read)) return hardware_id_error(failure->message);
    const auto& value = std::get<platform::RegistryValue>(read);
    if (value.type != platform::RegType::String && value.type != platform::RegType::ExpandString)
        return hardware_id_error("MachineGuid is not a string value");
    // Registry strings may be stored with terminating zeros. They go before the trimming because a
    // zero is not white space and would shield blanks in front of it: "abc", a blank and a zero
    // end up as "abc".
    std::u16string units = utf16_from_le_bytes(value.data.data(), value.data.size());
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    auto text = utf16_to_utf8(trim(std::move(units)));
    if (!text.ok()) return hardware_id_error(text.error().message());
    return std::move(text).value();
}

// Gives the same path as config_dir() without creating it, and an empty result in place of an
// error.
std::optional<std::filesystem::path> known_config_dir() {
    auto folders = user_folders();
    if (!folders) return std::nullopt;
    return folders->config_dir;
}

}  // namespace qv
