// When the periodic update check is due, which versions the user skipped, the gate that lets one
// update check run at a time, and the main loop's timer for the periodic check.
//
// should_check_for_updates and skip_update_version lock the store they are handed for their whole
// run: never call them while holding that lock. Neither fails its caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/database.h"

namespace qv::update {

// True when no successful check is recorded, when the interval the service asked for (at least one
// hour; 24 when unreadable) has passed since it, or when the store cannot be locked.
bool should_check_for_updates(const DatabaseHandle& database);

// Appends the version to "skipped_update_versions" unless it is already listed.
void skip_update_version(const DatabaseHandle& database, std::string_view version);

// One update check at a time in the whole process. Holding a ticket means owning the check; a
// caller that gets none lets the running check finish instead of starting another window or request.
class CheckTicket {
public:
    CheckTicket() = default;
    CheckTicket(CheckTicket&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    CheckTicket& operator=(CheckTicket&&) = delete;
    CheckTicket(const CheckTicket&) = delete;
    ~CheckTicket();
    explicit operator bool() const { return held_; }

private:
    friend CheckTicket try_begin_update_check();
    explicit CheckTicket(bool held) : held_(held) {}
    bool held_ = false;
};

// A held ticket when no other check runs, else an empty one.
CheckTicket try_begin_update_check();

// How often the loop reads `next_update_check_hours` again.
inline constexpr std::chrono::seconds kUpdateSettingsRefresh{30};
inline constexpr std::uint32_t kDefaultUpdateCheckHours = 24;

// `next_update_check_hours` as the loop reads it: an optional leading "+" and decimal digits that
// fit in 32 bits; 24 for anything else (missing, empty, signs, spaces, overflow).
std::uint32_t parse_update_check_hours(const std::optional<std::string>& text);

// The main loop's update timer: due `hours` (at least one) after the loop's first turn or after
// the last periodic check it started; while the updater's schedule says not due, asked again on
// every turn. Main thread only.
class PeriodicUpdateTimer {
public:
    // Starts the period (the end of the loop's first turn).
    void start(std::chrono::steady_clock::time_point now) { started_ = now; }
    // Whether to start a periodic check now; restarts the period when it answers true.
    // schedule_due is asked only once the period has run out.
    bool poll(std::chrono::steady_clock::time_point now, std::uint32_t hours, const std::function<bool()>& schedule_due);

private:
    std::optional<std::chrono::steady_clock::time_point> started_;
};

// The main loop's side of the periodic check: the period starts at the loop's first turn and lasts
// `next_update_check_hours` from the store (read again every kUpdateSettingsRefresh); once it has
// run out, `schedule_due` is asked on every turn until it agrees. Main thread only.
class PeriodicCheckSchedule {
public:
    PeriodicCheckSchedule(DatabaseHandle database, std::function<bool()> schedule_due);
    // One main-loop turn: true when a periodic check should start now (the period restarts then).
    bool turn(std::chrono::steady_clock::time_point now);

private:
    std::uint32_t check_hours(std::chrono::steady_clock::time_point now);

    DatabaseHandle database_;
    std::function<bool()> schedule_due_;
    PeriodicUpdateTimer timer_;
    bool first_turn_done_ = false;
    std::uint32_t hours_ = kDefaultUpdateCheckHours;
    std::optional<std::chrono::steady_clock::time_point> hours_read_at_;
};

}  // namespace qv::update
