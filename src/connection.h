// The connection to the Steam client (steam.cpp).
#pragma once

#include <quillfen/host.h>

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// The connection, made by the first gmod_open, its problems said
// on `host`'s console once it is made (so that a console line that raises
// leaves nothing half made); and given back (the user, then the pipe) by the
// last gmod_close.
void connectSteam(LuaHost& host);
void disconnectSteam();

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
