// The program from start to end, independent of how the operating system calls it: the Windows
// entry (wWinMain) and the native main() both turn their arguments into UTF-8 texts and call
// run_program, whose value is the process's exit status.
//
// Order of start-up: the time origin; the deep-link scheme registration (every start); the
// arguments; "--add-startup"/"--remove-startup" (before the single-instance test, because a running
// instance's tray starts them); the single-instance test; a deep link given to the first instance;
// the switch test (a switch that works on the store opens it); the configuration, which opens the
// store (creating it on a first start); the ".env" file; the toast channel; the hook thread with
// the pop-up window and the keyboard hook; the hook state loaded with the configuration and the
// trigger lookup; the main loop; the shutdown. A run that ends before the configuration with a
// switch that needs no store, an unknown argument or a deep link leaves the store untouched.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace qv {

// args[0] is the program's path; only args[1] is ever looked at. Runs on the main thread.
// Returns 0 on success, 1 after printing "Error: ..." for a failure.
int run_program(std::vector<std::string> args);

// Whether the run was started to open the triggers editor directly: "--triggers-editor" is one of
// its arguments, in any place.
bool is_editor_run(const std::vector<std::string>& args);

// "Error: " and the error's outermost text, then its causes under "Caused by:", one per line
// (numbered when there are several), ending with a line feed.
std::string format_fatal_error(const Error& error);

}  // namespace qv
