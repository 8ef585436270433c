// The installer file's sharing rules and the in-process Authenticode check, under Wine.
//
// The signature and install-path cases need a stub installer signed with a throw-away certificate, made on the host
// by tests/wine/sign_stub.sh; QV_SIGNED_STUB_DIR names its folder. Without it they are skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <chrono>
#include <random>
#include <thread>

#include "core/utf.h"
#include "platform/code_signature.h"
#include "platform/folders.h"
#include "platform/installer_file.h"
#include "fakes/update_service_fake.h"
#include "platform/crypto.h"
#include "support/store_fixture.h"
#include "update/download.h"
#include "update/launch.h"

namespace qv::platform {
namespace {

// Puts a random number in the name, because create_installer_file refuses a path that already
// exists: a fixed name would fail after an interrupted run.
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

    // The probe shares reading, writing and deleting, so its own share mode cannot be what makes
    // the open fail. The refusal has to come from the handle that `file` still holds.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "writing is denied while held";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(path.c_str())) << "deleting is denied while held";

    // Sharing only reading makes this open fail if another handle still has write access. It
    // therefore also shows that seal() gave up the write access used a moment ago.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "others may read (the loader, the trust check)";
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

    // One read must return all 12 bytes from the start of the file, although the same object has
    // just written them. The length comes from the result, as the buffer gets no terminator.
    std::uint8_t buf[64];
    auto n = (*file)->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "MZ stub body");

    // `file->` reaches the smart pointer, `(*file)->` the installer file. Dropping the file here
    // proves that the hold caused the earlier refusal, and the delete cleans up.
    file->reset();
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

class Win32CodeSignature : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("QV_SIGNED_STUB_DIR");
        // GTEST_SKIP returns from this function only, so dir_ stays empty and a derived SetUp has
        // to check for the skip itself.
        if (!dir || !*dir) GTEST_SKIP() << "QV_SIGNED_STUB_DIR is not set (tests/wine/sign_stub.sh makes it)";
        dir_ = std::filesystem::path(utf8_to_path_text(dir));
    }
    static std::wstring utf8_to_path_text(const char* s) {
        // With -1 as the length the count includes the terminator: "abc" gives 4, hence a string
        // of 3. Invalid input gives 0 and so an empty string. The second call's terminator falls
        // on the one the string already has.
        int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
        std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
        if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
        return w;
    }
    std::filesystem::path dir_;
};

TEST_F(Win32CodeSignature, SignedStubPassesWithItsSignersThumbprint) {
    std::ifstream t(dir_ / "thumbprint.txt");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string expected((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    auto signer = code_signature().verify_file(dir_ / "signed.exe");
    ASSERT_TRUE(signer.ok()) << signer.error().full();
    // An exact text comparison, so the thumbprint file must use the same letter case and
    // separators as verify_file.
    EXPECT_EQ(signer->thumbprint, expected);
}

TEST_F(Win32CodeSignature, UnsignedAndTamperedFilesAreRefused) {
    // EXPECT rather than ASSERT lets the loop try each name even after one fails. A file that does
    // not exist must come back as an error like the others.
    for (const char* name : {"stub.exe", "tampered.exe", "missing.exe"}) {
        auto signer = code_signature().verify_file(dir_ / name);
        EXPECT_FALSE(signer.ok()) << name;
    }
}

}  // namespace
}  // namespace qv::platform

// The whole path on Windows, in-process: the signed stub served by a fake download server,
// downloaded, checked by WinVerifyTrust, started with ShellExecuteExW while still held open.

