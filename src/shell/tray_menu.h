// The tray menu: what it shows is computed from a snapshot of the program's state (a portable
// model of items, check marks, enabled states and command ids), and TrayMenu applies that model
// and the icon image to the platform's tray.
//
// The menu is rebuilt from scratch whenever what it shows may have changed: start-up builds it
// first, the main loop rebuilds it when the setting `menu_rebuild_needed` reads "true", and tray
// commands rebuild it around the windows they open. "Enabled", "Show Pop-Up" and "Start with
// Windows" only change their own check mark. Between builds the menu may be out of date (a
// window closed elsewhere, a sign-in expired); the next build corrects it, and commands that
// depend on such state check it again when they run.
//
// Threading: main thread only (the platform tray belongs to it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "engine/hook_state.h"
#include "platform/app_icon.h"
#include "platform/tray.h"
#include "store/database.h"

namespace qv {

inline constexpr std::string_view kTrayTooltip = "Quorvellane";
inline constexpr std::string_view kMenuRebuildSettingKey = "menu_rebuild_needed";
inline constexpr std::int32_t kTrayIconSize = 32;

// The command behind each menu item; the value is the item's id in the platform menu.
enum class TrayCommand : std::uint32_t {
    Enabled = 1,
    ShowPopup,
    DefineTriggers,
    BackupToCloud,
    ExportTriggers,
    ImportTriggers,
    OpenConfigFolder,
    StartWithWindows,
    ChangePin,
    ResetPin,
    SignInOut,
    ManageCloudBackups,
    ResolveConflicts,
    AccountDashboard,
    ManageCloudTriggers,
    UpdateAvailable,
    CheckForUpdates,
    About,
    Exit,
};
inline constexpr std::uint32_t tray_command_id(TrayCommand c) { return static_cast<std::uint32_t>(c); }
// The command with that id; none for ids no command has.
std::optional<TrayCommand> tray_command_from_id(std::uint32_t id);

// Whether the user counts as signed in for the tray, and with which e-mail.
struct TrayAccountState {
    std::optional<std::string> email;  // present exactly when signed_in (it may be empty)
    bool signed_in = false;
    friend bool operator==(const TrayAccountState&, const TrayAccountState&) = default;
};

// Signed in: a stored sign-in whose ID token has not expired, or whose 30-day session is not over
// and whose refresh token is not empty. Reads the clock.
TrayAccountState tray_account_state_of(const std::optional<AuthToken>& token);
// The same for the stored sign-in, read under the database lock (held for the read only). A broken
// lock or an unreadable sign-in count as signed out.
TrayAccountState tray_account_state(const DatabaseHandle& database);

// What the menu shows, gathered at the moment of a build.
struct TrayMenuState {
    bool enabled = true;        // the HookState's enabled flag
    bool show_popup = true;     // the show-pop-up flag of the HookState's configuration copy
    TrayAccountState account;
    bool any_window_open = false;
    bool editor_open = false;
    bool about_open = false;
    bool conflict_window_open = false;
    bool start_with_windows = false;  // the start-with-Windows shortcut exists
    std::size_t pending_conflicts = 0;
    // The version of a newer release that is on offer (never the running version).
    std::optional<std::string> offered_update_version;
};

// "Status: Signed In (<e-mail>)" when an e-mail is present, else "Status: Sign-In Required".
std::string tray_status_text(const TrayAccountState& account);
// "Resolve Conflict (1 pending)" for one, "Resolve Conflicts (<n> pending)" otherwise.
std::string conflict_item_text(std::size_t pending);
// Doubles every '&', so that text that comes from data (an e-mail, a version) shows as it is
// instead of marking a keyboard mnemonic.
std::string escape_menu_text(std::string_view text);
// The release offered by the stored `available_update_info` JSON text: its "version" when the text
// is an object with a text "version" that differs from the running version (exact comparison).
// Missing, empty or unreadable text gives none, silently.
std::optional<std::string> offered_update_version(const std::optional<std::string>& available_update_info,
                                                  std::string_view running_version);

// The menu for a state, in display order: "Enabled", "Show Pop-Up", "Define Triggers", a line,
// "Options", a line, the conflicts item (while conflicts wait), "Account" or "Sign in / Sign up",
// a line, the update item (while a newer release is on offer), "Check for Updates", "About ..",
// the status line (never enabled), "Exit". With a window open every item is disabled and
// "Enabled" shows no check mark. Texts from data are escaped with escape_menu_text.
platform::TrayMenuItems build_tray_menu_items(const TrayMenuState& state);

// Where a build reads the program's state. Empty functions count as "nothing there".
struct TrayStateSources {
    DatabaseHandle database;
    HookStateHandle hook_state;
    std::function<bool()> startup_shortcut_exists;
    std::function<std::size_t()> pending_conflict_count;  // the sync's conflict queue, once it exists
    std::string running_version = QV_APP_VERSION;
};
// The given store and hook state, and the start-up shortcut; no conflict queue yet.
TrayStateSources default_tray_state_sources(DatabaseHandle database, HookStateHandle hook_state);
// Reads the state: the hook-state flags (each under the hook-state lock, taken and released at
// once), the sign-in (database lock), the window registry, the shortcut, the conflicts and the
// update offer (database lock again). Never two locks at a time; broken locks count as the
// defaults (enabled, signed out, no update offer).
TrayMenuState read_tray_menu_state(const TrayStateSources& sources);

// The 32 x 32 tray image: the embedded application icon scaled to 32 x 32, else a gradient (red
// 50, green 150, blue rising from 0 at the top-left to 247 at the bottom-right, opaque).
Result<platform::RgbaImage> load_tray_icon();
platform::RgbaImage tray_gradient_icon();
// 32 x 32 opaque white: the image of last resort.
platform::RgbaImage tray_white_icon();

// Asks the main loop to rebuild the menu on a later turn: stores "true" under
// `menu_rebuild_needed`. Any thread that does not hold the database lock. Failures are ignored.
void request_tray_menu_rebuild(const DatabaseHandle& database);
// Whether a rebuild was asked for; when so, stores "false" (a failed write is ignored). A broken
// lock or an unreadable setting answer false.
bool take_tray_menu_rebuild_request(const DatabaseHandle& database);

// The process's tray: the platform tray, the menu currently applied to it and the state reader.
class TrayMenu {
public:
    using StateReader = std::function<TrayMenuState()>;
    using IconLoader = std::function<Result<platform::RgbaImage>()>;

