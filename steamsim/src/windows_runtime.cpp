// What the C++ runtime linked into steamsim.dll needs so that the simulated
// client survives a C heap that is truly full, as the module does (the same
// way: src/windows_runtime.cpp says why).
//
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <exception>

extern "C" void* __real_malloc(std::size_t size);

namespace {

// The thread whose next malloc fails, 0 for none.
std::atomic<DWORD> failingThread{0};

// A function-local static made at run time: the guard of such statics
// locks a mutex and signals a condition that winpthreads, too, makes with
// calloc on first use (and does not check), as the enumeration tables'
// first lookup would otherwise do with the heap full.
DWORD guardedStatic() {
    static const DWORD made = GetCurrentThreadId();
    return made;
}

void takeEmergencyPoolLock() noexcept {
    (void)guardedStatic();
    failingThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    try {
        throw 0;
    } catch (int) {
    }
    failingThread.store(0, std::memory_order_relaxed);
}

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
    const DWORD failing = failingThread.load(std::memory_order_relaxed);
    if (failing != 0 && failing == GetCurrentThreadId()) {
        failingThread.store(0, std::memory_order_relaxed);
        return nullptr;
    }
    return __real_malloc(size);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) takeEmergencyPoolLock();
    // A thread's exception records are made at its first exception: for
    // threads made after the load, at their start.
    if (reason == DLL_THREAD_ATTACH) (void)std::uncaught_exceptions();
    return TRUE;
}
