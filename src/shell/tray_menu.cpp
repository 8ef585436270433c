/*
 * Turns a snapshot of the program's state into a tray menu model and applies that model, with an
 * icon, to the platform tray. A build flows one way: read_tray_menu_state gathers the flags,
 * build_tray_menu_items turns them into items, and TrayMenu::build hands icon and items to the
 * tray and keeps a copy of the items. Later check-mark changes and item lookups work on that kept
 * copy, so before the first build they find nothing. A rebuild request travels separately, as a
 * setting in the database that one function writes and another reads and clears.
 */
#include "shell/tray_menu.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/sign_in_rules.h"
#include "core/console.h"
#include "shell/startup_shortcut.h"
#include "platform/rgba_image.h"
#include "ui/window_registry.h"

namespace qv {
namespace {

using platform::TrayMenuItem;
using Kind = TrayMenuItem::Kind;

TrayMenuItem command_item(std::string text, TrayCommand command, bool enabled) {
    TrayMenuItem item;
    item.kind = Kind::Command;
    item.text = std::move(text);
    item.id = tray_command_id(command);
    item.enabled = enabled;
    return item;
}

// Starts from a command item and then changes the kind, so a check item gets its id and enabled
// state by the same path as a plain command.
TrayMenuItem check_item(std::string text, TrayCommand command, bool enabled, bool checked) {
    TrayMenuItem item = command_item(std::move(text), command, enabled);
    item.kind = Kind::Check;
    item.checked = checked;
    return item;
}

TrayMenuItem separator() {
    TrayMenuItem item;
    item.kind = Kind::Separator;
    return item;
}

TrayMenuItem submenu(std::string text, bool enabled, platform::TrayMenuItems children) {
    TrayMenuItem item;
    item.kind = Kind::Submenu;
    item.text = std::move(text);
    item.enabled = enabled;
    item.children = std::move(children);
    return item;
}

// Searches depth first and returns a pointer into the given list, valid until that list is changed
// or replaced. A submenu is searched but never matched itself, and id 0 finds nothing, which fits
// command ids starting at 1.
TrayMenuItem* find_item(platform::TrayMenuItems& items, std::uint32_t id) {
    for (auto& item : items) {
        if (item.kind == Kind::Submenu) {
            if (auto* found = find_item(item.children, id)) return found;
        } else if (item.id == id && id != 0) {
            return &item;
        }
    }
    return nullptr;
}

// Casting const away is sound here because the other overload only reads the items, and the result
// is const again for the caller.
const TrayMenuItem* find_item(const platform::TrayMenuItems& items, std::uint32_t id) {
    return find_item(const_cast<platform::TrayMenuItems&>(items), id);
}

platform::RgbaImage filled_icon(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    platform::RgbaImage image;
    image.width = kTrayIconSize;
    image.height = kTrayIconSize;
    // Four bytes per pixel in the order red, green, blue, alpha: 32 * 32 * 4 = 4096 bytes. The
    // loop below steps by 4 to match.
    image.pixels.resize(static_cast<std::size_t>(kTrayIconSize) * kTrayIconSize * 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = 255;
    }
    return image;
}

}  // namespace

// The range check is enough only while the enumerators stay consecutive, with Enabled (1) first
// and Exit (19) last. A command added after Exit would be refused here, and a gap in the values
// would let an id through that no command has.
std::optional<TrayCommand> tray_command_from_id(std::uint32_t id) {
    if (id < tray_command_id(TrayCommand::Enabled) || id > tray_command_id(TrayCommand::Exit)) return std::nullopt;
    return static_cast<TrayCommand>(id);
}

TrayAccountState tray_account_state_of(const std::optional<AuthToken>& token) {
    if (!token) return {};
    // Either condition is enough. An expired ID token still counts while the session runs and a
    // refresh token is stored; with an empty refresh token the same sign-in counts as signed out.
    const bool usable = !is_expired(token->expires_at) ||
                        (!is_session_expired(token->created_at) && !token->refresh_token.empty());
    if (!usable) return {};
    return {token->email, true};
}

TrayAccountState tray_account_state(const DatabaseHandle& database) {
    if (!database) return {};
    auto conn = lock_database(database);
    if (!conn) return {};
    auto token = get_auth_token(**conn);
    if (!token) return {};
    // The check above covers a failed read. A successful read that found no sign-in arrives here
    // as an empty optional and becomes signed out in tray_account_state_of.
    return tray_account_state_of(*token);
}

std::string tray_status_text(const TrayAccountState& account) {
    if (account.email) return "Status: Signed In (" + *account.email + ")";
    return "Status: Sign-In Required";
}

std::string conflict_item_text(std::size_t pending) {
    if (pending == 1) return "Resolve Conflict (1 pending)";
    return "Resolve Conflicts (" + std::to_string(pending) + " pending)";
}

// For example, "a&b" becomes "a&&b". Apply it once per text, since a second pass would double the
// ampersands again.
std::string escape_menu_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '&') out.push_back('&');
    }
    return out;
}

