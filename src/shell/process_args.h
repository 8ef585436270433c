// The process's command-line arguments (the program's own path first), recorded once by main so
// that modules which must look at them (the store's start-up reset of the export reminder) need no
// access to main's argv. Before anything is recorded the list is empty.
#pragma once

#include <string>
#include <vector>

namespace qv {

// main: records the arguments as UTF-8 texts. Tests may call it to simulate a start with switches.
void set_process_arguments(std::vector<std::string> args);
// A copy of the recorded arguments; thread-safe.
std::vector<std::string> process_arguments();

}  // namespace qv
