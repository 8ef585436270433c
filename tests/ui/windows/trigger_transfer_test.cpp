// The tray's export and import commands with scripted file dialogs and a headless import window:
// what they write and store, and what the user is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/console.h"
#include "platform/fake/file_dialog_fake.h"
#include "platform/shell.h"
#include "store/trigger_file.h"
#include "support/store_fixture.h"
#include "support/utc_time_zone.h"
#include "ui/headless_host.h"
#include "ui/popups/toast.h"
#include "ui/window_registry.h"
#include "ui/windows/trigger_transfer.h"

namespace qv {
namespace {

using ui::HeadlessHost;
using ui::HeadlessWindow;

// Binary mode keeps line ends as written. A file that cannot be opened gives an empty string,
// which the caller notices when parsing fails.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fixture for the export and import commands: a test store, file dialogs answered in advance, and
// counters in place of the callbacks. The toast channel and the window registry outlive a test, so
// they are reset on the way in and on the way out.
class TriggerTransferTest : public testing::StoreTest {
protected:
    // The channel is created after the reset, or the reset would remove it. The computer name set
    // here shows up in the default name of an export.
    TriggerTransferTest() {
        reset_toast_channel_for_testing();
        create_toast_channel();
        reset_window_registry_for_testing();
        (void)env.set("COMPUTERNAME", "DESK");
    }
    ~TriggerTransferTest() override {
        reset_toast_channel_for_testing();
        reset_window_registry_for_testing();
    }

    // Each call makes a new TriggerTransfer over the same dialogs, store and counters, so what
    // carries over from one command to the next is held by the fixture or is global. The callbacks
    // only count, so a test can tell whether each was called and how often.
    TriggerTransfer transfer() {
        return TriggerTransfer(TriggerTransferServices{dialogs, store.handle, [this] { ++refreshes; },
                                                        [this] { ++syncs; }, [this] { ++rebuilds; }});
    }

