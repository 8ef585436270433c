// The Windows entry point of the windowed program (linked with -municode): the command line as
// wide text, split by the system's own rules and converted to UTF-8 for program_main. An argument
// that is not valid Unicode is converted with replacement characters, so it can never match a
// switch or the deep-link scheme by accident.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/win32/shell_utf16.h"

// Referenced by main.cpp so that this file is linked into the program.
extern "C" const int qv_win32_entry_anchor = 0;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Lines end with a line feed alone, as on every other platform: no CR added on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv) {
        for (int i = 0; i < argc; ++i) args.push_back(qv::platform::win32::utf8_lossy(argv[i]));
        LocalFree(argv);
    }
    return qv::platform::program_main(std::move(args));
}
