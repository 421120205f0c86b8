// The state a call works in, and the rules of a frame that uses its record
// across Lua code.
#pragma once

#include <cstdint>

#include <quillfen/host.h>

#include "records.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// The state a call works in: the LuaHost and the record of the Lua state it
// was called from, and the Steam connection it asks. Every Lua function of
// the module receives it from its entry (entered<>), as a lua_CFunction
// receives its lua_State, and hands it to each helper that needs the host,
// the record or the client; the interfaces a function needs are filled from
// `steam` (kinds.h). Nothing global says which state a call works on: Lua
// code run inside a call (a finalizer, a metamethod, a hook) may run another
// state's calls, and the outer call still holds its own.
struct Call {
    LuaHost& host;
    StateRecord& record;
    const ClientSession& steam;
};
// Where the running function's frame is on the OS thread's stack. The stack
// grows down, so a function run from inside another (from a hook function,
// a finalizer, a metamethod) is at a lower address; a frame that a Lua error
// ended (a longjmp passes it) is no longer above a later one. (Lua 5.1's and
// LuaJIT's coroutines run on the C stack of the code that resumes them.) The
// frame's own address, not a local's: a sanitizer may keep locals elsewhere.
// Taken in the function that needs it, which then keeps a frame pointer: not
// in the usual call's path.
#define QUILLFEN_STACK_POSITION() reinterpret_cast<uintptr_t>(__builtin_frame_address(0))
inline bool inside(uintptr_t here, uintptr_t mark) { return mark != 0 && here < mark; }

// A frame that runs Lua code and then goes on with the call's record marks
// it first, so that a gmod_close run inside keeps the record for it; the
// frame that marked it ends the use, dropping the record when the state
// closed meanwhile. Answers whether the frame marked it (the outermost use).
// Nothing here has a destructor: the use may end in a Lua error, which
// leaves the mark; a later gmod_open or gmod_close drops a closed record whose
// mark no frame holds any more.
bool useRecord(StateRecord& record, uintptr_t here);
void endRecordUse(StateRecord& record, bool marked);

// A call in a state whose start-up was cut short: the Lua error that says so
// (the pump does nothing there).
[[noreturn, gnu::noinline, gnu::cold]] void raiseNotStarted(LuaHost& host);

// Lua's "not enough memory": what a C++ exception of the module's own
// becomes. (The module's code throws only for memory: bad_alloc, or
// length_error for a size no allocator gives.)
[[noreturn, gnu::noinline, gnu::cold]] void raiseMemoryError(LuaHost& host);

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
