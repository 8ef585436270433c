/*
 * Runs the update dialog as a model holding the state and a window that draws it.
 * show_update_dialog keeps the model on its stack, runs the window with a reference to it, then
 * reads the outcome from it. Pressing an install button starts a background task that downloads,
 * verifies and launches the installer. That task never touches the model: it posts messages to a
 * shared, locked mailbox, which the model empties at the start of each frame. Drawing in turn
 * feeds measured sizes back to the model, which asks for a resize on a later frame.
 */
#include "ui/windows/update_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "core/console.h"
#include "core/thread_guard.h"
#include "net/runtime.h"
#include "ui/popups/in_window_toasts.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window_icon.h"
#include "ui/window_registry.h"
#include "ui/window_shell.h"
#include "update/download.h"
#include "update/launch.h"

namespace qv::ui {

using update::DecisionKind;
using update::UpdateDialogChoice;

// Messages from the background task, tagged with the download they belong to. Posting after the
// window has gone is harmless: the mailbox is then closed and drops what arrives.
struct UpdateDialogModel::Mailbox {
    // Guards both `closed` and `queue`, which the background task and the window's side share.
    std::mutex m;
    // Set by the model's destructor and not reset afterwards.
    bool closed = false;
    // Kept in order of arrival; the number beside each message lets frame() drop those of an
    // earlier download.
    std::deque<std::pair<std::uint64_t, DownloadMessage>> queue;

