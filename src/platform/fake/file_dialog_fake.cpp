/*
 * Stands in for a user answering file dialogs: prepared answers queue up, and each open or save
 * request logs itself and takes the oldest one. One mutex guards both the queue and the log.
 */
#include "platform/fake/file_dialog_fake.h"

namespace qv::platform {

void ScriptedFileDialogs::answer(std::optional<std::filesystem::path> path) {
    std::lock_guard l(m_);
    answers_.push_back(std::move(path));
}

std::optional<std::filesystem::path> ScriptedFileDialogs::open_file(const FileDialogRequest& request) {
    return next(Kind::Open, request);
}

std::optional<std::filesystem::path> ScriptedFileDialogs::save_file(const FileDialogRequest& request) {
    return next(Kind::Save, request);
}

std::vector<ScriptedFileDialogs::Asked> ScriptedFileDialogs::asked() const {
    std::lock_guard l(m_);
    return asked_;
}

std::optional<std::filesystem::path> ScriptedFileDialogs::next(Kind kind, const FileDialogRequest& request) {
    std::lock_guard l(m_);
    // Logged before the queue is looked at, so a request cancelled for lack of answers still shows
    // up.
    asked_.push_back({kind, request});
    if (answers_.empty()) return std::nullopt;
    auto path = std::move(answers_.front());
    answers_.pop_front();
    return path;
}

}  // namespace qv::platform
