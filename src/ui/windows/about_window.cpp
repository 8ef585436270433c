/*
 * Draws the About window and works out the text and colour of its last-sync row. open_about_window
 * registers the window and gives the host a creator, which loads the fonts and moves the record
 * into the window object. The first update reads the store into the record; later frames draw from
 * it, so the elapsed time shown does not tick. about_panel only reports an action, and update
 * carries it out once the panel has ended. The parsing and formatting functions use no ImGui and
 * can be called without a window.
 */
#include "ui/windows/about_window.h"

#include <charconv>
#include <cstdio>

#include <imgui.h>

#include "core/clock.h"
#include "core/console.h"
#include "core/version.h"
#include "net/web_address.h"
#include "ui/widgets.h"
#include "ui/window_registry.h"
#include "ui/window_icon.h"
#include "core/civil_date.h"

namespace qv {

namespace {

constexpr Rgba kBlack{0, 0, 0};

class AboutWindow final : public ui::WindowApp {
public:
    explicit AboutWindow(AboutApp app) : app_(std::move(app)) {}

    void update(ui::Frame& frame) override {
        ImGui::GetStyle() = apply_theme_visuals();
        if (!app_.loaded) load_about_info(app_);
        AboutAction action = AboutAction::None;
        {
            ui::CentralPanel panel;
            action = about_panel();
        }
        // Read after the panel, so Enter or Escape replaces whatever a link or button reported in
        // the same frame.
        if (ui::key_pressed(ui::UiKey::Enter) || ui::key_pressed(ui::UiKey::Escape)) action = AboutAction::Close;
        // None is the one case that returns and keeps the window open; opening a link also falls
        // through to the close below.
        switch (action) {
            case AboutAction::None: return;
            case AboutAction::Close: break;
            case AboutAction::OpenProduct: open_link(kProductWebAddress); break;
            case AboutAction::OpenMaker: open_link(kMakerWebAddress); break;
        }
        frame.close();
    }

private:
    // A link that cannot be opened is reported on the error stream, and the window still closes.
    static void open_link(const char* address) {
        auto opened = open_url(address);
        if (!opened) print_err("Failed to open link: " + opened.error().message());
    }

    AboutAction about_panel() {
        AboutAction action = AboutAction::None;
        ui::centred_text("Quorvellane", theme_font(TextStyle::Heading));
        ui::vertical_space(10);
        ui::centred_text("Version: Build v" + app_.version, theme_font(TextStyle::Body));

        ui::vertical_space(8);
        ui::centre_next(300);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::kWhite.vec4());
        ImGui::PushStyleColor(ImGuiCol_Border, palette::kBorder.vec4());
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
        ImGui::BeginChild("##last_sync", ImVec2(300, 78), true, ImGuiWindowFlags_NoScrollbar);
        {
            const float row_height = ImGui::GetTextLineHeight();
            // Centres one text line in the 78-pixel box: a line height of 18 gives (78 - 18) / 2 =
            // 30. The value starts at x 84 and wraps at 292, so a long one continues below in a
            // column 208 pixels wide.
            ImGui::SetCursorPosY((78 - row_height) * 0.5f);
            ImGui::SetCursorPosX(12);
            ImGui::PushStyleColor(ImGuiCol_Text, kBlack.vec4());
            ImGui::TextUnformatted("Last Sync:");
            ImGui::PopStyleColor();
            ImGui::SameLine(12 + 72);
            const std::string value = last_sync_value(app_);
            ImGui::PushStyleColor(ImGuiCol_Text, last_sync_value_colour(app_).vec4());
            ImGui::PushTextWrapPos(300 - 8);
            ImGui::TextUnformatted(value.c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        }
        // EndChild is needed whatever BeginChild returned, and the pops below must match the one
        // style variable and two colours pushed before it.
        ImGui::EndChild();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);

        ui::vertical_space(20);
        ui::centred_text("Related Links:");
        ui::vertical_space(5);
        ui::centre_next(ImGui::CalcTextSize("Quorvellane").x);
        if (ui::hyperlink("Quorvellane", kLinkColour)) action = AboutAction::OpenProduct;
        ui::vertical_space(10);
        ui::centre_next(ImGui::CalcTextSize("Built by Ruxo").x);
        if (ui::hyperlink("Built by Ruxo", kLinkColour)) action = AboutAction::OpenMaker;

        ui::vertical_space(10);
        ui::centre_next(100);
        if (primary_button("Close", ImVec2(100, 40))) action = AboutAction::Close;
        // focus_last_item acts on the item drawn last, so this must stay directly after the Close
        // button. The flag limits it to one frame; repeating it would pull the focus back whenever
        // the user tabs to a link.
        if (!app_.focus_requested) {
            ui::focus_last_item();
            app_.focus_requested = true;
        }
        ui::vertical_space(15);
        return action;
    }

    AboutApp app_;
};

}  // namespace

AboutApp about_info_new(DatabaseHandle database) {
    // The values are matched by position, so their order must follow the fields of AboutApp.
    return AboutApp{std::string(kAppVersion), std::nullopt, std::nullopt, false, false, std::move(database)};
}

