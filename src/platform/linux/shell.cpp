// Linux stand-ins for the desktop shell: enough for the tests and a development run. Shell links
// become small text files naming their target; web addresses go to xdg-open when it is installed.
#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

namespace qv::platform {
namespace {

// Starts `program` (an absolute path, never looked up on PATH) with `args` and waits for it.
Result<int> spawn_and_wait(const std::string& program, const std::vector<std::string>& args) {
    // The pointers borrow from program and args, which must outlive the spawn call; posix_spawn
    // does not change the strings, so the const_cast is sound. One argument "x" gives {program,
    // "x", nullptr}, and the null marks the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return Error(std::string("Failed to start ") + program + ": " + std::strerror(rc));
    int status = 0;
    // A signal handled while waiting interrupts waitpid with EINTR; the child is still running
    // then, so the wait starts again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error(std::string("Failed to wait for ") + program + ": " + std::strerror(errno));
    }
    // Any normal exit, zero or not, is a value for the caller to judge. A child ended by a signal
    // has no exit status and becomes an Error.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return Error(program + " ended abnormally");
}

class LinuxShell final : public Shell {
public:
    Status open_url(std::string_view address) override {
        const std::string opener = "/usr/bin/xdg-open";
        // Checked first so that a machine without the opener gets this plain message instead of a
        // spawn error.
        if (access(opener.c_str(), X_OK) != 0) return Error("No program is registered to open web addresses");
        // The address is one argument and no shell reads it, so "&" or a space in it reaches the
        // opener unchanged. The call blocks until the opener exits.
        auto rc = spawn_and_wait(opener, {std::string(address)});
        if (!rc) return std::move(rc).error();
        if (*rc != 0) return Error("The launcher ended with exit status " + std::to_string(*rc));
        return {};
    }

    Status open_folder(const std::filesystem::path& folder) override {
        const std::string opener = "/usr/bin/xdg-open";
        if (access(opener.c_str(), X_OK) != 0) return Error("No file browser is available");
        auto rc = spawn_and_wait(opener, {folder.string()});
        if (!rc) return std::move(rc).error();
        if (*rc != 0) return Error("The launcher ended with exit status " + std::to_string(*rc));
        return {};
    }

    Result<std::filesystem::path> executable_path() override {
        std::error_code ec;
        // The kernel keeps this link pointing at the running program's file, so the result depends
        // neither on argv[0] nor on the working directory.
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return Error("Failed to get executable path: " + ec.message());
        return p;
    }

    Status create_shell_link(const std::filesystem::path& link, const std::filesystem::path& target,
                             const std::filesystem::path& working_dir) override {
        // An existing file at the link path is emptied and replaced.
        std::ofstream f(link, std::ios::binary | std::ios::trunc);
        if (!f) return Error("Failed to save shortcut to '" + link.string() + "': cannot open file");
        f << "target=" << target.string() << "\nworking_dir=" << working_dir.string() << "\n";
        // Closing flushes the buffered text, so a full disk may show only now; the stream has to
        // be tested after this step.
        f.close();
        if (!f) return Error("Failed to save shortcut to '" + link.string() + "': write failed");
        return {};
    }

    // Starts a second copy of this program with one argument and blocks until it ends. Its exit
    // status is the result, so an exit with 3 gives 3, not an Error.
    Result<int> run_self(std::string_view argument) override {
        auto exe = executable_path();
        if (!exe) return std::move(exe).error();
        return spawn_and_wait(exe->string(), {std::string(argument)});
    }
};

class ProcessEnvironment final : public Environment {
public:
    // A variable that is set but empty gives an empty string, not nullopt, which agrees with
    // contains(). The name is copied because getenv needs a terminating null that a string_view
    // need not have.
    std::optional<std::string> get(std::string_view name) override {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    }
    bool contains(std::string_view name) override { return std::getenv(std::string(name).c_str()) != nullptr; }
    Status set(std::string_view name, std::string_view value) override {
        // The final 1 replaces an existing value. setenv copies both strings, so the temporaries
        // may go away; an empty name or one containing "=" fails.
        if (setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
            return Error(std::string("Failed to set environment variable: ") + std::strerror(errno));
        return {};
    }
};

}  // namespace
}  // namespace qv::platform

namespace qv {
template <>
platform::Shell& Injected<platform::Shell>::default_instance() {
    static platform::LinuxShell s;
    return s;
}
template <>
platform::Environment& Injected<platform::Environment>::default_instance() {
    static platform::ProcessEnvironment e;
    return e;
}
}  // namespace qv
