// The run's Lua states, from start to shut-down: each made with the
// world library and the module, LUA_INIT, -e, -l and the script run
// in it, then the frames (a frame: the simulated client starts it, then the
// Think of each state in turn), the console, and ShutDown.
#pragma once

#include <string>

#include "options.h"
#include "recorder.h"

namespace quillfen_host {

// The current folder as the run starts, remembered for the files the run
// reads later (a --state file, LUA_INIT's): called first thing.
void rememberStartFolder();

// The states from start to shut-down. Answers the exit status.
int runStates(const Options& options, int argc, char** argv, const std::string& modulePath, Recorder& recorder);

}  // namespace quillfen_host
