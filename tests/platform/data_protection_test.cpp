// The default data protection of the build: DPAPI under Wine, the key file natively.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "platform/folders.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

class DataProtectionTest : public ::testing::Test {
protected:
    DataProtectionTest()
        : root_(fs::temp_directory_path() /
                ("qv_dp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))),
          folders_(root_) {
        fs::remove_all(root_);
    }
    ~DataProtectionTest() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path root_;
    RootedFolders folders_;
    ScopedFolders scoped_{folders_};
};

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST_F(DataProtectionTest, ProtectedDataUnprotectsToTheSameBytes) {
    for (const Bytes& plain : {Bytes{}, text("refresh-token"), Bytes(1000, 0xAB)}) {
        auto sealed = data_protection().protect(plain);
        ASSERT_TRUE(sealed.ok()) << sealed.error().full();
        EXPECT_NE(*sealed, plain);
        auto opened = data_protection().unprotect(*sealed);
        ASSERT_TRUE(opened.ok()) << opened.error().full();
        EXPECT_EQ(*opened, plain);
    }
}

TEST_F(DataProtectionTest, TamperedOrTruncatedDataFailsToUnprotect) {
    auto sealed = data_protection().protect(text("secret"));
    ASSERT_TRUE(sealed.ok());
    // The tail holds the ciphertext and its authentication in both forms (a DPAPI blob's leading
    // header is partly outside its signature, so only the first byte of the head is tried).
    ASSERT_GT(sealed->size(), 32u);
    std::vector<std::size_t> positions{0};
    for (std::size_t i = sealed->size() - 32; i < sealed->size(); ++i) positions.push_back(i);
    for (std::size_t i : positions) {
        Bytes damaged = *sealed;
        damaged[i] ^= 0x01;
        EXPECT_FALSE(data_protection().unprotect(damaged).ok()) << "byte " << i;
    }
    EXPECT_FALSE(data_protection().unprotect(Bytes(sealed->begin(), sealed->begin() + 10)).ok());
    EXPECT_FALSE(data_protection().unprotect({}).ok());
}

}  // namespace
}  // namespace qv::platform
