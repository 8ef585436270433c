// The command-line switches. Only the first argument after the program path is looked at; it is
// compared exactly, letter case included, with each switch in a fixed order. "--debug" turns debug
// logging on and lets start-up go on; every other switch does its maintenance task and ends the
// process, as does anything unrecognised ("Unknown argument: " on the standard error stream,
// status 0).
//
// Results go to the standard output stream, failures to the standard error stream (console()).
// A switch that fails returns its error; the entry point then prints "Error: " with it and ends
// with status 1. Every other end of a switch is status 0.
//
// Threading: the main thread, during start-up, before the keyboard hook or any window exists.
#pragma once

#include <string_view>

#include "core/error.h"
#include "store/database.h"

namespace qv {

class AccountWiring;

enum class SwitchOutcome {
    ContinueStartup,  // "--debug"
    EndProcess,       // every other first argument: the process ends with status 0
};

// What the switches work with, built by the composition root.
struct SwitchDeps {
    // The store, for a switch that works on it (switch_uses_store); the root opens it for those only.
    DatabaseHandle database;
    // The process's sign-in and sync: the triggers editor of "--triggers-editor" pulls and syncs
    // through it, and the switch waits for that sync before the process ends. None: no cloud.
    AccountWiring* account = nullptr;
};

Result<SwitchOutcome> run_command_line_switch(std::string_view first_argument, const SwitchDeps& deps);

// Whether the switch named by `first_argument` works on the store. The others ("--debug", whose run
// opens the store later with the configuration, "--benchmark", "--show-database", the start-up
// shortcut switches, a deep link and anything unrecognised) run without one, so a run that ends
// with them neither creates nor initialises it.
bool switch_uses_store(std::string_view first_argument);

// The two switches honoured even while another instance runs: start-up runs them before its
// single-instance test, because a running instance's tray starts the program with them.
bool is_startup_shortcut_switch(std::string_view first_argument);

}  // namespace qv
