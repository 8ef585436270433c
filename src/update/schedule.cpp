#include "update/schedule.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/console.h"
#include "store/database.h"
#include "update/client.h"
#include "update/stored_settings.h"

namespace qv::update {
namespace {

std::atomic<bool> g_check_running{false};

// Decimal digits with at most one leading "+", within the range of T.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (v > static_cast<std::uint64_t>(static_cast<T>(-1))) return std::nullopt;
    return static_cast<T>(v);
}

// The setting's text; none when it is missing or cannot be read.
std::optional<std::string> read_setting(const DatabaseHandle& database, std::string_view key) {
    auto conn = lock_update_store(database);
    if (!conn) return std::nullopt;
    auto value = get_setting(**conn, key);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

bool should_check_for_updates(const DatabaseHandle& database) {
    auto conn = lock_update_store(database);
    if (!conn.ok()) {
        print_err("[WARN] [UPDATER] Failed to lock database: " + conn.error().full());
        return true;
    }
    auto last = get_setting(**conn, "last_update_check_timestamp");
    auto hours_text = get_setting(**conn, "next_update_check_hours");
    // An interval below one hour would start a check on every turn of the main loop.
    const std::uint32_t hours =
        std::max(parse_update_check_hours(hours_text.ok() ? *hours_text : std::nullopt), kMinCheckHours);
    if (!last.ok() || !last->has_value()) return true;
    auto stamp = parse_unsigned<std::uint64_t>(**last);
    if (!stamp) return true;
    const std::int64_t now = clock().unix_now();
    std::uint64_t elapsed = 0;
    if (now > 0 && static_cast<std::uint64_t>(now) > *stamp) elapsed = (static_cast<std::uint64_t>(now) - *stamp) / 3600;
    return elapsed >= hours;
}

void skip_update_version(const DatabaseHandle& database, std::string_view version) {
    auto conn = lock_update_store(database);
    if (!conn.ok()) {
        print_err("[WARN] [UPDATER] Failed to lock database: " + conn.error().full());
        return;
    }
    std::string list;
    if (auto v = get_setting(**conn, "skipped_update_versions"); v.ok() && v->has_value()) list = **v;
    if (lists_version(list, version)) return;
    std::string updated = list;
    if (!updated.empty()) updated += ",";
    updated += version;
    if (auto s = set_setting(**conn, "skipped_update_versions", updated); !s.ok())
        print_err("[WARN] [UPDATER] Failed to save skipped version: " + s.error().full());
}

CheckTicket::~CheckTicket() {
    if (held_) g_check_running.store(false);
}

CheckTicket try_begin_update_check() {
    bool expected = false;
    return CheckTicket(g_check_running.compare_exchange_strong(expected, true));
}

std::uint32_t parse_update_check_hours(const std::optional<std::string>& text) {
    const auto hours = text ? parse_setting_number(*text) : std::nullopt;
    if (!hours || *hours > std::numeric_limits<std::uint32_t>::max()) return kDefaultUpdateCheckHours;
    return static_cast<std::uint32_t>(*hours);
}

bool PeriodicUpdateTimer::poll(std::chrono::steady_clock::time_point now, std::uint32_t hours,
                               const std::function<bool()>& schedule_due) {
    if (!started_) return false;
    const auto period = std::chrono::hours(std::max(hours, kMinCheckHours));
    if (now - *started_ < period) return false;
    if (!schedule_due()) return false;
    started_ = now;
    return true;
}

PeriodicCheckSchedule::PeriodicCheckSchedule(DatabaseHandle database, std::function<bool()> schedule_due)
    : database_(std::move(database)), schedule_due_(std::move(schedule_due)) {}

std::uint32_t PeriodicCheckSchedule::check_hours(std::chrono::steady_clock::time_point now) {
    if (!hours_read_at_ || now - *hours_read_at_ >= kUpdateSettingsRefresh) {
        hours_ = parse_update_check_hours(read_setting(database_, "next_update_check_hours"));
        hours_read_at_ = now;
    }
    return hours_;
}

bool PeriodicCheckSchedule::turn(std::chrono::steady_clock::time_point now) {
    if (!first_turn_done_) {
        first_turn_done_ = true;
        timer_.start(now);
        return false;
    }
    return timer_.poll(now, check_hours(now), schedule_due_);
}

}  // namespace qv::update
