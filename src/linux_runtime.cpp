// What the C++ runtime linked into gm_quillfen.so needs of the process on
// Linux, so that the module loads on a server's older system and allocates
// as the process does.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "glibc_versions.h"

// libstdc++ reads it, where glibc 2.32 and later define it, to skip atomic
// operations in a process of one thread. Never set here: the atomic
// operations are always taken, which is right in every process.
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}

namespace {

// The process's own operator new (its nothrow form) and operator delete,
// when it has them (a C++ game's, its replacement of them included): the
// module's memory then comes from where the rest of the process's does.
// malloc and free in a process without them.
using NewFunction = void* (*)(std::size_t, const std::nothrow_t&) noexcept;
using DeleteFunction = void (*)(void*) noexcept;

struct ProcessAllocator {
    NewFunction allocate = nullptr;
    DeleteFunction release = nullptr;
};

const ProcessAllocator& processAllocator() {
    static const ProcessAllocator found = [] {
        ProcessAllocator a;
#if defined(__x86_64__)
        const char* const newName = "_ZnwmRKSt9nothrow_t";
#else
        const char* const newName = "_ZnwjRKSt9nothrow_t";
#endif
        a.allocate = reinterpret_cast<NewFunction>(dlsym(RTLD_DEFAULT, newName));
        a.release = reinterpret_cast<DeleteFunction>(dlsym(RTLD_DEFAULT, "_ZdlPv"));
        if (a.allocate == nullptr || a.release == nullptr) a = ProcessAllocator{};
        return a;
    }();
    return found;
}

void* allocate(std::size_t size) noexcept {
    const ProcessAllocator& a = processAllocator();
    if (a.allocate != nullptr) return a.allocate(size, std::nothrow);
    return std::malloc(size == 0 ? 1 : size);
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    const ProcessAllocator& a = processAllocator();
    if (a.release != nullptr) a.release(block);
    else std::free(block);
}

}  // namespace

// The module's operator new and delete, in every form it may call. A
// failure is the module's own std::bad_alloc, which its entry points catch.
void* operator new(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

// This copy of libstdc++ keeps an emergency pool for exceptions thrown when
// memory runs out (about 70 KiB), allocated as the module is loaded. It is
// given back as the module is unloaded, so that a host that loads and
// unloads the module again and again keeps nothing of it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {
__attribute__((destructor)) void releaseRuntime() { __gnu_cxx::__freeres(); }
}  // namespace
