// What the C++ runtime linked into a program of the reference host needs so
// that the host survives a C heap that is truly full.
//
// A C++ exception takes its memory from malloc, and when malloc fails, from
// libstdc++'s emergency pool. That pool is guarded by a winpthreads mutex,
// which is made, with calloc, the first time it is locked: with the heap
// full that fails, the lock throws, and that exception goes to the pool
// again, without end, until the stack overflows. So the host's bad_alloc
// (an error report that does not fit, which it writes as it stands) would
// end the process instead.
//
// As in the module (src/windows_runtime.cpp, which says why this way): the
// pool's lock is taken once while the heap has room, by the first
// ReferenceHost made, through one exception thrown and caught with this
// thread's next malloc made to fail (every program that links the host
// wraps malloc, -Wl,--wrap=malloc).
#include <windows.h>

#include <atomic>
#include <cstddef>

extern "C" void* __real_malloc(std::size_t size);

namespace {

// The thread whose next malloc fails, 0 for none.
std::atomic<DWORD> failingThread{0};

// A function-local static made at run time: the guard of such statics
// locks a mutex and signals a condition that winpthreads, too, makes with
// calloc on first use (and does not check), as the first run of a
// function with such a static would otherwise do with the heap full.
DWORD guardedStatic() {
    static const DWORD made = GetCurrentThreadId();
    return made;
}

}  // namespace

namespace luahost::detail {

void takeEmergencyPoolLock() noexcept {
    (void)guardedStatic();
    failingThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    try {
        throw 0;
    } catch (int) {
    }
    failingThread.store(0, std::memory_order_relaxed);
}

}  // namespace luahost::detail

extern "C" void* __wrap_malloc(std::size_t size) {
    const DWORD failing = failingThread.load(std::memory_order_relaxed);
    if (failing != 0 && failing == GetCurrentThreadId()) {
        failingThread.store(0, std::memory_order_relaxed);
        return nullptr;
    }
    return __real_malloc(size);
}