    // Holds the store's lock until it returns, so a caller gives up its own connection first. The
    // ASSERT leaves only this helper, not the test.
    void add(const std::string& trigger, const std::string& text) {
        auto c = store.lock();
        MappingRecord r;
        r.trigger = trigger;
        r.replacement_plaintext = text;
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    // The bytes are stored as given and need not be real sealed text. The plain text stays unset,
    // which is why triggers() shows such an entry as "<sealed>".
    void add_sealed(const std::string& trigger, Bytes bytes) {
        auto c = store.lock();
        MappingRecord r;
        r.trigger = trigger;
        r.is_sensitive = true;
        r.replacement_encrypted = std::move(bytes);
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    // Lists the store as "trigger=text" strings, for example "omw=on my way" or "pw=<sealed>".
    // Sorting makes the comparison independent of the order in which the rows are read.
    std::vector<std::string> triggers() {
        auto c = store.lock();
        std::vector<std::string> out;
        auto all = get_all_mappings(*c);
        EXPECT_TRUE(all.ok());
        // The EXPECT above does not stop the function, so a failed read must return before the
        // result is used.
        if (!all.ok()) return out;
        for (const auto& r : *all) out.push_back(r.trigger + "=" + r.replacement_plaintext.value_or("<sealed>"));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::filesystem::path file(const std::string& name, const std::string& text) {
        auto p = store.root() / name;
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // an import reads it. Opening it empties an existing file, which lets loops reuse one
        // name.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Runs the import with the window driven by the script.
    void import_with(HeadlessHost::Script script) {
        // Kept in a member so that a test can still look at host->runs() after the import; only
        // its use as the current host ends here.
        host = std::make_unique<HeadlessHost>(std::move(script));
        ui::ScopedWindowHost use(*host);
        transfer().import_triggers();
    }

    // Two by two pixels of four bytes each make the 16 bytes. As with the other pairs below, the
    // object comes before the scope that refers to it.
    platform::StaticAppIcon icon{platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)}};
    platform::ScopedAppIcon use_icon{icon};
    platform::MemoryEnvironment env;
    platform::ScopedEnvironment use_env{env};
    CapturingConsole console_capture;
    ScopedConsole use_console{console_capture};
    // Fixes the time zone, so the time in the default export name is the same on every machine.
    testing::ScopedUtcTimeZone utc;
    platform::ScriptedFileDialogs dialogs;
    std::unique_ptr<HeadlessHost> host;
    int refreshes = 0, syncs = 0, rebuilds = 0;
};

TEST_F(TriggerTransferTest, ExportWritesEveryTriggerAndTellsWhere) {
    add("omw", "on my way");
    add_sealed("pw", Bytes{0xde, 0xad});
    const auto target = store.root() / "out.json";
    // Queued before the command runs, since the dialog is asked and answered inside
    // export_triggers().
    dialogs.answer(target);
    transfer().export_triggers();

    const auto asked = dialogs.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, platform::ScriptedFileDialogs::Kind::Save);
    EXPECT_EQ(asked[0].request.title, "Export Triggers");
    EXPECT_EQ(asked[0].request.filter.name, "JSON files");
    EXPECT_EQ(asked[0].request.filter.extension, "json");
    // The name joins the computer name set by the fixture and the fake clock's time in UTC, with
    // hyphens between the hours, minutes and seconds because Windows does not allow colons in file
    // names.
    EXPECT_EQ(asked[0].request.default_name, "quorvellane-DESK-data-2023-11-14_22-13-20.json");

    auto parsed = parse_export_file(read(target));
    ASSERT_TRUE(parsed.ok()) << parsed.error().full();
    ASSERT_EQ(parsed->mappings.size(), 2u);
    // No partly written file may be left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(store.root() / "out.json.partial"));

    const auto toasts = take_waiting_toasts();
    // The sealed entry adds a warning, which comes before the message that names the file. An
    // export of plain triggers only has no such warning.
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].message,
              "Sensitive triggers remain encrypted in the export and can only be imported to the same Ruxo account.");
    EXPECT_EQ(toasts[1], (Toast{"Quorvellane", "Triggers exported to: " + target.string(), false}));
    EXPECT_EQ(rebuilds, 1);
    // The entry that keeps a second command out must be gone again, or later exports and imports
    // would be refused.
    EXPECT_FALSE(is_window_open(WindowKind::ConfigOperationInProgress));
}

TEST_F(TriggerTransferTest, ExportFailuresReachTheUser) {
    add("omw", "on my way");
    // The folder does not exist, so the dialog succeeds and the write fails.
    dialogs.answer(store.root() / "missing-folder" / "out.json");
    transfer().export_triggers();
    const auto toasts = take_waiting_toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].message, "Failed to export triggers: Failed to write export file");
    EXPECT_TRUE(toasts[0].is_error);
    EXPECT_NE(console_capture.err_text().find("Failed to export triggers: Failed to write export file"), std::string::npos);
    // The rebuild is asked for after a failure too.
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(TriggerTransferTest, CancelledDialogsShowNothingAndChangeNothing) {
    add("omw", "on my way");
    dialogs.cancel();
    transfer().export_triggers();
    dialogs.cancel();
    transfer().import_triggers();
    EXPECT_TRUE(take_waiting_toasts().empty());
    EXPECT_EQ(triggers(), std::vector<std::string>{"omw=on my way"});
    // One for each command: a cancelled dialog still ends in a rebuild.
    EXPECT_EQ(rebuilds, 2);
    EXPECT_FALSE(any_window_open());
}

TEST_F(TriggerTransferTest, ASecondExportOrImportIsRefusedWhileOneRuns) {
    // Stands for a command already under way, without running one.
    const auto running = register_window(WindowKind::ConfigOperationInProgress);
    ASSERT_TRUE(running.has_value());
    transfer().export_triggers();
    transfer().import_triggers();
    const auto toasts = take_waiting_toasts();
    ASSERT_EQ(toasts.size(), 2u);
    for (const auto& t : toasts)
        EXPECT_EQ(t.message, "Export or import is already in progress. Please close that dialog first.");
    // The refusal comes before the user is asked for a file.
    EXPECT_TRUE(dialogs.asked().empty());
    // A refused command asks for no rebuild, unlike a cancelled one: it never got as far as
    // starting.
    EXPECT_EQ(rebuilds, 0);
    // The entry belongs to the test, so the refused commands must leave it and the test removes
    // it.
    unregister_window(*running);
}

