// The queue of pending sync conflicts and the user's decisions on them: one per program, owned by
// the account wiring, which hands it to the syncs, the tray and the conflict window.
//
// Syncs append the conflicts they find (a trigger already pending is not added twice) and remove
// those they settle; the tray takes the pending list out for the conflict window; the window
// records one decision per trigger; the next sync applies each decision and removes it; sign-out
// empties both lists. Decisions are keyed by the trigger everywhere.
//
// Threading: any thread. The lock is held for one read or change at a time. A lock found broken is
// reported as "Warning: Failed to acquire conflict queue lock: <cause>" and the data is used anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lock.h"
#include "sync/trigger_documents.h"

namespace qv::sync {

enum class ConflictChoice : std::uint8_t { UseLocal = 0, UseCloud = 1, KeepBoth = 2 };

struct ConflictDecision {
    std::string trigger;
    ConflictChoice choice = ConflictChoice::UseLocal;
};

class ConflictQueue {
public:
    // Appends the conflicts whose trigger is not already pending.
    void append_new(const std::vector<SyncConflict>& conflicts);
    // Removes the pending conflicts of these triggers.
    void remove_pending(const std::vector<std::string>& triggers);
    // The whole pending list, leaving it empty (the tray's conflict command).
    std::vector<SyncConflict> take_pending();
    std::vector<SyncConflict> pending() ;
    bool has_pending_conflicts();
    std::size_t pending_conflict_count();

    // Replaces any decision for the same trigger (the conflict window).
    void record_decision(ConflictDecision decision);
    std::vector<ConflictDecision> decisions();
    std::optional<ConflictChoice> decision_for(std::string_view trigger);
    // Removes a decision once a sync applied it, unless a newer one replaced it meanwhile.
    void remove_decision(const ConflictDecision& applied);

    // Sign-out: drops all pending conflicts and all decisions.
    void clear();

    // Tests of the "found broken" path.
    void poison_for_testing() { state_.poison_for_testing(); }

private:
    struct State {
        std::vector<SyncConflict> conflicts;
        std::vector<ConflictDecision> decisions;
    };
    Guarded<State>::Locked lock();
    Guarded<State> state_;
};

}  // namespace qv::sync