std::optional<std::string> offered_update_version(const std::optional<std::string>& available_update_info,
                                                  std::string_view running_version) {
    if (!available_update_info || available_update_info->empty()) return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value instead of throwing, so
    // bad stored data ends in "no offer" at the next check.
    const auto json = nlohmann::json::parse(*available_update_info, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto it = json.find("version");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    auto version = it->get<std::string>();
    if (version == running_version) return std::nullopt;
    return version;
}

// Works from the given state alone, taking no lock and reading no clock, so equal states give
// equal menus. Items that depend on a condition are left out rather than hidden, which is why a
// later event has to be checked against the current menu.
platform::TrayMenuItems build_tray_menu_items(const TrayMenuState& s) {
    const bool free = !s.any_window_open;  // no window open: items that start something are enabled
    const bool signed_in = s.account.signed_in;
    platform::TrayMenuItems menu;

    menu.push_back(check_item("Enabled", TrayCommand::Enabled, free, s.enabled && free));
    menu.push_back(check_item("Show Pop-Up", TrayCommand::ShowPopup, free, s.show_popup));
    menu.push_back(command_item("Define Triggers", TrayCommand::DefineTriggers, signed_in && !s.editor_open && free));
    menu.push_back(separator());

    platform::TrayMenuItems options;
    if (signed_in) {
        options.push_back(command_item("Backup Triggers to Cloud", TrayCommand::BackupToCloud, free));
        options.push_back(command_item("Manage Cloud Backups", TrayCommand::ManageCloudBackups, free));
        options.push_back(separator());
    }
    options.push_back(command_item("Export Triggers...", TrayCommand::ExportTriggers, free));
    options.push_back(command_item("Import Triggers...", TrayCommand::ImportTriggers, free));
    options.push_back(separator());
    options.push_back(check_item("Start with Windows", TrayCommand::StartWithWindows, free, s.start_with_windows));
    // The flag goes to the submenu and to its children alike, so a child's own enabled state
    // agrees with that of its parent.
    options.push_back(submenu("PIN Management", free,
                              {command_item("Change PIN", TrayCommand::ChangePin, free),
                               command_item("Reset PIN", TrayCommand::ResetPin, free)}));
    options.push_back(command_item("Open Config Folder", TrayCommand::OpenConfigFolder, free));
    menu.push_back(submenu("Options", free, std::move(options)));
    menu.push_back(separator());

    if (s.pending_conflicts > 0)
        menu.push_back(command_item(conflict_item_text(s.pending_conflicts), TrayCommand::ResolveConflicts,
                                    free && !s.conflict_window_open));
    // Both branches carry an item with the SignInOut id, so a lookup of that command succeeds
    // whether or not someone is signed in. The command has to find out for itself which of the two
    // applies.
    if (signed_in) {
        const std::string email = escape_menu_text(s.account.email.value_or(std::string()));
        menu.push_back(submenu("Account", free,
                               {command_item("Account Dashboard", TrayCommand::AccountDashboard, free), separator(),
                                command_item("Manage Cloud Triggers", TrayCommand::ManageCloudTriggers, free),
                                separator(), command_item("Sign out " + email, TrayCommand::SignInOut, free)}));
    } else {
        menu.push_back(command_item("Sign in / Sign up", TrayCommand::SignInOut, free));
    }
    menu.push_back(separator());

    if (s.offered_update_version)
        menu.push_back(command_item("Update Available (v" + escape_menu_text(*s.offered_update_version) + ")",
                                    TrayCommand::UpdateAvailable, free));
    menu.push_back(command_item("Check for Updates", TrayCommand::CheckForUpdates, free));
    menu.push_back(command_item("About ..", TrayCommand::About, free && !s.about_open));

    // Filled in by hand because command_item would need a command, and this line has none to give
    // an id. The whole text is escaped, since it may contain the e-mail.
    TrayMenuItem status;
    status.kind = Kind::Command;
    status.text = escape_menu_text(tray_status_text(s.account));
    status.enabled = false;  // information only; it has no command
    menu.push_back(std::move(status));

    menu.push_back(command_item("Exit", TrayCommand::Exit, free));
    return menu;
}

TrayStateSources default_tray_state_sources(DatabaseHandle database, HookStateHandle hook_state) {
    TrayStateSources sources;
    sources.database = std::move(database);
    sources.hook_state = std::move(hook_state);
    sources.startup_shortcut_exists = [] { return startup_shortcut_exists(); };
    return sources;
}

TrayMenuState read_tray_menu_state(const TrayStateSources& sources) {
    TrayMenuState state;
    if (sources.hook_state) {
        // Each lock lives only as long as its own if statement, so the hook state is free again
        // before the database is locked further down. The two flags are read under separate locks
        // and may therefore come from slightly different moments. When a lock fails, the flag
        // keeps its default of true.
        if (auto locked = lock_hook_state(sources.hook_state)) state.enabled = (**locked).enabled;
        if (auto locked = lock_hook_state(sources.hook_state)) state.show_popup = (**locked).config.show_popup;
    }
    state.account = tray_account_state(sources.database);
    state.any_window_open = any_window_open();
    state.editor_open = is_window_open(WindowKind::TriggersEditor);
    state.about_open = is_window_open(WindowKind::About);
    state.conflict_window_open = is_window_open(WindowKind::ConflictResolution);
    state.start_with_windows = sources.startup_shortcut_exists && sources.startup_shortcut_exists();
    // An empty function counts as no conflicts, which leaves the conflicts item out of the menu.
    state.pending_conflicts = sources.pending_conflict_count ? sources.pending_conflict_count() : 0;
    if (sources.database) {
        // The text is moved out while the lock is held and parsed after it is released. A failed
        // lock or read leaves it empty, which means no offer.
        std::optional<std::string> info;
        if (auto conn = lock_database(sources.database)) {
            if (auto value = get_setting(**conn, "available_update_info")) info = std::move(*value);
        }
        state.offered_update_version = offered_update_version(info, sources.running_version);
    }
    return state;
}

Result<platform::RgbaImage> load_tray_icon() {
    auto decoded = platform::app_icon().decode_largest();
    platform::RgbaImage image = decoded ? std::move(*decoded) : tray_gradient_icon();
    // The pixel count must match the dimensions before the image is scaled or shown; a 256 x 256
    // image, for instance, needs 262144 bytes. An image that fails this check is replaced by the
    // gradient, so the function ends with a usable picture in every case.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        image = tray_gradient_icon();
    if (image.width != kTrayIconSize || image.height != kTrayIconSize)
        image = platform::scale_rgba(image, kTrayIconSize, kTrayIconSize);
    return image;
}

platform::RgbaImage tray_gradient_icon() {
    platform::RgbaImage image = filled_icon(50, 150, 0);
    for (std::int32_t y = 0; y < kTrayIconSize; ++y) {
        for (std::int32_t x = 0; x < kTrayIconSize; ++x) {
            // The factor 0.015625 is 1/64, so blue grows with the distance along the diagonal. At
            // x = 16, y = 16 it is 32/64 * 255 = 127.5, stored as 127; at the last pixel, 62/64 *
            // 255 gives 247. The clamp matters only for a larger icon size, where x + y could
            // exceed 64.
            const double blue = static_cast<double>(x + y) * 0.015625 * 255.0;
            const auto i = (static_cast<std::size_t>(y) * kTrayIconSize + static_cast<std::size_t>(x)) * 4;
            image.pixels[i + 2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(blue), 0, 255));
        }
    }
    return image;
}