    // The result matters: the background task launches the installer only if its Complete message
    // was accepted here. Testing `closed` and appending under one lock keeps a message from
    // slipping in after the destructor has cleared the queue.
    bool post(std::uint64_t generation, DownloadMessage msg) {
        std::lock_guard l(m);
        if (closed) return false;
        queue.emplace_back(generation, std::move(msg));
        return true;
    }
    // Hands over the whole queue and leaves an empty one, so the lock is held only for the swap
    // and frame() works through the messages without it. Whatever is posted meanwhile waits for
    // the next call.
    std::deque<std::pair<std::uint64_t, DownloadMessage>> take() {
        std::lock_guard l(m);
        return std::exchange(queue, {});
    }
};

// `update_` is what an install would download. It stays empty for Maintenance and NoUpdate even if
// the decision carries an update, and for the other kinds when the decision came without one;
// start_install() then finishes the dialog without a download. The body reads the member because
// the parameter has already been moved from.
UpdateDialogModel::UpdateDialogModel(update::UpdateDecision decision, InstallStarter start_install)
    : decision_(std::move(decision)), start_(std::move(start_install)), mailbox_(std::make_shared<Mailbox>()) {
    if (decision_.kind != DecisionKind::Maintenance && decision_.kind != DecisionKind::NoUpdate) update_ = decision_.update;
}

// A post running at this moment either gets the lock first, and its message is cleared here, or
// finds `closed` set and returns false. Post functions hold only a weak pointer to the mailbox, so
// a task that outlives the model does not keep it alive and simply gets false from then on.
UpdateDialogModel::~UpdateDialogModel() {
    std::lock_guard l(mailbox_->m);
    mailbox_->closed = true;
    mailbox_->queue.clear();
}

std::string UpdateDialogModel::title() const {
    switch (decision_.kind) {
        case DecisionKind::Blocked: return "Security Update Required";
        case DecisionKind::ForceRollback: return "Rollback Required";
        case DecisionKind::ForceUpdate: return "Update Required";
        case DecisionKind::UpdateAvailable: return "Update Available";
        case DecisionKind::Maintenance: return "Maintenance";
        case DecisionKind::NoUpdate: return "No Update Available";
    }
    // Reached only if the kind holds a value outside the cases above.
    return "Update";
}

// For these kinds the first entry of buttons() is the rightmost on screen. ForceRollback is drawn
// from the left in list order, and the single OK of the other two kinds is centred.
bool UpdateDialogModel::right_to_left() const {
    return decision_.kind == DecisionKind::Blocked || decision_.kind == DecisionKind::ForceUpdate ||
           decision_.kind == DecisionKind::UpdateAvailable;
}

// Built anew on each call from the decision and the download state, so labels and enabled flags
// follow downloading_ without being stored. List order is not always screen order: for
// UpdateAvailable the list is Cancel, Skip, Update, and the row reads Update, Skip, Cancel from
// left to right.
std::vector<DialogButton> UpdateDialogModel::buttons() const {
    switch (decision_.kind) {
        case DecisionKind::Blocked:
            return {{"Exit Quorvellane", ButtonStyle::Danger, true, DialogAction::Exit},
                    {"Update", ButtonStyle::Primary, true, DialogAction::Install}};
        case DecisionKind::ForceRollback:
            return {{"Rollback Now", ButtonStyle::Primary, !downloading_, DialogAction::Install},
                    {"Remind Later", ButtonStyle::Secondary, true, DialogAction::Later}};
        case DecisionKind::ForceUpdate:
            return {{"Remind Later", ButtonStyle::Secondary, true, DialogAction::Later},
                    {"Update", ButtonStyle::Primary, true, DialogAction::Install}};
        case DecisionKind::UpdateAvailable:
            return {{"Cancel", ButtonStyle::Secondary, true, DialogAction::Later},
                    {"Skip This Version", ButtonStyle::Secondary, true, DialogAction::Skip},
                    downloading_ ? DialogButton{"Downloading...", ButtonStyle::Primary, false, DialogAction::Install}
                                 : DialogButton{"Update", ButtonStyle::Primary, true, DialogAction::Install}};
        case DecisionKind::Maintenance:
        case DecisionKind::NoUpdate: return {{"OK", ButtonStyle::Primary, true, DialogAction::Close}};
    }
    return {};
}

// Every action except Install settles the choice, which closes the window. Install normally leaves
// the choice unset, because the dialog has to stay open until the task reports Launched or Failed.
void UpdateDialogModel::press(DialogAction action) {
    switch (action) {
        case DialogAction::Exit: choice_ = UpdateDialogChoice::Exit; break;
        case DialogAction::Later: choice_ = UpdateDialogChoice::Later; break;
        case DialogAction::Skip: choice_ = UpdateDialogChoice::Skip; break;
        case DialogAction::Close: choice_ = UpdateDialogChoice::Closed; break;
        case DialogAction::Install: start_install(); break;
    }
}

// Clearing downloading_ along with setting the text is what makes another attempt possible:
// start_install() returns early while the flag is set. The choice is left alone, so the window
// stays open with the error shown.
void UpdateDialogModel::set_error(std::string text) {
    error_text_ = std::move(text);
    downloading_ = false;
}

// Resets the visible state before calling the starter, so that an immediate failure can overwrite
// it through set_error(). The starter's status covers only getting the task going; later failures
// arrive as messages and are handled in frame().
void UpdateDialogModel::start_install() {
    if (downloading_) return;  // a second press while one download runs does nothing
    if (!update_) {
        // With nothing to download the caller is told to proceed while installer_started_ stays
        // false, which tells this case from a launched installer in outcome().
        choice_ = UpdateDialogChoice::Proceed;
        return;
    }
    // Every start is a new download; messages of an earlier, failed one are ignored from now on.
    const std::uint64_t gen = ++generation_;
    // The function given to the task must not refer to the model, which may be destroyed first. It
    // carries its own copy of the generation and a weak pointer to the mailbox, and returns false
    // once either the mailbox is gone or it is closed.
    std::weak_ptr<Mailbox> box = mailbox_;
    PostMessage post = [box, gen](DownloadMessage msg) {
        auto b = box.lock();
        return b && b->post(gen, std::move(msg));
    };
    // Set before the starter runs: a failure below has to be able to clear it again.
    downloading_ = true;
    progress_ = 0.0f;
    status_text_ = "Starting download...";
    error_text_.reset();
    (void)post(DownloadMessage{DownloadMessage::Kind::Progress, 0, 0, {}});
    // An empty starter would throw when called, so it is reported as an error in the dialog
    // instead.
    if (!start_) {
        set_error("Failed to initialize updater: no installer task");
        return;
    }
    auto started = start_(*update_, post);
    if (!started.ok()) set_error("Failed to initialize updater: " + started.error().message());
}

// Call once per frame before drawing: it brings the state up to date with the task's messages,
// then says whether to resize and whether to close. A button pressed later in the same frame is
// not yet in the result, so the caller looks at the choice again after drawing.
UpdateDialogModel::FrameResult UpdateDialogModel::frame(float current_height, float current_width) {
    FrameResult r;
    // Taken before the messages are handled, so the frame that receives Failed or Launched still
    // asks for one more redraw.
    r.redraw_soon = downloading_;
    for (auto& [gen, msg] : mailbox_->take()) {
        // Example: download 1 fails and the user presses again, making generation_ 2; a late
        // message tagged 1 is skipped and cannot disturb the new progress or raise an old error.
        if (gen != generation_) continue;
        switch (msg.kind) {
            case DownloadMessage::Kind::Progress:
                // A total of 0 means the size is not known: the bar keeps its value and only the
                // text changes. With 25,000,000 of 100,000,000 bytes written progress_ becomes
                // 0.25. The division is done in double because integer division would give 0 until
                // the end.
                if (msg.total > 0) progress_ = static_cast<float>(static_cast<double>(msg.written) / msg.total);
                status_text_ = download_status_text(msg.written, msg.total);
                break;
            case DownloadMessage::Kind::Failed: set_error(msg.text); break;
            case DownloadMessage::Kind::Complete:
                // Verified: the installer is being started; the window waits for the outcome.
                status_text_ = "Download complete!";
                break;
            case DownloadMessage::Kind::Launched:
                // Launched is the one message that ends the dialog; installer_started_ goes with
                // it so that outcome() can report that an installer is running.
                downloading_ = false;
                installer_started_ = true;
                choice_ = UpdateDialogChoice::Proceed;
                break;
        }
    }
    const float target = target_height();
    const float width = target_width();
    // The tolerances keep rounding from causing a resize on every frame. With a target height of
    // 400, a window of 396 is left alone and one of 394 is resized. Height is corrected in both
    // directions, width only when too small by more than half a pixel. A current height of 0 or
    // less asks for nothing.
    if (current_height > 0 && (std::fabs(current_height - target) > 5.0f || current_width + 0.5f < width)) {
        r.resize_height = target;
        r.resize_width = width;
    }
    r.close = choice_.has_value();
    return r;
}

// Rounded up so that a fraction of a pixel does not leave the window slightly too small and bring
// up a scroll bar.
void UpdateDialogModel::set_content_size(float width, float height) {
    content_width_ = std::ceil(width);
    content_height_ = std::ceil(height);
}

// Space the error box takes, estimated from the text's length in bytes at 45 to a line, rounded
// up. A text of 100 bytes gives (100 + 44) / 45 = 3 lines and 3 x 20 + 64 = 124. One line would
// give 84, so the minimum of 90 applies. content() draws the box 30 lower than this value, leaving
// room for the spaces around it.
float UpdateDialogModel::extra_height() const {
    if (!error_text_) return 0.0f;
    const auto lines = (error_text_->size() + 44) / 45;
    return std::max(90.0f, static_cast<float>(lines) * 20.0f + 64.0f);
}

// The estimate applies until content has been measured; after that the larger of the two counts.
// Neither this nor target_width() goes below the window's initial size, which is also its minimum
// size, so a requested resize does not conflict with that limit.
float UpdateDialogModel::target_height() const {
    return std::max(kUpdateWindowHeight + extra_height(), content_height_);
}

float UpdateDialogModel::target_width() const { return std::max(kUpdateWindowWidth, content_width_); }

// An unset choice, as when the window was closed by other means than its buttons, counts as
// Closed.
update::DialogOutcome UpdateDialogModel::outcome() const {
    return {choice_.value_or(UpdateDialogChoice::Closed), installer_started_};
}

// A megabyte is 1,000,000 bytes here, as in release_size_text(): 1,500,000 of 3,000,000 gives
// "Downloading... 1.5 MB / 3.0 MB". A total of 0 leaves out the second figure.
std::string download_status_text(std::uint64_t written, std::uint64_t total) {
    char buf[96];
    if (total > 0)
        std::snprintf(buf, sizeof buf, "Downloading... %.1f MB / %.1f MB", written / 1'000'000.0, total / 1'000'000.0);
    else
        std::snprintf(buf, sizeof buf, "Downloading... %.1f MB", written / 1'000'000.0);
    return buf;
}

// No value in, no value out, so that the caller can drop the whole line; a known size of 0 still
// gives "0.0 MB".
std::optional<std::string> release_size_text(const std::optional<std::uint64_t>& bytes) {
    if (!bytes) return std::nullopt;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MB", *bytes / 1'000'000.0);
    return std::string(buf);
}

std::string release_date_text(const std::string& release_date) {
    // The first ten characters (a date), cut on a character boundary.
    std::size_t i = 0, chars = 0;
    while (i < release_date.size() && chars < 10) {
        const unsigned char c = static_cast<unsigned char>(release_date[i]);
        // The lead byte of a UTF-8 character tells its length. Ten ASCII characters end at i = 10,
        // ten two-byte ones at i = 20.
        i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        ++chars;
    }
    // A last character that is cut short can carry i past the end, hence the limit. A text of
    // fewer than ten characters comes back whole.
    return release_date.substr(0, std::min(i, release_date.size()));
}

// Returns the starter that the model calls on an install press. The client is made during that
// call, so a failure there comes back as the status and no task is started. The task owns the
// client and has its own copies of the update info and the post function, so it needs nothing from
// the dialog while it runs.
InstallStarter runtime_install_starter(std::function<update::UpdateResult<update::UpdaterClient>()> make_client) {
    return [make_client](const update::UpdateInfo& info, PostMessage post) -> Status {
        auto client = make_client();
        if (!client.ok()) return Error(client.error().display());
        runtime_handle().spawn([client = std::move(*client), info, post] {
            // The window waits for one of the messages below: a task that threw would leave it
            // downloading for ever, so a throw is reported to it as a failure too.
            (void)run_guarded("[UPDATER] Installer download", [&] {
                // The progress callback ignores the result of its post, so closing the window does
                // not stop the download; that is noticed only once the file has been verified.
                auto verified = update::download_and_verify_update(
                    client, info, [post](std::uint64_t w, std::uint64_t t) {
                        (void)post(DownloadMessage{DownloadMessage::Kind::Progress, w, t, {}});
                    });
                if (!verified.ok()) {
                    (void)post(DownloadMessage{DownloadMessage::Kind::Failed, 0, 0,
                                               "Download failed: " + verified.error().display()});
                    return;
                }
                // The user closed the window while the download ran: nothing is started; the file
                // stays in the temporary folder until the start-up clean-up removes it.
                if (!post(DownloadMessage{DownloadMessage::Kind::Complete, 0, 0, {}})) return;
                // Runs only after verification succeeded and the window accepted Complete.
                // Launched is posted after a successful start, and until then the dialog stays in
                // its downloading state.
                auto launched = update::launch_installer(client, *verified, info);
                if (!launched.ok()) {
                    print_err("[ERROR] [UPDATER] Failed to launch installer: " + launched.error().display());
                    (void)post(DownloadMessage{DownloadMessage::Kind::Failed, 0, 0,
                                               "Failed to launch installer: " + launched.error().display()});
                    return;
                }
                (void)post(DownloadMessage{DownloadMessage::Kind::Launched, 0, 0, {}});
            }, [&](const std::string& what) {
                (void)post(DownloadMessage{DownloadMessage::Kind::Failed, 0, 0, "Download failed: " + what});
            });
        });
        return {};
    };
}

namespace {

const ImVec4 kRed{1.0f, 0.0f, 0.0f, 1.0f};
const ImVec4 kYellow{1.0f, 1.0f, 0.0f, 1.0f};

// The box has a fixed height, so the row count must match the lines drawn below: version and
// release date, plus one for each optional part present. With a size and the critical mark but no
// advisory that is 2 + 1 + 1 + 0 = 4. A new line needs its own term in the sum.
void release_rows(const update::UpdateInfo& u) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(1, 1, 1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    const int rows = 2 + (u.file_size ? 1 : 0) + (u.is_critical ? 1 : 0) + (u.security_advisory ? 1 : 0);
    ImGui::BeginChild("##release", ImVec2(0, rows * ImGui::GetTextLineHeightWithSpacing() + 24), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    ui::strong_text("Version:");
    ImGui::SameLine();
    ImGui::TextUnformatted(u.version.c_str());
    if (auto size = release_size_text(u.file_size)) {
        ImGui::TextUnformatted("Size:");
        ImGui::SameLine();
        ImGui::TextUnformatted(size->c_str());
    }
    ImGui::TextUnformatted("Released:");
    ImGui::SameLine();
    ImGui::TextUnformatted(release_date_text(u.release_date).c_str());
    if (u.is_critical) ImGui::TextColored(kRed, "Critical Security Update");
    if (u.security_advisory) {
        ImGui::PushStyleColor(ImGuiCol_Text, kYellow);
        ImGui::TextWrapped("%s", u.security_advisory->c_str());
        ImGui::PopStyleColor();
    }
    ImGui::EndChild();
    // The two counts must match the pushes at the top, two style variables and one colour;
    // otherwise the styles leak into the rest of the window.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

void whats_new(const update::ReleaseNotes& n) {
    // Opens the section the first time only; applied on every frame, it would undo the user's
    // collapsing it.
    ImGui::SetNextItemOpen(true, ImGuiCond_Once);
    if (!ImGui::CollapsingHeader("What's New")) return;
    // Draws one titled list and nothing, not even the title, when the list is absent or empty. A
    // null colour leaves the mark in the normal text colour; the item's text is not coloured in
    // either case.
    auto list = [](const char* title, const std::optional<std::vector<std::string>>& items, const char* mark,
                   const ImVec4* colour) {
        if (!items || items->empty()) return;
        ui::strong_text(title);
        for (const auto& item : *items) {
            if (colour) ImGui::TextColored(*colour, "%s", mark);
            else ImGui::TextUnformatted(mark);
            ImGui::SameLine();
            // Texts from the release data go through "%s", since a percent sign in them would
            // otherwise be read as a format directive.
            ImGui::TextWrapped("%s", item.c_str());
        }
    };
    list("New Features:", n.features, "\xE2\x80\xA2", nullptr);
    list("Bug Fixes:", n.bugfixes, "\xE2\x80\xA2", nullptr);
    list("Security Fixes:", n.security, "\xE2\x80\xA2", &kRed);
    list("Breaking Changes:", n.breaking, "\xE2\x9A\xA0", &kYellow);
}

// Draws what scrolls: heading, message and release details. Only reads the model, so it can be
// measured by content() without changing what is being measured.
void body(const UpdateDialogModel& m) {
    const auto& d = m.decision();
    const char* icon = "";
    const char* heading = "";
    switch (d.kind) {
        case DecisionKind::Blocked: icon = "\xE2\x9B\x94"; heading = "Security Update Required"; break;
        case DecisionKind::ForceRollback: icon = "\xE2\x9A\xA0\xEF\xB8\x8F"; heading = "Rollback Required"; break;
        case DecisionKind::ForceUpdate: icon = "\xE2\xAC\x86\xEF\xB8\x8F"; heading = "Update Required"; break;
        case DecisionKind::UpdateAvailable: icon = "\xF0\x9F\x8E\x89"; heading = "Update Available"; break;
        case DecisionKind::Maintenance: icon = "\xF0\x9F\x94\xA7"; heading = "Maintenance"; break;
        case DecisionKind::NoUpdate: icon = "[OK]"; heading = "Up to Date"; break;
    }
    ImGui::Dummy(ImVec2(0, 10));
    // The push must be matched by the PopFont below, or the heading font carries on into the text
    // that follows.
    ImGui::PushFont(theme_font(TextStyle::Heading));
    ImGui::TextUnformatted(icon);
    ui::label_last_item(icon);
    ImGui::SameLine();
    ImGui::TextUnformatted(heading);
    ui::label_last_item(heading);
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 10));
    switch (d.kind) {
        case DecisionKind::Blocked:
        case DecisionKind::ForceRollback:
        case DecisionKind::ForceUpdate:
            ImGui::TextWrapped("%s", d.message.value_or("").c_str());
            ImGui::Dummy(ImVec2(0, 15));
            if (d.update) release_rows(*d.update);
            // Of these three kinds only ForceUpdate shows the release notes; Blocked and
            // ForceRollback stop at the release box.
            if (d.kind == DecisionKind::ForceUpdate && d.update && d.update->release_notes) {
                ImGui::Dummy(ImVec2(0, 10));
                whats_new(*d.update->release_notes);
            }
            break;
        case DecisionKind::UpdateAvailable:
            if (d.message) {
                ImGui::TextWrapped("%s", d.message->c_str());
                ImGui::Dummy(ImVec2(0, 10));
            }
            if (d.update) {
                ImGui::TextWrapped("A new version of Quorvellane (%s) is available!", d.update->version.c_str());
                ImGui::Dummy(ImVec2(0, 15));
                release_rows(*d.update);
                if (d.update->release_notes) {
                    ImGui::Dummy(ImVec2(0, 10));
                    whats_new(*d.update->release_notes);
                }
            }
            break;
        case DecisionKind::Maintenance: ImGui::TextWrapped("%s", d.message.value_or("").c_str()); break;
        case DecisionKind::NoUpdate: ImGui::TextUnformatted("You are running the latest version of Quorvellane."); break;
    }
    ImGui::Dummy(ImVec2(0, 10));
}

// Returns true only for a click on an enabled button. BeginDisabled and EndDisabled must be called
// in pairs, so both depend on the same flag, which does not change in between.
bool draw_button(const DialogButton& b) {
    if (!b.enabled) ImGui::BeginDisabled();
    bool clicked = false;
    switch (b.style) {
        case ButtonStyle::Primary: clicked = primary_button(b.label.c_str()); break;
        case ButtonStyle::Secondary: clicked = secondary_button(b.label.c_str()); break;
        case ButtonStyle::Danger: clicked = danger_button(b.label.c_str()); break;
    }
    if (!b.enabled) ImGui::EndDisabled();
    return clicked && b.enabled;
}

// Holds only a reference to the model, which therefore has to outlive the window. Its own fields
// are measurements carried from one frame to the next.
class UpdateWindow final : public WindowApp {
public:
    explicit UpdateWindow(UpdateDialogModel& model) : model_(model) {}