namespace qv::platform {
namespace {

std::string read_all(const std::filesystem::path& p) {
    // Binary mode keeps line-end translation from altering the bytes, which are both hashed and
    // served. A file that cannot be opened gives an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string hex_digest(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    // High half first, in lower case: 0xAF gives index 10, then 15, so "af".
    for (auto b : sha256(as_bytes(bytes))) {
        s += d[b >> 4];
        s += d[b & 0xF];
    }
    return s;
}

class Win32InstallPath : public Win32CodeSignature {
protected:
    void SetUp() override {
        Win32CodeSignature::SetUp();
        // A skip in the base SetUp returns only from there; without this check the client would
        // still be set up for a test that will not run.
        if (IsSkipped()) return;
        // The store's folders are not used for the download: the real temporary folder is, so the
        // started installer runs from a normal Windows path.
        auto c = update::create_updater_client(service, "https://site.example");
        ASSERT_TRUE(c.ok());
        client = *c;
        client.hardware_id = [] { return std::optional<std::string>(); };
        // `served` is read at each request, not copied here, so a test can fill it after SetUp.
        // Any URL that does not end in "/report" gets those bytes.
        service.set_handler([this](const HttpRequest& r) {
            if (r.url.ends_with("/report")) return qv::testing::json_reply(200, R"({"success":true})");
            return qv::testing::json_reply(200, served);
        });
    }
    // The checksum is computed from the bytes passed in, so it matches even a tampered stub and
    // leaves the signature to decide.
    update::UpdateInfo release(const std::string& bytes) {
        update::UpdateInfo u;
        u.version = "1.0.76";
        u.download_url = "https://dl.example/q.exe";
        u.sha256_checksum = hex_digest(bytes);
        u.signature_type = "authenticode";
        u.release_date = "2025-03-01";
        u.changelog = "c";
        return u;
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (auto& b : service.bodies_to("/report")) {
            // The key text is 10 characters long. In `"status":"started"` p is 0, the value starts
            // at 10 and its closing quote is at 17, giving length 7. Each report body must hold
            // the key in this form, without spaces.
            auto p = b.find("\"status\":\"");
            out.push_back(b.substr(p + 10, b.find('"', p + 10) - p - 10));
        }
        return out;
    }

    // Declared before the service and the client, so it is built first and destroyed last.
    qv::testing::TempStore store{[] {
        qv::testing::StoreOptions o;
        o.fake_clock = false;
        return o;
    }()};
    qv::testing::UpdateServiceFake service;
    update::UpdaterClient client;
    std::string served;
};

TEST_F(Win32InstallPath, SignedStubIsVerifiedStartedAndReportedInOrder) {
    // Puts the default folders back over the store's until the test ends; it must be in place
    // before the download.
    ScopedFolders real_temp(Injected<Folders>::default_instance());
    served = read_all(dir_ / "signed.exe");
    auto info = release(served);
    auto verified = update::download_and_verify_update(client, info, nullptr);
    ASSERT_TRUE(verified.ok()) << verified.error().display();
    // The stub leaves this marker beside itself. One left from an earlier run has to go before the
    // launch, or the wait below would succeed at once.
    const auto marker = verified->path.parent_path() / "installer_ran.marker";
    std::error_code ec;
    std::filesystem::remove(marker, ec);
    auto launched = update::launch_installer(client, *verified, info);
    ASSERT_TRUE(launched.ok()) << launched.error().display();
    // The launch does not wait for the stub's marker, so this polls for up to about 10 seconds.
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the stub installer ran";
    EXPECT_EQ(statuses(), (std::vector<std::string>{"started", "downloaded", "verified", "installed"}));
    std::filesystem::remove(marker, ec);
    // Windows refuses to delete a program that is still running, so removal is retried for about 5
    // seconds. Giving up does not fail the test.
    for (int i = 0; i < 50 && !std::filesystem::remove(verified->path, ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(Win32InstallPath, TamperedStubIsRefusedAndNeverStarted) {
    ScopedFolders real_temp(Injected<Folders>::default_instance());
    served = read_all(dir_ / "tampered.exe");
    // The checksum matches the tampered bytes, so "downloaded" is still reported and the refusal
    // comes from the signature check.
    auto verified = update::download_and_verify_update(client, release(served), nullptr);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().kind(), update::UpdateErrorKind::SignatureInvalid);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"started", "downloaded", "failed"}));
    EXPECT_NE(service.bodies_to("/report").back().find("\"errorCode\":\"signature_invalid\""), std::string::npos);
}

}  // namespace
}  // namespace qv::platform
