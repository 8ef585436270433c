// Opens one of the program's windows with the real Windows host, for screenshots:
//     qv_ui_shots about        the About window (closes with Escape)
//     qv_ui_shots first-run    the first-run notice (closes with Enter)
// Exits 0 once the window has closed by itself, 1 when it could not run.
#include <cmath>
#include <string>

#include "ui/windows/about_window.h"
#include "core/console.h"
#include "ui/windows/first_run.h"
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
    } else {
        qv::print_err("usage: qv_ui_shots about|first-run");
        return 2;
    }
    if (!ran) {
        qv::print_err("Error: " + ran.error().full());
        return 1;
    }
    qv::print_out(mode + " closed");
    return 0;
}
