/*
 * Exercises what happens at start-up around the URL scheme and the single running instance, with
 * the registry, mutexes, shell, console and clock replaced by fakes and real files kept under a
 * throwaway root. The scheme tests register once or twice and read the keys back, or make one
 * write fail and compare the warnings. The instance tests keep the first result alive while a
 * second start is tried, since the held mutex is what marks the first as running. A second start
 * that carries a link leaves it in a file, and the tests check both that file and that the link's
 * content stays off the console.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/console.h"
#include "core/utf.h"
#include "platform/folders.h"
#include "platform/fake/memory_registry.h"
#include "platform/mutex.h"
#include "platform/shell.h"
#include "fakes/fake_shell.h"
#include "shell/single_instance.h"

namespace qv {
namespace {

using platform::Hive;

// Named mutexes shared by every "process" of a test: a name exists while a handle to it is open.
class FakeMutexes final : public platform::NamedMutexes {
public:
    Result<platform::NamedMutex> create_named_mutex(std::string_view name) override {
        // Fails before any bookkeeping, so a refused creation leaves no handle and no count
        // behind.
        if (fail) return Error("Access is denied. (os error 5)");
        const platform::KernelHandle h = next_++;
        handles_[h] = std::string(name);
        // The count is raised first and then compared, so it includes this handle: the first
        // opening gives 1 and "existed" is false, a second one gives 2 and true.
        const bool existed = ++open_[std::string(name)] > 1;
        return platform::NamedMutex{h, existed};
    }
    Status close_handle(platform::KernelHandle handle) override {
        auto it = handles_.find(handle);
        // A handle that is unknown or already closed is an error and lowers no count, so closing
        // twice cannot make a name look free while another handle still holds it.
        if (it == handles_.end()) return Error("The handle is invalid. (os error 6)");
        --open_[it->second];
        handles_.erase(it);
        return {};
    }
    // A name that was never opened gets an entry of 0 through operator[], which is why this method
    // is not const.
    int open_handles(const std::string& name) { return open_[name]; }
    bool fail = false;

private:
    platform::KernelHandle next_ = 100;
    std::map<platform::KernelHandle, std::string> handles_;
    std::map<std::string, int> open_;
};

// Random numbers in the name keep test runs that share the temporary folder apart. The "tmp"
// folder must exist beforehand: the link file is written below it, and a later test removes it to
// make that write fail.
std::filesystem::path fresh_root() {
    std::random_device rd;
    auto root = std::filesystem::temp_directory_path() / ("qv-instance-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root / "tmp");
    return root;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest()
        : root_(fresh_root()), folders_(root_), scoped_folders_(folders_), scoped_mutexes_(mutexes),
          scoped_console_(console), scoped_shell_(shell), scoped_registry_(registry), scoped_clock_(clock) {
        // The path contains a space, so the registered command is right only if the path is
        // quoted.
        shell.exe = path_from_utf8("C:\\Program Files\\Quorvellane\\quorvellane.exe");
    }
    ~SingleInstanceTest() override {
        // The overload with an error code does not throw when removal fails, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string hand_over_content() {
        std::ifstream f(deep_link_file_path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The empty value name addresses the default value of the key. The "<missing>" text keeps an
    // absent value apart from one that is present but empty.
    std::string command_value() {
        return registry.string_value(Hive::CurrentUser, kDeepLinkCommandKey, "").value_or("<missing>");
    }

    // Declaration order matters here, because members are built in this order and destroyed in
    // reverse. The root comes before the folders made from it, and each fake comes before the
    // scoped object that installs it, so a fake is still alive when its installation is undone.
    std::filesystem::path root_;
    platform::RootedFolders folders_;
    platform::ScopedFolders scoped_folders_;
    FakeMutexes mutexes;
    platform::ScopedNamedMutexes scoped_mutexes_;
    CapturingConsole console;
    ScopedConsole scoped_console_;
    testing::FakeShell shell;
    platform::ScopedShell scoped_shell_;
    platform::MemoryRegistry registry;
    platform::ScopedRegistry scoped_registry_;
    FakeClock clock;
    ScopedClock scoped_clock_;
};

// Carries two token-like parameters, so tests can look for pieces of either one in the console
// output.
const std::string kLink = "qvell://auth?idToken=eyJhbGciOiJSUzI1NiJ9.payload.sig&refreshToken=AMf-vBxSecretValue123";

// --- scheme registration

TEST_F(SingleInstanceTest, RegistrationWritesTheFourValuesForTheCurrentUser) {
    register_deep_link_scheme();
    EXPECT_EQ(registry.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", ""), "Quorvellane");
    // Windows recognises a URL scheme by the presence of this value, whose text may be empty. The
    // comparison therefore expects an empty string, not a missing value.
    EXPECT_EQ(registry.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", "URL Protocol"), "");
    EXPECT_EQ(registry.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", "FriendlyAppName"), "Quorvellane");
    // Both parts are quoted: the path because of its space, and %1, which Windows replaces with
    // the link, so that it arrives as a single argument.
    EXPECT_EQ(command_value(), "\"C:\\Program Files\\Quorvellane\\quorvellane.exe\" \"%1\"");
    EXPECT_EQ(console.err_text(), "");

    // Strings are REG_SZ with their terminating NUL: the empty text is two bytes.
    auto v = registry.read_value(Hive::CurrentUser, "Software\\Classes\\qvell", "URL Protocol", 0);
    // Asserted first because std::get throws if the read gave the other alternative.
    ASSERT_TRUE(std::holds_alternative<platform::RegistryValue>(v));
    EXPECT_EQ(std::get<platform::RegistryValue>(v).type, platform::RegType::String);
    EXPECT_EQ(std::get<platform::RegistryValue>(v).data.size(), 2u);
}

TEST_F(SingleInstanceTest, RegistrationWaitsOneHundredMillisecondsBetweenRemovalAndWriting) {
    // The fake clock is moved on by the wait itself, so the test measures the pause without
    // spending it. The registry is empty here, which shows that the pause takes place even when
    // there was nothing to remove.
    const auto before = clock.steady_now();
    register_deep_link_scheme();
    EXPECT_EQ(clock.steady_now() - before, std::chrono::milliseconds(100));
}

TEST_F(SingleInstanceTest, TheVerbatimPrefixOfTheExecutablePathIsNotRegistered) {
    shell.exe = path_from_utf8("\\\\?\\D:\\Apps\\quorvellane.exe");
    register_deep_link_scheme();
    EXPECT_EQ(command_value(), "\"D:\\Apps\\quorvellane.exe\" \"%1\"");
}

TEST_F(SingleInstanceTest, ACompleteEarlierRegistrationIsWrittenOverAndKeepsItsOtherValues) {
    // The first call leaves a key with its shell subkey, which marks it as complete. The second
    // call therefore only replaces the command, and the unrelated EditFlags value survives.
    register_deep_link_scheme();
    registry.set_string(Hive::CurrentUser, "Software\\Classes\\qvell", "EditFlags", "2");
    shell.exe = path_from_utf8("C:\\New\\quorvellane.exe");
    register_deep_link_scheme();
    EXPECT_EQ(command_value(), "\"C:\\New\\quorvellane.exe\" \"%1\"");
    EXPECT_EQ(registry.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", "EditFlags"), "2");
}

TEST_F(SingleInstanceTest, AHalfWrittenKeyWithoutShellSubkeyIsRemovedFirst) {
    // Setting a value creates the key without any subkey, the state an interrupted registration
    // could leave. The whole key is removed before writing, and the Leftover value goes with it.
    registry.set_string(Hive::CurrentUser, "Software\\Classes\\qvell", "Leftover", "x");
    register_deep_link_scheme();
    EXPECT_EQ(registry.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", "Leftover"), std::nullopt);
    EXPECT_EQ(registry.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", ""), "Quorvellane");
}

TEST_F(SingleInstanceTest, AKeyWithOtherSubkeysButNoShellSubkeyIsKeptAndWrittenOver) {
    registry.set_string(Hive::CurrentUser, "Software\\Classes\\qvell", "Leftover", "x");
    // This subkey is the only difference from the half-written case above. A key that has some
    // other subkey is not removed, so both its values and its icon entry stay while the
    // registration is written over it.
    registry.set_string(Hive::CurrentUser, "Software\\Classes\\qvell\\DefaultIcon", "", "icon.ico");
    register_deep_link_scheme();
    EXPECT_EQ(registry.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", "Leftover"), "x");
    EXPECT_EQ(registry.string_value(Hive::CurrentUser, "Software\\Classes\\qvell\\DefaultIcon", ""), "icon.ico");
    EXPECT_EQ(registry.string_value(Hive::CurrentUser, "Software\\Classes\\qvell", ""), "Quorvellane");
    EXPECT_EQ(command_value(), "\"C:\\Program Files\\Quorvellane\\quorvellane.exe\" \"%1\"");
    EXPECT_EQ(console.err_text(), "");
}

// One failing step. Two steps share each key, and key_created tells them apart: false makes
// creating the key fail, true lets the key exist and makes setting its value fail, so the expected
// warning differs.
struct RegistryFailureCase {
    const char* name;
    const char* failing_key;
    bool key_created;
    const char* warning;
};

class SchemeRegistrationFailure : public SingleInstanceTest,
                                  public ::testing::WithParamInterface<RegistryFailureCase> {};

TEST_P(SchemeRegistrationFailure, PrintsTwoWarningsAndNeverFails) {
    const auto& c = GetParam();
    // The predicate captures this string by value, so it stays valid for as long as the registry
    // keeps it.
    const std::string failing_key = c.failing_key;
    registry.fail_writes([failing_key](std::string_view key) { return key == failing_key; }, c.key_created);
    // The function returns nothing to check: a failed registration shows only on the console, and
    // start-up can go on.
    register_deep_link_scheme();
    EXPECT_EQ(console.err_text(), std::string("[WARNING] Failed to register deep link protocol: ") + c.warning +
                                      "\n[WARNING] Sign-in may not work correctly. Please check registry permissions.\n");
}

// The last argument names each run after its case. GoogleTest expects letters, digits and
// underscores in such names, so a new case must keep to them.
INSTANTIATE_TEST_SUITE_P(
    Steps, SchemeRegistrationFailure,
    ::testing::Values(
        RegistryFailureCase{"scheme_key", "Software\\Classes\\qvell", false,
                            "Failed to create protocol registry key: WIN32_ERROR(5)"},
        RegistryFailureCase{"description", "Software\\Classes\\qvell", true,
                            "Failed to set protocol description: WIN32_ERROR(5)"},
        RegistryFailureCase{"command_key", "Software\\Classes\\qvell\\shell\\open\\command", false,
                            "Failed to create command registry key: WIN32_ERROR(5)"},
        RegistryFailureCase{"command_value", "Software\\Classes\\qvell\\shell\\open\\command", true,
                            "Failed to set command: WIN32_ERROR(5)"}),
    [](const ::testing::TestParamInfo<RegistryFailureCase>& tp) { return std::string(tp.param.name); });

TEST_F(SingleInstanceTest, AnUnknownExecutablePathIsReportedAsARegistrationWarning) {
    // Without a path there is no command to register, so the failure is reported through the same
    // two warnings as a registry error.
    shell.exe.reset();
    register_deep_link_scheme();
    EXPECT_EQ(console.err_text(),
              "[WARNING] Failed to register deep link protocol: Failed to get executable path\n"
              "[WARNING] Sign-in may not work correctly. Please check registry permissions.\n");
}

// --- deep links

TEST(DeepLink, OnlyTheExactLowerCaseSchemeIsADeepLink) {
    EXPECT_TRUE(is_deep_link("qvell://auth?x=1"));
    EXPECT_TRUE(is_deep_link("qvell://"));
    EXPECT_FALSE(is_deep_link("QVELL://auth"));
    EXPECT_FALSE(is_deep_link("Qvell://auth"));
    EXPECT_FALSE(is_deep_link(" qvell://auth"));
    EXPECT_FALSE(is_deep_link("qvell:auth"));
    EXPECT_FALSE(is_deep_link("--about"));
}

TEST(DeepLink, ADescriptionNamesOnlyTheSchemeAndLength) {
    EXPECT_EQ(describe_deep_link(kLink), "a qvell:// link of " + std::to_string(kLink.size()) + " characters");
    EXPECT_EQ(describe_deep_link("no scheme at all"), "a unknown:// link of 16 characters");
    // This text has a colon but no "://", so the part before it is not taken for a scheme.
    // Printing that part would show "to?ken=x", which is why the description falls back to
    // "unknown" and gives only the length, 13.
    EXPECT_EQ(describe_deep_link("to?ken=x:rest"), "a unknown:// link of 13 characters");
}

// --- single instance

TEST_F(SingleInstanceTest, TheFirstStartHoldsTheMutexUntilItIsClosed) {
    auto first = ensure_single_instance({"quorvellane.exe"});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->role, InstanceCheck::Role::FirstInstance);
    EXPECT_TRUE(first->mutex.held());
    EXPECT_EQ(mutexes.open_handles("RuxoQuorvellane_SingleInstance"), 1);
    // The result owns the mutex handle. Once it is closed the name no longer exists, so the next
    // start becomes the first instance again.
    first->mutex.close();
    first->mutex.close();  // closing twice does nothing
    EXPECT_EQ(mutexes.open_handles("RuxoQuorvellane_SingleInstance"), 0);

    auto next = ensure_single_instance({"quorvellane.exe"});
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->role, InstanceCheck::Role::FirstInstance);
}

TEST_F(SingleInstanceTest, ASecondStartWithADeepLinkHandsItOverWithoutPrintingIt) {
    // The result has to stay in scope: its mutex is what makes the next call find another
    // instance.
    auto first = ensure_single_instance({"quorvellane.exe"});
    ASSERT_TRUE(first.ok());
    auto second = ensure_single_instance({"quorvellane.exe", kLink});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->role, InstanceCheck::Role::AnotherInstanceRuns);
    EXPECT_FALSE(second->mutex.held());
    EXPECT_EQ(mutexes.open_handles("RuxoQuorvellane_SingleInstance"), 1);  // the second closed its handle

    EXPECT_EQ(hand_over_content(), kLink);  // exactly the link, no line end
    const std::string err = console.err_text();
    EXPECT_EQ(err, "Writing deep link to file: a qvell:// link of " + std::to_string(kLink.size()) +
                       " characters\nDeep link written successfully to: " + path_to_utf8(deep_link_file_path()) + "\n");
    // The full comparison above already implies this and the next check. They state the rule on
    // its own: neither token may appear, whatever the wording of the messages.
    EXPECT_EQ(err.find("eyJhbGci"), std::string::npos);
    EXPECT_EQ(err.find("AMf-vB"), std::string::npos);
}

TEST_F(SingleInstanceTest, ASecondStartWithoutADeepLinkEndsQuietly) {
    auto first = ensure_single_instance({"quorvellane.exe"});
    ASSERT_TRUE(first.ok());
    // Besides having no argument or an ordinary switch, the third case uses the scheme in
    // capitals. It is not a deep link, so it too leaves no file and no console line.
    for (std::vector<std::string> args : {std::vector<std::string>{"quorvellane.exe"},
                                          std::vector<std::string>{"quorvellane.exe", "--about"},
                                          std::vector<std::string>{"quorvellane.exe", "QVELL://auth?x=1"}}) {
        auto second = ensure_single_instance(args);
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(second->role, InstanceCheck::Role::AnotherInstanceRuns);
    }
    EXPECT_FALSE(std::filesystem::exists(deep_link_file_path()));
    EXPECT_EQ(console.err_text(), "");
}

TEST_F(SingleInstanceTest, ALaterHandOverReplacesAnOlderFile) {
    // The first link is longer than the second, so writing over it without cutting the file short
    // would leave the tail of the older link behind.
    hand_over_deep_link("qvell://auth?first=1111111111111111");
    hand_over_deep_link("qvell://auth?b=2");
    EXPECT_EQ(hand_over_content(), "qvell://auth?b=2");
    // No .partial file may remain beside the link file after a successful hand-over.
    EXPECT_FALSE(std::filesystem::exists(path_from_utf8(path_to_utf8(deep_link_file_path()) + ".partial")));
}

TEST_F(SingleInstanceTest, AFailedHandOverOnlyWarns) {
    std::filesystem::remove_all(root_ / "tmp");  // no temporary folder to write into
    hand_over_deep_link(kLink);
    const std::string err = console.err_text();
    // The leading line break shows that the warning follows the line announcing the write. The
    // match stops before the system's reason, whose wording is not fixed, and even this failure
    // path may not print the link.
    EXPECT_NE(err.find("\nWarning: Failed to write deep link to file: Failed to write deep link file: "), std::string::npos)
        << err;
    EXPECT_EQ(err.find("Deep link written successfully"), std::string::npos);
    EXPECT_EQ(err.find("eyJhbGci"), std::string::npos);
}

TEST_F(SingleInstanceTest, AMutexThatCannotBeCreatedEndsStartUp) {
    mutexes.fail = true;
    auto r = ensure_single_instance({"quorvellane.exe"});
    // The failure comes back as an error and not as a role, so a caller cannot take it for either
    // the first or a second instance.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to create mutex: Access is denied. (os error 5)");
}

}  // namespace
}  // namespace qv