    void update(Frame& frame) override {
        draw_toasts();
        ImGui::GetStyle() = apply_theme_visuals();
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        // Height comes first in frame(), so y is passed before x. Messages are handled here, ahead
        // of drawing, so that the content shows the state they lead to.
        const auto result = model_.frame(display.y, display.x);
        if (result.resize_height)
            frame.set_inner_size({static_cast<int>(std::ceil(result.resize_width)),
                                  static_cast<int>(std::ceil(*result.resize_height))});
        {
            CentralPanel panel;
            content();
        }
        // The choice is checked again because a button drawn in content() may have set it after
        // `result` was made; the window then closes in the same frame.
        if (result.close || model_.choice()) frame.close();
    }

private:
    // Draws the content and tells the model what it needs: the body at its own height (measured
    // inside its scroll area) plus everything below it, and the button row between the margins.
    // The sizes come from this frame's drawing, so they hold at any text size; the window takes
    // them from the next frame on.
    void content() {
        const ImGuiStyle& style = ImGui::GetStyle();
        // What lies below the body (error box, progress, the button row and its spaces) as drawn
        // last frame; before the first frame, an estimate.
        const float below = below_height_ > 0
                                ? below_height_
                                : 100.0f + model_.extra_height() + (model_.downloading() ? 60.0f : 0.0f);
        const float avail = ImGui::GetContentRegionAvail().y;
        // Example: with 400 available and 150 below, the body has room for 250. A body of 180 is
        // drawn at 180, one of 300 at 250 with scrolling. If what lies below takes everything, 100
        // is used so that the body does not vanish.
        const float room = avail > below ? avail - below : 100.0f;
        // The body is as tall as its content; it scrolls only when the window is too small for it.
        const float body_height = body_height_ > 0 ? std::min(body_height_, room) : room;
        ImGui::BeginChild("##body", ImVec2(0, body_height));
        body(model_);
        body_height_ = ImGui::GetCursorPosY();  // the whole body, however far it is scrolled
        ImGui::EndChild();
        // Marks where the part below the body begins; its height is the cursor's distance from
        // here after the last space is drawn.
        const float body_end = ImGui::GetCursorPosY();
        if (model_.error_text()) {
            ImGui::Separator();
            ImGui::Dummy(ImVec2(0, 10));
            ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(40 / 255.0f, 0, 0, 1));
            ImGui::PushStyleColor(ImGuiCol_Border, kRed);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
            ImGui::BeginChild("##error", ImVec2(0, model_.extra_height() - 30.0f), true);
            ImGui::TextColored(kRed, "\xE2\x9A\xA0");
            ImGui::SameLine(0, 8);
            ImGui::PushStyleColor(ImGuiCol_Text, kRed);
            ImGui::TextWrapped("%s", model_.error_text()->c_str());
            ImGui::PopStyleColor();
            ImGui::EndChild();
            ImGui::PopStyleVar();
            ImGui::PopStyleColor(2);
            ImGui::Dummy(ImVec2(0, 10));
        }
        if (model_.downloading()) {
            ImGui::Separator();
            ImGui::Dummy(ImVec2(0, 10));
            ImGui::TextUnformatted("Downloading update...");
            ImGui::Dummy(ImVec2(0, 5));
            // Limits the value to the range of the bar and of the percentage, which is cut rather
            // than rounded: 0.996 shows as 99%.
            const float p = std::clamp(model_.progress(), 0.0f, 1.0f);
            const std::string percent = std::to_string(static_cast<int>(p * 100.0f)) + "%";
            ImGui::ProgressBar(p, ImVec2(-1, 0), percent.c_str());
            ImGui::TextUnformatted(model_.status_text().c_str());
            ImGui::Dummy(ImVec2(0, 10));
        }
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 10));
        buttons();
        ImGui::Dummy(ImVec2(0, 30));
        below_height_ = ImGui::GetCursorPosY() - body_end;
        // From the panel's top to its last item's bottom, with the body unscrolled, plus the
        // panel's bottom padding.
        const float height = ImGui::GetCursorPosY() - body_height + body_height_ - style.ItemSpacing.y +
                             style.WindowPadding.y;
        model_.set_content_size(row_width_ + 2 * style.WindowPadding.x, height);
    }

    void buttons() {
        // A copy of the list: a press inside the loop can change the model, but the row being
        // drawn keeps its buttons to the end of the frame.
        const auto list = model_.buttons();
        const bool centred =
            model_.decision().kind == DecisionKind::Maintenance || model_.decision().kind == DecisionKind::NoUpdate;
        // Right-to-left rows are right-aligned: the row's width is measured while drawing and used
        // from the next frame on (and is the least width the window needs).
        const float avail = ImGui::GetContentRegionAvail().x;
        if (centred) {
            // Puts the left edge about 50 pixels left of the middle, which suits the single OK
            // button; with 500 available the spacer is 200 wide.
            ImGui::Dummy(ImVec2(std::max(0.0f, avail / 2 - 50.0f), 0));
            ImGui::SameLine();
        } else if (model_.right_to_left()) {
            // The spacer takes what the row leaves free, and the spacing of 0 after it keeps the
            // row from being pushed beyond the right edge.
            ImGui::Dummy(ImVec2(std::max(0.0f, avail - row_width_), 0));
            ImGui::SameLine(0, 0);
        }
        float first_x = -1, last_x = 0;
        // Draws one button, passes a click to the model and widens the measured range from the
        // first button's left edge to the latest one's right edge. The gap of 10 set up for a next
        // button is not part of that range.
        auto place = [&](const DialogButton& b) {
            if (draw_button(b)) model_.press(b.action);
            if (first_x < 0) first_x = ImGui::GetItemRectMin().x;
            last_x = ImGui::GetItemRectMax().x;
            ImGui::SameLine(0, 10);
        };
        if (model_.right_to_left()) {
            for (auto it = list.rbegin(); it != list.rend(); ++it) place(*it);
        } else {
            for (const auto& b : list) place(b);
        }
        // Stays 0 when there are no buttons, as first_x is then still -1.
        row_width_ = first_x < 0 ? 0.0f : last_x - first_x;
        // Ends the line that the last SameLine() left open; without it the following space would
        // be placed beside the buttons.
        ImGui::NewLine();
    }

    InWindowToastHost toast_host_;
    UpdateDialogModel& model_;
    float row_width_ = 0.0f;
    float body_height_ = 0.0f;   // the body's own height, last drawn
    float below_height_ = 0.0f;  // the height of what follows the body, last drawn
};

}  // namespace

