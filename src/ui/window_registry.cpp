/*
 * Records which kinds of window are open, so that a second window of a kind can be refused.
 * Registering looks for an open entry of the kind and, if there is none, adds one under the next
 * id; unregistering marks the entry closed but leaves it in the map. An atomic flag beside the map
 * lets any_window_open() answer without the lock. The helpers that are given a WindowRegistry
 * don't lock, so their caller must hold the lock.
 */
#include "ui/window_registry.h"

#include <algorithm>
#include <random>

#include "core/console.h"

namespace qv {
namespace {

// Changed along with the map under the registry lock; insert_window_entry relies on its caller for
// that.
std::atomic<bool> g_any_window_open{false};

Guarded<WindowRegistry>& registry_value() {
    static Guarded<WindowRegistry> registry;
    return registry;
}

Guarded<WindowRegistry>::Locked take_lock() {
    // A broken lock is still handed over after the warning, so the registry stays usable.
    auto access = registry_value().lock_even_if_broken();
    if (access.broken) print_err("Warning: Failed to acquire window registry lock: " + access.broken->message());
    return std::move(access.locked);
}

std::uint64_t random_seed() {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

}  // namespace

const char* window_kind_name(WindowKind kind) {
    switch (kind) {
        case WindowKind::TriggersEditor: return "TriggersEditor";
        case WindowKind::About: return "About";
        case WindowKind::PinSetup: return "PinSetup";
        case WindowKind::PinVerification: return "PinVerification";
        case WindowKind::ConflictResolution: return "ConflictResolution";
        case WindowKind::FirstRunNotification: return "FirstRunNotification";
        case WindowKind::AuthDialog: return "AuthDialog";
        case WindowKind::CloudBackupDialog: return "CloudBackupDialog";
        case WindowKind::PinManagement: return "PinManagement";
        case WindowKind::ImportDialog: return "ImportDialog";
        case WindowKind::ConfigOperationInProgress: return "ConfigOperationInProgress";
    }
    return "Unknown";
}

SeededIdHash::SeededIdHash() {
    // Drawn once per process: all hashers agree on an id's hash, but another run may give a
    // different one.
    static const std::uint64_t process_seed = random_seed();
    seed = process_seed;
}

std::size_t SeededIdHash::operator()(std::uint32_t id) const noexcept {
    // splitmix64 finaliser over the seeded id.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (static_cast<std::uint64_t>(id) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(z ^ (z >> 31));
}

bool any_window_open() { return g_any_window_open.load(); }

WindowRegistryLock lock_window_registry() { return WindowRegistryLock(take_lock()); }

std::uint32_t insert_window_entry(WindowRegistry& registry, WindowKind kind) {
    const std::uint32_t id = registry.next_id;
    registry.next_id = id + 1;  // unsigned: wraps at 2^32
    // After a wrap the id may still have an old entry, which this replaces.
    registry.entries.insert_or_assign(id, WindowEntry{id, kind, true});
    g_any_window_open.store(true);
    return id;
}

// Returns a copy, which stays valid once the lock is released.
std::optional<WindowEntry> find_open_window(const WindowRegistry& registry, WindowKind kind) {
    for (const auto& [id, entry] : registry.entries) {
        if (entry.open && entry.kind == kind) return entry;
    }
    return std::nullopt;
}

std::size_t count_open_entries(const WindowRegistry& registry) {
    std::size_t n = 0;
    for (const auto& [id, entry] : registry.entries) n += entry.open ? 1 : 0;
    return n;
}

std::vector<std::uint32_t> collect_window_ids(const WindowRegistry& registry) {
    std::vector<std::uint32_t> ids;
    ids.reserve(registry.entries.size());
    for (const auto& [id, entry] : registry.entries) ids.push_back(id);
    return ids;
}

// The cursor holds ids, not iterators, so the map may change between calls; an id whose entry is
// gone is skipped.
std::optional<std::string> open_window_labels_next(WindowLabelCursor& cursor, const WindowRegistry& registry) {
    while (cursor.next < cursor.ids.size()) {
        const std::uint32_t id = cursor.ids[cursor.next++];
        auto it = registry.entries.find(id);
        if (it == registry.entries.end()) continue;
        return std::string(window_kind_name(it->second.kind)) + "(" + std::to_string(id) + ")";
    }
    return std::nullopt;
}

std::optional<std::uint32_t> register_window(WindowKind kind) {
    auto registry = take_lock();
    // Check and insert share one lock, so two threads can't both register the same kind.
    if (find_open_window(*registry, kind)) return std::nullopt;
    return insert_window_entry(*registry, kind);
}

void unregister_window(std::uint32_t id) {
    auto registry = take_lock();
    auto it = registry->entries.find(id);
    if (it != registry->entries.end()) it->second.open = false;
    // Counted under the same lock, so a window registered by another thread can't have its flag
    // cleared. An unknown id changes no entry.
    if (count_open_entries(*registry) == 0) g_any_window_open.store(false);
}

bool is_window_open(WindowKind kind) {
    auto registry = take_lock();
    return find_open_window(*registry, kind).has_value();
}

std::size_t open_window_count() {
    auto registry = take_lock();
    return count_open_entries(*registry);
}

// Only marks the entries closed; no window is told to close here.
void close_all_windows() {
    auto registry = take_lock();
    for (auto& [id, entry] : registry->entries) entry.open = false;
    g_any_window_open.store(false);
}

void reset_window_registry_for_testing() {
    // Comes before take_lock(), which would otherwise warn about the broken lock.
    registry_value().clear_poison_for_testing();
    auto registry = take_lock();
    *registry = WindowRegistry{};
    g_any_window_open.store(false);
}

void poison_window_registry_for_testing() { registry_value().poison_for_testing(); }

}  // namespace qv
