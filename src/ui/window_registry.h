// The window registry: which of the program's windows are open, so the tray can refuse a second
// copy of a window and grey out its items while any window is open, and shutdown can list and
// close what is still marked open. It holds no window handles and shows nothing.
//
// One process-wide registry behind one lock. A lock found broken (a holder failed while holding
// it) is reported on the standard error stream as
// "Warning: Failed to acquire window registry lock: <cause>" and the operation goes on with the
// registry's data. No operation calls out of this module while holding the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/app_icon.h"
#include "core/lock.h"

namespace qv {

enum class WindowKind : std::uint8_t {
    TriggersEditor = 0,
    About = 1,
    PinSetup = 2,
    PinVerification = 3,
    ConflictResolution = 4,
    FirstRunNotification = 5,
    AuthDialog = 6,
    CloudBackupDialog = 7,
    PinManagement = 8,
    ImportDialog = 9,
    ConfigOperationInProgress = 10,
};

inline constexpr WindowKind kAllWindowKinds[] = {
    WindowKind::TriggersEditor,     WindowKind::About,          WindowKind::PinSetup,
    WindowKind::PinVerification,    WindowKind::ConflictResolution, WindowKind::FirstRunNotification,
    WindowKind::AuthDialog,         WindowKind::CloudBackupDialog, WindowKind::PinManagement,
    WindowKind::ImportDialog,       WindowKind::ConfigOperationInProgress,
};

// The kind's name, as the shutdown listing prints it ("TriggersEditor", "About", ...).
const char* window_kind_name(WindowKind kind);

struct WindowEntry {
    std::uint32_t id = 0;
    WindowKind kind = WindowKind::TriggersEditor;
    // True from registration until unregistered or closed by close_all_windows. Entries are never
    // removed, only marked closed.
    bool open = false;
};

// Hashes ids with a per-process random seed, so the map's order is not predictable from the ids.
struct SeededIdHash {
    SeededIdHash();
    std::size_t operator()(std::uint32_t id) const noexcept;
    std::uint64_t seed;
};

struct WindowRegistry {
    std::unordered_map<std::uint32_t, WindowEntry, SeededIdHash> entries;
    std::uint32_t next_id = 1;  // incremented per registration, wrapping at 2^32
};

// Set by every registration, cleared when no entry remains open. Readable from any thread without
// the registry lock (the tray greys out its items with it).
bool any_window_open();

// --- Operations that take the registry lock for their whole duration.

// None when an open entry of that kind exists (nothing changes); otherwise a new open entry and
// its id. Callers unregister that id after the window closed; a refused window may still open.
std::optional<std::uint32_t> register_window(WindowKind kind);
// Marks the entry closed (an unknown id changes nothing); clears any_window_open() when no entry
// is open afterwards.
void unregister_window(std::uint32_t id);
bool is_window_open(WindowKind kind);
std::size_t open_window_count();
// Marks every entry closed and clears any_window_open().
void close_all_windows();

// --- The locked registry, for callers that run several steps under one lock (shutdown's listing,
// the tray's import command). The warning for a broken lock is printed when the lock is taken.
class WindowRegistryLock {
public:
    WindowRegistry& operator*() { return *locked_; }
    WindowRegistry* operator->() { return &*locked_; }

private:
    friend WindowRegistryLock lock_window_registry();
    explicit WindowRegistryLock(Guarded<WindowRegistry>::Locked locked) : locked_(std::move(locked)) {}
    Guarded<WindowRegistry>::Locked locked_;
};
WindowRegistryLock lock_window_registry();

// --- Operations on a registry the caller has locked.

// Takes next_id as the id and increments it; stores an open entry under it (replacing one stored
// under the same id, which can only happen after the counter wrapped); sets any_window_open().
// No refusal test: the tray's import command uses it directly for ImportDialog.
std::uint32_t insert_window_entry(WindowRegistry& registry, WindowKind kind);
// The first open entry of that kind in map order.
std::optional<WindowEntry> find_open_window(const WindowRegistry& registry, WindowKind kind);
std::size_t count_open_entries(const WindowRegistry& registry);
// Ids of all entries, open or closed, in map order.
std::vector<std::uint32_t> collect_window_ids(const WindowRegistry& registry);

// Walks a list of ids (from collect_window_ids) yielding one label per id still in the registry:
// the kind's name followed by the id in parentheses, e.g. "TriggersEditor(3)".
struct WindowLabelCursor {
    std::vector<std::uint32_t> ids;
    std::size_t next = 0;
};
std::optional<std::string> open_window_labels_next(WindowLabelCursor& cursor, const WindowRegistry& registry);

// Tests only: a fresh registry (ids from 1, nothing open, lock not broken).
void reset_window_registry_for_testing();
void poison_window_registry_for_testing();

}  // namespace qv
