#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/app.h"
#include "core/clock.h"
#include "core/console.h"
#include "fakes/fake_shell.h"
#include "shell/env_file.h"
#include "shell/main_loop.h"
#include "platform/fake/memory_tray.h"
#include "platform/keyboard_hook.h"
#include "platform/message_pump.h"
#include "platform/shell.h"
#include "support/store_fixture.h"

namespace qv {
namespace {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// --- the ".env" file

TEST(EnvFile, ParsesNamesValuesQuotesAndComments) {
    const std::string text =
        "# a comment\n"
        "FIREBASE_API_KEY=AIzaSyExample\n"
        "\n"
        "export REGION = eu-west \n"
        "QUOTED=\"two words\\nnext\"\n"
        "LITERAL='no $escape \\n here'\n"
        "TRAILING=value # comment\n"
        "EMPTY=\n"
        "HASH_INSIDE=a#b\n"
        "CRLF=yes\r\n"
        "no equals sign\n"
        "1BAD=x\n"
        "UNCLOSED=\"open\n"
        "LAST=end";
    EXPECT_EQ(parse_env_text(text), (EnvPairs{{"FIREBASE_API_KEY", "AIzaSyExample"},
                                              {"REGION", "eu-west"},
                                              {"QUOTED", "two words\nnext"},
                                              {"LITERAL", "no $escape \\n here"},
                                              {"TRAILING", "value"},
                                              {"EMPTY", ""},
                                              {"HASH_INSIDE", "a#b"},
                                              {"CRLF", "yes"},
                                              {"LAST", "end"}}));
}

class EnvFileLoading : public ::testing::Test {
protected:
    EnvFileLoading() : scoped_env_(env) {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("qv-env-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(root_ / "a" / "b");
    }
    ~EnvFileLoading() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    platform::MemoryEnvironment env;
    platform::ScopedEnvironment scoped_env_;
    std::filesystem::path root_;
};

TEST_F(EnvFileLoading, AVariableAlreadySetKeepsItsValue) {
    write(root_ / ".env", "FIREBASE_API_KEY=from-file\nOTHER=set-by-file\n");
    (void)env.set("FIREBASE_API_KEY", "from-environment");
    auto set = load_env_file(root_);
    EXPECT_EQ(set, std::vector<std::string>{"OTHER"});
    EXPECT_EQ(env.get("FIREBASE_API_KEY"), "from-environment");
    EXPECT_EQ(env.get("OTHER"), "set-by-file");
}

TEST_F(EnvFileLoading, TheNearestFileUpTheFoldersIsTheOnlyOneRead) {
    write(root_ / ".env", "WHERE=root\nONLY_IN_ROOT=1\n");
    write(root_ / "a" / ".env", "WHERE=a\n");
    load_env_file(root_ / "a" / "b");
    EXPECT_EQ(env.get("WHERE"), "a");
    EXPECT_FALSE(env.contains("ONLY_IN_ROOT"));
}

TEST_F(EnvFileLoading, NoFileSetsNothing) {
    if (find_env_file(root_ / "a" / "b")) GTEST_SKIP() << "a .env file exists above the temporary folder";
    EXPECT_TRUE(load_env_file(root_ / "a" / "b").empty());
}

// --- the fatal error text

TEST(FatalError, PrintsTheErrorAndItsCauses) {
    EXPECT_EQ(format_fatal_error(Error("Failed to create mutex: Access is denied. (os error 5)")),
              "Error: Failed to create mutex: Access is denied. (os error 5)\n");
    EXPECT_EQ(format_fatal_error(Error("disk I/O error").context("Failed to load configuration")),
              "Error: Failed to load configuration\n\nCaused by:\n    disk I/O error\n");
    EXPECT_EQ(format_fatal_error(Error("access denied").context("Failed to open database").context("Failed to start")),
              "Error: Failed to start\n\nCaused by:\n    0: Failed to open database\n    1: access denied\n");
}

// --- the main loop

class MainLoopTest : public ::testing::Test {
protected:
    MainLoopTest() : scoped_pump_(pump) { shutdown_requested() = false; }
    ~MainLoopTest() override { shutdown_requested() = false; }

