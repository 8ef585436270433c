// The native file open and save dialogs, with one named filter. Each call blocks the calling
// thread until the user answers, while the system keeps pumping that thread's messages (so the
// keyboard hook keeps working when it runs on the same thread).
// Windows: GetOpenFileNameW / GetSaveFileNameW. Linux: no dialog; every request is cancelled.
// Tests install scripted answers through ScopedFileDialogs (platform/fake/file_dialog_fake.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/injected.h"

namespace qv::platform {

struct FileFilter {
    std::string name;       // shown to the user, e.g. "JSON files"
    std::string extension;  // without the dot, e.g. "json"; also the extension a typed name gets
};

struct FileDialogRequest {
    std::string title;
    FileFilter filter;
    std::string default_name;  // the proposed file name (save dialogs); empty for none
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen path of an existing file, or none when the user cancelled (or the dialog could
    // not be shown).
    virtual std::optional<std::filesystem::path> open_file(const FileDialogRequest& request) = 0;
    // The chosen path to write (the user confirmed replacing an existing file), or none when the
    // user cancelled (or the dialog could not be shown).
    virtual std::optional<std::filesystem::path> save_file(const FileDialogRequest& request) = 0;
};

inline FileDialogs& file_dialogs() { return Injected<FileDialogs>::get(); }
using ScopedFileDialogs = Injected<FileDialogs>::Scoped;

}  // namespace qv::platform