TEST_F(TriggerTransferTest, UnreadableFilesAreReportedWithoutOpeningTheWindow) {
    struct Case {
        std::string text;
        std::string toast;
    };
    // The first text is valid JSON without a list and the second is no JSON at all, yet both give
    // the same message. The third has the right shape but an empty list, which is reported in its
    // own words.
    for (const auto& c : {Case{R"({"export_date": null})",
                               "Failed to read triggers file: Failed to parse import JSON: expected object with "
                               "'mappings' array"},
                          Case{"not json", "Failed to read triggers file: Failed to parse import JSON: expected "
                                           "object with 'mappings' array"},
                          Case{R"({"mappings": []})", "No triggers found in file"}}) {
        dialogs.answer(file("in.json", c.text));
        // The script would run only if the window opened, so reaching it is the failure.
        import_with([](HeadlessWindow&) { ADD_FAILURE() << "the window opened"; });
        const auto toasts = take_waiting_toasts();
        ASSERT_EQ(toasts.size(), 1u) << c.text;
        EXPECT_EQ(toasts[0].message, c.toast);
        EXPECT_TRUE(toasts[0].is_error);
        EXPECT_TRUE(host->runs().empty());
    }
    dialogs.answer(store.root() / "absent.json");
    // No script is needed, as the missing file ends the import before a window is opened.
    import_with(nullptr);
    EXPECT_EQ(take_waiting_toasts().at(0).message, "Failed to read triggers file: Failed to read import file");
}

TEST_F(TriggerTransferTest, ImportShowsTheCountsAndStoresTheConfirmedChoice) {
    add("omw", "on my way");
    add("sig", "old");
    dialogs.answer(file("in.json", R"({"mappings": [{"trigger": "sig", "replacement_plaintext": "new"},
                                                    {"trigger": "addr", "replacement_plaintext": "1 Road"}]})"));
    std::vector<std::string> labels;
    bool dialog_registered = false;
    import_with([&](HeadlessWindow& w) {
        w.frame();
        labels = w.widget_labels();
        // Sampled while the window is up, because the entry is gone once the import returns.
        dialog_registered = is_window_open(WindowKind::ImportDialog);
        // The second number counts the entries in the file, not the triggers that are new to the
        // store: "sig" is in both, and the label still says 2 new.
        EXPECT_TRUE(w.click("Import into existing triggers (2 existing + 2 new)"));
        EXPECT_TRUE(w.click("Skip (keep existing trigger)"));
        EXPECT_TRUE(w.click("Import"));
    });
    EXPECT_TRUE(dialog_registered);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Clear all existing triggers and import 2 new trigger(s)"),
              labels.end());
    EXPECT_EQ(triggers(), (std::vector<std::string>{"addr=1 Road", "omw=on my way", "sig=old"}));
    const auto toasts = take_waiting_toasts();
    ASSERT_EQ(toasts.size(), 1u);
    // Of the two entries only "addr" is stored, since "sig" exists and is skipped, so the toast
    // says 1.
    EXPECT_EQ(toasts[0], (Toast{"Quorvellane", "Imported 1 trigger(s) from: " + (store.root() / "in.json").string(),
                                false}));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_FALSE(any_window_open());
}

TEST_F(TriggerTransferTest, MergeSkipOfExistingTriggersStillReloadsAndReportsZero) {
    add("omw", "on my way");
    dialogs.answer(file("in.json", R"({"mappings": [{"trigger": "omw", "replacement_plaintext": "x"}]})"));
    import_with([](HeadlessWindow& w) {
        w.frame();
        EXPECT_TRUE(w.click("Import into existing triggers (1 existing + 1 new)"));
        EXPECT_TRUE(w.click("Skip (keep existing trigger)"));
        EXPECT_TRUE(w.click("Import"));
    });
    EXPECT_EQ(triggers(), std::vector<std::string>{"omw=on my way"});
    // Nothing was stored, but skipping is a valid outcome and so the toast is no error; the lookup
    // is reloaded and a sync asked for as well.
    EXPECT_EQ(take_waiting_toasts().at(0).message, "Imported 0 trigger(s) from: " + (store.root() / "in.json").string());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(syncs, 1);
}

