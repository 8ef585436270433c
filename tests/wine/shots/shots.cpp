// Opens one of the program's windows with the real Windows host, for screenshots:
//     qv_ui_shots about        the About window (closes with Escape)
//     qv_ui_shots first-run    the first-run notice (closes with Enter)
//     qv_ui_shots update       the update window offering a release (closes with Alt+F4)
// Exits 0 once the window has closed by itself, 1 when it could not run.
#include <cmath>
#include <string>

#include "ui/windows/about_window.h"
#include "core/console.h"
#include "ui/windows/first_run.h"
#include "ui/windows/update_window.h"
#include "platform/app_icon.h"
#include "ui/window_shell.h"
#include "ui/window_registry.h"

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

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    qv::platform::StaticAppIcon icon(sample_icon());
    qv::platform::ScopedAppIcon use_icon(icon);
    qv::Status ran;
    if (mode == "about") {
        ran = qv::open_about_window(qv::about_info_new());
    } else if (mode == "first-run") {
        auto image = qv::load_window_icon();
        ran = qv::ui::run_window(qv::first_run_window_options(image), [&] { return qv::create_first_run_app(image); });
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
    } else {
        qv::print_err("usage: qv_ui_shots about|first-run|update");
        return 2;
    }
    if (!ran) {
        qv::print_err("Error: " + ran.error().full());
        return 1;
    }
    qv::print_out(mode + " closed");
    return 0;
}
