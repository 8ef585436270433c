// A Shell for tests: records every web address, shell link and self-run it is asked for, and fails
// any of them on demand with a given system text. Shell links are written as small files holding
// the target's path when `write_link_files` is on (as the Linux desktop stand-in does), so code
// that checks for the file sees it. Configure before use; the records may be read from any thread.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf.h"
#include "platform/shell.h"

namespace qv::testing {

class FakeShell final : public platform::Shell {
public:
    struct Link {
        std::filesystem::path link, target, working_dir;
    };

    // --- configuration
    std::optional<std::string> open_url_error;  // open_url fails with this text
    // The running executable's path; none makes executable_path fail with `exe_error`.
    std::optional<std::filesystem::path> exe = std::filesystem::path("quorvellane");
    std::string exe_error = "The specified module could not be found. (os error 126)";
    std::optional<std::string> link_error;  // create_shell_link fails with this text
    bool write_link_files = false;
    std::optional<std::string> run_self_error;  // run_self fails with this text
    int run_self_exit = 0;

    // --- Shell
    Status open_url(std::string_view address) override {
        std::lock_guard l(m_);
        opened_.emplace_back(address);
        if (open_url_error) return Error(*open_url_error);
        return {};
    }
    Result<std::filesystem::path> executable_path() override {
        if (!exe) return Error(exe_error);
        return *exe;
    }
    Status create_shell_link(const std::filesystem::path& link, const std::filesystem::path& target,
                             const std::filesystem::path& working_dir) override {
        {
            std::lock_guard l(m_);
            links_.push_back(Link{link, target, working_dir});
        }
        if (link_error) return Error(*link_error);
        if (write_link_files) std::ofstream(link) << path_to_utf8(target);
        return {};
    }
    Result<int> run_self(std::string_view argument) override {
        {
            std::lock_guard l(m_);
            self_runs_.emplace_back(argument);
        }
        if (run_self_error) return Error(*run_self_error);
        return run_self_exit;
    }

    // --- what was asked, in order (failed calls included)
    std::vector<std::string> opened() const {
        std::lock_guard l(m_);
        return opened_;
    }
    std::vector<Link> links() const {
        std::lock_guard l(m_);
        return links_;
    }
    std::vector<std::string> self_runs() const {
        std::lock_guard l(m_);
        return self_runs_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> opened_;
    std::vector<Link> links_;
    std::vector<std::string> self_runs_;
};

}  // namespace qv::testing