    TrayMenu(platform::Tray& tray, StateReader read_state, IconLoader load_icon = load_tray_icon);
    // Takes the icon out of the notification area.
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // Builds a new menu and icon and applies them. An icon image that cannot be loaded is replaced
    // by plain white after the warning "Warning: Failed to load icon: <cause>. Using default.";
    // an image the notification area refuses is tried again in plain white. When not even the
    // white icon can be shown, "CRITICAL: Failed to create fallback icon: <cause>" is printed (once
    // until an icon shows again), the menu is still applied and the program goes on without an
    // icon (fallback_icon_failed()); the next build tries to show it again. Every failure is
    // absorbed so, and the result is always success today.
    [[nodiscard]] Status build();
    // build(), printing "Failed to rebuild tray menu: <cause>" on failure.
    void rebuild();
    // Sets one item's check mark in the current menu without rebuilding it.
    void set_checked(TrayCommand command, bool checked);
    // Whether the current menu holds the item (an item of an older menu may be gone).
    bool has_item(TrayCommand command) const;
    const platform::TrayMenuItems& items() const { return items_; }
    // The oldest queued tray event, without waiting.
    std::optional<platform::TrayEvent> next_event() { return tray_.next_event(); }
    // Takes the icon out of the notification area (the end of shutdown); safe to call twice.
    void release();
    // True after a build that could show no icon at all, until a build shows one.
    bool fallback_icon_failed() const { return fallback_icon_failed_; }

private:
    Status show_icon(const platform::RgbaImage& image);

    platform::Tray& tray_;
    StateReader read_state_;
    IconLoader load_icon_;
    platform::TrayMenuItems items_;
    bool fallback_icon_failed_ = false;
};

}  // namespace qv
