// The keyboard hook's process-wide state behind one lock: the typed buffer, a copy of the
// configuration, the trigger lookup, the pending match, the enabled flag and the hook handle.
//
// Lock order: whoever holds the HookState lock and needs the store takes the database lock second;
// nothing takes them the other way round. The lock is never held while a replacement is typed or
// while the pop-up is shown or hidden.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/config.h"
#include "core/error.h"
#include "core/lock.h"
#include "core/secret.h"
#include "store/database.h"
#include "engine/trigger_lookup.h"

namespace qv {

// The characters typed since the last reset: ASCII only, fixed storage of 256 bytes that is
// overwritten with zeros whenever the buffer is emptied or destroyed, so typed text does not
// linger in memory.
class TypedBuffer {
public:
    static constexpr std::size_t kCapacity = 256;
    // When the buffer reaches this many bytes, only its last kKeepAfterTrim remain.
    static constexpr std::size_t kTrimAt = 201;
    static constexpr std::size_t kKeepAfterTrim = 150;

    TypedBuffer() { storage_.fill(0); }
    TypedBuffer(const TypedBuffer&) = delete;
    TypedBuffer& operator=(const TypedBuffer&) = delete;
    ~TypedBuffer() { clear(); }

    // Appends one character, then trims: at kTrimAt bytes only the last kKeepAfterTrim remain.
    void append(char c);
    // Removes the last character; does nothing when empty.
    void pop_back();
    // Overwrites the whole storage (its full capacity) with zeros and empties the buffer.
    void clear();

    std::string_view view() const { return {storage_.data(), length_}; }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }
    // The raw storage, for tests that check the wipe.
    const std::array<char, kCapacity>& storage() const { return storage_; }

private:
    // Drops the first `count` characters and zeroes the storage they vacate.
    void pop_front(std::size_t count);

    std::array<char, kCapacity> storage_;
    std::size_t length_ = 0;
};

// The match waiting for a commit key or a click on the pop-up. The replacement is plain text
// (decrypted when sensitive, not yet converted from rich text) and wipes itself when released.
struct PendingExpansion {
    std::string trigger;
    SecretString replacement;
    bool is_sensitive = false;
    // Tells this match from every other one made in the process (never 0 for a made match), so a
    // pop-up request that runs later can tell whether its match is still the pending one.
    std::uint64_t serial = 0;
    // A sensitive match keeps its sealed record here until it is opened, which happens only when
    // the pop-up shows it or a commit key types it: opening reads the stored sign-in and decrypts,
    // and the key that merely makes the match must not wait for that. Empty once opened (and
    // always for a plain match).
    std::optional<MappingRecord> unopened = std::nullopt;
};

// An installed low-level keyboard hook (HHOOK on Windows), opaque to portable code.
using HookHandle = void*;

struct HookState {
    // Builds the record of a fresh process: default configuration, enabled, nothing pending, and
    // the lookup loaded from the store. A broken database lock or unreadable triggers are printed
    // and leave the lookup empty.
    explicit HookState(DatabaseHandle database);

    // Switches expansion on or off: the flag the hook reads and the configuration's copy of it
    // always move together, so a configuration saved afterwards says what the hook does.
    void set_expansion_enabled(bool on);
    // Takes a whole configuration, its enabled flag included, and rebuilds the lookup from the
    // store (the database lock is taken inside, second).
    void adopt_config(const Config& loaded);

    std::optional<HookHandle> hook_handle;
    TypedBuffer typed_buffer;
    Config config;
    TriggerLookup lookup;
    std::optional<PendingExpansion> pending;
    bool enabled = true;
};

using HookStateHandle = std::shared_ptr<Guarded<HookState>>;
using LockedHookState = Guarded<HookState>::Locked;

// The process-wide record: the one the composition root made with make_program_hook_state right
// after opening the store. In a process that never made one (a helper program, a test that installs
// none) a record without a store, whose lookup finds nothing, made on first use. Any thread may call it.
HookStateHandle hook_state_handle();
// Creates a record bound to the given store.
HookStateHandle init_hook_state(DatabaseHandle database);
// The composition root's step: creates the process's record bound to the store it opened and makes
// it what hook_state_handle() returns. The keyboard hook's callback is a C callback that no
// constructor reaches, so it finds the record there; everything the root builds can be handed the
// returned handle instead. Call once, before the keyboard hook is installed.
HookStateHandle make_program_hook_state(DatabaseHandle database);
// Locks the record; a broken lock fails with "Failed to acquire hook state lock: " and the cause.
Result<LockedHookState> lock_hook_state(const HookStateHandle& handle);

// Rebuilds the lookup in place from the store it was bound to (its own handle). The caller holds the HookState lock; the database
// lock is taken inside. On a broken database lock or unreadable triggers the failure is printed
// and the lookup keeps its previous contents.
void reload_trigger_lookup(TriggerLookup& lookup);

// Each of these takes the HookState lock itself (never call them while holding it). A broken
// hook-state lock is printed and the operation is skipped.
//   refresh_hook_lookup: reloads the record's lookup (after an import or an edit in the triggers editor).
void refresh_hook_lookup(const HookStateHandle& hook_state);
//   refresh_enabled_state: sets the record's config enabled flag to `enabled`.
void refresh_enabled_state(const HookStateHandle& hook_state);
// The keyboard hook's side, on the process-wide record (hook_state_handle()):
//   clear_typed_buffer: wipes the typed buffer's whole storage and empties it.
void clear_typed_buffer();
//   clear_pending_popup: drops the pending match.
void clear_pending_popup();

// Tests: installs a record as what hook_state_handle() returns, for the life of the object.
class ScopedHookStateForTesting {
public:
    explicit ScopedHookStateForTesting(HookStateHandle handle);
    ~ScopedHookStateForTesting();
    ScopedHookStateForTesting(const ScopedHookStateForTesting&) = delete;
    ScopedHookStateForTesting& operator=(const ScopedHookStateForTesting&) = delete;

private:
    HookStateHandle previous_;
};

}  // namespace qv
