/*
 * Checks how keys are derived from the machine identifier or a user id, how values sealed with
 * those keys open or fail to open, and how PINs are hashed and compared. The fixture installs an
 * in-memory registry and a capturing console, so the identifier is known and printed lines can be
 * examined; a test that needs another registry installs its own over it for a scope. Expected keys
 * are rebuilt with plain SHA-256 or given as fixed values, so a change in the derivation, which
 * would make stored values unreadable, shows up here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/console.h"
#include "store/encryption.h"
#include "platform/crypto.h"
#include "platform/fake/memory_registry.h"

namespace qv {
namespace {

using platform::Hive;
using platform::RegType;

constexpr const char* kCryptography = "SOFTWARE\\Microsoft\\Cryptography";
// This has to equal the phrase the program falls back to when none is set, because the expected
// hashes below are built from it.
constexpr const char* kDefaultPhrase = "Pelvanorith-Kumo-Ardentive-1693";

// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the variable is changed, since the pointer from getenv
        // may not stay valid after that.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }

private:
    void set(const std::optional<std::string>& v) {
#ifdef _WIN32
        // On Windows an empty value removes the variable, so nullopt and an empty string have the
        // same effect here. The other branch keeps them apart.
        _putenv_s(name_, v ? v->c_str() : "");
#else
        if (v) setenv(name_, v->c_str(), 1);
        else unsetenv(name_);
#endif
    }
    // Only the pointer is kept, and the destructor uses it again, so the name must outlive the
    // object. The callers pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class EncryptionTest : public ::testing::Test {
protected:
    EncryptionTest() { registry_.set_string(Hive::LocalMachine, kCryptography, "MachineGuid", "test-guid"); }

    // The registry and the console are declared before the scopes that refer to them, so they are
    // built first and destroyed last.
    platform::MemoryRegistry registry_;
    platform::ScopedRegistry scoped_registry_{registry_};
    CapturingConsole console_;
    ScopedConsole scoped_console_{console_};
    ScopedEnv phrase_{"QUORVELLANE_PASSPHRASE", std::nullopt};
};

TEST_F(EncryptionTest, MachineKeyIsSha256OfMachineGuidFollowedByPassPhrase) {
    auto key = derive_machine_key();
    ASSERT_TRUE(key.ok()) << key.error().full();
    // A fixed value also catches a change that the code and a recomputed expectation would share,
    // such as a different default phrase.
    EXPECT_EQ(to_hex(*key), "92b2409868ce238aefe36bcde0dbf423da4c82f48fc2cf4cc5b0065ed2dbab57");
    EXPECT_EQ(console_.err_text(), "");
}

// The function takes the variable's value as an argument, so the rule can be tested without
// touching the environment. An empty value counts as not set.
TEST_F(EncryptionTest, PassPhraseDefaultsAndCanBeSetByTheInheritedEnvironment) {
    EXPECT_EQ(pass_phrase_from(""), kDefaultPhrase);
    EXPECT_EQ(pass_phrase_from("Other-Words-Here-2024"), "Other-Words-Here-2024");
}

TEST_F(EncryptionTest, PassPhraseIgnoresEnvironmentChangesAfterStart) {
    // A ".env" loaded during start-up sets variables after main() began: the key must not move.
    const std::string before = encryption_pass_phrase();
    const Bytes key_before = derive_user_key("uid-1");
    ScopedEnv set("QUORVELLANE_PASSPHRASE", std::string("Other-Words-Here-2024"));
    EXPECT_EQ(encryption_pass_phrase(), before);
    EXPECT_EQ(derive_user_key("uid-1"), key_before);
}

TEST_F(EncryptionTest, UserKeyIsSha256OfUidFollowedByPassPhrase) {
    // The uid and the phrase are joined without a separator, so adding one would change the user
    // keys.
    EXPECT_EQ(derive_user_key("abc"), platform::sha256(text_bytes(std::string("abc") + kDefaultPhrase)));
}

TEST_F(EncryptionTest, MachineKeyKeepsWhiteSpaceAndDropsOnlyTrailingNuls) {
    // Three NUL units after the text: all go, the spaces and the line break stay.
    Bytes data = platform::utf16le_from_utf8(" guid \n", false);
    // Six zero bytes make three UTF-16 units, because the text above was converted without its own
    // terminator.
    data.insert(data.end(), {0, 0, 0, 0, 0, 0});
    registry_.set_value(Hive::LocalMachine, kCryptography, "MachineGuid", {RegType::String, data});
    auto key = derive_machine_key();
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, platform::sha256(text_bytes(std::string(" guid \n") + kDefaultPhrase)));
}

// The expected message and the expected console line are separate, since a value that is read but
// then rejected gives an error and prints nothing.
struct MachineKeyFailure {
    const char* name;
    std::optional<platform::RegistryValue> value;  // none: the key is missing
    const char* error;
    const char* stderr_text;
};

TEST_F(EncryptionTest, MachineKeyFailuresGiveTheirTextsAndLines) {
    Bytes long_value = platform::utf16le_from_utf8(std::string(256, 'a'));  // 514 bytes
    // In little-endian order these units are D800, 0041 and 0000. The first is a high surrogate
    // and must be followed by a low one, but an "A" comes next.
    Bytes lone_surrogate = {0x00, 0xD8, 0x41, 0x00, 0x00, 0x00};
    const MachineKeyFailure cases[] = {
        {"missing key", std::nullopt, "Failed to open Cryptography registry key",
         "Failed to open Cryptography registry key, error: 2\n"},
        {"longer than 512 bytes", platform::RegistryValue{RegType::String, long_value},
         "Failed to read MachineGuid from registry", "Failed to read MachineGuid from registry, error: 234\n"},
        {"expandable string", platform::RegistryValue{RegType::ExpandString, platform::utf16le_from_utf8("g")},
         "MachineGuid is not a string value", ""},
        {"binary", platform::RegistryValue{RegType::Binary, {1, 2, 3, 4}}, "MachineGuid is not a string value", ""},
        {"dword", platform::RegistryValue{RegType::Dword, {1, 0, 0, 0}}, "MachineGuid is not a string value", ""},
        {"lone surrogate", platform::RegistryValue{RegType::String, lone_surrogate}, "Invalid UTF-16 in MachineGuid",
         ""},
    };
    for (const auto& c : cases) {
        platform::MemoryRegistry reg;
        if (c.value) reg.set_value(Hive::LocalMachine, kCryptography, "MachineGuid", *c.value);
        platform::ScopedRegistry scoped(reg);
        // The console is shared by the cases, so the lines of the previous case have to go first.
        console_.clear();
        auto key = derive_machine_key();
        ASSERT_FALSE(key.ok()) << c.name;
        EXPECT_EQ(key.error().message(), c.error) << c.name;
        EXPECT_EQ(console_.err_text(), c.stderr_text) << c.name;
        EXPECT_EQ(console_.out_text(), "") << c.name;

        // Encryption needs the same key and must pass on the same error. It comes after the
        // console checks because it derives the key again and may print the line a second time.
        auto sealed = encrypt_with_machine_key(text_bytes("x"));
        ASSERT_FALSE(sealed.ok()) << c.name;
        EXPECT_EQ(sealed.error().message(), c.error) << c.name;
    }
}

// The key exists here and only the value is missing. The console shows code 2 just as for a
// missing key, so the message is what tells the two steps apart.
TEST_F(EncryptionTest, MissingMachineGuidValueFailsAsAReadWithItsCode) {
    platform::MemoryRegistry reg;
    reg.set_string(Hive::LocalMachine, kCryptography, "Other", "x");
    platform::ScopedRegistry scoped(reg);
    auto key = derive_machine_key();
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message(), "Failed to read MachineGuid from registry");
    EXPECT_EQ(console_.err_text(), "Failed to read MachineGuid from registry, error: 2\n");
}

// With the 514-byte case above this fixes the limit: 256 units of two bytes are 512 and pass, and
// one unit more fails.
TEST_F(EncryptionTest, MachineGuidOfExactly512BytesIsAccepted) {
    registry_.set_string(Hive::LocalMachine, kCryptography, "MachineGuid", std::string(255, 'a'));  // + NUL = 512
    auto key = derive_machine_key();
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, platform::sha256(text_bytes(std::string(255, 'a') + kDefaultPhrase)));
}

TEST_F(EncryptionTest, SealedValueIsNonceCiphertextTagUnderTheKey) {
    auto sealed = encrypt_with_user_key("uid-1", "hello");
    ASSERT_TRUE(sealed.ok());
    // The extra 28 bytes are the 12-byte nonce in front and the 16-byte tag at the end. For
    // "hello" the part after the nonce is 5 + 16 = 21 bytes.
    ASSERT_EQ(sealed->size(), 5u + 28u);
    const ByteView all(*sealed);
    auto plain = platform::aes256gcm_open(derive_user_key("uid-1"), all.first(12), all.subspan(12));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(to_string(*plain), "hello");
}

TEST_F(EncryptionTest, SealingTwiceGivesDifferentValuesThatBothOpen) {
    auto a = encrypt_with_machine_key(text_bytes("token")), b = encrypt_with_machine_key(text_bytes("token"));
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    // The key and the text are the same both times, so the difference has to come from a new nonce
    // for each sealing.
    EXPECT_NE(*a, *b);
    for (const auto& sealed : {*a, *b}) {
        auto plain = decrypt_with_machine_key(sealed);
        ASSERT_TRUE(plain.ok()) << plain.error().full();
        EXPECT_EQ(plain->view(), "token");
    }
    auto u1 = encrypt_with_user_key("u", "secret"), u2 = encrypt_with_user_key("u", "secret");
    ASSERT_TRUE(u1.ok());
    ASSERT_TRUE(u2.ok());
    EXPECT_NE(*u1, *u2);
    EXPECT_EQ(decrypt_with_user_key("u", *u1)->view(), "secret");
    EXPECT_EQ(decrypt_with_user_key("u", *u2)->view(), "secret");
}

TEST_F(EncryptionTest, EmptyTextSealsTo28BytesAndOpensToEmpty) {
    auto m = encrypt_with_machine_key({});
    auto u = encrypt_with_user_key("u", "");
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(m->size(), 28u);
    EXPECT_EQ(u->size(), 28u);
    EXPECT_TRUE(decrypt_with_machine_key(*m)->empty());
    EXPECT_TRUE(decrypt_with_user_key("u", *u)->empty());
}

TEST_F(EncryptionTest, TooShortIsTestedBeforeTheMachineKeyIsRead) {
    platform::MemoryRegistry empty;  // no Cryptography key at all
    platform::ScopedRegistry scoped(empty);
    // Eleven bytes are one short of a nonce. Had the key been read first, the empty registry would
    // give another error and a line on the console.
    auto r = decrypt_with_machine_key(Bytes(11, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Encrypted data too short");
    EXPECT_EQ(console_.err_text(), "");
    auto u = decrypt_with_user_key("u", Bytes(11, 0));
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().message(), "Encrypted data too short");
}

// Only the nonce length is tested up front. Twelve bytes leave nothing after the nonce and 27
// leave 15, one short of a tag, so both fail in decryption and not with the "too short" text.
TEST_F(EncryptionTest, ExactlyTwelveBytesPassesTheLengthTestAndFailsToDecrypt) {
    auto m = decrypt_with_machine_key(Bytes(12, 0));
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message(), "Failed to decrypt data: Error");
    auto u = decrypt_with_user_key("u", Bytes(27, 0));
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().message(), "Failed to decrypt data: Error");
}

TEST_F(EncryptionTest, FlippingAnyBitMakesDecryptionFail) {
    auto m = encrypt_with_machine_key(text_bytes("abc"));
    auto u = encrypt_with_user_key("u", "abc");
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(u.ok());
    // Both values seal three characters and are 31 bytes long, so one loop over 248 bits covers
    // nonce, ciphertext and tag of each. Bit 10, for example, is in byte 1 with the mask 4.
    for (std::size_t bit = 0; bit < m->size() * 8; ++bit) {
        Bytes dm = *m, du = *u;
        dm[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        du[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        auto rm = decrypt_with_machine_key(dm);
        auto ru = decrypt_with_user_key("u", du);
        ASSERT_FALSE(rm.ok()) << bit;
        ASSERT_FALSE(ru.ok()) << bit;
        EXPECT_EQ(rm.error().message(), "Failed to decrypt data: Error");
        EXPECT_EQ(ru.error().message(), "Failed to decrypt data: Error");
    }
}

TEST_F(EncryptionTest, ValueSealedForOneUserDoesNotOpenForAnother) {
    auto sealed = encrypt_with_user_key("alice", "s3cret");
    ASSERT_TRUE(sealed.ok());
    auto r = decrypt_with_user_key("bob", *sealed);
    ASSERT_FALSE(r.ok());
    // A wrong key gives the same text as damaged data, so a caller cannot tell the two apart.
    EXPECT_EQ(r.error().message(), "Failed to decrypt data: Error");
}

TEST_F(EncryptionTest, MachineKeyValueDoesNotOpenAfterTheMachineGuidChanges) {
    auto sealed = encrypt_with_machine_key(text_bytes("token"));
    ASSERT_TRUE(sealed.ok());
    // The change takes effect on the next call, so the machine key must be derived anew each time
    // and not kept from the sealing.
    registry_.set_string(Hive::LocalMachine, kCryptography, "MachineGuid", "another-machine");
    auto r = decrypt_with_machine_key(*sealed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to decrypt data: Error");
}

TEST_F(EncryptionTest, PlaintextThatIsNotUtf8FailsAsInvalidUtf8) {
    // The byte 0xFF never occurs in UTF-8. Decryption itself succeeds, and the text check fails at
    // index 2, after "o" and "k".
    auto sealed = encrypt_with_machine_key(Bytes{'o', 'k', 0xFF, 'x'});
    ASSERT_TRUE(sealed.ok());
    auto r = decrypt_with_machine_key(*sealed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Invalid UTF-8 in decrypted data");
    EXPECT_EQ(r.error().full(), "Invalid UTF-8 in decrypted data: invalid utf-8 sequence of 1 bytes from index 2");
}

TEST(DecryptedText, AcceptsUtf8AndRejectsTheRest) {
    auto ok = decrypted_text(Bytes{0xC3, 0xA9, 'a'});
    ASSERT_TRUE(ok.ok());
    // The literal is split because an "a" directly after \xA9 would be read as another hex digit
    // of the escape.
    EXPECT_EQ(ok->view(), "\xC3\xA9" "a");
    // 0xC3 starts a two-byte sequence, and here the text ends before the second byte.
    auto bad = decrypted_text(Bytes{'a', 0xC3});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "Invalid UTF-8 in decrypted data");
}

TEST(HashPin, IsPbkdf2HmacSha256WithExactly100000Iterations) {
    Bytes salt;
    for (int i = 0; i < 16; ++i) salt.push_back(static_cast<std::uint8_t>(i));
    const Bytes h = hash_pin("1234", salt);
    EXPECT_EQ(to_hex(h), "869e6c8350c5beb0acc399fbaac3b60d220433896b26a647734d0d8f1586e1fa");
    // One iteration fewer must give another result, so the count cannot drift without a failure.
    // Stored PIN hashes depend on it staying the same.
    EXPECT_NE(h, platform::pbkdf2_sha256(text_bytes("1234"), salt, 99'999, 32));
    EXPECT_NE(h, hash_pin("1235", salt));
}

// The cases put the difference in the first byte, in the last byte and in the length, with the
// shorter value on either side. Only the result is checked here, not the time taken.
TEST(ConstantTimeEqual, ComparesWholeContentsAndLengths) {
    struct Case {
        Bytes a, b;
        bool equal;
    } cases[] = {
        {{}, {}, true},
        {{1, 2, 3}, {1, 2, 3}, true},
        {{1, 2, 3}, {1, 2, 4}, false},
        {{0, 2, 3}, {1, 2, 3}, false},
        {{1, 2, 3}, {1, 2}, false},
        {{1, 2}, {1, 2, 3}, false},
        {{}, {0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << to_hex(c.a) << " vs " << to_hex(c.b);
}

}  // namespace
}  // namespace qv
