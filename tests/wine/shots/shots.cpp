// Opens one of the program's windows with the real Windows host, for screenshots:
//     qv_ui_shots about        the About window (closes with Escape)
//     qv_ui_shots first-run    the first-run notice (closes with Enter)
//     qv_ui_shots editor       the triggers editor with a plain and a sensitive row (Enter saves, closes)
//     qv_ui_shots editor-pin-setup / editor-pin-verify   the editor behind its PIN gates (Alt+F4)
//     qv_ui_shots pin-setup / pin-reset / change-pin     the PIN windows (Alt+F4)
//     qv_ui_shots reset-pin    the tray's "Reset PIN" (its focused Cancel closes it on Enter)
//     qv_ui_shots import       the import window for 3 entries over 5 stored, in Merge mode (closes
//                              with Escape, a key the window itself ignores)
//     qv_ui_shots export-reminder  the export reminder as the editor shows it (closes with Enter)
//     qv_ui_shots update       the update window offering a release (closes with Alt+F4)
//     qv_ui_shots sign-in-toast  the sign-in window with a toast sent while it is open (Alt+F4)
//     qv_ui_shots sign-in-waiting  the sign-in window waiting for the browser, raised by its real
//                              raise function after a second (Alt+F4)
//     qv_ui_shots sign-in-error  the sign-in window showing the browser-start failure with the whole
//                              sign-in address (Alt+F4)
// The sign-in modes print "scroll bar shown: " and the ImGui window's name when any part of the
// window scrolls.
// Exits 0 once the window has closed by itself, 1 when it could not run.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/windows/about_window.h"
#include "account/account_service.h"
#include "account/deep_link.h"
#include "core/clock.h"
#include "platform/desktop.h"
#include "core/console.h"
#include "core/toast_channel.h"
#include "platform/http_client.h"
#include "ui/windows/sign_in_window.h"
#include "ui/theme.h"
#include "ui/windows/first_run.h"
#include "ui/windows/import_window.h"
#include "ui/windows/pin_windows.h"
#include "ui/windows/triggers_editor.h"
#include "ui/windows/update_window.h"
#include "platform/app_icon.h"
#include "ui/window_shell.h"
#include "ui/window_registry.h"
#include "ui/window_icon.h"

namespace {

// A stand-in for the embedded icon (this program carries none): a blue disc with a white ring.
qv::platform::RgbaImage sample_icon() {
    constexpr int kSize = 64;
    qv::platform::RgbaImage image{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double d = std::hypot(x - 31.5, y - 31.5);
            std::uint8_t* p = &image.pixels[(y * kSize + x) * 4];
            if (d < 30) {
                const bool ring = d > 18 && d < 23;
                p[0] = ring ? 255 : 37;
                p[1] = ring ? 255 : 99;
                p[2] = ring ? 255 : 235;
                p[3] = 255;
            }
        }
    return image;
}

// An editor over a store of its own in the temporary folder, showing one plain and one sensitive row
// (the rows are the window's own, so a save has nothing to write).
qv::Status run_editor(const std::string& mode) {
    auto store = qv::open_database_at(std::filesystem::temp_directory_path() / "qv_ui_shots.db");
    if (!store) return std::move(store).error();
    qv::TriggersEditorApp app;
    app.database = *store;
    qv::EditorRow plain;
    plain.trigger = "omw";
    plain.replacement = "On my way! See you in ten minutes.";
    plain.key = 1;
    qv::EditorRow secret;
    secret.trigger = "pw";
    secret.replacement = "correct horse battery staple";
    secret.is_sensitive = true;
    secret.key = 2;
    app.rows = {plain, secret};
    app.gates.pin_setup_required = mode == "editor-pin-setup";
    app.gates.pin_verification_required = mode == "editor-pin-verify";
    return qv::open_triggers_window(std::move(app));
}

// The import window as the import command runs it, plus an Escape key to end the shot.
class ImportShot final : public qv::ui::WindowApp {
public:
    explicit ImportShot(qv::SharedImportDialogState state)
        : state_(state), inner_(qv::create_import_dialog_app(std::move(state))) {}
    void update(qv::ui::Frame& frame) override {
        inner_->update(frame);
        if (qv::ui::key_pressed(qv::ui::UiKey::Escape)) frame.close();
    }

private:
    qv::SharedImportDialogState state_;
    std::unique_ptr<qv::ui::WindowApp> inner_;
};

// The export reminder drawn as the editor's only content, in its own inner window.
class ReminderShot final : public qv::ui::WindowApp {
public:
    explicit ReminderShot(qv::DatabaseHandle database) : database_(std::move(database)) { qv::setup_fonts(); }
    void update(qv::ui::Frame& frame) override {
        ImGui::GetStyle() = qv::apply_theme_visuals();
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_Always);
        ImGui::Begin("\xE2\x9A\xA0\xEF\xB8\x8F Export Reminder", nullptr,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize);
        if (pending_) qv::export_reminder_panel(database_, frame, pending_, true);
        ImGui::End();
    }

private:
    qv::DatabaseHandle database_;
    bool pending_ = true;
};

