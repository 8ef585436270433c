// The installer file's sharing rules and the in-process Authenticode check, under Wine.
//
// The signature cases need a stub installer signed with a throw-away certificate, made on the host
// by tests/wine/sign_stub.sh; QV_SIGNED_STUB_DIR names its folder. Without it they are skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "core/utf.h"
#include "platform/code_signature.h"
#include "platform/folders.h"
#include "platform/installer_file.h"

namespace qv::platform {
namespace {

std::filesystem::path fresh_path() {
    std::random_device rd;
    return folders().temp_dir() / ("qv-installer-test-" + std::to_string(rd()) + ".exe");
}

TEST(Win32InstallerFile, HeldFileCannotBeReplacedChangedOrDeleted) {
    const auto path = fresh_path();
    auto file = create_installer_file(path);
    ASSERT_TRUE(file.ok()) << file.error().full();
    EXPECT_FALSE(create_installer_file(path).ok()) << "an existing file is never replaced";
    ASSERT_TRUE((*file)->write(as_bytes("MZ stub body")).ok());
    ASSERT_TRUE((*file)->seal().ok());

    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "writing is denied while held";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(path.c_str())) << "deleting is denied while held";

    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "others may read (the loader, the trust check)";
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

    std::uint8_t buf[64];
    auto n = (*file)->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "MZ stub body");

    file->reset();
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

class Win32CodeSignature : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("QV_SIGNED_STUB_DIR");
        if (!dir || !*dir) GTEST_SKIP() << "QV_SIGNED_STUB_DIR is not set (tests/wine/sign_stub.sh makes it)";
        dir_ = std::filesystem::path(utf8_to_path_text(dir));
    }
    static std::wstring utf8_to_path_text(const char* s) {
        int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
        std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
        if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
        return w;
    }
    std::filesystem::path dir_;
};

TEST_F(Win32CodeSignature, SignedStubPassesWithItsSignersThumbprint) {
    std::ifstream t(dir_ / "thumbprint.txt");
    std::string expected((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    auto signer = code_signature().verify_file(dir_ / "signed.exe");
    ASSERT_TRUE(signer.ok()) << signer.error().full();
    EXPECT_EQ(signer->thumbprint, expected);
}

TEST_F(Win32CodeSignature, UnsignedAndTamperedFilesAreRefused) {
    for (const char* name : {"stub.exe", "tampered.exe", "missing.exe"}) {
        auto signer = code_signature().verify_file(dir_ / name);
        EXPECT_FALSE(signer.ok()) << name;
    }
}

}  // namespace
}  // namespace qv::platform
