/*
 * Seals and opens secrets with AES-256-GCM and hashes PINs. A key is the SHA-256 of an identifier
 * followed by the pass phrase; the identifier is either the machine's registry value or the
 * caller's uid. Sealing derives the key, draws a fresh nonce and puts it in front of the result;
 * opening checks the length, derives the same key again, splits off the nonce and checks the text.
 * Keys are derived anew for each call and not stored, so identifier and pass phrase must stay the
 * same for as long as sealed values are to be opened.
 */
#include "store/encryption.h"

#include <cstdlib>
#include <string>

#include "core/console.h"
#include "core/utf.h"
#include "platform/crypto.h"
#include "platform/registry.h"

namespace qv {
namespace {

constexpr const char* kDefaultPassPhrase = "Pelvanorith-Kumo-Ardentive-1693";
constexpr const char* kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";
constexpr const char* kMachineGuid = "MachineGuid";
// The machine identifier is read into a fixed buffer of 256 UTF-16 units; a longer value fails.
constexpr std::size_t kMachineGuidBufferBytes = 512;
// Changing the iteration count or the hash size gives another hash for the same PIN and salt, so
// hashes made earlier would stop matching.
constexpr std::uint32_t kPinIterations = 100'000;
constexpr std::size_t kPinHashSize = 32;

// Key material is wiped when it goes out of scope.
class KeyBytes {
public:
    explicit KeyBytes(Bytes b) : b_(std::move(b)) {}
    // With copying deleted, and so no implicit move either, the object keeps the single buffer
    // that its destructor wipes.
    KeyBytes(const KeyBytes&) = delete;
    KeyBytes& operator=(const KeyBytes&) = delete;
    ~KeyBytes() {
        if (!b_.empty()) secure_wipe(b_.data(), b_.size());
    }
    // Borrowed: the view must not outlive this object.
    ByteView view() const { return b_; }

private:
    Bytes b_;
};

// The order, text first and pass phrase second, is part of the key: changing it would make values
// already sealed impossible to open.
Bytes key_from_text(std::string_view text) {
    std::string material;
    material.reserve(text.size() + 64);
    material.append(text);
    material.append(encryption_pass_phrase());
    Bytes key = platform::sha256(as_bytes(material));
    secure_wipe(material.data(), material.size());
    return key;
}

Result<Bytes> seal(ByteView key, ByteView plaintext) {
    // GCM must not see the same nonce twice under one key, so each call draws a new one. Sealing
    // the same plaintext twice therefore gives different bytes.
    auto nonce = platform::random_bytes(platform::kGcmNonceSize);
    if (!nonce.ok()) return std::move(nonce).error().context("Failed to encrypt data: Error");
    auto sealed = platform::aes256gcm_seal(key, *nonce, plaintext);
    if (!sealed.ok()) return Error("Failed to encrypt data: " + sealed.error().message());
    Bytes out;
    // A 5-byte plaintext gives 12 + 5 + 16 = 33 bytes: nonce, ciphertext and tag.
    out.reserve(nonce->size() + sealed->size());
    out.insert(out.end(), nonce->begin(), nonce->end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

// The sealed value is already known to hold at least the nonce.
Result<SecretString> open(ByteView key, ByteView sealed) {
    // The part after the nonce still carries the tag, so a wrong key or altered bytes make this
    // call fail instead of returning garbage.
    auto plain = platform::aes256gcm_open(key, sealed.first(platform::kGcmNonceSize),
                                          sealed.subspan(platform::kGcmNonceSize));
    if (!plain.ok()) return Error("Failed to decrypt data: " + plain.error().message());
    return decrypted_text(std::move(plain).value());
}

Error too_short() { return Error("Encrypted data too short"); }

}  // namespace

namespace {
// Taken once from the environment the process inherited, during static initialisation (before
// main() and so before start-up loads a ".env" file): a ".env" must never change the pass phrase
// after secrets were sealed with it, or they could not be opened again.
const std::string g_inherited_pass_phrase = [] {
    const char* v = std::getenv("QUORVELLANE_PASSPHRASE");
    return std::string(v ? v : "");
}();
}  // namespace

std::string pass_phrase_from(std::string_view inherited) {
    if (!inherited.empty()) return std::string(inherited);
    return kDefaultPassPhrase;
}

// Must not be called from a static initialiser in another source file, which could run before
// g_inherited_pass_phrase is set.
std::string encryption_pass_phrase() { return pass_phrase_from(g_inherited_pass_phrase); }

// Reads the registry on each call. The key is made from the UTF-8 form of the value without its
// trailing NULs, so "abc" stored with one terminator or two gives the same key.
Result<Bytes> derive_machine_key() {
    using platform::RegistryFailure;
    auto read = platform::registry().read_value(platform::Hive::LocalMachine, kCryptographyKey, kMachineGuid,
                                                kMachineGuidBufferBytes);
    if (auto* failure = std::get_if<RegistryFailure>(&read)) {
        if (failure->stage == RegistryFailure::Stage::OpenKey) {
            print_err("Failed to open Cryptography registry key, error: " + std::to_string(failure->code));
            return Error("Failed to open Cryptography registry key");
        }
        print_err("Failed to read MachineGuid from registry, error: " + std::to_string(failure->code));
        return Error("Failed to read MachineGuid from registry");
    }
    const auto& value = std::get<platform::RegistryValue>(read);
    if (value.type != platform::RegType::String) return Error("MachineGuid is not a string value");
    std::u16string units = utf16_from_le_bytes(value.data.data(), value.data.size());
    auto text = utf16_to_utf8(units);
    if (!text.ok()) return Error("Invalid UTF-16 in MachineGuid");
    std::string id = std::move(text).value();
    // Only the terminator(s) go: any other white space is part of the identifier the key was made from.
    while (!id.empty() && id.back() == '\0') id.pop_back();
    return key_from_text(id);
}

Bytes derive_user_key(std::string_view uid) { return key_from_text(uid); }

Result<Bytes> encrypt_with_machine_key(ByteView plaintext) {
    auto key = derive_machine_key();
    if (!key.ok()) return std::move(key).error();
    // Moved into KeyBytes so that the key is wiped on return, whether or not sealing succeeds.
    KeyBytes k(std::move(key).value());
    return seal(k.view(), plaintext);
}

Result<SecretString> decrypt_with_machine_key(ByteView sealed) {
    // Needed before open takes the first 12 bytes; it also rejects a short value without reading
    // the registry.
    if (sealed.size() < platform::kGcmNonceSize) return too_short();
    auto key = derive_machine_key();
    if (!key.ok()) return std::move(key).error();
    KeyBytes k(std::move(key).value());
    return open(k.view(), sealed);
}

Result<Bytes> encrypt_with_user_key(std::string_view uid, std::string_view plaintext) {
    KeyBytes k(derive_user_key(uid));
    return seal(k.view(), as_bytes(plaintext));
}

Result<SecretString> decrypt_with_user_key(std::string_view uid, ByteView sealed) {
    if (sealed.size() < platform::kGcmNonceSize) return too_short();
    KeyBytes k(derive_user_key(uid));
    return open(k.view(), sealed);
}

// Takes the bytes by value so that it can wipe its own buffer on both ways out.
Result<SecretString> decrypted_text(Bytes decrypted) {
    const std::string_view view(reinterpret_cast<const char*>(decrypted.data()), decrypted.size());
    auto valid = check_utf8(view);
    if (!valid.ok()) {
        if (!decrypted.empty()) secure_wipe(decrypted.data(), decrypted.size());
        return std::move(valid).error().context("Invalid UTF-8 in decrypted data");
    }
    SecretString text{view};
    // Must follow the construction of text, because view points into these bytes.
    if (!decrypted.empty()) secure_wipe(decrypted.data(), decrypted.size());
    return text;
}

Bytes hash_pin(std::string_view pin, ByteView salt) {
    return platform::pbkdf2_sha256(as_bytes(pin), salt, kPinIterations, kPinHashSize);
}

bool constant_time_equal(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;  // lengths are not secret
    volatile std::uint8_t diff = 0;
    // Differences are gathered, not acted on: 0x0A against 0x0B leaves bit 0 set to the end. The
    // loop runs the full length wherever the first mismatch lies.
    for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace qv