// Prints once per ImGui window that scrolls (shows a scroll bar or has content beyond its height).
class ScrollWatch {
public:
    void check() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (!window->Active || !(window->ScrollbarY || window->ScrollMax.y > 0.0f)) continue;
            const std::string name = window->Name;
            if (reported_.find(name) != std::string::npos) continue;
            reported_ += name + "\n";
            qv::print_err("scroll bar shown: " + name);
        }
    }

private:
    std::string reported_;
};

// The sign-in window as the tray opens it for a signed-out user, in a given state. With `toast`,
// a toast is sent from another thread while it is open (as a sync's toast would be), sent again
// whenever the last one has gone, so the picture shows one whenever it is taken.
class SignInShot final : public qv::ui::WindowApp {
public:
    SignInShot(qv::AccountService& account, qv::AuthDialogApp app, bool toast, std::function<void()> raise)
        : toast_(toast), inner_(qv::create_auth_dialog_app(account, std::move(app), std::move(raise))) {}
    void update(qv::ui::Frame& frame) override {
        const auto now = std::chrono::steady_clock::now();
        if (toast_ && frame.frame_number() >= 5 && (!sent_at_ || now - *sent_at_ > std::chrono::milliseconds(4100))) {
            std::thread([] { qv::show_toast("3 triggers restored from Ruxo cloud", false); }).join();
            sent_at_ = now;
        }
        inner_->update(frame);
        // Checked once the window has settled at the size its state asks for.
        if (frame.frame_number() >= 5) scroll_.check();
    }

private:
    bool toast_;
    std::unique_ptr<qv::ui::WindowApp> inner_;
    std::optional<std::chrono::steady_clock::time_point> sent_at_;
    ScrollWatch scroll_;
};

// The cloud sync of a signed-out window that is never signed in: there is nothing to sync.
class NoCloudSync final : public qv::PostSignInSync {
public:
    void spawn_post_sign_in_sync(const qv::AuthToken&, bool) override {}
    qv::Status pull_from_cloud(const qv::AuthToken&) override { return {}; }
    qv::Result<qv::FinalSyncReport, qv::FinalSyncFailure> final_sync(const qv::AuthToken&) override {
        return qv::FinalSyncReport{};
    }
    void start_background_sync() override {}
    void clear_conflict_queue() override {}
};

