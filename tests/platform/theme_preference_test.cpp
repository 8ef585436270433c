// The one dark-mode probe: the theme library's answer first, else the current user's light-theme
// registry value; anything unreadable means dark.
#include <gtest/gtest.h>

#include <optional>

#include "platform/fake/memory_popup_windows.h"
#include "platform/fake/memory_registry.h"
#include "platform/theme_preference.h"

namespace qv::platform {
namespace {

constexpr const char* kPersonalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Takes the bytes in stored order, lowest first: dword(1) is the value 1, and dword(0, 0, 0, 0x80)
// is 0x80000000.
RegistryValue dword(std::uint8_t b0, std::uint8_t b1 = 0, std::uint8_t b2 = 0, std::uint8_t b3 = 0) {
    return RegistryValue{RegType::Dword, Bytes{b0, b1, b2, b3}};
}

TEST(SystemPrefersDarkMode, FollowsTheThemeLibraryElseTheLightThemeValue) {
    struct Case {
        const char* name;
        std::optional<bool> theme_library;  // none: uxtheme or its export cannot be had
        // When empty, the value is not written at all, which is the case of a missing value.
        std::optional<RegistryValue> apps_use_light_theme;
        bool dark;
    };
    // The first two rows give the registry the opposite answer, so they pass only if the theme
    // library wins. The others leave the library without an answer. There a value counts only if
    // it is a DWORD of exactly four bytes; another type or length means dark, even where its first
    // byte is 1.
    const Case cases[] = {
        {"theme library says dark over a light value", true, dword(1), true},
        {"theme library says light over a dark value", false, dword(0), false},
        {"light-theme value 1", std::nullopt, dword(1), false},
        {"light-theme value 0", std::nullopt, dword(0), true},
        {"any non-zero byte is light", std::nullopt, dword(0, 0, 0, 0x80), false},
        {"no value", std::nullopt, std::nullopt, true},
        {"a string value", std::nullopt, RegistryValue{RegType::String, Bytes{'1', 0}}, true},
        {"a binary value", std::nullopt, RegistryValue{RegType::Binary, Bytes{1, 0, 0, 0}}, true},
        {"a short DWORD", std::nullopt, RegistryValue{RegType::Dword, Bytes{1, 0}}, true},
        {"a long DWORD", std::nullopt, RegistryValue{RegType::Dword, Bytes{1, 0, 0, 0, 0, 0, 0, 0}}, true},
        {"an empty DWORD", std::nullopt, RegistryValue{RegType::Dword, Bytes{}}, true},
    };
    for (const auto& c : cases) {
        MemoryPopupWindows popups;
        popups.set_uxtheme_dark_mode(c.theme_library);
        MemoryRegistry registry;
        if (c.apps_use_light_theme)
            registry.set_value(Hive::CurrentUser, kPersonalize, "AppsUseLightTheme", *c.apps_use_light_theme);
        // Declared after the fakes they install, these are destroyed first, so the overrides end
        // before the fakes go away. Fresh fakes in each round keep one row's value from reaching
        // the next.
        ScopedPopupWindows use_popups(popups);
        ScopedRegistry use_registry(registry);
        EXPECT_EQ(system_prefers_dark_mode(), c.dark) << c.name;
    }
}

TEST(SystemPrefersDarkMode, ReadsOnlyTheCurrentUsersValue) {
    MemoryPopupWindows popups;
    popups.set_uxtheme_dark_mode(std::nullopt);
    MemoryRegistry registry;
    // This value says light. If the probe looked at the machine's hive it would answer false, so
    // the expected dark shows that the value was ignored.
    registry.set_value(Hive::LocalMachine, kPersonalize, "AppsUseLightTheme", dword(1));
    ScopedPopupWindows use_popups(popups);
    ScopedRegistry use_registry(registry);
    EXPECT_TRUE(system_prefers_dark_mode());
}

}  // namespace
}  // namespace qv::platform
