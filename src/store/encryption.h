// Encryption at rest: sign-in tokens under the machine key, sensitive replacements under the
// account key (both AES-256-GCM, sealed value = nonce(12) | ciphertext | tag(16)), and the PIN hash.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/error.h"
#include "core/secret.h"

namespace qv {

// The pass phrase both key derivations append. A setting: the environment variable
// QUORVELLANE_PASSPHRASE as the process inherited it (read once, before main(); later changes of
// the environment, a ".env" file included, do not count), defaulting to the value every existing
// store was written with.
std::string encryption_pass_phrase();
// The pass phrase for an inherited value (empty: unset or empty).
std::string pass_phrase_from(std::string_view inherited);

Result<Bytes> derive_machine_key();
Bytes derive_user_key(std::string_view uid);

Result<Bytes> encrypt_with_machine_key(ByteView plaintext);
Result<SecretString> decrypt_with_machine_key(ByteView sealed);
Result<Bytes> encrypt_with_user_key(std::string_view uid, std::string_view plaintext);
Result<SecretString> decrypt_with_user_key(std::string_view uid, ByteView sealed);

// Decrypted bytes as text; "Invalid UTF-8 in decrypted data" when they are not UTF-8.
Result<SecretString> decrypted_text(Bytes decrypted);

// PBKDF2-HMAC-SHA256, 100,000 iterations, 32 bytes.
Bytes hash_pin(std::string_view pin, ByteView salt);

// Constant-time equality of two byte strings (different lengths compare unequal).
bool constant_time_equal(ByteView a, ByteView b);

}  // namespace qv
