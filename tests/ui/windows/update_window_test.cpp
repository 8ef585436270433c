/*
 * Exercises the update dialog at three depths. Most tests drive the dialog's model directly: press
 * starts a download through a starter, the test posts messages in the background task's place, and
 * a following frame call applies them, so state is checked after that frame. The window tests run
 * the drawn dialog in a headless host, where a script plays the user and measures widgets. The
 * last fixture joins the model to the real install starter on the shared runtime, with the server,
 * signature check and launcher replaced by fakes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "core/console.h"
#include "fakes/update_service_fake.h"
#include "platform/crypto.h"

#include "support/runtime_tasks.h"
#include "support/store_fixture.h"
#include "support/wait_until.h"
#include "ui/headless_host.h"
#include "ui/theme.h"
#include "ui/windows/update_window.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace qv::ui {
namespace {

using update::DecisionKind;
using update::UpdateDecision;
using update::UpdateDialogChoice;

// Builds the smallest decision of a kind. Blocked, ForceRollback and ForceUpdate get both a
// release and a message, UpdateAvailable a release without a message, Maintenance a message
// without a release, and NoUpdate neither. Tests that write through d.update must therefore pass a
// kind that has a release.
UpdateDecision decision(DecisionKind kind) {
    UpdateDecision d;
    d.kind = kind;
    if (kind != DecisionKind::Maintenance && kind != DecisionKind::NoUpdate) {
        update::UpdateInfo u;
        u.version = "1.0.76";
        u.download_url = "https://dl.example/q.exe";
        u.release_date = "2025-03-01T10:00:00Z";
        d.update = u;
    }
    if (kind != DecisionKind::NoUpdate && kind != DecisionKind::UpdateAvailable) d.message = "Message";
    return d;
}

// Records each start and keeps its post function, so a test can play the background task.
struct FakeInstaller {
    // One entry for each start that succeeded, in order, so its size counts the downloads. Earlier
    // entries stay after a later start, which lets a test speak for a task that has been replaced.
    std::vector<PostMessage> posts;
    // Looked up when a start happens, not when the starter is made, so changing it also affects
    // models that already hold a starter.
    bool fail = false;
    // The returned function captures this, so the FakeInstaller must outlive the models that can
    // still call it. The tests declare it before the model for that reason.
    InstallStarter starter() {
        return [this](const update::UpdateInfo&, PostMessage post) -> Status {
            // Returns before anything is recorded, so a failed start leaves posts unchanged and
            // the next successful start takes the next free index.
            if (fail) return Error("Network error: no client");
            posts.push_back(std::move(post));
            return {};
        };
    }
};

std::vector<std::string> labels(const std::vector<DialogButton>& b) {
    std::vector<std::string> out;
    for (auto& x : b) out.push_back(x.label);
    return out;
}

// Pins the button order as the model lists it, together with the direction flag. The starter may
// be null here because no button is pressed. The window tests later use the same flag to decide
// whether the row must reach the right margin.
TEST(UpdateDialogModel, TitlesButtonsAndDirectionByVariant) {
    struct Case {
        DecisionKind kind;
        const char* title;
        std::vector<std::string> buttons;
        bool rtl;
    } cases[] = {
        {DecisionKind::Blocked, "Security Update Required", {"Exit Quorvellane", "Update"}, true},
        {DecisionKind::ForceRollback, "Rollback Required", {"Rollback Now", "Remind Later"}, false},
        {DecisionKind::ForceUpdate, "Update Required", {"Remind Later", "Update"}, true},
        {DecisionKind::UpdateAvailable, "Update Available", {"Cancel", "Skip This Version", "Update"}, true},
        {DecisionKind::Maintenance, "Maintenance", {"OK"}, false},
        {DecisionKind::NoUpdate, "No Update Available", {"OK"}, false},
    };
    for (const auto& c : cases) {
        UpdateDialogModel m(decision(c.kind), nullptr);
        EXPECT_EQ(m.title(), c.title);
        EXPECT_EQ(labels(m.buttons()), c.buttons) << c.title;
        EXPECT_EQ(m.right_to_left(), c.rtl) << c.title;
    }
}

// Checks what each press reports once a frame has run. The Maintenance row presses Install without
// a release or a starter: the dialog closes with Proceed while installer_started stays false.
// Proceed alone is thus no proof that an installer runs, and a caller has to read both fields.
TEST(UpdateDialogModel, ButtonsMapToChoices) {
    struct Case {
        DecisionKind kind;
        DialogAction action;
        UpdateDialogChoice choice;
    } cases[] = {
        {DecisionKind::Blocked, DialogAction::Exit, UpdateDialogChoice::Exit},
        {DecisionKind::ForceRollback, DialogAction::Later, UpdateDialogChoice::Later},
        {DecisionKind::UpdateAvailable, DialogAction::Later, UpdateDialogChoice::Later},
        {DecisionKind::UpdateAvailable, DialogAction::Skip, UpdateDialogChoice::Skip},
        {DecisionKind::NoUpdate, DialogAction::Close, UpdateDialogChoice::Closed},
        {DecisionKind::Maintenance, DialogAction::Install, UpdateDialogChoice::Proceed},  // nothing to install
    };
    for (const auto& c : cases) {
        UpdateDialogModel m(decision(c.kind), nullptr);
        m.press(c.action);
        EXPECT_TRUE(m.frame(280).close);
        EXPECT_EQ(m.outcome().choice, c.choice);
        EXPECT_FALSE(m.outcome().installer_started);
    }
    // Without a press the frame asks for no close, yet outcome already reads Closed. That is the
    // answer when the window goes away with no button chosen, and it equals the answer of the
    // Close button.
    UpdateDialogModel untouched(decision(DecisionKind::Blocked), nullptr);
    EXPECT_FALSE(untouched.frame(280).close);
    EXPECT_EQ(untouched.outcome().choice, UpdateDialogChoice::Closed);
}

// Walks one download through Progress, Complete and Launched. Each post is followed by a frame
// before the texts are checked.
TEST(UpdateDialogModel, DownloadProgressThenLaunchClosesWithProceed) {
    FakeInstaller installer;
    UpdateDialogModel m(decision(DecisionKind::UpdateAvailable), installer.starter());
    m.press(DialogAction::Install);
    m.press(DialogAction::Install);  // pressed twice quickly: one download
    ASSERT_EQ(installer.posts.size(), 1u);
    EXPECT_TRUE(m.downloading());
    EXPECT_EQ(m.status_text(), "Starting download...");
    EXPECT_EQ(labels(m.buttons()).back(), "Downloading...");
    EXPECT_FALSE(m.buttons().back().enabled);

    // The first frame after the press moves the text from "Starting download..." to a byte count,
    // although no message has been posted yet. It also asks for a redraw soon, so progress can
    // show without any user input.
    auto f = m.frame(280);
    EXPECT_TRUE(f.redraw_soon);
    EXPECT_EQ(m.status_text(), "Downloading... 0.0 MB");

    (void)installer.posts[0](DownloadMessage{DownloadMessage::Kind::Progress, 1'500'000, 3'000'000, {}});
    // A megabyte is 1,000,000 bytes here: 1,500,000 of 3,000,000 gives a bar at 0.5 and the text
    // "1.5 MB / 3.0 MB".
    m.frame(280);
    EXPECT_FLOAT_EQ(m.progress(), 0.5f);
    EXPECT_EQ(m.status_text(), "Downloading... 1.5 MB / 3.0 MB");

    (void)installer.posts[0](DownloadMessage{DownloadMessage::Kind::Progress, 3'200'000, 0, {}});
    // A total of 0 means that the size is unknown. The bar keeps its earlier 0.5 instead of being
    // worked out from a division by zero, and the text drops the part after the slash.
    m.frame(280);
    EXPECT_FLOAT_EQ(m.progress(), 0.5f) << "unknown total leaves the bar";
    EXPECT_EQ(m.status_text(), "Downloading... 3.2 MB");

    (void)installer.posts[0](DownloadMessage{DownloadMessage::Kind::Complete, 0, 0, {}});
    // Complete changes the text but leaves the window open, because the installer can still fail
    // to start. Launched is the message that sets the choice.
    EXPECT_FALSE(m.frame(280).close) << "waits for the installer to start";
    EXPECT_EQ(m.status_text(), "Download complete!");
    (void)installer.posts[0](DownloadMessage{DownloadMessage::Kind::Launched, 0, 0, {}});
    EXPECT_TRUE(m.frame(280).close);
    EXPECT_EQ(m.outcome().choice, UpdateDialogChoice::Proceed);
    EXPECT_TRUE(m.outcome().installer_started);
}

// A failure returns the dialog to a state where Update works again, and messages of the failed
// task must not count for the new one.
TEST(UpdateDialogModel, FailedDownloadShowsErrorAndUpdateStartsAnew) {
    FakeInstaller installer;
    UpdateDialogModel m(decision(DecisionKind::ForceUpdate), installer.starter());
    m.press(DialogAction::Install);
    const std::string text = "Download failed: " + std::string(83, 'e');  // 100 bytes
    (void)installer.posts[0](DownloadMessage{DownloadMessage::Kind::Failed, 0, 0, text});
    auto f = m.frame(280);
    EXPECT_FALSE(m.downloading());
    EXPECT_EQ(m.error_text(), text);
    // An error of 100 bytes brings the height to 404, which is 124 points above the least height
    // of 280. The 10-byte error in the next test adds 90, so the extra height grows with the
    // length of the text.
    EXPECT_FLOAT_EQ(m.target_height(), 404.0f);
    EXPECT_EQ(f.resize_height, 404.0f);
    EXPECT_FALSE(f.close);

    // The second press has to call the starter again and clear the old error. If the failed
    // attempt still counted as a running download, the press would be ignored as the double press
    // is in the test above.
    m.press(DialogAction::Install);
    ASSERT_EQ(installer.posts.size(), 2u) << "a new download, not a silent close";
    EXPECT_FALSE(m.error_text());
    (void)installer.posts[0](DownloadMessage{DownloadMessage::Kind::Launched, 0, 0, {}});  // a stale task
    // The message came through the first post function, which belongs to the failed download. Were
    // it accepted, the window would close as though the second installer had started. The same
    // message through posts[1] does close it.
    EXPECT_FALSE(m.frame(280).close);
    (void)installer.posts[1](DownloadMessage{DownloadMessage::Kind::Launched, 0, 0, {}});
    EXPECT_TRUE(m.frame(280).close);
}

TEST(UpdateDialogModel, HeightFollowsTheErrorText) {
    FakeInstaller installer;
    installer.fail = true;
    UpdateDialogModel m(decision(DecisionKind::Blocked), installer.starter());
    EXPECT_FLOAT_EQ(m.target_height(), 280.0f);
    // The height is 3 points off the target, inside the tolerance of 5, so no resize is asked for.
    // At 300 the gap is 20 and the resize follows. A height of 0 stands for a window not yet
    // measured and asks for nothing.
    EXPECT_FALSE(m.frame(283).resize_height) << "within 5 points";
    EXPECT_EQ(m.frame(300).resize_height, 280.0f);
    EXPECT_FALSE(m.frame(0).resize_height) << "unknown height";
    m.press(DialogAction::Install);
    // When the starter itself returns an error, the dialog puts its own prefix before the error's
    // text. No download is running afterwards and no choice is set, so the user can try again.
    EXPECT_EQ(m.error_text(), "Failed to initialize updater: Network error: no client");
    EXPECT_FALSE(m.downloading());
    EXPECT_FALSE(m.choice()) << "the window stays open";
    UpdateDialogModel short_error(decision(DecisionKind::Blocked), installer.starter());
    // Cleared after short_error received its starter, which works because the starter reads the
    // flag at the press. The failed start above recorded nothing, so posts[0] belongs to
    // short_error.
    installer.fail = false;
    short_error.press(DialogAction::Install);
    (void)installer.posts[0](DownloadMessage{DownloadMessage::Kind::Failed, 0, 0, "0123456789"});
    short_error.frame(280);
    // 280 plus 90 for an error of 10 bytes.
    EXPECT_FLOAT_EQ(short_error.target_height(), 370.0f);
}

// The model takes the measured content size, applies its least size of 450 by 280, and reports a
// resize when the window passed to frame does not fit. The arguments of frame are the height first
// and then the width, while set_content_size takes the width first.
TEST(UpdateDialogModel, SizeFollowsTheMeasuredContent) {
    FakeInstaller installer;
    UpdateDialogModel m(decision(DecisionKind::UpdateAvailable), installer.starter());
    m.set_content_size(300, 200);  // less than the least size
    EXPECT_FLOAT_EQ(m.target_height(), 280.0f);
    EXPECT_FLOAT_EQ(m.target_width(), 450.0f);
    EXPECT_FALSE(m.frame(280, 450).resize_height);

    m.set_content_size(300, 431.2f);  // a body that would scroll at 280
    auto f = m.frame(280, 450);
    // Fractions are rounded up, 431.2 to 432, since rounding down would leave part of a point to
    // scroll. The width comes along at its least value of 450.
    EXPECT_EQ(f.resize_height, 432.0f);
    EXPECT_EQ(f.resize_width, 450.0f);
    EXPECT_FALSE(m.frame(430, 450).resize_height) << "within 5 points";
    // Extra width by itself is tolerated. Once the height is also wrong, as with 500 against 432,
    // both sides are set, so the width returns from 600 to 450.
    EXPECT_FALSE(m.frame(432, 600).resize_height) << "a wider window with the target height keeps its width";
    EXPECT_EQ(m.frame(500, 600).resize_width, 450.0f) << "a height set back sets the width back too";

    m.set_content_size(521.5f, 431.2f);  // a button row wider than the window
    f = m.frame(432, 450);
    // Too little width is treated differently from too much: 450 is less than the needed 522, so a
    // resize is due even though the height already matches.
    EXPECT_EQ(f.resize_height, 432.0f) << "too narrow: resized although the height is right";
    EXPECT_EQ(f.resize_width, 522.0f);
    EXPECT_FALSE(m.frame(432, 522).resize_height);
}

// The target is the larger of two heights, the one for the error text and the one measured. With a
// 10-byte error the first is 370, so content of 350 gives 370 and content of 480 gives 480.
TEST(UpdateDialogModel, TheErrorsExtraHeightIsTheLeastWhenTheContentNeedsLess) {
    FakeInstaller installer;
    UpdateDialogModel m(decision(DecisionKind::ForceUpdate), installer.starter());
    m.press(DialogAction::Install);
    (void)installer.posts[0](DownloadMessage{DownloadMessage::Kind::Failed, 0, 0, "0123456789"});
    m.frame(280);
    m.set_content_size(300, 350);
    EXPECT_FLOAT_EQ(m.target_height(), 370.0f);
    m.set_content_size(300, 480);
    EXPECT_FLOAT_EQ(m.target_height(), 480.0f);
}

// The post function outlives the model, as it does when a window closes under a running task. Its
// result tells the task whether a window is still there: true while the model lives, false after
// the inner scope has destroyed it. The late call must therefore not reach into the destroyed
// model.
TEST(UpdateDialogModel, ClosingTheWindowDuringADownloadStopsTheLaunch) {
    FakeInstaller installer;
    {
        UpdateDialogModel m(decision(DecisionKind::UpdateAvailable), installer.starter());
        m.press(DialogAction::Install);
        EXPECT_TRUE(installer.posts[0](DownloadMessage{DownloadMessage::Kind::Progress, 1, 2, {}}));
    }
    EXPECT_FALSE(installer.posts[0](DownloadMessage{DownloadMessage::Kind::Complete, 0, 0, {}}))
        << "the task learns that nobody waits, and starts nothing";
}

// Dates are cut to their first ten characters, and a shorter text comes back unchanged. Sizes use
// decimal megabytes with one digit, so 12,345,678 bytes give "12.3 MB". A missing size gives no
// text at all, while a download at 0 bytes of an unknown total still shows "0.0 MB".
TEST(UpdateDialogTexts, RowsOfTheRelease) {
    EXPECT_EQ(release_date_text("2025-03-01T10:00:00Z"), "2025-03-01");
    EXPECT_EQ(release_date_text("2025-3"), "2025-3");
    EXPECT_FALSE(release_size_text(std::nullopt));
    EXPECT_EQ(release_size_text(12'345'678), "12.3 MB");
    EXPECT_EQ(download_status_text(0, 0), "Downloading... 0.0 MB");
}

TEST(UpdateWindowRun, ButtonsOfTheDrawnWindowReturnChoices) {
    qv::testing::TempStore store;
    struct Case {
        DecisionKind kind;
        const char* button;
        UpdateDialogChoice choice;
    } cases[] = {
        {DecisionKind::NoUpdate, "OK", UpdateDialogChoice::Closed},
        {DecisionKind::UpdateAvailable, "Skip This Version", UpdateDialogChoice::Skip},
        {DecisionKind::Blocked, "Exit Quorvellane", UpdateDialogChoice::Exit},
        {DecisionKind::ForceRollback, "Remind Later", UpdateDialogChoice::Later},
    };
    for (const auto& c : cases) {
        bool clicked = false;
        // The script plays the user inside the running dialog. The frames before the click let the
        // button be laid out so that it can be found by its label, and the frames after it let the
        // press take effect.
        HeadlessHost host([&](HeadlessWindow& w) {
            w.frames(2);
            clicked = w.click(c.button);
            w.frames(2);
        });
        // Must be in place before show_update_dialog, which gets its window from the current host.
        // Being declared after host, it is destroyed first, so the host is still alive while it is
        // being replaced.
        ScopedWindowHost use(host);
        auto outcome = show_update_dialog(decision(c.kind), nullptr);
        EXPECT_TRUE(clicked) << c.button;
        EXPECT_EQ(outcome.choice, c.choice) << c.button;
    }
}

// The release the screenshot run offers: a message, a size and release notes, more than 280
// points of content.
UpdateDecision rich(DecisionKind kind) {
    // The kind must be one for which decision() attaches a release, because the lines below write
    // through d.update without a check. NoUpdate and Maintenance would dereference an empty
    // optional.
    UpdateDecision d = decision(kind);
    d.message = "This release makes the pop-up follow the caret again and speeds up the trigger lookup.";
    d.update->file_size = 12'345'678;
    d.update->is_critical = kind == DecisionKind::Blocked;
    if (kind == DecisionKind::Blocked) d.update->security_advisory = "Fixes a flaw in the import of trigger files.";
    d.update->release_notes = update::ReleaseNotes{};
    d.update->release_notes->features = std::vector<std::string>{"Faster trigger lookup"};
    d.update->release_notes->bugfixes = std::vector<std::string>{"The pop-up follows the caret again"};
    return d;
}

// The body's scroll area in the window's context, after a frame.
ImGuiWindow* body_area(HeadlessWindow& w) {
    // ImGui builds a child window's full name from its parent's name and its own id, so the search
    // is for a part of the name and not for an exact match. At least one frame must have been
    // drawn, or the result is null.
    for (ImGuiWindow* window : w.context()->Windows)
        if (std::string_view(window->Name).find("##body") != std::string_view::npos) return window;
    return nullptr;
}

// Runs five kinds at two text scales and checks that the window has grown to its content: no
// scroll bar, no scroll range, every listed button inside the margins, and a size that has stopped
// changing.
TEST(UpdateWindowLayout, FitsItsContentWithNothingScrolledAndButtonsWithinTheMargins) {
    qv::testing::TempStore store;
    struct Case {
        UpdateDecision decision;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {rich(DecisionKind::UpdateAvailable), {"Cancel", "Skip This Version", "Update"}},
        {rich(DecisionKind::ForceUpdate), {"Remind Later", "Update"}},
        {rich(DecisionKind::Blocked), {"Exit Quorvellane", "Update"}},
        {rich(DecisionKind::ForceRollback), {"Rollback Now", "Remind Later"}},
        {decision(DecisionKind::NoUpdate), {"OK"}},
    };
    for (float scale : {1.0f, 1.5f}) {
        for (const auto& c : cases) {
            const std::string name = UpdateDialogModel(c.decision, nullptr).title() + " at " +
                                     std::to_string(static_cast<int>(scale * 100)) + " %";
            HeadlessHost host([&](HeadlessWindow& w) {
                // The text at the given scale, as a larger text setting shows it.
                w.context()->IO.FontGlobalScale = scale;
                // Fitting takes several frames, because the content is measured in one frame and
                // the new size is used in a later one, where the text may wrap differently.
                w.frames(6);
                const InnerSize size = w.inner_size();
                const float margin = w.context()->Style.WindowPadding.x;
                ImGuiWindow* body = body_area(w);
                // A failed ASSERT leaves only this script, not the test function, and the
                // remaining cases still run.
                ASSERT_NE(body, nullptr) << name;
                EXPECT_FALSE(body->ScrollbarY) << name << ": the body scrolls in " << size.width << " x " << size.height;
                EXPECT_EQ(body->ScrollMax.y, 0.0f) << name;
                EXPECT_GE(size.height, 280) << name;
                EXPECT_GE(size.width, 450) << name;
                float right = 0;
                for (const auto& label : c.buttons) {
                    auto r = w.widget_rect(label);
                    ASSERT_TRUE(r) << name << ": " << label;
                    EXPECT_GE(r->min_x, margin - 0.5f) << name << ": " << label;
                    EXPECT_LE(r->max_x, size.width - margin + 0.5f) << name << ": " << label;
                    EXPECT_LE(r->max_y, size.height - margin) << name << ": " << label;
                    right = std::max(right, r->max_x);
                }
                // The rightmost edge of the buttons must meet the right margin for kinds laid out
                // from the right. For the other kinds the row may end earlier, so the limits above
                // are enough.
                if (UpdateDialogModel(c.decision, nullptr).right_to_left()) {
                    EXPECT_NEAR(right, size.width - margin, 1.0f) << name << ": the row stands at the right margin";
                }
                // Counts the resizes so far and expects no more after three further frames. A
                // window that kept switching between two sizes could pass the checks above and
                // would be caught here.
                const auto resizes = w.resizes().size();
                w.frames(3);
                EXPECT_EQ(w.resizes().size(), resizes) << name << ": the size settled";
            });
            ScopedWindowHost use(host);
            (void)show_update_dialog(c.decision, nullptr);
        }
    }
}

// "What's New" starts unfolded, so the first click folds it and the second opens it again. The
// window has to shrink without going below 280, and then return to exactly its first height.
TEST(UpdateWindowLayout, AnUnfoldedWhatsNewGrowsTheWindowAndFoldingItShrinksItBack) {
    qv::testing::TempStore store;
    HeadlessHost host([&](HeadlessWindow& w) {
        w.frames(6);
        const int open = w.inner_size().height;
        ASSERT_TRUE(w.click("What's New"));
        w.frames(4);
        const int folded = w.inner_size().height;
        EXPECT_LT(folded, open);
        EXPECT_GE(folded, 280);
        ASSERT_TRUE(w.click("What's New"));
        w.frames(4);
        EXPECT_EQ(w.inner_size().height, open);
        EXPECT_FALSE(body_area(w)->ScrollbarY);
    });
    ScopedWindowHost use(host);
    (void)show_update_dialog(rich(DecisionKind::UpdateAvailable), nullptr);
}

TEST(UpdateWindowLayout, TheHeadingRowIsInTheHeadingStyle) {
    qv::testing::TempStore store;
    struct Case {
        DecisionKind kind;
        const char* icon;
        const char* heading;
    };
    for (const auto& c : {Case{DecisionKind::UpdateAvailable, "\xF0\x9F\x8E\x89", "Update Available"},
                          Case{DecisionKind::NoUpdate, "[OK]", "Up to Date"}}) {
        // Filled inside the script and checked after the dialog has returned. They are optional
        // because a label that is not found gives no rectangle, which the ASSERT below catches
        // before the values are read.
        std::optional<WidgetRect> icon, heading;
        HeadlessHost host([&](HeadlessWindow& w) {
            w.frames(3);
            icon = w.widget_rect(c.icon);
            heading = w.widget_rect(c.heading);
            // The close request is followed by one more frame, in which the dialog can notice it
            // and end.
            w.request_close();
            w.frame();
        });
        ScopedWindowHost use(host);
        (void)show_update_dialog(c.kind == DecisionKind::UpdateAvailable ? rich(c.kind) : decision(c.kind), nullptr);
        ASSERT_TRUE(icon && heading) << c.heading;
        // The height of a drawn text stands for its font size, so a heading or icon drawn in the
        // body style fails here. The tops are compared as well, which catches an icon placed on a
        // line of its own.
        EXPECT_NEAR(heading->max_y - heading->min_y, text_size(TextStyle::Heading), 0.5f) << c.heading;
        EXPECT_NEAR(icon->max_y - icon->min_y, text_size(TextStyle::Heading), 0.5f) << c.heading;
        EXPECT_NEAR(icon->min_y, heading->min_y, 0.5f) << c.heading << ": side by side";
    }
}

// The height is 120 points off, well beyond the tolerance of 5, and so both sides are set back. A
// changed width alone would have been left, as the size test of the model shows.
TEST(UpdateWindowLayout, AHeightDraggedAwayIsSetBack) {
    qv::testing::TempStore store;
    HeadlessHost host([&](HeadlessWindow& w) {
        w.frames(6);
        const InnerSize fitted = w.inner_size();
        w.context()->IO.DisplaySize = ImVec2(700, static_cast<float>(fitted.height + 120));  // the user drags
        w.frames(4);  // measured at 700 wide first, then again at 450
        EXPECT_EQ(w.inner_size(), (InnerSize{450, fitted.height}));
    });
    ScopedWindowHost use(host);
    (void)show_update_dialog(rich(DecisionKind::ForceUpdate), nullptr);
}

TEST(UpdateWindowRun, WindowOnABackgroundThreadUsesItsOwnContext) {
    qv::testing::TempStore store;
    HeadlessHost host([&](HeadlessWindow& w) {
        w.frames(2);
        w.click("OK");
        w.frames(1);
    });
    ScopedWindowHost use(host);
    update::DialogOutcome outcome;
    // The outcome is written on the other thread and read after join, which makes the write
    // visible here without a lock.
    std::thread t([&] { outcome = show_update_dialog(decision(DecisionKind::NoUpdate), nullptr); });
    t.join();
    EXPECT_EQ(outcome.choice, UpdateDialogChoice::Closed);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr) << "the main thread's context was never touched";
}

}  // namespace
}  // namespace qv::ui

// The program's installer task on the shared runtime, with a fake download server, signature check
// and launcher.

namespace qv::ui {
namespace {

// Member order matters: each scoped replacement is declared after the fake it installs, so it is
// taken down before that fake is destroyed. Both tests fulfil the release promise, since the fake
// server holds the download back until then.
class RuntimeInstallTask : public ::testing::Test {
protected:
    void SetUp() override {
        signature.signer = platform::SignerCertificate{"AB"};
        body = "MZ stub";
        static const char* d = "0123456789abcdef";
        // Builds the lowercase hex SHA-256 of the body, high half of the byte first, so a byte
        // 0x4D becomes "4d". It must be computed from the same body that the server sends, or the
        // download would fail its check.
        for (auto b : platform::sha256(as_bytes(body))) {
            checksum += d[b >> 4];
            checksum += d[b & 0xF];
        }
        service.set_handler([this](const platform::HttpRequest& r) {
            // Status reports are answered at once, even while the download is held. A test can
            // thus wait for the first report as a sign that the task runs before it lets the
            // download go.
            if (r.url.ends_with("/report")) {
                ++reports;
                return qv::testing::json_reply(200, R"({"success":true})");
            }
            release_download.wait();
            return qv::testing::json_reply(200, body);
        });
    }
    InstallStarter starter() {
        return runtime_install_starter([this]() -> update::UpdateResult<update::UpdaterClient> {
            auto c = update::create_updater_client(service, "https://site.example");
            // Replaces the lookup of the hardware id with one that finds none, so the result does
            // not depend on the machine running the test.
            if (c.ok()) c->hardware_id = [] { return std::optional<std::string>(); };
            return c;
        });
    }
    // Adds the checksum and signature type, which decision() leaves out and the task's
    // verification needs.
    UpdateDecision offer() {
        auto d = decision(DecisionKind::UpdateAvailable);
        d.update->sha256_checksum = checksum;
        d.update->signature_type = "authenticode";
        return d;
    }
    ::testing::AssertionResult wait_for_reports(int n) {
        return qv::testing::wait_until(std::to_string(n) + " status reports", [&] { return reports.load() >= n; });
    }

    qv::testing::TempStore store;
    qv::CapturingConsole console;
    qv::ScopedConsole scoped_console{console};
    qv::testing::UpdateServiceFake service;
    qv::testing::FakeCodeSignature signature;
    platform::ScopedCodeSignature scoped_signature{signature};
    qv::testing::RecordingLauncher launcher;
    platform::ScopedInstallerLauncher scoped_launcher{launcher};
    std::promise<void> release;
    // Taken from release, so it has to be declared after it. Being shared, it can be waited on by
    // more than one request, and waits after the release return at once.
    std::shared_future<void> release_download{release.get_future().share()};
    // Atomic because the server's handler counts up on the task's side while the test thread polls
    // it.
    std::atomic<int> reports{0};
    std::string body, checksum;
};

TEST_F(RuntimeInstallTask, OpenWindowSeesTheInstallerStarted) {
    UpdateDialogModel m(offer(), starter());
    m.press(DialogAction::Install);
    release.set_value();
    EXPECT_TRUE(qv::testing::wait_until("the window to learn that the installer started", [&] {
        // Polling has to call frame as well, since the message posted by the task turns into a
        // choice there. Waiting on choice alone would run into the time limit.
        m.frame(280);
        return m.choice().has_value();
    }));
    EXPECT_EQ(m.outcome().choice, UpdateDialogChoice::Proceed);
    EXPECT_TRUE(m.outcome().installer_started);
    std::lock_guard l(launcher.m_);
    EXPECT_EQ(launcher.launched.size(), 1u);
}

// The order is the point of this test: the task is seen running, the model is destroyed while the
// download is held, and then the download is released. The task therefore finishes its work with
// no window left to answer it.
TEST_F(RuntimeInstallTask, WindowClosedDuringTheDownloadStartsNothing) {
    {
        UpdateDialogModel m(offer(), starter());
        m.press(DialogAction::Install);
        EXPECT_TRUE(wait_for_reports(1));  // the task is under way
    }
    release.set_value();
    EXPECT_TRUE(wait_for_reports(3));  // started, downloaded, verified
    // An empty launch list proves nothing while the task could still be running, so its end is
    // awaited before the launcher is looked at.
    EXPECT_TRUE(qv::testing::wait_for_runtime_tasks());  // the task has ended
    std::lock_guard l(launcher.m_);
    EXPECT_TRUE(launcher.launched.empty());
    EXPECT_EQ(reports.load(), 3) << "no installed report";
}

}  // namespace
}  // namespace qv::ui