platform::RgbaImage tray_white_icon() { return filled_icon(255, 255, 255); }

void request_tray_menu_rebuild(const DatabaseHandle& database) {
    if (!database) return;
    auto conn = lock_database(database);
    if (!conn) return;
    (void)set_setting(**conn, kMenuRebuildSettingKey, "true");
}

bool take_tray_menu_rebuild_request(const DatabaseHandle& database) {
    if (!database) return false;
    auto conn = lock_database(database);
    if (!conn) return false;
    // Reading and clearing happen under one hold of the lock, so a request made through the same
    // lock cannot slip in between and be wiped out. One that arrives afterwards stores "true"
    // again and is seen by the next call.
    auto value = get_setting(**conn, kMenuRebuildSettingKey);
    // Three cases answer false: the read failed, the setting does not exist, or it holds some
    // other text.
    if (!value || !*value || **value != "true") return false;
    (void)set_setting(**conn, kMenuRebuildSettingKey, "false");
    return true;
}

// Keeps a reference to the tray, which must outlive this object because the destructor still
// removes the icon through it. Nothing is read or shown until build().
TrayMenu::TrayMenu(platform::Tray& tray, StateReader read_state, IconLoader load_icon)
    : tray_(tray), read_state_(std::move(read_state)), load_icon_(std::move(load_icon)) {}

