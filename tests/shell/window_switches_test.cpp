// The switches that open the triggers editor and the PIN windows: what they print and how they end.
#include <gtest/gtest.h>

#include "core/console.h"
#include "shell/switches.h"
#include "support/editor_store.h"
#include "support/store_fixture.h"
#include "ui/headless_host.h"
#include "ui/window_registry.h"
#include "ui/windows/pin_windows.h"

namespace qv {
namespace {

using ui::HeadlessHost;
using ui::HeadlessWindow;

// Runs a switch against a headless window host, with the console captured and a stand-alone store
// and icon, so the result, the output and the window's life can be checked without a display.
class WindowSwitchesTest : public ::testing::Test {
protected:
    WindowSwitchesTest() : scoped_console_(console) { reset_window_registry_for_testing(); }

    // The host is kept in a member so that its runs can be inspected after the switch has
    // returned. Each call replaces it, so runs() starts again from empty, while the scoped
    // registration ends with the call.
    Result<SwitchOutcome> run(const char* argument, HeadlessHost::Script script) {
        host = std::make_unique<HeadlessHost>(std::move(script));
        ui::ScopedWindowHost use(*host);
        return run_command_line_switch(argument, SwitchDeps{store.handle});
    }

    testing::TempStore store;
    CapturingConsole console;
    ScopedConsole scoped_console_;
    // Two by two pixels at four bytes each need the 16 bytes given here.
    platform::StaticAppIcon icon{platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)}};
    platform::ScopedAppIcon use_icon{icon};
    std::unique_ptr<HeadlessHost> host;
};

TEST_F(WindowSwitchesTest, EachOpensItsWindowAndEndsQuietlyWhenItCloses) {
    struct Case {
        const char* argument;
        const char* title;
    };
    for (const auto& c : {Case{"--pin-setup", "PIN Setup"}, Case{"--pin-reset", "PIN Reset"},
                          Case{"--triggers-editor", "Triggers"}}) {
        console.clear();
        auto r = run(c.argument, [](HeadlessWindow& w) {
            // The close is requested between two frames, so the window first draws normally and
            // then gets a frame in which to act on the request.
            w.frame();
            w.request_close();
            w.frame();
        });
        ASSERT_TRUE(r.ok()) << c.argument << ": " << r.error().full();
        EXPECT_EQ(*r, SwitchOutcome::EndProcess);
        ASSERT_EQ(host->runs().size(), 1u);
        EXPECT_EQ(host->runs()[0].options.title, c.title);
        EXPECT_TRUE(host->runs()[0].closed_by_window);
        EXPECT_EQ(console.out_text(), "") << c.argument;
        EXPECT_EQ(console.err_text(), "") << c.argument;
    }
}

TEST_F(WindowSwitchesTest, AWindowThatCannotRunEndsTheSwitchWithItsError) {
    // "error" is the message of the returned result and "err" the text on the error stream; of
    // these three switches the triggers editor alone also prints its failure.
    struct Case {
        const char* argument;
        const char* error;
        const char* err;
    };
    for (const auto& c :
         {Case{"--pin-setup", "Failed to run PIN setup dialog: no OpenGL", ""},
          Case{"--pin-reset", "Failed to run PIN reset dialog: no OpenGL", ""},
          Case{"--triggers-editor", "Failed to run triggers editor: no OpenGL",
               "Failed to show triggers dialog: Failed to run triggers editor: no OpenGL\n"}}) {
        console.clear();
        // run() is not used here because it installs a scripted host, whereas this case needs one
        // that refuses to open a window.
        HeadlessHost failing;
        failing.fail_with("no OpenGL");
        ui::ScopedWindowHost use(failing);
        auto r = run_command_line_switch(c.argument, SwitchDeps{store.handle});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(console.err_text(), c.err);
    }
}

TEST_F(WindowSwitchesTest, AnEditorThatCannotBePreparedIsNotOpened) {
    store.handle->poison_for_testing();
    auto r = run("--triggers-editor", [](HeadlessWindow& w) { w.frame(); });
    // Cleared before the assertions, because a failed ASSERT would leave the test at once with the
    // store still poisoned.
    store.handle->clear_poison_for_testing();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(host->runs().empty());
    EXPECT_EQ(console.err_text().rfind("Failed to create triggers editor: Failed to acquire database lock", 0), 0u)
        << console.err_text();
}

TEST_F(WindowSwitchesTest, PinSetupLeavesAStoredPinAloneWithoutTheCurrentOne) {
    {
        // The inner block ends the lock before the switch runs, as the switch gets the store's
        // handle and not this connection.
        auto c = store.lock();
        ASSERT_TRUE(set_pin(*c, "1111").ok());
    }
    auto r = run("--pin-setup", [](HeadlessWindow& w) {
        w.frame();
        // The cast is unchecked and holds only because "--pin-setup" opens exactly this window
        // type.
        auto& m = static_cast<PinWindow<PinSetupApp>*>(w.app())->model();
        m.pin.assign("2222");
        m.confirm.assign("2222");
        // The model's current PIN was not filled in, so the click is delivered but the window
        // stays open, and "1111" must still verify afterwards.
        EXPECT_TRUE(w.click("Set PIN"));
        EXPECT_FALSE(w.closed());
        w.request_close();
        w.frame();
    });
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*verify_pin(store.handle, "1111"));
}

}  // namespace
}  // namespace qv
