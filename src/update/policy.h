// What the program does with an update decision: the background checks (start-up and periodic)
// with their policy, and the two tray commands ("Check for Updates" and the offered-update item).
//
// Every function here blocks its calling thread (network, the update window, a forced install), so
// each runs on a thread of its own: never the keyboard hook's thread, never the main loop. One
// update check runs at a time (try_begin_update_check); a background check that finds another one
// running ends quietly, a tray command says so in a toast. Windows come from services.show_dialog,
// which blocks until the user has chosen (it may hand the window to the main thread).
#pragma once

#include <cstdint>
#include <functional>

#include "core/error.h"
#include "store/database.h"
#include "update/client.h"
#include "update/launch.h"

namespace qv::update {

enum class UpdateDialogChoice : std::uint8_t { Proceed = 0, Later = 1, Skip = 2, Closed = 3, Exit = 4 };

// What the update window returns: the choice, and whether the window itself already started a
// verified installer (so nobody installs the same release a second time).
struct DialogOutcome {
    UpdateDialogChoice choice = UpdateDialogChoice::Closed;
    bool installer_started = false;
};

struct UpdateServices {
    // The store of the skipped versions, the stored offer, the schedule and the tray's rebuild flag.
    // make_client hands out clients on the same store.
    DatabaseHandle database;
    std::function<UpdateResult<UpdaterClient>()> make_client;
    std::function<DialogOutcome(const UpdateDecision&)> show_dialog;
    UpdateToastSink toast;
    std::function<void()> request_shutdown;
    // Downloads, verifies and launches; install_update_blocking unless a test replaces it.
    std::function<Status(const UpdaterClient&, const UpdateInfo&)> install;
};

// What the background policy does after the window (if any) returned.
enum class PolicyAction { Nothing, AnnounceToast, CriticalToast, Shutdown, InstallRollback, InstallUpdate };
PolicyAction policy_action(DecisionKind decision, const DialogOutcome& outcome);

// Acts on a background check's decision (window, toasts, forced install).
void apply_update_policy(const UpdateDecision& decision, const UpdaterClient& client, const UpdateServices& services);

// The main loop's question before it starts a periodic check: a client that cannot be made leaves
// the period open (asked again next turn); otherwise the stored schedule answers.
bool periodic_check_due(const UpdateServices& services);

// Thread bodies. The start-up check waits 1.5 s first and asks for a tray menu rebuild after every
// successful check; the periodic one asks the schedule first.
void startup_update_check_thread(const UpdateServices& services);
void periodic_update_check_thread(const UpdateServices& services);

// The tray's "Check for Updates": shows that it runs, checks, and acts on the decision. Returns
// when everything is done; the caller rebuilds the tray menu afterwards.
void run_manual_update_check(const UpdateServices& services);
// The tray's "Update Available (vX)" item: opens the window for the stored offer. Returns true when
// the menu should be rebuilt (the version was skipped).
bool open_offered_update(const UpdateServices& services);

}  // namespace qv::update
