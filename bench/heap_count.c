/* Counts the heap allocations of the whole process (the module's operator
   new and the host's included: libstdc++ allocates through malloc). The
   executable's definitions come before the C library's for every object in
   the process; each forwards to glibc's own allocator. */
#include <stddef.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* p);

unsigned long long quillfen_bench_heap_allocations;

void* malloc(size_t size) {
    ++quillfen_bench_heap_allocations;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    ++quillfen_bench_heap_allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    ++quillfen_bench_heap_allocations;
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    ++quillfen_bench_heap_allocations;
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    ++quillfen_bench_heap_allocations;
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p;
    ++quillfen_bench_heap_allocations;
    p = __libc_memalign(alignment, size);
    if (p == NULL) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

void free(void* p) { __libc_free(p); }
