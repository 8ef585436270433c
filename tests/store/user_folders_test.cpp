/*
 * Checks how the per-user folders are derived from two known folders, when the configuration
 * folder is created, and how the registry's MachineGuid becomes a hardware identifier and a
 * machine key. Most tests install a fake through a Scoped object and then call functions that take
 * no platform argument and so use that fake. The fake is declared before its Scoped object and
 * therefore outlives it. The MachineGuid cases run both readers on the same value, because the two
 * differ in what they accept and in whether they trim it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/console.h"
#include "core/utf.h"
#include "store/encryption.h"
#include "store/user_folders.h"
#include "platform/crypto.h"
#include "platform/folders.h"
#include "platform/process_info.h"
#include "platform/fake/memory_registry.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegType;

// The fake registry must hold MachineGuid under exactly the key that both readers open.
constexpr const char* kCryptography = "SOFTWARE\\Microsoft\\Cryptography";

// A folder of the test's own under the system's temporary folder, emptied on construction and
// removed at the end of scope.
class TempRoot {
public:
    TempRoot() {
        // The address alone can come up again in a later test, so the test's name is added.
        // current_test_info() is null outside a running test, so objects of this type may only be
        // made inside one.
        path_ = fs::temp_directory_path() /
                ("qv_folders_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run may have left under the same name. These calls throw on
        // failure, which fails the test before it checks anything.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempRoot() {
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(UserFolders, AreBuiltUnderRuxoQuorvellaneWithoutCreatingAnything) {
    TempRoot root;
    platform::RootedFolders rooted(root.path());
    platform::ScopedFolders scoped(rooted);
    auto f = user_folders();
    ASSERT_TRUE(f.has_value());
    // The fake roots both known folders below the temporary folder, so the checks never reach the
    // real user's folders.
    const fs::path local = root.path() / "local", roaming = root.path() / "roaming";
    const fs::path project = fs::path("Ruxo") / "Quorvellane";
    EXPECT_EQ(f->project_path, project);
    // It has to be relative: joining a path with an absolute one on the right drops the left side,
    // and the folders would no longer lie under local or roaming.
    EXPECT_TRUE(f->project_path.is_relative());
    EXPECT_EQ(f->cache_dir, local / project / "cache");
    EXPECT_EQ(f->config_dir, roaming / project / "config");
    EXPECT_EQ(f->config_local_dir, local / project / "config");
    EXPECT_EQ(f->data_dir, roaming / project / "data");
    EXPECT_EQ(f->data_local_dir, local / project / "data");
    EXPECT_EQ(f->preference_dir, f->config_dir);
    // Neither parent exists, so none of the folders below them was created either.
    EXPECT_FALSE(fs::exists(root.path() / "roaming"));
    EXPECT_FALSE(fs::exists(root.path() / "local"));
}

// Known folders given as Windows paths, to check the configuration folder's exact text.
class WindowsStyleFolders final : public platform::Folders {
public:
    std::optional<fs::path> known_folder(platform::KnownFolder which) override {
        if (which == platform::KnownFolder::RoamingAppData) return path_from_utf8("C:\\Users\\u\\AppData\\Roaming");
        // A different drive from the roaming folder, so that a mix-up of the two shows in the
        // text.
        if (which == platform::KnownFolder::LocalAppData) return path_from_utf8("D:\\elsewhere\\Local");
        return std::nullopt;
    }
    fs::path temp_dir() override { return {}; }
};

TEST(UserFolders, ConfigFolderFollowsTheRoamingFolderWhateverTheLocalOneIs) {
    WindowsStyleFolders windows;
    platform::ScopedFolders scoped(windows);
    auto f = user_folders();
    ASSERT_TRUE(f.has_value());
#ifdef _WIN32
    // The exact text can be compared here because joining paths on Windows puts in backslashes.
    EXPECT_EQ(path_to_utf8(f->config_dir), "C:\\Users\\u\\AppData\\Roaming\\Ruxo\\Quorvellane\\config");
    EXPECT_EQ(path_to_utf8(f->cache_dir), "D:\\elsewhere\\Local\\Ruxo\\Quorvellane\\cache");
#else
    // Elsewhere the join puts in a forward slash, so the expected path is built by the same joins
    // instead of being written out.
    EXPECT_EQ(f->config_dir, path_from_utf8("C:\\Users\\u\\AppData\\Roaming") / "Ruxo" / "Quorvellane" / "config");
#endif
}

// One known folder missing makes the whole set none.
class PartialFolders final : public platform::Folders {
public:
    explicit PartialFolders(platform::KnownFolder missing) : missing_(missing) {}
    std::optional<fs::path> known_folder(platform::KnownFolder which) override {
        if (which == missing_) return std::nullopt;
        return fs::path("base");
    }
    fs::path temp_dir() override { return {}; }

private:
    platform::KnownFolder missing_;
};

TEST(UserFolders, AreNoneWhenEitherKnownFolderIsMissing) {
    // Each folder is withheld in turn while the other is available, so a set built from only one
    // of them would be noticed.
    for (auto missing : {platform::KnownFolder::LocalAppData, platform::KnownFolder::RoamingAppData}) {
        PartialFolders partial(missing);
        platform::ScopedFolders scoped(partial);
        EXPECT_FALSE(user_folders().has_value());
        // The missing set becomes an error only here; user_folders() itself reports none without a
        // reason. config_dir() gives the same message.
        auto required = require_user_folders(user_folders());
        ASSERT_FALSE(required.ok());
        EXPECT_EQ(required.error().message(), "Failed to determine project directories");
        auto dir = config_dir();
        ASSERT_FALSE(dir.ok());
        EXPECT_EQ(dir.error().message(), "Failed to determine project directories");
    }
}

TEST(UserFolders, RequirePassesAPresentSetThrough) {
    UserFolders f;
    // Only this field is filled in: the check is whether a set is present, not whether its folders
    // are.
    f.config_dir = "x";
    auto r = require_user_folders(f);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->config_dir, fs::path("x"));
}

TEST(ConfigDir, IsCreatedWithEveryMissingParent) {
    TempRoot root;
    platform::RootedFolders rooted(root.path());
    platform::ScopedFolders scoped(rooted);
    auto dir = config_dir();
    ASSERT_TRUE(dir.ok()) << dir.error().full();
    // A new root has no roaming folder, so four levels have to be created: roaming, Ruxo,
    // Quorvellane and config.
    EXPECT_EQ(*dir, root.path() / "roaming" / "Ruxo" / "Quorvellane" / "config");
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_TRUE(config_dir().ok());  // already there
}

TEST(ConfigDir, FailsWhenAFileStandsInTheWay) {
    TempRoot root;
    platform::RootedFolders rooted(root.path());
    platform::ScopedFolders scoped(rooted);
    { std::ofstream(root.path() / "roaming") << "not a folder"; }
    // The stream above was a temporary and is already closed, so roaming now exists as an ordinary
    // file and no folder can be created below it.
    auto dir = config_dir();
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().message(), "Failed to create config directory");
}

// How one stored "MachineGuid" reads for the hardware identifier and for the machine key.
struct GuidCase {
    const char* name;
    std::optional<platform::RegistryValue> value;  // none: no Cryptography key at all
    std::optional<std::string> hardware_id;        // none: get_hardware_id fails
    // Compared only when hardware_id is none; cases that succeed leave it empty, and key_error
    // works the same way with key_text.
    const char* hardware_error;                    // its message when it fails
    std::optional<std::string> key_text;           // the text the machine key is made from; none: fails
    const char* key_error;
};

// The conversion adds a terminator unless told otherwise, as the no_terminator case does by
// passing false.
platform::RegistryValue sz(std::string_view s, RegType type = RegType::String) {
    return {type, platform::utf16le_from_utf8(s)};
}

// Found by GoogleTest through the argument's namespace, so it must stay beside GuidCase; a failing
// case is then shown by name instead of as raw bytes.
void PrintTo(const GuidCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique,
// so a new case must be named accordingly.
std::string guid_case_name(const ::testing::TestParamInfo<GuidCase>& tp) { return tp.param.name; }

class MachineGuidCases : public ::testing::TestWithParam<GuidCase> {};

TEST_P(MachineGuidCases, ReadAsHardwareIdAndAsMachineKey) {
    const GuidCase& c = GetParam();
    platform::MemoryRegistry reg;
    // Without a value the registry stays empty, so the key itself is missing and not just its
    // value.
    if (c.value) reg.set_value(Hive::LocalMachine, kCryptography, "MachineGuid", *c.value);
    platform::ScopedRegistry scoped(reg);
    // derive_machine_key writes to the error output when the key cannot be opened; capturing keeps
    // that out of the test log.
    CapturingConsole console;
    ScopedConsole scoped_console(console);

    auto id = get_hardware_id();
    if (c.hardware_id) {
        ASSERT_TRUE(id.ok()) << id.error().full();
        EXPECT_EQ(*id, *c.hardware_id);
    } else {
        ASSERT_FALSE(id.ok());
        EXPECT_EQ(id.error().message(), c.hardware_error);
    }

    auto key = derive_machine_key();
    if (c.key_text) {
        ASSERT_TRUE(key.ok()) << key.error().full();
        // The key is the SHA-256 of the registry text followed by the pass phrase. The text is
        // used untrimmed: a trailing newline gives another key, although the hardware identifier
        // stays the same.
        const std::string material = *c.key_text + encryption_pass_phrase();
        EXPECT_EQ(*key, platform::sha256(as_bytes(material)));
    } else {
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().message(), c.key_error);
    }
}

// Has 36 characters, which makes 74 bytes in UTF-16 with the terminator and stays well below the
// 512 in the over_512_bytes case.
const std::string kGuid = "5f0c6c2e-1a2b-4c3d-9e8f-0123456789ab";

// The machine key is the stricter reader: it refuses an expandable string and the long value,
// where 300 letters take 602 bytes with the terminator, while the hardware identifier accepts
// both. In lone_surrogate the bytes 00 DC form DC00, the second half of a pair without its first,
// which both refuse.
INSTANTIATE_TEST_SUITE_P(
    Registry, MachineGuidCases,
    ::testing::Values(
        GuidCase{"plain", sz(kGuid), kGuid, "", kGuid, ""},
        GuidCase{"trailing_newline", sz(kGuid + "\n"), kGuid, "", kGuid + "\n", ""},
        GuidCase{"spaces_both_ends", sz("  " + kGuid + " \t "), kGuid, "", "  " + kGuid + " \t ", ""},
        GuidCase{"no_terminator", platform::RegistryValue{RegType::String, platform::utf16le_from_utf8(kGuid, false)},
                 kGuid, "", kGuid, ""},
        GuidCase{"expand_string", sz(kGuid, RegType::ExpandString), kGuid, "", std::nullopt,
                 "MachineGuid is not a string value"},
        GuidCase{"binary", platform::RegistryValue{RegType::Binary, {1, 2, 3, 4}}, std::nullopt,
                 "Failed to generate hardware ID: MachineGuid is not a string value", std::nullopt,
                 "MachineGuid is not a string value"},
        GuidCase{"dword", platform::RegistryValue{RegType::Dword, {7, 0, 0, 0}}, std::nullopt,
                 "Failed to generate hardware ID: MachineGuid is not a string value", std::nullopt,
                 "MachineGuid is not a string value"},
        GuidCase{"over_512_bytes", sz(std::string(300, 'b')), std::string(300, 'b'), "", std::nullopt,
                 "Failed to read MachineGuid from registry"},
        GuidCase{"lone_surrogate", platform::RegistryValue{RegType::String, {0x00, 0xDC, 0, 0}}, std::nullopt,
                 "Failed to generate hardware ID: invalid utf-16: lone surrogate found", std::nullopt,
                 "Invalid UTF-16 in MachineGuid"},
        GuidCase{"missing_key", std::nullopt, std::nullopt,
                 "Failed to generate hardware ID: The system cannot find the file specified.", std::nullopt,
                 "Failed to open Cryptography registry key"}),
    guid_case_name);

TEST(HardwareId, MissingKeyPrintsTheOpenFailureOnlyForTheMachineKey) {
    platform::MemoryRegistry empty;
    platform::ScopedRegistry scoped(empty);
    CapturingConsole console;
    ScopedConsole scoped_console(console);
    // Called first, so that the empty error output can be put down to this reader alone; the line
    // checked below then comes from the machine key.
    EXPECT_FALSE(get_hardware_id().ok());
    EXPECT_EQ(console.err_text(), "");
    EXPECT_FALSE(derive_machine_key().ok());
    EXPECT_EQ(console.err_text(), "Failed to open Cryptography registry key, error: 2\n");
}

// A process the system cannot tell WOW64 or not gets no identifier, whatever the registry holds.
class UnansweredWow64 final : public platform::ProcessInfo {
public:
    // Takes the place of the system's answer with error code 6, which reappears at the end of the
    // expected message.
    Result<bool> is_wow64_process() override { return platform::wow64_query_error(6); }
};

TEST(HardwareId, AFailedWow64QueryFailsWithTheSystemsLastErrorCode) {
    platform::MemoryRegistry reg;
    // A valid value is in place, so the failure can only come from the WOW64 query and not from a
    // missing key.
    reg.set_value(Hive::LocalMachine, kCryptography, "MachineGuid", sz(kGuid));
    platform::ScopedRegistry scoped(reg);
    UnansweredWow64 info;
    platform::ScopedProcessInfo scoped_info(info);
    auto id = get_hardware_id();
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().message(),
              "Failed to generate hardware ID: Failed to determine whether the specified process is running under "
              "WOW64 or an Intel64 of x64 processor: 6");
}

}  // namespace
}  // namespace qv
