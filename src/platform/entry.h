// The program's own main function, defined by the executable (src/main.cpp) and called by the
// platform's entry point once it has turned its command line into UTF-8 texts: main() outside
// Windows, wWinMain in the Windows build (platform/win32/entry.cpp). Its value is the exit status.
#pragma once

#include <string>
#include <vector>

namespace qv::platform {

int program_main(std::vector<std::string> args);

}  // namespace qv::platform
