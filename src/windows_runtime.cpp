// What the C++ runtime linked into a Windows binary of the project needs so
// that it survives a C heap that is truly full: compiled into
// gm_quillfen.dll and steamsim.dll (with QUILLFEN_RUNTIME_DLLMAIN: made
// ready when the DLL is loaded) and into the reference host (made ready by
// its first ReferenceHost).
//
// A C++ exception takes its memory from malloc, and when malloc fails, from
// libstdc++'s emergency pool. That pool is guarded by a winpthreads mutex,
// which is made, with calloc, the first time it is locked: with the heap
// full that fails, the lock throws, and that exception goes to the pool
// again, without end, until the stack overflows. So the module's bad_alloc,
// which entered<> turns into Lua's "not enough memory", would end the game
// instead.
//
// The choice here: take the pool's lock once while the heap has room (in a
// DLL at load: DllMain runs after every static constructor, the pool's own
// included). One exception is thrown and caught with the next malloc of
// this thread made to fail (the link wraps malloc, -Wl,--wrap=malloc), so
// it is served from the pool, under its lock; the mutex then exists, and
// later locks allocate nothing. The same throw sorts the unwinder's table
// of the binary's frames, which it would otherwise allocate at the first
// exception, and makes this thread's exception records. The toolchain's
// other thread model would not allocate for the lock either, but the
// project builds with the posix one, and keeping every path that may run
// short of memory free of exceptions would rework the module.
//
// Another thread makes its own exception records at its first exception (a
// host whose Lua thread is not the one that loads the module meets a full
// heap less well there); making them when the thread starts would end a
// thread started while the heap is full.
#include <windows.h>

#include <atomic>
#include <cstddef>

extern "C" void* __real_malloc(std::size_t size);

namespace {

// The thread whose next malloc fails, 0 for none.
std::atomic<DWORD> failingThread{0};

// A function-local static made at run time: the guard of such statics
// locks a mutex and signals a condition that winpthreads, too, makes with
// calloc on first use (and does not check), as the first run of a function
// with such a static (the enumeration tables' first lookup) would otherwise
// do with the heap full.
DWORD guardedStatic() {
    static const DWORD made = GetCurrentThreadId();
    return made;
}

}  // namespace

namespace quillfen_runtime {

void takeEmergencyPoolLock() noexcept {
    (void)guardedStatic();
    failingThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    try {
        throw 0;
    } catch (int) {
    }
    failingThread.store(0, std::memory_order_relaxed);
}

}  // namespace quillfen_runtime

extern "C" void* __wrap_malloc(std::size_t size) {
    const DWORD failing = failingThread.load(std::memory_order_relaxed);
    if (failing != 0 && failing == GetCurrentThreadId()) {
        failingThread.store(0, std::memory_order_relaxed);
        return nullptr;
    }
    return __real_malloc(size);
}

#if defined(QUILLFEN_RUNTIME_DLLMAIN)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) quillfen_runtime::takeEmergencyPoolLock();
    return TRUE;
}
#endif
