// A run's first steps: the simulated client's world, then the client
// library, before any Lua state is made.
#pragma once

#include <string>

#include "options.h"

namespace quillfen_host {

// The world first: the client's start-up flags come from it. Frames run
// until the world settles stop at kFrameLimit, so a timeline past it would
// not happen and is refused. No world with --client: the simulator is not
// the client. Answers kGoOn or kUnusable.
int loadWorld(const Options& options);

// The client library is in the process before the module, as in a game:
// the simulated one beside this executable, or --client's. `modulePath` is
// where the module is then loaded from. Answers kGoOn or kUnusable.
int loadClient(const Options& options, std::string* modulePath);

}  // namespace quillfen_host
