// Known-answer tests of the platform primitives. The same file runs in the Linux build (OpenSSL)
// and under Wine (BCrypt), so both give the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"

namespace qv::platform {
namespace {

Bytes hex(std::string_view h) {
    auto b = from_hex(h);
    EXPECT_TRUE(b.has_value()) << h;
    return b.value_or(Bytes{});
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Crypto, Sha256MatchesFips180Vectors) {
    EXPECT_EQ(to_hex(sha256(text("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

struct HmacCase {
    const char* name;
    Bytes key;
    Bytes data;
    const char* expected;
};

TEST(Crypto, HmacSha256MatchesRfc4231) {
    const HmacCase cases[] = {
        {"case 1", Bytes(20, 0x0b), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 6 (key longer than a block)", Bytes(131, 0xaa),
         text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.expected) << c.name;
}

struct PbkdfCase {
    const char* password;
    const char* salt;
    std::uint32_t iterations;
    std::size_t length;
    const char* expected;
};

TEST(Crypto, Pbkdf2HmacSha256MatchesKnownVectors) {
    const PbkdfCase cases[] = {
        {"password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, 32, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        // More than one output block.
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_hex(pbkdf2_sha256(text(c.password), text(c.salt), c.iterations, c.length)), c.expected)
            << c.password << " / " << c.iterations;
}

struct GcmCase {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* sealed;  // ciphertext | tag
};

const GcmCase kGcmCases[] = {
    {"NIST 13 (empty)", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"NIST 14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"NIST 15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
     "0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
};

TEST(Crypto, Aes256GcmSealMatchesNistVectorsAndOpensBack) {
    for (const auto& c : kGcmCases) {
        auto sealed = aes256gcm_seal(hex(c.key), hex(c.nonce), hex(c.plaintext));
        ASSERT_TRUE(sealed.ok()) << c.name;
        EXPECT_EQ(to_hex(*sealed), c.sealed) << c.name;
        auto opened = aes256gcm_open(hex(c.key), hex(c.nonce), *sealed);
        ASSERT_TRUE(opened.ok()) << c.name;
        EXPECT_EQ(to_hex(*opened), c.plaintext) << c.name;
    }
}

TEST(Crypto, Aes256GcmOpenRejectsEveryFlippedBit) {
    const auto& c = kGcmCases[2];
    const Bytes key = hex(c.key), nonce = hex(c.nonce), sealed = hex(c.sealed);
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        Bytes damaged = sealed;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        auto r = aes256gcm_open(key, nonce, damaged);
        ASSERT_FALSE(r.ok()) << "bit " << bit;
        EXPECT_EQ(r.error().message(), "Error");
    }
    Bytes other_nonce = nonce;
    other_nonce[0] ^= 1;
    EXPECT_FALSE(aes256gcm_open(key, other_nonce, sealed).ok());
    Bytes other_key = key;
    other_key[31] ^= 0x80;
    EXPECT_FALSE(aes256gcm_open(other_key, nonce, sealed).ok());
}

TEST(Crypto, Aes256GcmOpenRejectsInputShorterThanTheTag) {
    const Bytes key(32, 0), nonce(12, 0);
    for (std::size_t n : {0u, 1u, 15u}) {
        auto r = aes256gcm_open(key, nonce, Bytes(n, 0));
        ASSERT_FALSE(r.ok()) << n;
        EXPECT_EQ(r.error().message(), "Error");
    }
}

TEST(Crypto, Aes256GcmRefusesWrongKeyOrNonceSizes) {
    EXPECT_FALSE(aes256gcm_seal(Bytes(16, 0), Bytes(12, 0), text("x")).ok());
    EXPECT_FALSE(aes256gcm_seal(Bytes(32, 0), Bytes(16, 0), text("x")).ok());
}

TEST(Crypto, RandomBytesHaveTheAskedLengthAndDiffer) {
    auto a = random_bytes(32), b = random_bytes(32);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    auto none = random_bytes(0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace qv::platform
