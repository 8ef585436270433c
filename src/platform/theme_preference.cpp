#include "platform/theme_preference.h"

#include <variant>

#include "platform/popup_window.h"
#include "platform/registry.h"

namespace qv::platform {
namespace {

// The current user's key that holds "AppsUseLightTheme".
constexpr const char* kPersonalizeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

}  // namespace

bool system_prefers_dark_mode() {
    if (auto dark = popup_windows().uxtheme_should_apps_use_dark_mode()) return *dark;
    const RegistryRead read = registry().read_value(Hive::CurrentUser, kPersonalizeKey, "AppsUseLightTheme");
    const auto* value = std::get_if<RegistryValue>(&read);
    // A REG_DWORD is exactly four bytes; a value of any other size is as unreadable as a failed query.
    if (!value || value->type != RegType::Dword || value->data.size() != 4) return true;
    const bool light = value->data[0] | value->data[1] | value->data[2] | value->data[3];
    return !light;
}

}  // namespace qv::platform