// Stored before every case: omw = "on my way", sig = "old"; nobody is signed in, so a sensitive entry
// given as plain text cannot be sealed.
TEST_F(TriggerTransferTest, MergeStoresEveryEntryItCanAndCountsThoseStored) {
    // With Skip, the first "addr" and "key" are stored, which makes 2: "zz" is not hex, "pin"
    // cannot be sealed, the second "addr" meets the one just stored, and "sig" exists. With
    // Replace, both "addr" entries, "key" and "sig" are stored, which makes 4, although only three
    // triggers differ afterwards.
    const std::string mixed = R"({"mappings": [
        {"trigger": "addr", "replacement_plaintext": "1 Road"},
        {"trigger": "pw", "is_sensitive": true, "replacement_encrypted": "zz"},
        {"trigger": "pin", "is_sensitive": true, "replacement_plaintext": "1234"},
        {"trigger": "addr", "replacement_plaintext": "2 Lane"},
        {"trigger": "key", "is_sensitive": true, "replacement_encrypted": "0a0b0c0d0e0f101112131415"},
        {"trigger": "sig", "replacement_plaintext": "new"}]})";
    // entries is what the window's label must count, storable or not; imported is what the toast
    // must count, including an entry that a later one in the same file replaces.
    struct Case {
        const char* name;
        std::string file;
        std::size_t entries;
        const char* policy;
        std::vector<std::string> after;
        int imported;
    };
    const std::vector<Case> cases = {
        {"mixed file, Skip", mixed, 6, "Skip (keep existing trigger)",
         {"addr=1 Road", "key=<sealed>", "omw=on my way", "sig=old"}, 2},
        {"mixed file, Replace", mixed, 6, "Replace (use imported trigger)",
         {"addr=2 Lane", "key=<sealed>", "omw=on my way", "sig=new"}, 4},
        {"nothing storable",
         R"({"mappings": [{"trigger": "pw", "is_sensitive": true, "replacement_encrypted": "abc"},
                          {"trigger": "pin", "is_sensitive": true, "replacement_plaintext": "1234"}]})",
         2, "Replace (use imported trigger)", {"omw=on my way", "sig=old"}, 0},
    };
    // Each case starts from the same two triggers, so the rows, the counters and the captured
    // console text of the case before are cleared first.
    for (const auto& c : cases) {
        {
            // The inner block gives the connection back before add() takes the lock for itself.
            auto conn = store.lock();
            ASSERT_TRUE(conn->execute("DELETE FROM mappings").ok());
        }
        add("omw", "on my way");
        add("sig", "old");
        refreshes = syncs = 0;
        console_capture.clear();
        const auto path = file("mixed.json", c.file);
        dialogs.answer(path);
        import_with([&](HeadlessWindow& w) {
            w.frame();
            EXPECT_TRUE(w.click("Import into existing triggers (2 existing + " + std::to_string(c.entries) + " new)"))
                << c.name;
            EXPECT_TRUE(w.click(c.policy)) << c.name;
            EXPECT_TRUE(w.click("Import")) << c.name;
        });
        EXPECT_EQ(triggers(), c.after) << c.name;
        const auto toasts = take_waiting_toasts();
        ASSERT_EQ(toasts.size(), 1u) << c.name;
        EXPECT_EQ(toasts[0], (Toast{"Quorvellane",
                                    "Imported " + std::to_string(c.imported) + " trigger(s) from: " + path.string(),
                                    false}))
            << c.name;
        // A skipped entry is not reported; the lookup is reloaded and a sync asked for all the same.
        EXPECT_EQ(console_capture.err_text(), "") << c.name;
        EXPECT_EQ(refreshes, 1) << c.name;
        EXPECT_EQ(syncs, 1) << c.name;
    }
}