// Hours are the largest unit and are not folded into days: 90000 gives "[25h 0m 0s ago]". For 3661
// the parts are 3661 / 3600 = 1, 61 / 60 = 1 and 3661 % 60 = 1.
std::string format_elapsed(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[96];
    if (seconds < 60) {
        std::snprintf(buf, sizeof buf, "[%llds ago]", static_cast<long long>(seconds));
    } else if (seconds < 3600) {
        std::snprintf(buf, sizeof buf, "[%lldm %llds ago]", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(buf, sizeof buf, "[%lldh %lldm %llds ago]", static_cast<long long>(seconds / 3600),
                      static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60));
    }
    return buf;
}

std::optional<std::string> format_utc(std::int64_t unix_seconds) {
    // The range is tested before the conversion, so civil_time_of is not called with seconds
    // outside these bounds.
    if (unix_seconds > kHighestCommonUnixSeconds || unix_seconds < kLowestCommonUnixSeconds) return std::nullopt;
    const CivilTime c = civil_time_of(unix_seconds);
    char buf[64];
    // Years 0 to 9999 are padded to four digits; others carry an explicit sign, as in "+10000".
    std::snprintf(buf, sizeof buf,
                  c.year >= 0 && c.year <= 9999 ? "%04lld-%02u-%02u %02u:%02u:%02u" : "%+lld-%02u-%02u %02u:%02u:%02u",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
    return buf;
}

std::optional<std::int64_t> parse_unix_seconds(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    // The negative side reaches one further than the positive, so "-9223372036854775808" is
    // accepted while the same digits without the sign are refused.
    if (negative && magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // Negating in unsigned arithmetic avoids signed overflow for the lowest value: 0 - 2^63 wraps
    // to 2^63, which converts to INT64_MIN.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

LastSync describe_last_sync(const std::optional<std::string>& attempt_at, const std::optional<std::string>& status,
                            std::int64_t now) {
    // Returned alike for a missing time, text that is not a number and seconds that format_utc
    // refuses.
    const LastSync never{"Last Sync: Never", kLastSyncGrey};
    if (!attempt_at) return never;
    auto seconds = parse_unix_seconds(*attempt_at);
    if (!seconds) return never;
    auto when = format_utc(*seconds);
    if (!when) return never;

    // A missing status and one not listed below both end as a grey "Unknown"; the time is still
    // shown.
    const std::string stored = status.value_or("unknown");
    const char* label = "Unknown";
    Rgba colour = kLastSyncGrey;
    if (stored == "success") label = "Success", colour = Rgba{0, 150, 0};
    else if (stored == "error") label = "Error", colour = Rgba{200, 0, 0};
    else if (stored == "conflict") label = "Conflict", colour = Rgba{200, 165, 0};

    // Saturating, so a time far in the past cannot overflow.
    std::int64_t elapsed = 0;
    // A time at or after now leaves 0, shown as "[0s ago]". With seconds -10, the subtraction
    // would overflow once now exceeds INT64_MAX - 10, so that case yields INT64_MAX.
    if (now > *seconds) elapsed = (*seconds < 0 && now > INT64_MAX + *seconds) ? INT64_MAX : now - *seconds;
    return {"Last Sync: " + *when + " (" + label + ") " + format_elapsed(elapsed), colour};
}

void load_about_info(AboutApp& app) {
    // Set before the early returns, so a missing store or a failed lock is not tried again on
    // every frame.
    app.loaded = true;
    if (!app.database) return;
    auto locked = lock_database(app.database);
    if (!locked) return;
    Connection& conn = **locked;
    auto token = get_auth_token(conn);
    if (!token || !token->has_value()) return;  // signed out: the row shows the dash

    std::optional<std::string> attempt_at, status;
    // A failed read leaves the value empty, just like a missing setting, so the row still gets a
    // line.
    if (auto v = get_setting(conn, "last_sync_attempt_at"); v) attempt_at = *v;
    if (auto v = get_setting(conn, "last_sync_status"); v) status = *v;
    LastSync last = describe_last_sync(attempt_at, status, clock().unix_now());
    app.last_sync_line = std::move(last.line);
    app.last_sync_colour = last.colour;
}

std::string last_sync_value(const AboutApp& app) {
    if (!app.last_sync_line) return "\u2014";
    std::string_view line = *app.last_sync_line;
    constexpr std::string_view kPrefix = "Last Sync:";
    if (line.substr(0, kPrefix.size()) == kPrefix) line.remove_prefix(kPrefix.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return std::string(line);
}

Rgba last_sync_value_colour(const AboutApp& app) {
    if (!app.last_sync_line) return kLastSyncGrey;
    return app.last_sync_colour.value_or(kLastSyncGrey);
}

ui::WindowOptions about_window_options() {
    auto options = program_window_options("About Quorvellane", {400, 320}, false);
    options.position = from_bottom_right(420, 420);
    return options;
}

std::unique_ptr<ui::WindowApp> create_about_app(AboutApp app) {
    setup_fonts();
    return std::make_unique<AboutWindow>(std::move(app));
}

Status open_about_window(AboutApp app) {
    const auto id = register_window(WindowKind::About);
    auto ran = ui::run_window(about_window_options(), [&app] { return create_about_app(std::move(app)); });
    // No id means an About entry was already open; that entry belongs to another caller and is
    // left alone. Unregistering comes before the error test so that a failed run does not leave
    // the entry marked open.
    if (id) unregister_window(*id);
    if (!ran) return Error("Failed to run about window: " + ran.error().message());
    return {};
}

}  // namespace qv
