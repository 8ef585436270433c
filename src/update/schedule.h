// When the periodic update check is due, which versions the user skipped, and the gate that lets
// one update check run at a time.
//
// Both services lock the process-wide database themselves for their whole run: never call them
// while holding the database lock. Neither fails its caller.
#pragma once

#include <atomic>
#include <utility>
#include <string_view>

namespace qv::update {

// True when no successful check is recorded, when the interval the service asked for (at least one
// hour; 24 when unreadable) has passed since it, or when the database cannot be locked.
bool should_check_for_updates();

// Appends the version to "skipped_update_versions" unless it is already listed.
void skip_update_version(std::string_view version);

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

}  // namespace qv::update