TrayMenu::~TrayMenu() { release(); }

Status TrayMenu::show_icon(const platform::RgbaImage& image) {
    // An icon already shown is changed in place, so it keeps its place in the notification area.
    // When the notification area no longer knows it (Explorer restarted), it is added afresh.
    Status shown = tray_.icon_shown() ? tray_.modify_icon(image, kTrayTooltip) : tray_.add_icon(image, kTrayTooltip);
    // The second attempt is made only while the tray still counts the icon as shown. Otherwise the
    // failure goes back to build(), which decides whether to try the white icon.
    if (!shown && tray_.icon_shown()) {
        tray_.remove_icon();
        shown = tray_.add_icon(image, kTrayTooltip);
    }
    return shown;
}

Status TrayMenu::build() {
    const TrayMenuState state = read_state_ ? read_state_() : TrayMenuState{};
    platform::TrayMenuItems items = build_tray_menu_items(state);

    auto image = load_icon_ ? load_icon_() : Result<platform::RgbaImage>(Error("No icon source"));
    // Remembers that the white icon is already the image in use, so that a refusal below is not
    // followed by a second attempt with the same picture.
    bool white = false;
    if (!image) {
        print_err("Warning: Failed to load icon: " + image.error().message() + ". Using default.");
        image = tray_white_icon();
        white = true;
    }
    Status shown = show_icon(*image);
    if (!shown && !white) shown = show_icon(tray_white_icon());
    if (!shown) {
        // Not even the plain white icon could be shown (the notification area may not be up yet
        // at logon). The program goes on without an icon; the menu below is kept for the icon that
        // a later rebuild shows. Said once per spell without an icon.
        if (!fallback_icon_failed_)
            print_err("CRITICAL: Failed to create fallback icon: " + shown.error().message());
        fallback_icon_failed_ = true;
    } else {
        fallback_icon_failed_ = false;
    }
    // The tray gets the items before they are moved into items_; in the opposite order it would be
    // handed a moved-from list.
    tray_.set_menu(items);
    items_ = std::move(items);
    return {};
}

void TrayMenu::rebuild() {
    if (auto built = build(); !built) print_err("Failed to rebuild tray menu: " + built.error().message());
}

// Changes the kept model and applies the whole menu again, without asking the state reader. The
// next build replaces the mark with what the state says, so the state itself must be changed too
// for the mark to last. A missing item, or one that is not a check item, is ignored.
void TrayMenu::set_checked(TrayCommand command, bool checked) {
    auto* item = find_item(items_, tray_command_id(command));
    if (!item || item->kind != Kind::Check) return;
    item->checked = checked;
    tray_.set_menu(items_);
}

// Finds disabled items as well: true means the item is present, not that it can be chosen.
bool TrayMenu::has_item(TrayCommand command) const { return find_item(items_, tray_command_id(command)) != nullptr; }

void TrayMenu::release() { tray_.remove_icon(); }

}  // namespace qv
