// The console on Windows: a thread reads standard input and hands what it
// read to the Lua thread, which runs the frames that fall due while it waits.
// In a console window the console itself edits the line (its own history
// and keys); the host shows a prompt. Ctrl-Z then Enter, like end of input,
// ends it, as does a line 'exit'.
#include "console.h"

#include <windows.h>

#include <chrono>
#include <string>

#include <lua.hpp>

namespace quillfen_host {

namespace {

using Clock = std::chrono::steady_clock;

// What the reader thread hands over.
struct Input {
    CRITICAL_SECTION lock;
    HANDLE ready = nullptr;  // set while `data` holds something or input ended
    std::string data;
    bool ended = false;
};

Input* g_input = nullptr;
lua_State* g_state = nullptr;
volatile LONG g_running = 0;    // Lua runs (a line or a frame)
volatile LONG g_interrupt = 0;  // Ctrl-C while waiting
volatile LONG g_stopping = 0;   // Ctrl-C while Lua runs, not yet acted on

DWORD WINAPI readInput(void* argument) {
    Input& in = *static_cast<Input*>(argument);
    HANDLE stdIn = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        const BOOL ok = stdIn != nullptr && stdIn != INVALID_HANDLE_VALUE &&
                        ReadFile(stdIn, buffer, sizeof buffer, &n, nullptr);
        EnterCriticalSection(&in.lock);
        if (ok && n > 0) in.data.append(buffer, n);
        else in.ended = true;
        SetEvent(in.ready);
        LeaveCriticalSection(&in.lock);
        if (!ok || n == 0) return 0;
    }
}

// Ctrl-C while Lua runs stops it with an error, as the lua console does; a
// second one before the first took effect ends the program.
void stopHook(lua_State* L, lua_Debug*) {
    lua_sethook(L, nullptr, 0, 0);
    InterlockedExchange(&g_stopping, 0);
    luaL_error(L, "interrupted!");
}

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    if (!g_running) {
        InterlockedExchange(&g_interrupt, 1);
        if (g_input != nullptr) SetEvent(g_input->ready);
        return TRUE;
    }
    if (InterlockedExchange(&g_stopping, 1) != 0) return FALSE;  // the default: the program ends
    lua_sethook(g_state, stopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    return TRUE;
}

std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

struct Console {
    luahost::ReferenceHost* host = nullptr;
    const std::function<void()>* frame = nullptr;
    Clock::duration period{};
    Clock::time_point next{};
    std::string pending;  // an unfinished chunk, waiting for more lines
    bool done = false;
    bool window = false;  // standard input is a console window: prompts

    template <typename F>
    void runLua(F&& f) {
        InterlockedExchange(&g_running, 1);
        f();
        InterlockedExchange(&g_running, 0);
        InterlockedExchange(&g_stopping, 0);
        lua_sethook(g_state, nullptr, 0, 0);  // an interrupt that came too late
    }

    void prompt() {
        if (!window) return;
        std::fputs(pending.empty() ? "> " : ">> ", stdout);
        std::fflush(stdout);
    }

    void handleLine(const std::string& line) {
        std::string_view text = trim(line);
        if (pending.empty()) {
            if (text == "exit") {
                done = true;
                return;
            }
            if (text.empty()) return;
        }
        std::string chunk = pending.empty() ? line : pending + "\n" + line;
        if (pending.empty() && chunk[0] == '=') chunk = "return " + chunk.substr(1);  // lua's "=expr"
        luahost::LineResult result = luahost::LineResult::Done;
        runLua([&] { result = host->runConsoleLine(chunk); });
        if (result == luahost::LineResult::Incomplete) pending = std::move(chunk);
        else pending.clear();
    }

    // Waits for input, running the frames that fall due meanwhile. Answers
    // what came, and whether input ended.
    bool wait(Input& in, std::string* data) {
        for (;;) {
            if (InterlockedExchange(&g_interrupt, 0) != 0) {
                // Ctrl-C: the unfinished chunk is dropped, a new prompt shown.
                pending.clear();
                if (window) std::fputs("^C\n", stdout);
                prompt();
            }
            EnterCriticalSection(&in.lock);
            data->swap(in.data);
            in.data.clear();
            const bool ended = in.ended;
            ResetEvent(in.ready);
            LeaveCriticalSection(&in.lock);
            if (!data->empty() || ended) return !ended;

            auto now = Clock::now();
            if (now >= next) {
                runLua(*frame);
                next += period;
                if (next <= now) next = now + period;  // fell behind: no burst of frames
                continue;
            }
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
            WaitForSingleObject(in.ready, DWORD(ms));
        }
    }

    void run(Input& in) {
        std::string input;  // not yet split into lines
        prompt();
        bool open = true;
        while (!done && open) {
            std::string data;
            open = wait(in, &data);
            input += data;
            size_t end;
            while (!done && (end = input.find('\n')) != std::string::npos) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (window && line == "\x1a") {  // Ctrl-Z: end of input
                    open = false;
                    input.clear();
                    break;
                }
                handleLine(line);
                if (!done) prompt();
            }
        }
        if (!done && !input.empty()) handleLine(input);
        if (window && !done) std::fputs("\n", stdout);
    }
};

}  // namespace

void consoleWrite(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void runConsole(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame) {
    Console c;
    c.host = &host;
    c.frame = &frame;
    DWORD mode = 0;
    c.window = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    c.period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    c.next = Clock::now() + c.period;

    // The reader thread may still wait in ReadFile when the console ends; it
    // and its record live until the program exits.
    auto* in = new Input();
    InitializeCriticalSection(&in->lock);
    in->ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_input = in;
    g_state = host.state();
    SetConsoleCtrlHandler(onControl, TRUE);
    HANDLE reader = CreateThread(nullptr, 0, readInput, in, 0, nullptr);
    if (reader != nullptr) CloseHandle(reader);
    else in->ended = true;

    c.run(*in);

    if (!c.pending.empty()) consoleWrite(stderr, "stdin: unfinished chunk at the end of input\n");
    SetConsoleCtrlHandler(onControl, FALSE);
    g_state = nullptr;
}

}  // namespace quillfen_host
