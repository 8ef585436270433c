#include "platform/file_dialog.h"

namespace qv::platform {

namespace {
// The Linux build has no native dialogs: every request counts as cancelled.
class NoFileDialogs final : public FileDialogs {
public:
    std::optional<std::filesystem::path> open_file(const FileDialogRequest&) override { return std::nullopt; }
    std::optional<std::filesystem::path> save_file(const FileDialogRequest&) override { return std::nullopt; }
};
}  // namespace

}  // namespace qv::platform

namespace qv {

template <>
platform::FileDialogs& Injected<platform::FileDialogs>::default_instance() {
    static platform::NoFileDialogs dialogs;
    return dialogs;
}

}  // namespace qv
