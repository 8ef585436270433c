// The About window: the product, its version, when the last cloud sync was attempted and how it
// ended, and links to the product's and the maker's web sites. Opened by the tray's "About .."
// command and the "--about" switch; runs modally on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/database.h"
#include "ui/window_shell.h"
#include "ui/theme.h"

namespace qv {

inline constexpr const char* kProductWebAddress = "https://quorvellane.com";
inline constexpr const char* kMakerWebAddress = "https://ruxo.com";

inline constexpr Rgba kLastSyncGrey{160, 160, 160};
inline constexpr Rgba kLinkColour{0, 102, 204};

// The window's application record; about_info_new() gives the initial value for the opener.
struct AboutApp {
    std::string version;
    std::optional<std::string> last_sync_line;  // "Last Sync: ..."; none while signed out
    std::optional<Rgba> last_sync_colour;
    bool loaded = false;           // the sign-in and settings have been read (once, first frame)
    bool focus_requested = false;  // the Close button has had the keyboard focus given to it
    DatabaseHandle database;       // the store the sign-in and the settings are read from
};

// Nothing loaded yet; the sign-in and settings will be read from `database`.
AboutApp about_info_new(DatabaseHandle database);

// What the user did in a frame.
enum class AboutAction { None, Close, OpenProduct, OpenMaker };

// --- logic (no drawing)

// "[59s ago]", "[1m 1s ago]", "[1h 0m 0s ago]"; a negative time counts as 0.
std::string format_elapsed(std::int64_t seconds);
// The UTC time as "%Y-%m-%d %H:%M:%S"; none when the seconds name no representable date.
std::optional<std::string> format_utc(std::int64_t unix_seconds);
// A whole decimal number with an optional sign; none for anything else.
std::optional<std::int64_t> parse_unix_seconds(std::string_view text);

struct LastSync {
    std::string line;
    Rgba colour;
};
// The last-sync line from the two settings (either missing or unreadable as none), at time now.
LastSync describe_last_sync(const std::optional<std::string>& attempt_at, const std::optional<std::string>& status,
                            std::int64_t now);
// Reads the stored sign-in and the two settings from the record's store under its lock (held only
// for the reads) and fills the record; sets `loaded` whatever the outcome (no store: nothing read).
void load_about_info(AboutApp& app);
// The row's value: the line without its "Last Sync:" and the blanks after it, or "—".
std::string last_sync_value(const AboutApp& app);
Rgba last_sync_value_colour(const AboutApp& app);

// --- the window

ui::WindowOptions about_window_options();
// Loads the shared fonts (the window's ImGui context is current) and boxes the record.
std::unique_ptr<ui::WindowApp> create_about_app(AboutApp app);
// Registers the About kind, runs the window until it closes, unregisters what it registered.
// Fails with "Failed to run about window: " followed by the host's error text.
Status open_about_window(AboutApp app);

}  // namespace qv
