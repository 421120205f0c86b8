#include "interrupt.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

namespace quillfen_host {
namespace {

volatile std::sig_atomic_t g_signal = 0;     // the first signal
volatile std::sig_atomic_t g_stoppable = 1;  // the stop hook still stops
volatile std::sig_atomic_t g_installed = 0;

// The states, fixed once registered: a handler reads them.
constexpr int kMostStates = 256;
lua_State* g_states[kMostStates];
std::atomic<int> g_stateCount{0};

// What a second signal removes and says, made before any signal can come.
char g_partial[4096];
char g_abandoned[4096 + 128];
size_t g_abandonedLength = 0;

void (*volatile g_cleanup)() = nullptr;

void stopHook(lua_State* L, lua_Debug*) {
    lua_sethook(L, nullptr, 0, 0);
    if (g_stoppable) luaL_error(L, "interrupted!");
}

// The first signal: the Lua that runs in any state stops at its next
// instruction (compiled LuaJIT code runs no hooks: a second signal ends it).
void stopEverything(int number) {
    g_signal = number;
    if (!g_stoppable) return;
    const int count = g_stateCount.load();
    for (int i = 0; i < count; ++i) lua_sethook(g_states[i], stopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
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
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, number);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(number, &action, nullptr);
#endif
}

void stopLuaOnSignal(lua_State* L) {
    const int count = g_stateCount.load();
    if (count >= kMostStates) return;
    g_states[count] = L;
    g_stateCount.store(count + 1);
    if (g_signal != 0 && g_stoppable) lua_sethook(L, stopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

void stopLuaNoMore() {
    g_stoppable = 0;
    const int count = g_stateCount.load();
    for (int i = 0; i < count; ++i) lua_sethook(g_states[i], nullptr, 0, 0);
}

int endingSignal() { return g_signal; }

int interruptedStatus() { return g_signal != 0 ? 128 + g_signal : 0; }

void noteEndingSignal(int number) {
    if (g_signal == 0) g_signal = number;
}

void setPartialFile(const std::string& partial, const std::string& target) {
    g_partial[0] = '\0';
    g_abandonedLength = 0;
    if (partial.empty() || partial.size() >= sizeof g_partial) return;
    std::memcpy(g_partial, partial.c_str(), partial.size() + 1);
    const int n = std::snprintf(g_abandoned, sizeof g_abandoned,
                                "quillfen-host: interrupted again: the recording %s was not written\n", target.c_str());
    g_abandonedLength = n > 0 ? std::min(size_t(n), sizeof g_abandoned - 1) : 0;
}

void abandonPartialFile() {
    if (g_partial[0] == '\0') return;
#if defined(_WIN32)
    DeleteFileA(g_partial);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_abandoned, DWORD(g_abandonedLength), &written, nullptr);
#else
    unlink(g_partial);
    ssize_t ignored = write(STDERR_FILENO, g_abandoned, g_abandonedLength);
    (void)ignored;
#endif
    g_partial[0] = '\0';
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