    testing::TempStore store;  // the foreground watch reaches the hook state, which needs a store
    platform::MemoryMessagePump pump;
    platform::ScopedMessagePump scoped_pump_;
};

TEST_F(MainLoopTest, WmQuitEndsTheLoopAsAUserShutdown) {
    pump.post(platform::MemoryMessagePump::Message::Other);
    pump.post(platform::MemoryMessagePump::Message::Quit);
    EXPECT_EQ(run_main_loop(), ShutdownType::User);
    EXPECT_EQ(pump.dispatched(), 1u);
}

TEST_F(MainLoopTest, TheEndOfTheSessionIsASystemShutdown) {
    pump.post(platform::MemoryMessagePump::Message::EndSession);
    EXPECT_EQ(run_main_loop(), ShutdownType::System);
    EXPECT_STREQ(shutdown_type_text(ShutdownType::System), "system");
    EXPECT_STREQ(shutdown_type_text(ShutdownType::User), "user");
}

TEST_F(MainLoopTest, ACancelledEndOfSessionIsDispatchedAndTheLoopGoesOn) {
    pump.post(platform::MemoryMessagePump::Message::EndSessionCancelled);
    pump.post(platform::MemoryMessagePump::Message::Quit);
    EXPECT_EQ(run_main_loop(), ShutdownType::User);
    EXPECT_EQ(pump.dispatched(), 1u);
}

TEST_F(MainLoopTest, FiftyQueuedMessagesTakeFiftyTurns) {
    for (int i = 0; i < 50; ++i) pump.post(platform::MemoryMessagePump::Message::Other);
    pump.post(platform::MemoryMessagePump::Message::Quit);
    const auto before = store.clock().steady_now();
    EXPECT_EQ(run_main_loop(), ShutdownType::User);
    EXPECT_EQ(pump.dispatched(), 50u);
    // One 1 ms sleep at the end of every turn that did not end the loop.
    EXPECT_EQ(store.clock().steady_now() - before, std::chrono::milliseconds(50));
}

TEST_F(MainLoopTest, TheShutdownRequestEndsTheLoop) {
    shutdown_requested() = true;
    EXPECT_EQ(run_main_loop(), ShutdownType::User);
}

// --- the shutdown

// A keyboard hook whose removal fails, as UnhookWindowsHookEx can.
class UnremovableHook final : public platform::KeyboardHook {
public:
    Status start(platform::HookThreadWork) override { return {}; }
    Status stop() override { return Error("Failed to remove keyboard hook"); }
    bool running() override { return true; }
    bool on_hook_thread() override { return false; }
    bool post_to_hook_thread(std::function<void()>) override { return false; }
};

class ShutdownTest : public ::testing::Test {
protected:
    testing::TempStore store;
    InstanceMutex mutex;
};

TEST_F(ShutdownTest, AHookThatCannotBeRemovedStillGetsTheNetworkStepsAndEndsWithItsError) {
    UnremovableHook hook;
    platform::ScopedKeyboardHook scoped(hook);
    std::optional<ShutdownType> ran;
    auto done = shutdown_application(ShutdownType::User, mutex,
                                     [&](ShutdownType t, std::chrono::steady_clock::time_point) { ran = t; });
    EXPECT_EQ(ran, std::optional(ShutdownType::User)) << "the final sync, usage event and backup were skipped";
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "Failed to remove keyboard hook");
}

// Windows may end the process as soon as the tray window has returned from WM_ENDSESSION: the
// whole shutdown runs before that, with the reason shown meanwhile and the session end's shorter
// budget; the main loop's own shutdown request afterwards finds it done.
TEST_F(ShutdownTest, TheEndOfTheSessionRunsTheShutdownBeforeTheTrayWindowReturns) {
    platform::MemoryTray tray;
    int runs = 0;
    std::optional<ShutdownType> type;
    std::optional<std::string> reason_meanwhile;
    std::chrono::steady_clock::duration sync_budget{};
    ProgramShutdown shutdown(mutex, [&](ShutdownType t, std::chrono::steady_clock::time_point sync_stop_at) {
        ++runs;
        type = t;
        reason_meanwhile = tray.session_block_reason();
        sync_budget = sync_stop_at - store.clock().steady_now();
    });
    tray.set_session_end_handler(kSessionEndBlockReason, [&] { (void)shutdown.run(ShutdownType::System); });

    tray.end_session();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(shutdown.done());
    EXPECT_EQ(type, std::optional(ShutdownType::System));
    EXPECT_EQ(reason_meanwhile, std::optional<std::string>(kSessionEndBlockReason));
    EXPECT_FALSE(tray.session_block_reason().has_value()) << "the block reason outlived the shutdown";
    EXPECT_EQ(sync_budget, kSessionEndBudget.final_sync);

    auto event = tray.next_event();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, platform::TrayEvent::Kind::EndSession);
    EXPECT_TRUE(shutdown.run(ShutdownType::System).ok());
    EXPECT_EQ(runs, 1) << "the shutdown ran twice";
}

TEST_F(ShutdownTest, NetworkStepsThatOutlastTheirBudgetAreLeftToEndWithTheProcess) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        bool finished = false;
    };
    auto gate = std::make_shared<Gate>();
    auto hung = [gate](ShutdownType, std::chrono::steady_clock::time_point) {
        std::unique_lock l(gate->m);
        gate->cv.wait_for(l, std::chrono::seconds(30), [&] { return gate->open; });
        gate->finished = true;
        gate->cv.notify_all();
    };
    const auto done = shutdown_application(ShutdownType::System, mutex, hung,
                                           ShutdownBudget{std::chrono::seconds(1), std::chrono::milliseconds(50)});
    EXPECT_TRUE(done.ok());
    std::unique_lock l(gate->m);
    EXPECT_FALSE(gate->finished) << "the shutdown waited for a hung request";
    gate->open = true;
    gate->cv.notify_all();
    EXPECT_TRUE(gate->cv.wait_for(l, std::chrono::seconds(30), [&] { return gate->finished; }));
}

