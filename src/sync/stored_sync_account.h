// The program's SyncAccount: the stored sign-in of the local store, made usable first by the
// account subsystem's token check (handed in, so this layer does not decide how tokens refresh).
//
// Threading: any thread but the keyboard hook's; locks the database itself for each read, so
// callers must not hold it.
#pragma once

#include <functional>

#include "store/database.h"
#include "sync/sync_account.h"

namespace qv::sync {

class StoredSyncAccount final : public SyncAccount {
public:
    // ensure_valid_token: refreshes the stored ID token when needed; an error when no usable
    // sign-in remains (it may block on the network).
    StoredSyncAccount(DatabaseHandle database, std::function<Status()> ensure_valid_token);

    Result<SecretString> valid_id_token() override;
    Result<std::string> user_id() override;
    Result<bool> sync_available() override;
    Result<std::string> hardware_id() override;
    std::optional<std::string> device_name() override;

private:
    Result<AuthToken> stored_token();

    DatabaseHandle database_;
    std::function<Status()> ensure_valid_token_;
};

}  // namespace qv::sync
