// Per-user folders from the operating system: the known folders (Windows) or their XDG
// equivalents (Linux), and the temporary folder. Tests install a Folders rooted in a temp dir.
#pragma once

#include <filesystem>
#include <optional>

#include "core/injected.h"

namespace qv::platform {

enum class KnownFolder {
    LocalAppData,    // FOLDERID_LocalAppData; Linux: $XDG_DATA_HOME or ~/.local/share
    RoamingAppData,  // FOLDERID_RoamingAppData; Linux: $XDG_CONFIG_HOME or ~/.config
    Startup,         // the user's Startup folder; Linux: $XDG_CONFIG_HOME/autostart
    Fonts,           // the Windows fonts folder; Linux: /usr/share/fonts/truetype
};

class Folders {
public:
    virtual ~Folders() = default;
    // None when the system cannot name the folder.
    virtual std::optional<std::filesystem::path> known_folder(KnownFolder which) = 0;
    // The system's temporary folder (GetTempPathW; Linux: $TMPDIR or /tmp).
    virtual std::filesystem::path temp_dir() = 0;
};

inline Folders& folders() { return Injected<Folders>::get(); }
using ScopedFolders = Injected<Folders>::Scoped;

// Folders under one root, for tests: root/local, root/roaming, root/startup, root/tmp.
class RootedFolders final : public Folders {
public:
    explicit RootedFolders(std::filesystem::path root, bool available = true)
        : root_(std::move(root)), available_(available) {}
    std::optional<std::filesystem::path> known_folder(KnownFolder which) override {
        if (!available_) return std::nullopt;
        switch (which) {
            case KnownFolder::LocalAppData: return root_ / "local";
            case KnownFolder::RoamingAppData: return root_ / "roaming";
            case KnownFolder::Startup: return root_ / "startup";
            case KnownFolder::Fonts: return root_ / "fonts";
        }
        return std::nullopt;
    }
    std::filesystem::path temp_dir() override { return root_ / "tmp"; }

private:
    std::filesystem::path root_;
    bool available_;
};

}  // namespace qv::platform
