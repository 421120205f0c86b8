// Which OS thread and which Lua state a call comes from: the module's OS
// thread, the memo of the last main thread, and the search when it misses.
#pragma once

#include <atomic>
#include <cstdint>

#include <quillfen/host.h>

#include "records.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// Which OS thread runs: on Linux its thread pointer, which no two threads
// alive share (the usual call compares it); on Windows its thread id, read
// from the thread's own block. gmod_open and gmod_close also compare the
// thread's id (osThreadID), so that a new thread that took an ended one's
// thread pointer is not the module's.
#if defined(_WIN32)
inline const void* runningOSThread() {
    uintptr_t id;
#if defined(_WIN64)
    __asm__("movq %%gs:0x48, %0" : "=r"(id));
#else
    __asm__("movl %%fs:0x24, %0" : "=r"(id));
#endif
    return reinterpret_cast<const void*>(id);
}
#else
inline const void* runningOSThread() { return __builtin_thread_pointer(); }
#endif

// The OS thread the module was last opened on: its calls are served, a call
// from any other gets a Lua error (one thread calls the module; its records
// and its client connection are not shared between threads).
extern std::atomic<const void*> moduleOSThread;

// The last main thread a call came from and its state: a memo that spares
// the usual call a question to the host, never a decision. Filled on the
// module's OS thread only, for calls from that OS thread (`osThread`, null
// while it is empty): a call from any other OS thread never matches it. It
// holds only a state's confirmed main thread (StateRecord::mainThreadConfirmed),
// which lives until the state's gmod_close forgets it: a coroutine is never
// kept, as its address may be another state's coroutine's once it is
// collected. Every gmod_open forgets it too: a new state may lie where one
// that was never closed lay.
struct LastThread {
    // Atomic (and read relaxed: a plain load) so that a call from another
    // OS thread may read it while the module's thread writes; the other
    // fields are read only once it matched, so only on the module's thread.
    std::atomic<const void*> osThread{nullptr};
    const LuaThread* thread = nullptr;
    LuaHost* host = nullptr;
    StateRecord* record = nullptr;

    void remember(const LuaThread* t, LuaHost* h, StateRecord* r) {
        osThread.store(nullptr, std::memory_order_relaxed);
        thread = t;
        host = h;
        record = r;
        osThread.store(runningOSThread(), std::memory_order_relaxed);
    }
    void forget() { osThread.store(nullptr, std::memory_order_relaxed); }
};
extern LastThread lastThread;

// Who made a call: the host and record it was found to come from; no host
// when no state the module knows, open or closed, has the thread (the call
// then answers nothing), and a call from another OS thread ends here with its Lua error.
// `pump` for the Think hook's entry, whose thread confirms a state's main
// thread.
struct Caller {
    LuaHost* host = nullptr;
    StateRecord* record = nullptr;
};
[[gnu::noinline]] Caller findCaller(LuaThread* thread, bool pump);

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
