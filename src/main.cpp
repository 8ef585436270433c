// The composition root's entry: the platform's entry point hands the arguments, as UTF-8 texts, to
// program_main, which runs the program. Outside Windows that entry point is main() below; the
// Windows build enters through wWinMain (platform/win32/entry.cpp), which converts its wide command
// line first; the reference below makes the linker take that entry from the platform library.
#include <string>
#include <vector>

#include "core/thread_guard.h"
#include "platform/entry.h"
#include "shell/app.h"

// An exception that reaches this point ends the program as a failure (status 1) after it has been
// printed, instead of aborting it.
int qv::platform::program_main(std::vector<std::string> args) {
    int status = 1;
    (void)qv::run_guarded("Quorvellane", [&] { status = qv::run_program(std::move(args)); });
    return status;
}

#ifdef _WIN32
extern "C" const int qv_win32_entry_anchor;
[[gnu::used]] static const int* const qv_entry_reference = &qv_win32_entry_anchor;
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return qv::platform::program_main(std::move(args));
}
#endif