// A signed-out account service that never reaches the network, running the sign-in window in the
// state the mode names.
qv::Status run_sign_in(const std::string& mode) {
    qv::create_toast_channel();
    auto store = qv::open_database_at(std::filesystem::temp_directory_path() / "qv_ui_shots.db");
    if (!store) return std::move(store).error();
    NoCloudSync sync;
    qv::AccountDeps deps;
    deps.http = &qv::platform::system_http_client();
    deps.database = *store;
    deps.hook_state = qv::init_hook_state(*store);
    deps.sync = &sync;
    deps.endpoints = qv::AccountEndpoints{"http://localhost:9", "http://localhost:9"};
    deps.toast = [](const std::string& m, bool e) { qv::show_toast(m, e); };
    deps.hardware_id = []() -> qv::Result<std::string> { return std::string("ui-shots"); };
    qv::AccountService account(std::move(deps));

    qv::AuthDialogApp app;
    app.hardware_id = "ui-shots";
    app.version = std::string(qv::kAppVersion);
    app.window_x = static_cast<float>(qv::platform::desktop().screen_size().width - 520);
    if (mode == "sign-in-waiting") {
        app.state.kind = qv::AuthDialogState::Kind::WaitingForBrowser;
        app.waiting = true;
        app.wait_started_at = qv::clock().steady_now();
    } else if (mode == "sign-in-error") {
        // The text the window shows when the browser cannot be started.
        const std::string url = qv::build_sign_in_url("https://quorvellane.example", app.hardware_id, app.version);
        app.error_message = "Failed to open browser: The system cannot find the file specified. (os error 2). "
                            "Please check your default browser settings or try opening this URL manually: " + url;
    }
    const bool toast = mode == "sign-in-toast";
    return qv::ui::run_window(qv::sign_in_window_options(), [&] {
        return std::make_unique<SignInShot>(account, std::move(app), toast, qv::bring_sign_in_window_to_front);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    qv::platform::StaticAppIcon icon(sample_icon());
    qv::platform::ScopedAppIcon use_icon(icon);
    qv::Status ran;
    // The program's store, opened only by the modes that draw from it.
    const auto store = [] { return qv::open_program_database(); };
    if (mode == "about") {
        ran = qv::open_about_window(qv::about_info_new(store()));
    } else if (mode == "first-run") {
        auto image = qv::load_window_icon();
        ran = qv::ui::run_window(qv::first_run_window_options(image), [&] { return qv::create_first_run_app(image); });
    } else if (mode == "editor" || mode == "editor-pin-setup" || mode == "editor-pin-verify") {
        ran = run_editor(mode);
    } else if (mode == "pin-setup") {
        ran = qv::open_pin_setup_window(store());
    } else if (mode == "pin-reset") {
        ran = qv::open_pin_management_window(store());
    } else if (mode == "change-pin") {
        ran = qv::open_change_pin_window(store());
    } else if (mode == "reset-pin") {
        ran = qv::open_pin_reset_window(store(), true);
    } else if (mode == "import") {
        auto state = qv::make_import_dialog_state(3, 5);
        if (auto locked = state->lock()) (*locked)->mode = qv::ImportMode::Merge;
        ran = qv::ui::run_window(qv::import_window_options(), [&] { return std::make_unique<ImportShot>(state); });
    } else if (mode == "export-reminder") {
        qv::ui::WindowOptions options;
        options.title = "Triggers";
        options.inner_size = {700, 500};
        options.icon = qv::load_window_icon();
        ran = qv::ui::run_window(options, [&] { return std::make_unique<ReminderShot>(store()); });
    } else if (mode == "update") {
        qv::update::UpdateInfo info;
        info.version = "1.0.76";
        info.download_url = "https://dl.example/Quorvellane-1.0.76-setup.exe";
        info.signature_type = "authenticode";
        info.file_size = 12'345'678;
        info.release_date = "2025-03-01T10:00:00Z";
        info.release_notes = qv::update::ReleaseNotes{};
        info.release_notes->features = std::vector<std::string>{"Faster trigger lookup"};
        info.release_notes->bugfixes = std::vector<std::string>{"The pop-up follows the caret again"};
        qv::update::UpdateDecision decision;
        decision.kind = qv::update::DecisionKind::UpdateAvailable;
        decision.update = info;
        auto outcome = qv::ui::show_update_dialog(decision, nullptr);
        qv::print_out("choice " + std::to_string(static_cast<int>(outcome.choice)));
    } else if (mode == "sign-in-toast" || mode == "sign-in-waiting" || mode == "sign-in-error") {
        ran = run_sign_in(mode);
    } else {
        qv::print_err("usage: qv_ui_shots about|first-run|editor|editor-pin-setup|editor-pin-verify|pin-setup|"
                      "pin-reset|change-pin|reset-pin|import|export-reminder|update|sign-in-toast|sign-in-waiting|"
                      "sign-in-error");
        return 2;
    }
    if (!ran) {
        qv::print_err("Error: " + ran.error().full());
        return 1;
    }
    qv::print_out(mode + " closed");
    return 0;
}
