// The files a run reads and writes, checked before it starts: the scripts
// can be read, and --record and --transcript write no file the run reads.
#pragma once

#include "options.h"

namespace quillfen_host {

// --record and --transcript write files: never one the run has opened or
// will open, by identity or by resolved path (a link, a dangling one too,
// is followed): the scenario (--scenario's, or STEAMSIM_SCENARIO's), the
// --state files, the script (standard input too), LUA_INIT's file, the -l
// libraries as require finds them, the module, the client library, the
// simulator and the program's own files; nor each other. Answers kGoOn, or
// the status of a bad command line.
int checkOutputFiles(const Options& options, char** argv);

// The scripts are read now, so that one that cannot be stops the host
// before anything runs, as a scenario does. Answers kGoOn or kUnusable.
int checkScripts(const Options& options, char** argv);

}  // namespace quillfen_host
