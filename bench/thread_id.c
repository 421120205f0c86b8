/* qfthreadid.exe: what it costs a Windows program to learn which OS thread
   runs, the question the module asks on every call. Three ways, each in a
   loop of N reads, timed in interleaved rounds (the shortest round of each
   counts), beside the loop with nothing read:

     call      GetCurrentThreadId() from a function of its own, not inlined:
               a call into the program's code, then one through the import
               table into KERNEL32;
     import    GetCurrentThreadId() called where it is needed: the call
               through the import table alone;
     TEB       the thread id read from the thread's TEB, where KERNEL32 reads
               it (fs:[0x24] on 32-bit Windows, gs:[0x48] on 64-bit): one
               load, no call.

   Prints one line for each: name <tab> ns per read, less the empty loop's.
     qfthreadid.exe [ROUNDS [N]] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

static volatile uint32_t sink;

__attribute__((noinline)) static uint32_t threadIdCalled(void) { return GetCurrentThreadId(); }

static inline uint32_t threadIdFromTeb(void) {
    uint32_t id;
#if defined(_WIN64)
    __asm__ __volatile__("movl %%gs:0x48, %0" : "=r"(id));
#else
    __asm__ __volatile__("movl %%fs:0x24, %0" : "=r"(id));
#endif
    return id;
}

static double seconds(void) {
    static double period = 0.0;
    LARGE_INTEGER count;
    if (period == 0.0) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        period = 1.0 / (double)frequency.QuadPart;
    }
    QueryPerformanceCounter(&count);
    return (double)count.QuadPart * period;
}

/* Each loop keeps what it read, so that no read is left out. */
static double timeEmpty(long n) {
    const double start = seconds();
    uint32_t x = 0;
    for (long i = 0; i < n; ++i) {
        __asm__ __volatile__("" : "+r"(x));
        x += 1;
    }
    sink = x;
    return seconds() - start;
}
static double timeCalled(long n) {
    const double start = seconds();
    uint32_t x = 0;
    for (long i = 0; i < n; ++i) x += threadIdCalled();
    sink = x;
    return seconds() - start;
}
static double timeImport(long n) {
    const double start = seconds();
    uint32_t x = 0;
    for (long i = 0; i < n; ++i) x += GetCurrentThreadId();
    sink = x;
    return seconds() - start;
}
static double timeTeb(long n) {
    const double start = seconds();
    uint32_t x = 0;
    for (long i = 0; i < n; ++i) x += threadIdFromTeb();
    sink = x;
    return seconds() - start;
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 50;
    const long n = argc > 2 ? atol(argv[2]) : 2000000;
    if (rounds <= 0 || n <= 0) {
        fprintf(stderr, "usage: qfthreadid.exe [ROUNDS [N]]\n");
        return 2;
    }
    if (threadIdFromTeb() != GetCurrentThreadId()) {
        fprintf(stderr, "qfthreadid: the TEB's thread id is not GetCurrentThreadId's\n");
        return 1;
    }
    double (*const ways[])(long) = {timeEmpty, timeCalled, timeImport, timeTeb};
    const char* const names[] = {"empty loop", "call", "import", "TEB"};
    double best[4];
    for (int w = 0; w < 4; ++w) best[w] = 1e300;
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < 4; ++k) {
            const int w = (r + k) % 4;
            const double t = ways[w](n);
            if (t < best[w]) best[w] = t;
        }
    for (int w = 1; w < 4; ++w)
        printf("%s\t%.3f\n", names[w], (best[w] - best[0]) * 1e9 / (double)n);
    return 0;
}
