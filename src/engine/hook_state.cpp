/*
 * Keeps the hook's shared record: a self-wiping character buffer, the loading of triggers from the
 * store, and the process-wide slot that names the current record. Two locks divide the work: the
 * slot mutex guards the shared pointer, the record's own lock guards its contents, so callers copy
 * the handle first and lock the record afterwards. A trigger load rebuilds the lookup only after a
 * complete read.
 */
#include "engine/hook_state.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"

namespace qv {

// --- TypedBuffer

void TypedBuffer::append(char c) {
    if (length_ == kCapacity) pop_front(1);  // unreachable while callers append one key at a time
    storage_[length_++] = c;
    // The 201st character triggers the trim: pop_front(51) leaves the newest 150, so the next trim
    // comes 51 characters later.
    if (length_ >= kTrimAt) pop_front(length_ - kKeepAfterTrim);
}

void TypedBuffer::pop_back() {
    if (length_ == 0) return;
    storage_[--length_] = 0;
}

void TypedBuffer::clear() {
    secure_wipe(storage_.data(), storage_.size());
    length_ = 0;
}

void TypedBuffer::pop_front(std::size_t count) {
    count = std::min(count, length_);
    // Shifting left within one array is allowed for std::copy because the destination starts
    // before the source; this needs a count above zero, which append gives.
    std::copy(storage_.begin() + static_cast<std::ptrdiff_t>(count),
              storage_.begin() + static_cast<std::ptrdiff_t>(length_), storage_.begin());
    length_ -= count;
    // The shift leaves stale copies behind the new end: after 201 shrinks to 150, bytes 150 to 200
    // still hold typed text until this wipe.
    secure_wipe(storage_.data() + length_, kCapacity - length_);
}

// --- HookState

namespace {

// Reads every stored trigger. The database lock is released before the caller builds from them.
// `lock_failure` is the text put before a broken lock's cause, `read_failure` before a read error's.
std::optional<std::vector<MappingRecord>> read_all_mappings(const DatabaseHandle& database,
                                                            std::string_view lock_failure,
                                                            std::string_view read_failure) {
    auto conn = database->lock();
    if (!conn) {
        print_err(std::string(lock_failure) + conn.error().message());
        return std::nullopt;
    }
    auto records = get_all_mappings(**conn);
    if (!records) {
        print_err(std::string(read_failure) + records.error().message());
        return std::nullopt;
    }
    return std::move(records).value();
}

}  // namespace

// The handle is copied into the lookup, not moved, because the body still reads through it.
HookState::HookState(DatabaseHandle database) : config(default_config()), lookup(database) {
    if (!database) return;
    auto records = read_all_mappings(database, "Failed to acquire database lock during TriggerLookup initialization: ",
                                     "Failed to load mappings for trigger lookup: ");
    if (records) lookup.rebuild(*records);
}

void HookState::set_expansion_enabled(bool on) {
    enabled = on;
    config.enabled = on;
}

void HookState::adopt_config(const Config& loaded) {
    config = loaded;
    // The assignment above changed only config.enabled; this call brings the separate flag the
    // hook reads into line.
    set_expansion_enabled(loaded.enabled);
    reload_trigger_lookup(lookup);
}

void reload_trigger_lookup(TriggerLookup& lookup) {
    // Copy the handle: rebuild() leaves database() alone, but the read must not depend on that.
    const DatabaseHandle database = lookup.database();
    if (!database) return;
    auto records = read_all_mappings(database, "Failed to acquire database lock: ",
                                     "Failed to load mappings for trigger lookup update: ");
    // An empty store still yields a vector, so the lookup is rebuilt with no triggers; only a
    // failed read skips this.
    if (records) lookup.rebuild(*records);
}

// --- the process-wide record

namespace {

std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

// Callers must hold slot_mutex() for as long as they use the returned reference.
HookStateHandle& slot() {
    static HookStateHandle handle;
    return handle;
}

}  // namespace

HookStateHandle init_hook_state(DatabaseHandle database) {
    return std::make_shared<Guarded<HookState>>(std::move(database));
}

HookStateHandle hook_state_handle() {
    std::lock_guard guard(slot_mutex());
    // Checking and creating under one lock keeps two first callers from making separate records.
    if (!slot()) slot() = init_hook_state(nullptr);
    return slot();
}

HookStateHandle make_program_hook_state(DatabaseHandle database) {
    // Built before the slot is locked, so reading the store does not hold up hook_state_handle().
    auto made = init_hook_state(std::move(database));
    std::lock_guard guard(slot_mutex());
    slot() = made;
    return made;
}

Result<LockedHookState> lock_hook_state(const HookStateHandle& handle) {
    auto locked = handle->lock();
    if (!locked) return Error("Failed to acquire hook state lock: " + locked.error().message());
    return std::move(locked).value();
}

ScopedHookStateForTesting::ScopedHookStateForTesting(HookStateHandle handle) {
    std::lock_guard guard(slot_mutex());
    previous_ = std::exchange(slot(), std::move(handle));
}

ScopedHookStateForTesting::~ScopedHookStateForTesting() {
    std::lock_guard guard(slot_mutex());
    // Nested scopes must end in reverse order, or an older handle replaces a newer one.
    slot() = std::move(previous_);
}

// --- small locked operations

namespace {

// Runs `action` on the locked record; a broken lock is printed and the action skipped.
template <class Action>
void with_hook_state(const HookStateHandle& hook_state, Action&& action) {
    auto state = lock_hook_state(hook_state);
    if (!state) {
        print_err(state.error().message());
        return;
    }
    // The lock lasts until this function returns, so the action must not lock the record again.
    action(**state);
}

}  // namespace

void refresh_hook_lookup(const HookStateHandle& hook_state) {
    with_hook_state(hook_state, [](HookState& s) { reload_trigger_lookup(s.lookup); });
}

void refresh_enabled_state(const HookStateHandle& hook_state) {
    with_hook_state(hook_state, [](HookState& s) { s.set_expansion_enabled(s.enabled); });
}

void clear_typed_buffer() {
    with_hook_state(hook_state_handle(), [](HookState& s) { s.typed_buffer.clear(); });
}

void clear_pending_popup() {
    with_hook_state(hook_state_handle(), [](HookState& s) { s.pending.reset(); });
}

}  // namespace qv
