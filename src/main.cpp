// The program's entry point. Outside Windows: the arguments as they come, handed to run_program.
// The Windows build enters through wWinMain (platform/win32/entry.cpp, in the program's library),
// which converts its wide command line first; the reference below makes the linker take that
// entry from the library.
#include <string>
#include <vector>

#include "shell/app.h"

#ifdef _WIN32
extern "C" const int qv_win32_entry_anchor;
[[gnu::used]] static const int* const qv_entry_reference = &qv_win32_entry_anchor;
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return qv::run_program(std::move(args));
}
#endif