// Returns once the window is done, since the outcome is read from the model after run_window().
// The model is declared before the window is made and destroyed after the outcome is taken; its
// destruction is what closes the mailbox to a download still running.
update::DialogOutcome show_update_dialog(const update::UpdateDecision& decision, InstallStarter start_install) {
    UpdateDialogModel model(decision, std::move(start_install));
    WindowOptions options;
    options.title = model.title();
    options.inner_size = {static_cast<int>(kUpdateWindowWidth), static_cast<int>(kUpdateWindowHeight)};
    options.min_size = options.inner_size;
    options.resizable = true;
    options.topmost = true;
    // Centres the window at its initial size: the space left over on each axis is halved, so a
    // screen 600 wider than the window puts it 300 from the left. Later resizes do not use this.
    options.position = [](ScreenSize s) {
        return WindowPosition{(s.width - static_cast<int>(kUpdateWindowWidth)) / 2,
                              (s.height - static_cast<int>(kUpdateWindowHeight)) / 2};
    };
    options.icon = load_window_icon();
    auto ran = run_window(options, [&model]() -> std::unique_ptr<WindowApp> {
        setup_fonts();
        return std::make_unique<UpdateWindow>(model);
    });
    (void)ran;  // a window that cannot run leaves the choice unset: Closed
    return model.outcome();
}

}  // namespace qv::ui
