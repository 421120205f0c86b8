#include "interrupt.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

namespace quillfen_host {
namespace {

volatile std::sig_atomic_t g_signal = 0;     // the first signal
volatile std::sig_atomic_t g_stoppable = 1;  // the stop hook still stops
volatile std::sig_atomic_t g_installed = 0;

// The states, each registered once: a handler walks the list, which only
// grows (a node is never freed while the program runs), however many there are.
struct StateNode {
    lua_State* L;
    StateNode* next;
};
std::atomic<StateNode*> g_states{nullptr};

// What a second signal removes and says, made before any signal can come:
// the recording's temporary file and the transcript's.
constexpr int kPartialSlots = 2;
char g_partial[kPartialSlots][4096];
char g_abandoned[kPartialSlots][4096 + 128];
size_t g_abandonedLength[kPartialSlots] = {};

void (*volatile g_cleanup)() = nullptr;

// The stop hook stays until the run ends: Lua that catches "interrupted!"
// (a pcall in a loop, a test runner) meets it again at its next
// instruction. Only instructions are counted, not calls: the host's error
// handler, a C function, runs whole.
void stopHook(lua_State* L, lua_Debug*) {
    if (g_signal != 0 && g_stoppable) luaL_error(L, "interrupted!");
}

constexpr int kStopMask = LUA_MASKCOUNT;

#if !defined(LUAJIT_VERSION)
// PUC Lua keeps a hook for each coroutine, copied from the thread that
// makes it: every state has a watch from the start, every 1000
// instructions, which its coroutines inherit and which the first signal
// makes stop them too. (LuaJIT's hook is one for all of a state's
// coroutines: the stop hook reaches them.)
constexpr int kWatchCount = 1000;
#endif

// The first signal: the Lua that runs in any state stops at its next
// instruction (compiled LuaJIT code runs no hooks: a second signal ends it).
void stopEverything(int number) {
    g_signal = number;
    if (!g_stoppable) return;
    for (StateNode* node = g_states.load(); node != nullptr; node = node->next)
        lua_sethook(node->L, stopHook, kStopMask, 1);
}

#if defined(_WIN32)
BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_signal != 0) endNow(event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
    stopEverything(event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
    return TRUE;
}
#else
void onSignal(int number) {
    if (number == SIGPIPE) {
        // A closed output: later writes fail instead of ending the program.
        signal(SIGPIPE, SIG_IGN);
        if (g_signal == 0) stopEverything(number);
        return;
    }
    if (g_signal == 0) {
        stopEverything(number);
        return;
    }
    endNow(number);
}
#endif

}  // namespace

void endRunOnSignals() {
    if (g_installed) return;
    g_installed = 1;
#if defined(_WIN32)
    SetConsoleCtrlHandler(onControl, TRUE);
#else
    // Every signal whose default would end the program with a file half
    // written: the first ends the run the orderly way. A file too large for
    // the limit (ulimit -f) is a write that fails, as on a full disk.
    static const int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM};
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int number : kEnding) sigaddset(&action.sa_mask, number);
    for (int number : kEnding) sigaction(number, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
#endif
}

void stopLuaOnSignal(lua_State* L) {
    StateNode* node = new StateNode{L, g_states.load()};
    g_states.store(node);
    if (g_signal != 0 && g_stoppable) {
        lua_sethook(L, stopHook, kStopMask, 1);
    } else {
#if !defined(LUAJIT_VERSION)
        lua_sethook(L, stopHook, kStopMask, kWatchCount);
#endif
    }
}

void stopLuaNoMore() {
    g_stoppable = 0;
    for (StateNode* node = g_states.load(); node != nullptr; node = node->next) lua_sethook(node->L, nullptr, 0, 0);
}

int endingSignal() { return g_signal; }

void sleepUnlessInterrupted(double seconds) {
    // In slices of a twentieth of a second at most: the first signal is
    // acted on within one, however long the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (g_signal == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now);
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50)));
    }
}

int interruptedStatus() { return g_signal != 0 ? 128 + g_signal : 0; }

void noteEndingSignal(int number) {
    if (g_signal == 0) g_signal = number;
}

void setPartialFile(int slot, const std::string& partial, const std::string& what) {
    if (slot < 0 || slot >= kPartialSlots) return;
    g_partial[slot][0] = '\0';
    g_abandonedLength[slot] = 0;
    if (partial.empty() || partial.size() >= sizeof g_partial[slot]) return;
    const int n = std::snprintf(g_abandoned[slot], sizeof g_abandoned[slot],
                                "quillfen-host: interrupted again: %s was not written\n", what.c_str());
    g_abandonedLength[slot] = n > 0 ? std::min(size_t(n), sizeof g_abandoned[slot] - 1) : 0;
    std::memcpy(g_partial[slot], partial.c_str(), partial.size() + 1);
}

void abandonPartialFile() {
    for (int slot = 0; slot < kPartialSlots; ++slot) {
        if (g_partial[slot][0] == '\0') continue;
#if defined(_WIN32)
        DeleteFileA(g_partial[slot]);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_abandoned[slot], DWORD(g_abandonedLength[slot]), &written, nullptr);
#else
        unlink(g_partial[slot]);
        ssize_t ignored = write(STDERR_FILENO, g_abandoned[slot], g_abandonedLength[slot]);
        (void)ignored;
#endif
        g_partial[slot][0] = '\0';
    }
}

void setEndingCleanup(void (*cleanup)()) { g_cleanup = cleanup; }

void endNow(int number) {
    if (void (*cleanup)() = g_cleanup) cleanup();
    abandonPartialFile();
#if defined(_WIN32)
    ExitProcess(UINT(128 + number));
#else
    signal(number, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, number);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(number);
    _exit(128 + number);
#endif
}

}  // namespace quillfen_host
