// What the cloud sync needs of the signed-in account and of this machine. The account subsystem
// implements it; tests use tests/fakes/fake_sync_account.h.
//
// Threading: called from sync worker threads and the asynchronous runtime, never with the database
// lock held (implementations may lock it themselves). May block on the network (token refresh).
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/secret.h"

namespace qv::sync {

class SyncAccount {
public:
    virtual ~SyncAccount() = default;
    // A usable ID token, refreshed when needed; an error when no usable sign-in can be had.
    virtual Result<SecretString> valid_id_token() = 0;
    // The signed-in user's id; an error when nobody is signed in.
    virtual Result<std::string> user_id() = 0;
    // Whether a sync may run now: a stored sign-in with an unexpired ID token, an open 30-day
    // session and an e-mail address.
    virtual Result<bool> sync_available() = 0;
    // The machine's hardware identifier (errors begin "Failed to generate hardware ID: ").
    virtual Result<std::string> hardware_id() = 0;
    // "COMPUTERNAME", else "HOSTNAME", else none.
    virtual std::optional<std::string> device_name() = 0;
};

}  // namespace qv::sync
