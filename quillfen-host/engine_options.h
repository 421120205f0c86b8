// The options of LuaJIT's own interpreter that quillfen-host takes as
// luajit does: -j cmd (a command of the JIT compiler: -joff, -jon, -jflush,
// or a jit.* module's, -jv, -jdump=im), -O[opt] (its optimisations: -O3,
// -O-fold, -Ohotloop=10) and -E (LUA_INIT and LUA_PATH, LUA_CPATH left
// unread). A build on PUC Lua refuses them.
#pragma once

#include <string>

#include <luahost/reference_host.h>

namespace quillfen_host {

// Whether the host's engine is LuaJIT, which has these options.
bool engineIsLuaJIT();

// What the command line says of `option` ("-j", "-O", "-E", "-b") on this
// engine: empty when it is taken, else the reason it is refused.
std::string engineOptionRefusal(const std::string& option);

// Runs -j `command` or -O`flags` (`kind` 'j' or 'O') in the host's state as
// a chunk of the command line: an error (an unknown command) is reported and
// counted as one of -e's is, and answers false.
bool runEngineOption(luahost::ReferenceHost& host, char kind, const std::string& text);

// -E: the state's package.path and package.cpath as the engine makes them
// without LUA_PATH and LUA_CPATH. (LUA_INIT is the caller's to leave out.)
void ignoreLuaEnvironment(luahost::ReferenceHost& host);

}  // namespace quillfen_host
