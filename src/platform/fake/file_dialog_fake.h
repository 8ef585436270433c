// File dialogs answered from a script, for tests: each request takes the next answer in order (a
// path, or none for a cancel); with no answers left the request is cancelled. Every request is
// recorded with the kind of dialog.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_dialog.h"

namespace qv::platform {

class ScriptedFileDialogs final : public FileDialogs {
public:
    enum class Kind { Open, Save };
    struct Asked {
        Kind kind;
        FileDialogRequest request;
    };

    void answer(std::optional<std::filesystem::path> path);
    void cancel() { answer(std::nullopt); }

    std::optional<std::filesystem::path> open_file(const FileDialogRequest& request) override;
    std::optional<std::filesystem::path> save_file(const FileDialogRequest& request) override;

    std::vector<Asked> asked() const;

private:
    std::optional<std::filesystem::path> next(Kind kind, const FileDialogRequest& request);

    mutable std::mutex m_;
    std::deque<std::optional<std::filesystem::path>> answers_;
    std::vector<Asked> asked_;
};

}  // namespace qv::platform
