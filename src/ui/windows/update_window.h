// The update window: shows one update decision, and for a release on offer or required downloads,
// verifies and starts its installer in the background with a progress bar, then returns the
// user's choice. Runs modally on the calling thread (the main thread for the tray, a background
// check's own thread for the policy, each with its own ImGui context).
//
// The logic is UpdateDialogModel (no drawing, testable); UpdateWindow draws it with Dear ImGui.
// The model is used by one thread (the window's); the background task talks to it only through
// its mailbox, whose post function may be called from any thread, also after the window closed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "update/client.h"
#include "update/policy.h"

namespace qv::ui {

struct DownloadMessage {
    enum class Kind { Progress, Complete, Launched, Failed };
    Kind kind = Kind::Progress;
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    std::string text;  // Failed: the error text shown in the window
};
// Hands a message to the window; false once the window has closed (nobody will read it).
using PostMessage = std::function<bool(DownloadMessage)>;

// Starts the background download, verification and launch of a release; returns at once. The task
// posts Progress messages, then Complete once verified, then Launched, or Failed at any point. A
// task whose Complete message finds the window closed does not start the installer.
// An error means nothing was started ("Failed to initialize updater: ..." is shown).
using InstallStarter = std::function<Status(const update::UpdateInfo&, PostMessage)>;

enum class ButtonStyle { Primary, Secondary, Danger };
enum class DialogAction { Exit, Install, Later, Skip, Close };

struct DialogButton {
    std::string label;
    ButtonStyle style = ButtonStyle::Primary;
    bool enabled = true;
    DialogAction action = DialogAction::Close;
};

inline constexpr float kUpdateWindowWidth = 450.0f;
inline constexpr float kUpdateWindowHeight = 280.0f;

class UpdateDialogModel {
public:
    UpdateDialogModel(update::UpdateDecision decision, InstallStarter start_install);
    ~UpdateDialogModel();
    UpdateDialogModel(const UpdateDialogModel&) = delete;
    UpdateDialogModel& operator=(const UpdateDialogModel&) = delete;

    const update::UpdateDecision& decision() const { return decision_; }
    std::string title() const;
    // Buttons in the order placed; right_to_left() rows start at the right edge.
    std::vector<DialogButton> buttons() const;
    bool right_to_left() const;
    void press(DialogAction action);

    struct FrameResult {
        bool redraw_soon = false;             // a download runs: draw again within 100 ms
        std::optional<float> resize_height;   // set the window to resize_width x this
        float resize_width = kUpdateWindowWidth;
        bool close = false;
    };
    // Applies the messages that arrived since the last frame and says whether the window must be
    // resized: when its height is more than 5 points off the target, or it is too narrow for its
    // content. current_height, current_width: the window's inner size, 0 when unknown.
    FrameResult frame(float current_height, float current_width = kUpdateWindowWidth);

    // What the drawn content needs, measured by the window while drawing: the narrowest width that
    // keeps the button row inside the margins, and the height with nothing scrolled. 0: not known.
    void set_content_size(float width, float height);

    bool downloading() const { return downloading_; }
    float progress() const { return progress_; }
    const std::string& status_text() const { return status_text_; }
    const std::optional<std::string>& error_text() const { return error_text_; }
    std::optional<update::UpdateDialogChoice> choice() const { return choice_; }
    update::DialogOutcome outcome() const;
    float extra_height() const;
    // 280 plus the error's extra height, or what the content needs when that is more.
    float target_height() const;
    // 450, or what the content needs when that is more.
    float target_width() const;

private:
    struct Mailbox;
    void start_install();
    void set_error(std::string text);

    update::UpdateDecision decision_;
    std::optional<update::UpdateInfo> update_;
    InstallStarter start_;
    std::shared_ptr<Mailbox> mailbox_;
    std::uint64_t generation_ = 0;
    std::string status_text_;
    std::optional<std::string> error_text_;
    float progress_ = 0.0f;
    bool downloading_ = false;
    bool installer_started_ = false;
    float content_width_ = 0.0f;
    float content_height_ = 0.0f;
    std::optional<update::UpdateDialogChoice> choice_;
};

// Texts of the window's rows.
std::string download_status_text(std::uint64_t written, std::uint64_t total);
std::optional<std::string> release_size_text(const std::optional<std::uint64_t>& bytes);
std::string release_date_text(const std::string& release_date);

// The installer task of the program: a new updater client, download_and_verify_update with
// progress, then launch_installer, on the shared asynchronous runtime.
InstallStarter runtime_install_starter(std::function<update::UpdateResult<update::UpdaterClient>()> make_client);

// Runs the window until it closes and returns the user's choice (Closed when the window could not
// run or was closed without a choice).
update::DialogOutcome show_update_dialog(const update::UpdateDecision& decision, InstallStarter start_install);

}  // namespace qv::ui
