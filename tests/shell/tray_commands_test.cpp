/*
 * Drives the tray commands, the menu they change and the main loop's tray step against fakes. The
 * fixture builds a TrayCommandServices whose callbacks count calls, record arguments or fail on
 * demand; make() hands it to TrayCommands and builds the menu on a MemoryTray. Tests then call
 * run() directly, or queue tray events and let a TrayLoop take them, and compare toasts, error
 * text, stored settings and the number of menu rebuilds. Work started in the background is
 * reported only when finish_background_work is called. The window registry and the shutdown flag
 * live outside the fixture, so it resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "platform/fake/memory_tray.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "platform/shell.h"
#include "shell/main_loop.h"
#include "shell/tray_commands.h"
#include "shell/tray_menu.h"
#include "support/store_fixture.h"
#include "ui/window_registry.h"

namespace qv {
namespace {

using platform::TrayEvent;

// A shell whose folder opening and self-runs are scripted and recorded.
class ScriptedShell final : public platform::Shell {
public:
    Status open_url(std::string_view) override { return {}; }
    Result<std::filesystem::path> executable_path() override {
        if (exe_fails) return Error("no module file name");
        return std::filesystem::path("/opt/quorvellane/quorvellane.exe");
    }
    Status create_shell_link(const std::filesystem::path&, const std::filesystem::path&,
                             const std::filesystem::path&) override {
        return {};
    }
    // The call is recorded first, then on_run gets its chance to change the fixture as the started
    // program would, and only then is the result returned. A command that looks at the shortcut
    // after the run therefore sees the changed state.
    Result<int> run_self(std::string_view argument) override {
        runs.emplace_back(argument);
        if (on_run) on_run(argument);
        return run_result;
    }
    Status open_folder(const std::filesystem::path& folder) override {
        // Recorded before the failure is decided, so a refused folder counts as an attempt too.
        opened_folders.push_back(folder);
        if (open_folder_fails) return Error("The folder could not be opened: access denied");
        return {};
    }

    bool exe_fails = false;
    bool open_folder_fails = false;
    // A value is the exit status of the finished program; an error means that it could not be
    // started at all.
    Result<int> run_result = 0;
    std::function<void(std::string_view)> on_run;
    std::vector<std::string> runs;
    std::vector<std::filesystem::path> opened_folders;
};

struct ToastRecord {
    std::string message;
    bool is_error;
    // Defaulted equality lets a test compare the whole list of toasts at once, including their
    // order and the error mark.
    friend bool operator==(const ToastRecord&, const ToastRecord&) = default;
};

// The usual order is to set the fields a case needs, call make(), then run(). Most callbacks read
// the fields when they are called, so a field changed after make() still takes effect, but the
// menu shows it only after a rebuild or a new mark.
class TrayCommandsTest : public testing::StoreTest {
protected:
    TrayCommandsTest() : hook(init_hook_state(store.handle)), scoped_console(console) {
        // Windows or a shutdown request left by an earlier test would grey out items or end a loop
        // here, hence the reset at both ends.
        reset_window_registry_for_testing();
        shutdown_requested() = false;
    }
    ~TrayCommandsTest() override {
        reset_window_registry_for_testing();
        shutdown_requested() = false;
    }

    // Services wired to the fakes; tests change fields before make().
    TrayCommandServices services() {
        TrayCommandServices s;
        s.database = store.handle;
        s.hook_state = hook;
        s.save_config = [this](const Config& c) -> Status {
            ++saves;
            if (save_fails) return Error("disk full");
            // A successful save goes to the real temporary store, so setting() can read back what
            // a toggle wrote.
            return save_config(store.handle, c);
        };
        s.toast = [this](std::string m, bool e) { toasts.push_back({std::move(m), e}); };
        s.message_boxes = &boxes;
        s.shell = &shell;
        s.config_folder = [this]() -> Result<std::filesystem::path> {
            if (config_folder_fails) return Error("Failed to get config path");
            return store.config_dir();
        };
        s.startup_shortcut_exists = [this] { return shortcut; };
        // Has three answers: an error, no PIN, or a PIN. An unreadable PIN has to be told apart
        // from a missing one here, even if the command treats them alike.
        s.has_pin = [this]() -> Result<bool> {
            if (pin_read_fails) return Error("database is locked");
            return pin_set;
        };
        s.signed_in = [this] { return signed_in; };
        // By default the job runs at once on the calling thread, so its result is ready when run()
        // returns. With defer_background it waits in deferred until the test calls it, which makes
        // the time in between observable.
        s.run_in_background = [this](std::function<void()> job) {
            if (defer_background) deferred.push_back(std::move(job));
            else job();
        };
        s.open_triggers_editor = [this]() -> TriggersEditorRun {
            TriggersEditorRun run;
            // Taken at the moment the window would be on screen: the registry entry and the greyed
            // menu item must already be in place, not follow after the window has closed.
            editor_saw_registered = is_window_open(WindowKind::TriggersEditor);
            editor_saw_define_disabled = !platform::find_tray_item(tray.menu(), tray_command_id(TrayCommand::DefineTriggers))->enabled;
            if (editor_load_fails) {
                // Failing to load the triggers is separate from failing to show the window. This
                // path returns before the counter, so such a run counts as not opened.
                run.loaded = Error("Failed to acquire database lock: poisoned");
                return run;
            }
            ++editor_runs;
            if (editor_fails) run.shown = Error("Failed to run triggers editor: no OpenGL");
            return run;
        };
        s.change_pin = [this]() -> Status {
            ++change_pin_runs;
            if (window_fails) return Error("Failed to run change PIN dialog: no OpenGL");
            return {};
        };
        s.reset_pin = [this](bool has_sensitive) -> Status {
            // Keeps the argument of each call; the length of the list serves as the call counter
            // as well.
            reset_pin_runs.push_back(has_sensitive);
            if (window_fails) return Error("Failed to run reset PIN dialog: no OpenGL");
            return {};
        };
        s.open_about = [this]() -> Status {
            ++about_runs;
            about_saw_registered = is_window_open(WindowKind::About);
            if (window_fails) return Error("Failed to run about window: no OpenGL");
            return {};
        };
        s.export_triggers = [this] { ++exports; };
        s.import_triggers = [this] { ++imports; };
        s.start_background_sync = [this] { ++syncs; };
        return s;
    }

    // May be called again in the same test: emplace replaces the commands, and the menu is built
    // anew. The returned reference is to the object inside the optional.
    TrayCommands& make(std::optional<TrayCommandServices> s = std::nullopt) {
        commands.emplace(s ? std::move(*s) : services());
        EXPECT_TRUE(menu.build().ok());
        // Taken after the build, so rebuilds() counts only what the commands cause, not the calls
        // made while setting up.
        builds_before = tray.modify_calls;
        return *commands;
    }
    bool run(TrayCommand c) { return commands->run(c, menu); }
    int rebuilds() const { return tray.modify_calls - builds_before; }
    // The pointer is used without a check, so ask only for commands that are in the current menu;
    // one that depends on the account may be absent.
    bool checked(TrayCommand c) { return platform::find_tray_item(tray.menu(), tray_command_id(c))->checked; }
    // The guard is a temporary and is released at the end of the statement, so no hook lock is
    // held when the next command runs.
    bool hook_enabled() { return (**lock_hook_state(hook)).enabled; }
    bool hook_show_popup() { return (**lock_hook_state(hook)).config.show_popup; }
    std::optional<std::string> setting(const char* key) {
        auto c = store.lock();
        // Unwraps the result without checking it, so the store has to be readable at this point;
        // an empty optional still means that the key has no row.
        return *get_setting(*c, key);
    }
    // Describes the fixture as the menu should show it. The menu calls this while it is being
    // built, so a change to signed_in or shortcut reaches its items with the next rebuild.
    TrayMenuState state() {
        TrayMenuState s;
        s.enabled = hook_enabled();
        s.show_popup = hook_show_popup();
        s.account = {signed_in ? std::optional<std::string>("ann@example.com") : std::nullopt, signed_in};
        s.any_window_open = any_window_open();
        s.editor_open = is_window_open(WindowKind::TriggersEditor);
        s.start_with_windows = shortcut;
        return s;
    }

    HookStateHandle hook;
    CapturingConsole console;
    ScopedConsole scoped_console;
    platform::MemoryTray tray;
    // The callbacks use members declared further down, such as signed_in and shortcut. The menu is
    // built in make(), when the whole fixture has been constructed, and must not be built earlier.
    TrayMenu menu{tray, [this] { return state(); }, [] { return Result<platform::RgbaImage>(tray_white_icon()); }};
    // Optional because the services are chosen in the test, after the fixture has been
    // constructed.
    std::optional<TrayCommands> commands;
    int builds_before = 0;

    platform::RecordingMessageBoxes boxes;
    ScriptedShell shell;
    std::vector<ToastRecord> toasts;
    bool save_fails = false, config_folder_fails = false, pin_read_fails = false, pin_set = true;
    bool signed_in = true, shortcut = false, defer_background = false;
    bool editor_fails = false, window_fails = false, editor_load_fails = false;
    bool editor_saw_registered = false, editor_saw_define_disabled = false, about_saw_registered = false;
    std::vector<std::function<void()>> deferred;
    int saves = 0, syncs = 0, editor_runs = 0, change_pin_runs = 0, about_runs = 0, exports = 0, imports = 0;
    std::vector<bool> reset_pin_runs;
};

// --- the two toggles

struct ToggleCase {
    const char* name;
    TrayCommand command;
    const char* setting;
    // Only the part before the cause; the test appends the text of the failed save.
    const char* save_warning;
};

class TrayToggleTest : public TrayCommandsTest, public ::testing::WithParamInterface<ToggleCase> {
protected:
    // Lets one test body serve both toggles by reading the hook field that belongs to the command.
    bool flag() { return GetParam().command == TrayCommand::Enabled ? hook_enabled() : hook_show_popup(); }
};

// Follows one full cycle. If the flag starts as true, the first click leaves false in the hook, an
// unchecked item and "false" in the store; the second click restores all three. Each click starts
// one sync, and the mark is changed in place, so the menu is not rebuilt.
TEST_P(TrayToggleTest, EachClickFlipsSavesMarksAndSyncsWithoutRebuilding) {
    make();
    const ToggleCase& c = GetParam();
    const bool initial = flag();
    ASSERT_TRUE(checked(c.command) == initial);
    EXPECT_FALSE(run(c.command));
    EXPECT_EQ(flag(), !initial);
    EXPECT_EQ(checked(c.command), !initial);
    EXPECT_EQ(setting(c.setting), std::optional<std::string>(initial ? "false" : "true"));
    EXPECT_FALSE(run(c.command));
    EXPECT_EQ(flag(), initial);
    EXPECT_EQ(checked(c.command), initial);
    EXPECT_EQ(setting(c.setting), std::optional<std::string>(initial ? "true" : "false"));
    EXPECT_EQ(syncs, 2);
    EXPECT_EQ(rebuilds(), 0);
    EXPECT_TRUE(toasts.empty());
}

// A save that fails does not undo the toggle. The hook and the mark keep the new value, the sync
// still starts, and the only trace is the warning on the error stream.
TEST_P(TrayToggleTest, AFailedSaveKeepsTheNewStateInMemoryAndWarns) {
    make();
    const bool initial = flag();
    save_fails = true;
    run(GetParam().command);
    EXPECT_EQ(flag(), !initial);
    EXPECT_EQ(checked(GetParam().command), !initial);
    EXPECT_EQ(console.err_text(), std::string(GetParam().save_warning) + "disk full\n");
    EXPECT_EQ(syncs, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Toggles, TrayToggleTest,
    ::testing::Values(
        ToggleCase{"Enabled", TrayCommand::Enabled, "enabled", "Warning: Failed to save config after toggling enabled state: "},
        ToggleCase{"ShowPopUp", TrayCommand::ShowPopup, "show_popup",
                   "Warning: Failed to save config after toggling show popup state: "}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The hook state holds the enabled flag twice, directly and inside its configuration copy, and
// both must change together. Otherwise the later popup toggle, which works with the configuration,
// could bring the old value back.
TEST_F(TrayCommandsTest, EnabledKeepsTheConfigurationCopyInStepAndShowPopUpLeavesEnabledAlone) {
    make();
    run(TrayCommand::Enabled);
    {
        auto s = lock_hook_state(hook);
        EXPECT_FALSE((**s).enabled);
        EXPECT_FALSE((**s).config.enabled);
    }
    run(TrayCommand::ShowPopup);
    EXPECT_FALSE(hook_enabled());
}

// --- commands that open windows

struct WindowCommandCase {
    const char* name;
    TrayCommand command;
    // Conditions set before the click; window_fails applies to whichever of the two windows the
    // command opens.
    bool signed_in, already_open, window_fails;
    int opened;                       // how often the window ran
    std::vector<ToastRecord> toasts;  // what the user was told
    std::string err;                  // the standard error stream
    // Counts from the end of make(). Two means one rebuild with the window registered and one
    // after its release; zero means that the command stopped at a window already open; one belongs
    // to the refusal while signed out.
    int rebuilds;
    // Last and with a default, so that just the row that needs it has to name it.
    bool load_fails = false;          // the editor's triggers cannot be read
};

class TrayWindowCommandTest : public TrayCommandsTest, public ::testing::WithParamInterface<WindowCommandCase> {};

TEST_P(TrayWindowCommandTest, OpensRegistersReportsAndRebuilds) {
    const auto& c = GetParam();
    make();
    // Set after make(), so the menu still offers the item as if signed in and the command has to
    // notice the change itself.
    signed_in = c.signed_in;
    window_fails = editor_fails = c.window_fails;
    editor_load_fails = c.load_fails;
    const WindowKind kind = c.command == TrayCommand::About ? WindowKind::About : WindowKind::TriggersEditor;
    std::optional<std::uint32_t> held;
    // Registers an entry that no command owns, which stands for a window opened earlier. The
    // command must neither open a second one nor release this entry.
    if (c.already_open) held = register_window(kind);
    EXPECT_FALSE(run(c.command));
    EXPECT_EQ(c.command == TrayCommand::About ? about_runs : editor_runs, c.opened);
    EXPECT_EQ(toasts, c.toasts);
    EXPECT_EQ(console.err_text(), c.err);
    EXPECT_EQ(rebuilds(), c.rebuilds);
    // The entry is released whatever happened to the window; only the one held here stays.
    EXPECT_EQ(is_window_open(kind), c.already_open);
    // The callbacks record the registry only if they run, so these checks would fail for rows in
    // which no window was opened.
    if (c.opened) {
        EXPECT_TRUE(c.command == TrayCommand::About ? about_saw_registered : editor_saw_registered);
        if (c.command == TrayCommand::DefineTriggers) {
            EXPECT_TRUE(editor_saw_define_disabled);
        }
    }
}

// The user and the error stream get differently worded messages for the same failure: the toast
// says "Failed to open", while the stream says "Failed to show" for a window that did not run and
// "Failed to create" when its triggers could not be read. The cause after the prefix is the same.
// Being already open or signed out is information, not an error, so those toasts carry false and
// the stream stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayWindowCommandTest,
    ::testing::Values(
        WindowCommandCase{"EditorOpens", TrayCommand::DefineTriggers, true, false, false, 1, {}, "", 2},
        WindowCommandCase{"EditorAlreadyOpen", TrayCommand::DefineTriggers, true, true, false, 0,
                          {{kEditorAlreadyOpenText, false}}, "", 0},
        WindowCommandCase{"EditorFails", TrayCommand::DefineTriggers, true, false, true, 1,
                          {{"Failed to open triggers editor: Failed to run triggers editor: no OpenGL", true}},
                          "Failed to show triggers editor: Failed to run triggers editor: no OpenGL\n", 2},
        WindowCommandCase{"EditorCannotReadTheTriggers", TrayCommand::DefineTriggers, true, false, false, 0,
                          {{"Failed to open triggers editor: Failed to acquire database lock: poisoned", true}},
                          "Failed to create triggers editor: Failed to acquire database lock: poisoned\n", 2, true},
        WindowCommandCase{"EditorWhileSignedOut", TrayCommand::DefineTriggers, false, false, false, 0,
                          {{kSignInToDefineTriggersText, false}}, "", 1},
        WindowCommandCase{"AboutOpens", TrayCommand::About, true, false, false, 1, {}, "", 2},
        WindowCommandCase{"AboutOpensSignedOut", TrayCommand::About, false, false, false, 1, {}, "", 2},
        WindowCommandCase{"AboutAlreadyOpen", TrayCommand::About, true, true, false, 0,
                          {{kAboutAlreadyOpenText, false}}, "", 0},
        WindowCommandCase{"AboutFails", TrayCommand::About, true, false, true, 1,
                          {{"Failed to open about window: Failed to run about window: no OpenGL", true}},
                          "Failed to show about window: Failed to run about window: no OpenGL\n", 2}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(TrayCommandsTest, AboutAsksTheLoopForAnotherRebuild) {
    make();
    run(TrayCommand::About);
    // Besides the rebuilds it makes itself, the command leaves this request in the store, where
    // the loop's periodic check picks it up.
    EXPECT_EQ(setting("menu_rebuild_needed"), std::optional<std::string>("true"));
}

struct PinCase {
    const char* name;
    TrayCommand command;
    bool pin_set, pin_read_fails, window_fails, sensitive_trigger;
    // Whether the "No PIN Set" box is expected; the window must then stay closed.
    bool message_box;
    std::string err;
};

class TrayPinCommandTest : public TrayCommandsTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(TrayPinCommandTest, WithoutAPinTellsTheUserElseOpensTheWindow) {
    const auto& c = GetParam();
    make();
    pin_set = c.pin_set;
    pin_read_fails = c.pin_read_fails;
    window_fails = c.window_fails;
    // The store starts without a sensitive trigger, so only rows that ask for one should pass true
    // to the reset window.
    if (c.sensitive_trigger) {
        MappingRecord r;
        r.trigger = "pw";
        r.is_sensitive = true;
        // Only the presence of a sensitive mapping matters to these checks, so filler bytes do for
        // the encrypted text.
        r.replacement_encrypted = Bytes(28, 7);
        // The guard ends with this block, which frees the store before the command counts the
        // sensitive triggers.
        auto conn = store.lock();
        ASSERT_TRUE(insert_mapping(*conn, r).ok());
    }
    EXPECT_FALSE(run(c.command));
    // A window that fails is counted too, because both callbacks record the call before they
    // return their error. So ChangeFails and ResetFails expect one opening as well as a message on
    // the error stream.
    const int opened = c.command == TrayCommand::ChangePin ? change_pin_runs : static_cast<int>(reset_pin_runs.size());
    EXPECT_EQ(opened, c.message_box ? 0 : 1);
    if (c.message_box) {
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].caption, "No PIN Set");
        EXPECT_EQ(boxes.shown[0].text,
                  "No PIN is currently set up. Please set up a PIN first by creating a sensitive trigger.");
    } else {
        EXPECT_TRUE(boxes.shown.empty());
    }
    if (c.command == TrayCommand::ResetPin && !c.message_box) {
        EXPECT_EQ(reset_pin_runs[0], c.sensitive_trigger);
    }
    EXPECT_EQ(console.err_text(), c.err);
    EXPECT_EQ(rebuilds(), 0);
    // Unlike the editor and About, the PIN dialogs leave nothing in the window registry and cause
    // no rebuild.
    EXPECT_FALSE(any_window_open());
}

// In ChangeWhenPinUnreadable a PIN exists but reading it fails. The command then behaves as if
// there were none: the box appears and the error stream stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayPinCommandTest,
    ::testing::Values(
        PinCase{"ChangeOpens", TrayCommand::ChangePin, true, false, false, false, false, ""},
        PinCase{"ChangeWithoutPin", TrayCommand::ChangePin, false, false, false, false, true, ""},
        PinCase{"ChangeWhenPinUnreadable", TrayCommand::ChangePin, true, true, false, false, true, ""},
        PinCase{"ChangeFails", TrayCommand::ChangePin, true, false, true, false, false,
                "Failed to show change PIN dialog: Failed to run change PIN dialog: no OpenGL\n"},
        PinCase{"ResetWithoutSensitive", TrayCommand::ResetPin, true, false, false, false, false, ""},
        PinCase{"ResetWithSensitive", TrayCommand::ResetPin, true, false, false, true, false, ""},
        PinCase{"ResetWithoutPin", TrayCommand::ResetPin, false, false, false, true, true, ""},
        PinCase{"ResetFails", TrayCommand::ResetPin, true, false, true, false, false,
                "Failed to show reset PIN dialog: Failed to run reset PIN dialog: no OpenGL\n"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(TrayCommandsTest, ResetPinWithABrokenDatabaseLockWarnsAndCountsNoSensitiveTriggers) {
    make();
    // The has_pin callback does not touch the store, so the command gets past the PIN question and
    // meets the broken lock only when it looks for sensitive triggers. It warns and still opens
    // the window, with false.
    store.handle->poison_for_testing();
    run(TrayCommand::ResetPin);
    store.handle->clear_poison_for_testing();
    EXPECT_EQ(reset_pin_runs, std::vector<bool>{false});
    EXPECT_EQ(console.err_text(), "Warning: Failed to acquire database lock: poisoned lock: another task failed inside\n");
}

TEST_F(TrayCommandsTest, ExportAndImportRunTheirCommandThenRebuild) {
    make();
    run(TrayCommand::ExportTriggers);
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(rebuilds(), 1);
    run(TrayCommand::ImportTriggers);
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(rebuilds(), 2);
}

// --- the configuration folder

TEST_F(TrayCommandsTest, OpenConfigFolderHandsTheFolderToTheShell) {
    make();
    run(TrayCommand::OpenConfigFolder);
    EXPECT_EQ(shell.opened_folders, std::vector<std::filesystem::path>{store.config_dir()});
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(rebuilds(), 0);
}

TEST_F(TrayCommandsTest, OpenConfigFolderFailuresGoToTheErrorStream) {
    make();
    shell.open_folder_fails = true;
    run(TrayCommand::OpenConfigFolder);
    EXPECT_EQ(console.err_text(), "Failed to open config folder: The folder could not be opened: access denied\n");
    console.clear();
    config_folder_fails = true;
    run(TrayCommand::OpenConfigFolder);
    EXPECT_EQ(console.err_text(), "Failed to get config path\n");
    // Still one, from the first attempt: without a folder path, the second run stops before it
    // reaches the shell.
    EXPECT_EQ(shell.opened_folders.size(), 1u);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(TrayCommandsTest, TheDefaultConfigFolderIsTheStoresFolder) {
    // Takes the default services instead of the fixture's, whose config_folder is a fake and would
    // prove nothing here.
    auto s = default_tray_command_services(store.handle, hook);
    auto folder = s.config_folder();
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, store.config_dir());
}

// --- Start with Windows

struct StartupCase {
    const char* name;
    // Decides the direction: the command asks for --remove-startup when the shortcut exists and
    // for --add-startup when it does not.
    bool shortcut_before;
    Result<int> outcome;
    // What the started program leaves behind; on_run writes it into the fixture during the run.
    bool shortcut_after;
    std::string argument;
    // The expected check mark. It follows the shortcut that is really there after the run, so a
    // failed removal keeps its mark.
    bool mark_after;
    std::vector<ToastRecord> toasts;
    std::string err;
};

class TrayStartupTest : public TrayCommandsTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(TrayStartupTest, RunsTheProgramItselfAndReportsTheOutcome) {
    const auto& c = GetParam();
    // Has to come before make(), so that the menu is built with the mark that matches the starting
    // state.
    shortcut = c.shortcut_before;
    make();
    shell.run_result = c.outcome;
    shell.on_run = [this, after = c.shortcut_after](std::string_view) { shortcut = after; };
    run(TrayCommand::StartWithWindows);
    // The job has already run inside run(), but its toast, error text and mark are delivered only
    // by this call.
    commands->finish_background_work(menu);
    EXPECT_EQ(shell.runs, std::vector<std::string>{c.argument});
    EXPECT_EQ(checked(TrayCommand::StartWithWindows), c.mark_after);
    EXPECT_EQ(toasts, c.toasts);
    EXPECT_EQ(console.err_text(), c.err);
    // The mark is set on the existing item, so a changed shortcut needs no new menu.
    EXPECT_EQ(rebuilds(), 0);
    EXPECT_FALSE(commands->startup_change_running());
}

// A program that ran and returned a status, for example 1, is reported apart from one that never
// started. The first case names the exit status, the second passes on the shell's error.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayStartupTest,
    ::testing::Values(
        StartupCase{"AddSucceeds", false, 0, true, "--add-startup", true, {}, ""},
        StartupCase{"RemoveSucceeds", true, 0, false, "--remove-startup", false, {}, ""},
        StartupCase{"AddEndsWithNonZeroStatus", false, 1, false, "--add-startup", false,
                    {{"Failed to add the startup shortcut (exit status 1).", true}},
                    "The add startup process ended with exit status 1\n"},
        StartupCase{"RemoveEndsWithNonZeroStatus", true, 2, true, "--remove-startup", true,
                    {{"Failed to remove the startup shortcut (exit status 2).", true}},
                    "The remove startup process ended with exit status 2\n"},
        StartupCase{"AddCannotStart", false, Error("Failed to start quorvellane.exe: access denied"), false,
                    "--add-startup", false,
                    {{"Failed to launch add startup operation: Failed to start quorvellane.exe: access denied", true}},
                    "Failed to spawn add startup process: Failed to start quorvellane.exe: access denied\n"},
        StartupCase{"RemoveCannotStart", true, Error("Failed to start quorvellane.exe: access denied"), true,
                    "--remove-startup", true,
                    {{"Failed to launch remove startup operation: Failed to start quorvellane.exe: access denied",
                      true}},
                    "Failed to spawn remove startup process: Failed to start quorvellane.exe: access denied\n"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(TrayCommandsTest, StartWithWindowsWaitsOffTheMainThreadAndIgnoresClicksMeanwhile) {
    defer_background = true;
    make();
    run(TrayCommand::StartWithWindows);
    EXPECT_TRUE(shell.runs.empty());  // nothing ran on the calling thread
    EXPECT_TRUE(commands->startup_change_running());
    run(TrayCommand::StartWithWindows);
    // The second click is dropped, not queued: with one change pending, no further job is handed
    // over.
    ASSERT_EQ(deferred.size(), 1u);
    commands->finish_background_work(menu);  // nothing has finished yet
    EXPECT_TRUE(commands->startup_change_running());
    shell.on_run = [this](std::string_view) { shortcut = true; };
    // Plays the part of the background thread. The change still counts as running until the next
    // call collects its result.
    deferred[0]();
    commands->finish_background_work(menu);
    EXPECT_TRUE(checked(TrayCommand::StartWithWindows));
    EXPECT_FALSE(commands->startup_change_running());
}

TEST_F(TrayCommandsTest, StartWithWindowsWithoutItsOwnPathRunsNothing) {
    make();
    shell.exe_fails = true;
    run(TrayCommand::StartWithWindows);
    EXPECT_TRUE(shell.runs.empty());
    EXPECT_EQ(console.err_text(), "Failed to get current executable path: no module file name\n");
    // The failure comes before any job is started, so the command must not stay marked as running;
    // otherwise later clicks would be ignored.
    EXPECT_FALSE(commands->startup_change_running());
}

TEST_F(TrayCommandsTest, StartWithWindowsOnARealThreadReportsOnTheNextTurn) {
    auto s = services();
    s.run_in_background = nullptr;  // the default: a thread of its own
    make(std::move(s));
    shell.on_run = [this](std::string_view) { shortcut = true; };
    run(TrayCommand::StartWithWindows);
    // Polls as the main loop would, but with a limit: 2000 rounds of at least one millisecond give
    // the thread about two seconds or more, after which the test fails instead of hanging.
    for (int i = 0; i < 2000 && commands->startup_change_running(); ++i) {
        commands->finish_background_work(menu);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(commands->startup_change_running());
    EXPECT_TRUE(checked(TrayCommand::StartWithWindows));
}

// --- Exit, later commands and the dispatcher

TEST_F(TrayCommandsTest, ExitAnswersTrueAndDoesNothingElse) {
    make();
    EXPECT_TRUE(run(TrayCommand::Exit));
    EXPECT_EQ(rebuilds(), 0);
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(console.err_text(), "");
    // The command only answers true. Setting the shutdown flag and closing windows is left to the
    // main loop.
    EXPECT_FALSE(shutdown_requested());
}

TEST_F(TrayCommandsTest, CommandsOfLaterServicesRunWhatIsRegistered) {
    auto s = services();
    std::vector<TrayCommand> ran;
    // Commands without a dedicated service are looked up in this map; the registered function gets
    // the menu, so it can rebuild it if it needs to.
    s.later[TrayCommand::CheckForUpdates] = [&ran](TrayMenu&) { ran.push_back(TrayCommand::CheckForUpdates); };
    make(std::move(s));
    EXPECT_FALSE(run(TrayCommand::CheckForUpdates));
    EXPECT_FALSE(run(TrayCommand::SignInOut));  // nothing registered: nothing happens
    EXPECT_EQ(ran, std::vector<TrayCommand>{TrayCommand::CheckForUpdates});
    EXPECT_EQ(rebuilds(), 0);
}

TEST_F(TrayCommandsTest, MissingServicesMakeTheirCommandsDoNothing) {
    // A default TrayCommandServices has no database, no hook state and no callbacks set by the
    // test, so each command has to check for what it needs.
    TrayCommandServices empty;
    make(std::move(empty));
    // Walks the ids from Enabled up to, but not including, Exit. Each id is turned back into a
    // command without a check, so the ids in this range must have no gaps.
    for (std::uint32_t id = tray_command_id(TrayCommand::Enabled); id < tray_command_id(TrayCommand::Exit); ++id)
        EXPECT_FALSE(run(*tray_command_from_id(id))) << id;
    EXPECT_EQ(rebuilds(), 0);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(any_window_open());
}

TEST_F(TrayCommandsTest, EventsRunOnlyItemsOfTheCurrentMenu) {
    make();
    // "Manage Cloud Triggers" exists only while signed in; the menu was built signed in.
    auto s = services();
    int dashboards = 0;
    s.later[TrayCommand::ManageCloudTriggers] = [&dashboards](TrayMenu&) { ++dashboards; };
    make(std::move(s));
    // An event like one that was queued before the menu changed. Its id stays a valid command, so
    // what decides is whether the present menu contains the item.
    const TrayEvent stale{TrayEvent::Kind::MenuCommand, tray_command_id(TrayCommand::ManageCloudTriggers)};
    EXPECT_FALSE(handle_tray_menu_event(menu, *commands, stale));
    EXPECT_EQ(dashboards, 1);
    signed_in = false;
    // Drops the item from the menu. The same event is then ignored, and the counter stays at 1.
    menu.rebuild();
    EXPECT_FALSE(handle_tray_menu_event(menu, *commands, stale));
    EXPECT_EQ(dashboards, 1);
    EXPECT_FALSE(handle_tray_menu_event(menu, *commands, {TrayEvent::Kind::MenuCommand, 999}));
    EXPECT_FALSE(handle_tray_menu_event(menu, *commands, {TrayEvent::Kind::MenuCommand, 0}));
    EXPECT_TRUE(handle_tray_menu_event(menu, *commands, {TrayEvent::Kind::MenuCommand, tray_command_id(TrayCommand::Exit)}));
}

// --- the main loop's tray step

class TrayLoopTest : public TrayCommandsTest {
protected:
    // The base fixture is complete at this point, so make() can build the menu and the commands
    // that the loop refers to.
    TrayLoopTest() : scoped_pump(pump) {
        make();
        loop_.emplace(menu, *commands, store.handle);
    }
    platform::MemoryMessagePump pump;
    platform::ScopedMessagePump scoped_pump;
    // Optional so that a test can replace it with a loop that also watches a MenuRebuildCheck.
    std::optional<TrayLoop> loop_;
};

TEST_F(TrayLoopTest, NoEventDoesNothing) {
    EXPECT_EQ(loop_->turn(), TrayTurn::Continue);
    EXPECT_EQ(rebuilds(), 0);
}

TEST_F(TrayLoopTest, OneTurnHandlesOneEvent) {
    ASSERT_TRUE(tray.click_item(tray_command_id(TrayCommand::Enabled)));
    ASSERT_TRUE(tray.click_item(tray_command_id(TrayCommand::Enabled)));
    EXPECT_EQ(loop_->turn(), TrayTurn::Continue);
    EXPECT_FALSE(hook_enabled());
    // Two clicks were queued and one turn took one of them. The second turn takes the other, which
    // flips the flag back to true.
    EXPECT_EQ(tray.queued_events(), 1u);
    EXPECT_EQ(loop_->turn(), TrayTurn::Continue);
    EXPECT_TRUE(hook_enabled());
}

TEST_F(TrayLoopTest, ExitAndTheEndOfTheSessionEndTheLoop) {
    ASSERT_TRUE(tray.click_item(tray_command_id(TrayCommand::Exit)));
    EXPECT_EQ(loop_->turn(), TrayTurn::Exit);
    tray.end_session();
    EXPECT_EQ(loop_->turn(), TrayTurn::EndSession);
}

// While a window is registered, even Exit is greyed. The rebuild is needed because the menu takes
// over the registry's state only when it is built.
TEST_F(TrayLoopTest, GreyedItemsCannotBeChosen) {
    const auto id = register_window(WindowKind::ImportDialog);
    menu.rebuild();
    EXPECT_FALSE(tray.click_item(tray_command_id(TrayCommand::Exit)));
    EXPECT_FALSE(tray.click_item(tray_command_id(TrayCommand::ChangePin)));
    unregister_window(*id);
}

TEST_F(TrayLoopTest, ARebuildRequestIsSeenOnTheFirstTurnAndThenEveryThirtySeconds) {
    request_tray_menu_rebuild(store.handle);
    loop_->turn();
    EXPECT_EQ(rebuilds(), 1);
    // The look that honours a request also resets it, so the same request does not cause a rebuild
    // at the next look.
    EXPECT_EQ(setting("menu_rebuild_needed"), std::optional<std::string>("false"));
    request_tray_menu_rebuild(store.handle);
    // The last look was on the first turn. At 29 seconds the new request is left alone; one more
    // second makes 30, and the following turn rebuilds.
    store.clock().advance(std::chrono::seconds(29));
    loop_->turn();
    EXPECT_EQ(rebuilds(), 1);
    store.clock().advance(std::chrono::seconds(1));
    loop_->turn();
    EXPECT_EQ(rebuilds(), 2);
    // Makes the next turn look without any advance of the clock, which brings the third rebuild.
    loop_->check_rebuild_soon();
    request_tray_menu_rebuild(store.handle);
    loop_->turn();
    EXPECT_EQ(rebuilds(), 3);
}

TEST_F(TrayLoopTest, ARebuildCheckAskedBeforeTheLoopMadeItsTurnLooksAtOnce) {
    MenuRebuildCheck rebuild_check;
    loop_.emplace(menu, *commands, store.handle, &rebuild_check);
    // The loop's first turn always looks. Using it up here means that the request below, made 5
    // seconds later, would have to wait for the interval.
    loop_->turn();
    EXPECT_EQ(rebuilds(), 0);
    request_tray_menu_rebuild(store.handle);
    store.clock().advance(std::chrono::seconds(5));
    loop_->turn();
    EXPECT_EQ(rebuilds(), 0);
    // Overrides the interval for one look. The turn takes the question with it, so take() answers
    // false afterwards.
    rebuild_check.ask();
    loop_->turn();
    EXPECT_EQ(rebuilds(), 1);
    EXPECT_FALSE(rebuild_check.take());
}

TEST_F(TrayLoopTest, ATrayLeftWithoutAnIconTriesAgainAtEveryLook) {
    tray.remove_icon();
    // Refuses new icons until it is reset below, so the rebuild fails even with the fallback icon
    // and the menu remembers that it has none.
    tray.fail_add = "The notification area is not there yet";
    menu.rebuild();
    ASSERT_TRUE(menu.fallback_icon_failed());
    loop_->turn();
    EXPECT_FALSE(tray.icon_shown());
    tray.fail_add.reset();
    // Advancing by exactly the interval makes the next look due. With the refusal lifted, that
    // look restores the icon without any rebuild request.
    store.clock().advance(kMenuRebuildCheckInterval);
    loop_->turn();
    EXPECT_TRUE(tray.icon_shown());
    EXPECT_FALSE(menu.fallback_icon_failed());
    // The line appears once, although the icon was still missing after the first turn: later looks
    // do not repeat it.
    EXPECT_EQ(console.err_text(), "CRITICAL: Failed to create fallback icon: The notification area is not there yet\n");
}

TEST_F(TrayLoopTest, ExitFromTheTrayIsAUserShutdownThatClosesWindows) {
    const auto id = register_window(WindowKind::About);
    tray.queue_event({TrayEvent::Kind::MenuCommand, tray_command_id(TrayCommand::Exit)});
    pump.post(platform::MemoryMessagePump::Message::Other);
    // On Exit the loop sets the shutdown flag and empties the registry itself, so the window
    // registered above is not released by the test.
    EXPECT_EQ(run_main_loop(&*loop_), ShutdownType::User);
    EXPECT_TRUE(shutdown_requested());
    EXPECT_FALSE(any_window_open());
    EXPECT_EQ(pump.dispatched(), 1u);
    (void)id;
}

TEST_F(TrayLoopTest, TheEndOfTheSessionThroughTheTrayWindowIsASystemShutdown) {
    pump.post(platform::MemoryMessagePump::Message::Other);
    pump.post(platform::MemoryMessagePump::Message::Other);
    tray.end_session();
    EXPECT_EQ(run_main_loop(&*loop_), ShutdownType::System);
    // The end of the session leaves the flag alone; it is raised here only when the user ends the
    // program from the tray.
    EXPECT_FALSE(shutdown_requested());
}

TEST_F(TrayLoopTest, TheLoopRunsTrayCommandsAndGoesOn) {
    ASSERT_TRUE(tray.click_item(tray_command_id(TrayCommand::ShowPopup)));
    pump.post(platform::MemoryMessagePump::Message::Other);
    pump.post(platform::MemoryMessagePump::Message::Other);
    // Ends the loop after the queued click has been handled, and is reported as a user shutdown as
    // well.
    pump.post(platform::MemoryMessagePump::Message::Quit);
    EXPECT_EQ(run_main_loop(&*loop_), ShutdownType::User);
    EXPECT_FALSE(hook_show_popup());
    EXPECT_EQ(tray.queued_events(), 0u);
}

}  // namespace
}  // namespace qv
