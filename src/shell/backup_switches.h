// The configuration backup and restore switches: "--backup-encrypted" (a consistent copy of the
// database, secrets still sealed), "--backup-plaintext" (every trigger, secrets decrypted, with
// the switches, as JSON) and "--restore-config" (reads such a JSON file, checks and seals it, and
// makes it the stored configuration in one transaction).
//
// Each is the whole life of its process and runs on the main thread during start-up; texts go to
// the console (success on standard output with a "SUCCESS: " copy on standard error; failures as
// "ERROR: " lines), and a failure is returned for the entry point to print. A cancelled dialog is
// no failure.
#pragma once

#include <cstddef>
#include <functional>

#include "core/error.h"
#include "platform/file_dialog.h"
#include "store/database.h"

namespace qv {

// Restore limits: a trigger of 1 to kRestoreMaxTriggerChars characters (the longest a replacement
// can erase), a replacement of at most kRestoreMaxReplacementBytes bytes (the longest typing and
// sync take). The number of mappings is not limited: every file the plain-text backup writes can be
// restored.
inline constexpr std::size_t kRestoreMaxTriggerChars = 1000;
inline constexpr std::size_t kRestoreMaxReplacementBytes = 10000;

struct BackupServices {
    DatabaseHandle database;  // the store the switch reads or replaces
    platform::FileDialogs& dialogs;
    // Asks the user for the PIN and checks it: true once the right PIN was given, false when the
    // user gave up. Called only when a PIN is set, and without the database lock held. Empty: no
    // way to ask, so a PIN-protected store is never written out in the clear.
    std::function<Result<bool>()> verify_pin;
};

Status backup_encrypted_config(const BackupServices& services);
Status backup_plaintext_config(const BackupServices& services);
Status restore_config_from_backup(const BackupServices& services);

}  // namespace qv
