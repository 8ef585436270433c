/*
 * Tests the key file behind the native data protection: it is created on first use, sealed data
 * depends on it, and a damaged one is reported. The fixture points the application's folders at a
 * temporary root, so the user's real key is not touched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/data_protection.h"
#include "platform/folders.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

class UserKeyFileTest : public ::testing::Test {
protected:
    // A folder of this process's own: CTest runs these tests in parallel processes.
    UserKeyFileTest()
        : root_(fs::temp_directory_path() / ("qv_user_key_test_" + std::to_string(::getpid()))), folders_(root_) {
        fs::remove_all(root_);
    }
    // The error_code overload is used because an exception leaving a destructor would end the
    // process.
    ~UserKeyFileTest() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path key_file() const { return root_ / "roaming" / "Ruxo" / "Quorvellane" / "config" / "user.key"; }

    // Declaration order matters: folders_ is built from root_ and scoped_ from folders_.
    // Destruction runs in reverse, so the override ends before the folders it refers to are gone.
    fs::path root_;
    RootedFolders folders_;
    ScopedFolders scoped_{folders_};
};

TEST_F(UserKeyFileTest, KeyFileIsMadeOnFirstUseWithMode0600And32Bytes) {
    EXPECT_FALSE(fs::exists(key_file()));
    auto sealed = data_protection().protect(Bytes{1, 2, 3});
    ASSERT_TRUE(sealed.ok()) << sealed.error().full();
    // Sealing adds 28 bytes to the plain data, so 3 bytes become 31.
    EXPECT_EQ(sealed->size(), 3u + 28u);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    // Only the key file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UserKeyFileTest, SealedDataNeedsTheSameKeyFile) {
    auto sealed = data_protection().protect(Bytes{9, 9});
    ASSERT_TRUE(sealed.ok());
    // Success with the original key shows that the failure below comes from the changed key alone.
    ASSERT_TRUE(data_protection().unprotect(*sealed).ok());
    fs::remove(key_file());  // a new key is made on the next use
    auto r = data_protection().unprotect(*sealed);
    EXPECT_FALSE(r.ok());
}

TEST_F(UserKeyFileTest, DamagedKeyFileIsAnError) {
    // Nothing has used the key yet, so its folder must be made by hand. The file then holds 5
    // bytes instead of 32, and protect must fail rather than use it.
    fs::create_directories(key_file().parent_path());
    { std::ofstream(key_file()) << "short"; }
    auto r = data_protection().protect(Bytes{1});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to read user key: the key file is damaged");
}

}  // namespace
}  // namespace qv::platform
