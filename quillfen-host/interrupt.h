// The signals that end a run of quillfen-host the orderly way: Ctrl-C
// (SIGINT), SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGXCPU and SIGVTALRM on POSIX systems (SIGXFSZ is ignored: a file past
// the size limit is a write that fails, as on a full disk), Ctrl-C and
// Ctrl-Break on Windows. The first one stops the run for good: the Lua
// that runs in every state (its coroutines too) stops at its next
// instruction, and again at each one after, so Lua that catches the error
// stops too, until ShutDown; no further frame runs (world.RunFrames
// included), ShutDown runs and the run ends with 128 + the signal's number. A second one (SIGPIPE is never one:
// after the first, a closed pipe only fails the writes) ends the program at
// once; a recording being made is then not written, the file it would
// replace stays as it was.
#pragma once

#include <string>

struct lua_State;

namespace quillfen_host {

// Installs the handlers: from now on the signals end the run the orderly way.
void endRunOnSignals();

// The states whose running Lua the first signal stops, each registered once
// it exists; until stopLuaNoMore(), which ShutDown comes after.
void stopLuaOnSignal(lua_State* L);
void stopLuaNoMore();
// Waits `seconds`, or less when a signal ends the run meanwhile.
void sleepUnlessInterrupted(double seconds);

// The signal that ends the run, 0 for none; the status it ends with.
int endingSignal();
inline bool interrupted() { return endingSignal() != 0; }
int interruptedStatus();

// A signal that ends the run, taken by a handler of its own (the piped
// console's Ctrl-C). Safe in a signal handler.
void noteEndingSignal(int number);

// The temporary file an output (slot 0 the recording, 1 the transcript) is
// written to before it replaces its target: a second signal removes it and
// says that `what` ("the recording out.json") was not written. "" for none.
void setPartialFile(int slot, const std::string& partial, const std::string& what);

// What a second signal does before the program ends: the partial files
// removed, a line on standard error. Safe in a signal handler.
void abandonPartialFile();

// The second signal `number`: abandonPartialFile(), then the program ends
// at once, by the signal (POSIX) or with status 128 + `number` (Windows).
[[noreturn]] void endNow(int number);

// Runs in endNow before the program ends (the console gives the terminal
// back its mode); null for nothing. It must be safe in a signal handler.
void setEndingCleanup(void (*cleanup)());

}  // namespace quillfen_host