// Clearing and importing is all or nothing, unlike a merge, which passes over the entries it
// cannot store. The bad hex comes second, so both the clearing and the "addr" entry before it have
// to be undone for "omw" to be the only trigger left.
TEST_F(TriggerTransferTest, ARejectedEntryRollsBackAndTellsTheUser) {
    add("omw", "on my way");
    dialogs.answer(file("in.json", R"({"mappings": [{"trigger": "addr", "replacement_plaintext": "1 Road"},
                                                    {"trigger": "pw", "is_sensitive": true, "replacement_encrypted": "xyz"}]})"));
    import_with([](HeadlessWindow& w) {
        w.frame();
        EXPECT_TRUE(w.click("Import"));  // ClearAndImport
    });
    EXPECT_EQ(triggers(), std::vector<std::string>{"omw=on my way"});
    const auto toasts = take_waiting_toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].message, "Failed to import triggers: Invalid replacement_encrypted hex for sensitive mapping");
    EXPECT_TRUE(toasts[0].is_error);
    // The store is as it was, so there is nothing to reload or sync.
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(syncs, 0);
}

TEST_F(TriggerTransferTest, CancelOrCloseBoxStoresNothing) {
    add("omw", "on my way");
    // Both ways out of the window must behave alike. A request to close is only noticed in the
    // frame drawn after it, so that case draws one more.
    for (auto act : std::vector<std::function<void(HeadlessWindow&)>>{
             [](HeadlessWindow& w) { EXPECT_TRUE(w.click("Cancel")); },
             [](HeadlessWindow& w) {
                 w.request_close();
                 w.frame();
             }}) {
        dialogs.answer(file("in.json", R"({"mappings": [{"trigger": "a", "replacement_plaintext": "b"}]})"));
        import_with([&](HeadlessWindow& w) {
            w.frame();
            act(w);
        });
        EXPECT_EQ(triggers(), std::vector<std::string>{"omw=on my way"});
        EXPECT_TRUE(take_waiting_toasts().empty());
    }
    // Checked after the loop, so it covers both ways out.
    EXPECT_EQ(refreshes, 0);
}

TEST_F(TriggerTransferTest, AnExportImportedWithClearAndImportRestoresTheSameTriggers) {
    add("omw", "on my way");
    // Forty equal bytes are enough, as the sealed value only has to come back unchanged; nobody is
    // signed in to open it.
    add_sealed("pw", Bytes(40, 0x5a));
    const auto target = store.root() / "round.json";
    dialogs.answer(target);
    transfer().export_triggers();
    {
        // The store is emptied and given a trigger that the export does not hold. If the import
        // failed to clear first, "other" would remain and the count below would be 3. The block
        // ends the lock before the import needs it.
        auto c = store.lock();
        ASSERT_TRUE(c->execute("DELETE FROM mappings").ok());
        MappingRecord r;
        r.trigger = "other";
        r.replacement_plaintext = "gone soon";
        ASSERT_TRUE(insert_mapping(*c, r).ok());
    }
    // The same path answers both dialogs, so the import reads exactly what the export wrote.
    dialogs.answer(target);
    import_with([](HeadlessWindow& w) {
        w.frame();
        EXPECT_TRUE(w.click("Import"));
    });
    auto c = store.lock();
    auto all = get_all_mappings(*c).value();
    ASSERT_EQ(all.size(), 2u);
    for (const auto& r : all) {
        // Told apart by trigger, so the test does not depend on the order of the rows.
        if (r.trigger == "pw") {
            EXPECT_TRUE(r.is_sensitive);
            EXPECT_EQ(r.replacement_encrypted, Bytes(40, 0x5a));
        } else {
            EXPECT_EQ(r.trigger, "omw");
            EXPECT_EQ(r.replacement_plaintext, std::optional<std::string>("on my way"));
        }
    }
}

}  // namespace
}  // namespace qv
