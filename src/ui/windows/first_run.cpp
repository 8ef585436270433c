/*
 * Decides whether the first-run notice is due, shows it in a modal window and records it in the
 * settings. show_first_run_notice_once() drives the rest: it reads the setting, registers and runs
 * the window, falls back to a message box when the window cannot run, and then writes "true". The
 * window holds only its icon and a focus flag and never touches the store, so the database lock is
 * free while it is open.
 */
#include "ui/windows/first_run.h"

#include <imgui.h>

#include "core/clock.h"
#include "core/console.h"
#include "store/database.h"
#include "platform/message_box.h"
#include "ui/widgets.h"
#include "ui/theme.h"
#include "ui/window_registry.h"
#include "ui/window_icon.h"

namespace qv {

namespace {

constexpr Rgba kFootnoteGrey{100, 100, 100};

class FirstRunWindow final : public ui::WindowApp {
public:
    explicit FirstRunWindow(std::optional<platform::RgbaImage> icon) : icon_(std::move(icon)) {}

    void update(ui::Frame& frame) override {
        ImGui::GetStyle() = apply_theme_visuals();
        bool close = false;
        {
            ui::CentralPanel panel;
            close = first_run_panel(frame);
        }
        // Enter closes the window even when "OK" has lost the focus; neither key needs a focused
        // item.
        if (ui::key_pressed(ui::UiKey::Enter) || ui::key_pressed(ui::UiKey::Escape)) close = true;
        if (close) frame.close();
    }

private:
    // The content; returns true when "OK" was clicked.
    bool first_run_panel(ui::Frame& frame) {
        ui::vertical_space(20);
        if (icon_) {
            // Without a texture the block is skipped whole. centre_next() stays inside it, so it
            // cannot act on the title that follows.
            if (auto texture = frame.texture("app_icon", *icon_)) {
                ui::centre_next(64);
                ImGui::Image(reinterpret_cast<ImTextureID>(*texture), ImVec2(64, 64));
            }
        }
        ui::vertical_space(10);
        ui::centred_text(kFirstRunTitle, theme_font(TextStyle::Heading));
        ui::vertical_space(15);
        ui::centred_text("Quorvellane is now running in your system tray.", theme_font(14));
        ui::vertical_space(20);
        // Strong text: the body face, drawn in the full text colour at button weight.
        ui::centred_text("If you don't see the Quorvellane icon:", theme_font(16));
        ui::vertical_space(12);

        // A left-aligned block indented by 40, with the pinning steps indented by a further 20.
        ImGui::Indent(40);
        ImGui::PushFont(theme_font(TextStyle::Body));
        ImGui::TextUnformatted("Click the 'Show hidden icons' arrow (^) in the notification area");
        ui::vertical_space(12);
        ImGui::TextUnformatted("To always show the icon:");
        ui::vertical_space(6);
        ImGui::Indent(20);
        ImGui::TextUnformatted("Right-click the taskbar > Taskbar settings");
        ImGui::TextUnformatted("> Notification area > Select which icons appear on the taskbar");
        ImGui::TextUnformatted("> Toggle Quorvellane to 'On'");
        ImGui::Unindent(20);
        ImGui::PopFont();
        ImGui::Unindent(40);

        ui::vertical_space(20);
        ImGui::PushFont(theme_font(13));
        ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x);
        ui::centred_text("Right-click the Quorvellane icon in the system tray to access settings and options.",
                         nullptr, &kFootnoteGrey);
        ImGui::PopTextWrapPos();
        ImGui::PopFont();
        ui::vertical_space(30);

        ui::centre_next(100);
        const bool ok = primary_button("OK", ImVec2(100, 40));
        // The focus is given on the first frame only. Asking for it again each frame would take it
        // back from wherever the user moved it. The call must directly follow the button, because
        // it acts on the last item drawn.
        if (!app_.focus_requested) {
            ui::focus_last_item();
            app_.focus_requested = true;
        }
        return ok;
    }

    std::optional<platform::RgbaImage> icon_;
    FirstRunApp app_;
};

}  // namespace

ui::WindowOptions first_run_window_options(std::optional<platform::RgbaImage> icon) {
    ui::WindowOptions options;
    options.title = kFirstRunTitle;
    options.inner_size = {500, 520};
    options.resizable = false;
    // Half of the 500 x 520 size is taken off the middle of the screen: on a 1920 x 1080 screen
    // the window goes to 960 - 250 = 710 and 540 - 260 = 280. The two constants must change
    // together with inner_size.
    options.position = [](ui::ScreenSize screen) {
        return ui::WindowPosition{screen.width / 2 - 250, screen.height / 2 - 260};
    };
    options.icon = std::move(icon);
    return options;
}

std::unique_ptr<ui::WindowApp> create_first_run_app(std::optional<platform::RgbaImage> icon) {
    setup_fonts();
    return std::make_unique<FirstRunWindow>(std::move(icon));
}

// A missing setting counts as due, and so does any text other than exactly "true", such as "1" or
// "True".
bool first_run_notice_due(const std::optional<std::string>& stored) { return !stored || *stored != "true"; }

void show_first_run_notice_once(const DatabaseHandle& database) {
    // 1. Is the notice due? The lock is held for the read only: the keyboard hook needs it while
    // the window runs.
    if (!database) return;
    {
        auto locked = lock_database(database);
        if (!locked) return;
        auto stored = get_setting(**locked, kFirstRunSettingKey);
        // Only a successful read of "true" ends the step here. When the read fails, the notice is
        // treated as due, so it is shown rather than lost.
        if (stored && !first_run_notice_due(*stored)) return;
    }

    // 2-4. The window, or a message box when it cannot run.
    if (const auto id = register_window(WindowKind::FirstRunNotification)) {
        std::optional<platform::RgbaImage> icon = load_window_icon();
        // The options and the window each get a copy of the icon, so the local one stays usable by
        // the creator, which refers to it and runs before it goes out of scope.
        auto ran = ui::run_window(first_run_window_options(icon), [&icon] { return create_first_run_app(icon); });
        unregister_window(*id);
        if (!ran) {
            print_err("Failed to show first run notification window: Failed to run first run notification window: " +
                      ran.error().message());
            platform::message_boxes().show_information(kFirstRunTitle, kFirstRunMessageBoxText);
        }
    }

    // 5. Remember it, so the notice does not come back.
    auto locked = lock_database(database);
    // A failed lock is turned into a Status like that of a failed write, so the one report below
    // covers both.
    Status stored = locked ? set_setting(**locked, kFirstRunSettingKey, "true")
                           : Status(std::move(locked).error());
    if (!stored) {
        auto error = std::move(stored).error().context("Failed to set first_run_notification_shown setting");
        print_err("Warning: Failed to mark first run notification as shown: " + error.message());
    }
}

}  // namespace qv