// --- what a first argument opens

// The whole program, run as the only instance on a temporary configuration folder, with a first
// argument that ends the process before the configuration is loaded.
struct EndingArgumentCase {
    const char* name;
    const char* argument;
    const char* out;
    const char* err;
    bool machine_key;  // false: a machine whose store could not be initialised (no MachineGuid)
};

void PrintTo(const EndingArgumentCase& c, std::ostream* os) { *os << c.name; }

class ArgumentEndingTheRun : public ::testing::TestWithParam<EndingArgumentCase> {};

TEST_P(ArgumentEndingTheRun, NeitherCreatesNorNeedsTheStore) {
    const auto& c = GetParam();
    testing::StoreOptions options;
    options.open_database = false;
    if (!c.machine_key) options.machine_guid.reset();
    testing::TempStore store(options);
    CapturingConsole console;
    ScopedConsole scoped_console(console);
    testing::FakeShell shell;
    platform::ScopedShell scoped_shell(shell);

    EXPECT_EQ(run_program({"quorvellane.exe", c.argument}), 0);
    EXPECT_EQ(console.out_text(), c.out);
    EXPECT_EQ(console.err_text(), c.err);
    EXPECT_FALSE(std::filesystem::exists(store.db_file())) << "the run created the store";
}

INSTANTIATE_TEST_SUITE_P(
    FirstArguments, ArgumentEndingTheRun,
    ::testing::Values(
        EndingArgumentCase{"unknown", "--frobnicate", "", "Unknown argument: --frobnicate\n", true},
        EndingArgumentCase{"benchmark", "--benchmark",
                           "=== Trigger Lookup Performance Benchmark ===\n"
                           "Benchmark temporarily disabled during database migration\n",
                           "", true},
        EndingArgumentCase{"show_database", "--show-database", "Debug commands are only available in debug builds\n",
                           "", true},
        EndingArgumentCase{"deep_link", "qvell://auth?token=eyJhbGciOiJSUzI1NiJ9.e30.c2ln", "", "", true},
        EndingArgumentCase{"unknown_without_machine_key", "--frobnicate", "", "Unknown argument: --frobnicate\n",
                           false},
        EndingArgumentCase{"benchmark_without_machine_key", "--benchmark",
                           "=== Trigger Lookup Performance Benchmark ===\n"
                           "Benchmark temporarily disabled during database migration\n",
                           "", false}),
    [](const ::testing::TestParamInfo<EndingArgumentCase>& tp) { return std::string(tp.param.name); });

// A switch that works on the store still gets it, opened for it: on a first start, created.
TEST(StoreSwitchRun, OpensTheStoreForTheSwitch) {
    testing::TempStore store(testing::StoreOptions{.open_database = false});
    CapturingConsole console;
    ScopedConsole scoped_console(console);
    testing::FakeShell shell;
    platform::ScopedShell scoped_shell(shell);

    EXPECT_EQ(run_program({"quorvellane.exe", "--reset-first-run"}), 0);
    EXPECT_EQ(console.out_text(), "First run notification flag reset. The notification will show on next launch.\n");
    EXPECT_EQ(console.err_text(), "SUCCESS: First run notification will be shown on next launch\n");
    EXPECT_TRUE(std::filesystem::exists(store.db_file()));
}

TEST(EditorRun, IsARunWithTriggersEditorAsAnyWholeArgument) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, "false"},
        {{"quorvellane.exe"}, "false"},
        {{"quorvellane.exe", "--debug"}, "false"},
        {{"quorvellane.exe", "--triggers-editor"}, "true"},
        {{"quorvellane.exe", "--debug", "--triggers-editor"}, "true"},
        {{"--triggers-editor"}, "true"},
        {{"quorvellane.exe", "--Triggers-Editor"}, "false"},
        {{"quorvellane.exe", "--triggers-editor=1"}, "false"},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(is_editor_run(tc.args) ? "true" : "false", tc.expected) << ::testing::PrintToString(tc.args);
}

}  // namespace
}  // namespace qv
