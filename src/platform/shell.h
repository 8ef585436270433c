// What the program asks of the desktop shell and of its own process: handing a web address to the
// browser, shell links (the start-with-Windows shortcut), running the program itself with one
// argument, opening a folder, the running executable's path, and the process environment.
// Windows: ShellExecuteExW, IShellLinkW + IPersistFile, CreateProcessW, GetModuleFileNameW and the
// process environment. Linux: stand-ins good enough for the tests and a development run.
// Tests replace either service for a scope (ScopedShell, ScopedEnvironment).
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/injected.h"

namespace qv::platform {

class Shell {
public:
    virtual ~Shell() = default;

    // Hands an address to the program registered for its scheme (the default browser for http and
    // https) without any command interpreter in between. Returns once the system has taken the
    // launch, not when the page has loaded. The caller has already checked the address.
    virtual Status open_url(std::string_view address) = 0;

    // Full path of the running executable. Windows may give it with a leading "\\?\".
    virtual Result<std::filesystem::path> executable_path() = 0;

    // Creates or overwrites the shell link file `link` that starts `target` in `working_dir`, with no
    // arguments, description or icon of its own. Paths arrive already in the system's form. Errors
    // carry the failing step's own text ("Failed to create IShellLink: ...").
    virtual Status create_shell_link(const std::filesystem::path& link, const std::filesystem::path& target,
                                     const std::filesystem::path& working_dir) = 0;

    // Runs the program itself with exactly one argument, waits for it to end and returns its exit
    // status. Blocks the calling thread for the child's whole life.
    virtual Result<int> run_self(std::string_view argument) = 0;

    // Opens a folder in the system's file browser (Windows: ShellExecuteExW with the folder as the
    // file to open, so no command line is built from the path). Returns once the system has taken
    // the request. Services without a file browser fail.
    virtual Status open_folder(const std::filesystem::path& folder) {
        (void)folder;
        return Error("No file browser is available");
    }
};

inline Shell& shell() { return Injected<Shell>::get(); }
using ScopedShell = Injected<Shell>::Scoped;

// The process environment as UTF-8 text.
class Environment {
public:
    virtual ~Environment() = default;
    // The value, or none when the variable is unset or its value is not valid Unicode.
    virtual std::optional<std::string> get(std::string_view name) = 0;
    // True when the variable exists at all, whatever its value.
    virtual bool contains(std::string_view name) = 0;
    // Sets the variable for this process and the children it starts later; an empty value is kept
    // as an empty value where the system allows it.
    virtual Status set(std::string_view name, std::string_view value) = 0;
};

inline Environment& environment() { return Injected<Environment>::get(); }
using ScopedEnvironment = Injected<Environment>::Scoped;

// An environment of its own, for tests.
class MemoryEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) override {
        std::lock_guard l(m_);
        auto it = vars_.find(std::string(name));
        if (it == vars_.end()) return std::nullopt;
        return it->second;
    }
    bool contains(std::string_view name) override {
        std::lock_guard l(m_);
        return vars_.count(std::string(name)) != 0;
    }
    Status set(std::string_view name, std::string_view value) override {
        std::lock_guard l(m_);
        vars_[std::string(name)] = std::string(value);
        return {};
    }
    void unset(std::string_view name) {
        std::lock_guard l(m_);
        vars_.erase(std::string(name));
    }

private:
    std::mutex m_;
    std::map<std::string, std::string> vars_;
};

}  // namespace qv::platform
