#include "update/startup.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/clock.h"
#include "core/console.h"
#include "core/utf.h"
#include "log/logging.h"
#include "platform/folders.h"
#include "store/user_folders.h"

namespace qv::update {
namespace {

std::string text_of(const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

void announce_applied_update(const UpdateToastSink& toast) {
    auto folders = user_folders();
    if (!folders) return;
    const auto flag = folders->config_dir / "update_applied.flag";
    debug_log("[UPDATER] Checking for update flag file at: " + text_of(flag) + " (config_dir: " +
        text_of(folders->config_dir) + ")");
    std::error_code ec;
    if (!std::filesystem::exists(flag, ec)) return;
    debug_log("[UPDATER] Update applied flag file detected at: " + text_of(flag));
    std::ifstream in(flag, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.is_open() && !in.bad()) {
        const std::string version = trim(content);
        debug_log("[UPDATER] Update applied flag detected, version: " + version);
        if (toast) toast(kToastTitle, "Quorvellane has been updated to version " + version + ".", UpdateToastKind::Success);
    } else {
        debug_log("[UPDATER] Failed to read update flag file: cannot open the file - will still delete it");
        if (toast) toast(kToastTitle, "Quorvellane has been updated.", UpdateToastKind::Success);
    }
    in.close();
    std::filesystem::remove(flag, ec);
    if (ec) {
        debug_log("[UPDATER] Failed to remove update flag file: " + ec.message());
        print_err("[WARN] [UPDATER] Failed to remove update flag file: " + ec.message());
    } else {
        debug_log("[UPDATER] Successfully removed update flag file");
    }
}

void remove_stale_installers() {
    std::error_code ec;
    std::filesystem::directory_iterator it(platform::folders().temp_dir(), ec);
    if (ec) return;
    const std::int64_t now = clock().unix_now();
    if (now < 0) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = text_of(it->path().filename());
        if (!is_valid_utf8(name)) continue;
        static constexpr std::string_view kPrefix = "quorvellane_update_", kSuffix = ".exe";
        if (name.size() < kPrefix.size() + kSuffix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        std::error_code tec;
        const auto written = std::filesystem::last_write_time(it->path(), tec);
        if (tec) continue;
        const auto sys = std::chrono::file_clock::to_sys(written);
        const std::int64_t when = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
        const std::int64_t age = now > when ? now - when : 0;
        if (age < 86'400) continue;
        std::error_code rec;
        std::filesystem::remove(it->path(), rec);
        if (rec)
            print_err("[WARN] [UPDATER] Failed to remove orphaned file " + text_of(it->path()) + ": " + rec.message());
    }
}

}  // namespace qv::update
