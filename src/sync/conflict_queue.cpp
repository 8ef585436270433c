/*
 * Keeps two separate lists, pending conflicts and decisions, behind one lock. Each method enters
 * through lock(), does one read or change and releases on return, so callers receive copies or
 * moved-out lists, not references into the guarded state. Between two calls another thread may
 * change either list.
 */
#include "sync/conflict_queue.h"

#include <algorithm>

#include "core/console.h"

namespace qv::sync {

Guarded<ConflictQueue::State>::Locked ConflictQueue::lock() {
    auto access = state_.lock_even_if_broken();
    if (access.broken) print_err("Warning: Failed to acquire conflict queue lock: " + access.broken->message());
    return std::move(access.locked);
}

void ConflictQueue::append_new(const std::vector<SyncConflict>& conflicts) {
    auto s = lock();
    for (const auto& c : conflicts) {
        bool pending = std::any_of(s->conflicts.begin(), s->conflicts.end(),
                                   [&](const SyncConflict& p) { return p.trigger == c.trigger; });
        // The search covers entries added earlier in this loop, so two conflicts for "omw" in one
        // batch leave only the first.
        if (!pending) s->conflicts.push_back(c);
    }
}

void ConflictQueue::remove_pending(const std::vector<std::string>& triggers) {
    if (triggers.empty()) return;
    auto s = lock();
    std::erase_if(s->conflicts, [&](const SyncConflict& c) {
        return std::find(triggers.begin(), triggers.end(), c.trigger) != triggers.end();
    });
}

std::vector<SyncConflict> ConflictQueue::take_pending() {
    auto s = lock();
    // Reading and emptying happen under one lock, so a conflict appended meanwhile stays queued
    // for the next take.
    return std::exchange(s->conflicts, {});
}

std::vector<SyncConflict> ConflictQueue::pending() {
    auto s = lock();
    return s->conflicts;
}

bool ConflictQueue::has_pending_conflicts() {
    auto s = lock();
    return !s->conflicts.empty();
}

std::size_t ConflictQueue::pending_conflict_count() {
    auto s = lock();
    return s->conflicts.size();
}

void ConflictQueue::record_decision(ConflictDecision decision) {
    auto s = lock();
    // Erasing first leaves at most one decision per trigger. It must precede the push, which moves
    // decision away while this comparison still needs its trigger.
    std::erase_if(s->decisions, [&](const ConflictDecision& d) { return d.trigger == decision.trigger; });
    s->decisions.push_back(std::move(decision));
}

std::vector<ConflictDecision> ConflictQueue::decisions() {
    auto s = lock();
    return s->decisions;
}

std::optional<ConflictChoice> ConflictQueue::decision_for(std::string_view trigger) {
    auto s = lock();
    for (const auto& d : s->decisions)
        if (d.trigger == trigger) return d.choice;
    return std::nullopt;
}

void ConflictQueue::remove_decision(const ConflictDecision& applied) {
    auto s = lock();
    // The choice is compared too: after UseLocal was applied, a UseCloud recorded meanwhile stays.
    std::erase_if(s->decisions,
                  [&](const ConflictDecision& d) { return d.trigger == applied.trigger && d.choice == applied.choice; });
}

void ConflictQueue::clear() {
    auto s = lock();
    s->conflicts.clear();
    s->decisions.clear();
}

}  // namespace qv::sync
