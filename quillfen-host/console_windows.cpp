// The console on Windows. The Lua thread runs the frames that fall due while
// it waits for input.
//  - From a pipe or a file: a thread reads standard input and hands what it
//    read over; lines run as they come, without prompts.
//  - In a console window: the host reads the keys itself and edits the line
//    (Backspace, Escape to clear it, Up and Down for the lines typed before,
//    kept from run to run in the history file, Tab to complete the name at
//    the end of the line), so that output arriving while a line is typed is
//    printed above it and the prompt and the line are drawn again below. It
//    begins with the banner line. Ctrl-Z then Enter, or Ctrl-D on an empty
//    line, ends it, as does a line 'exit'.
#include "console.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <lua.hpp>

#include "console_core.h"
#include "interrupt.h"

namespace quillfen_host {

namespace {

// ENABLE_VIRTUAL_TERMINAL_INPUT, which older SDK headers lack.
constexpr DWORD kVirtualTerminalInput = 0x0200;

// What the reader thread hands over.
struct Input {
    CRITICAL_SECTION lock;
    HANDLE ready = nullptr;  // set while `data` holds something or input ended
    std::string data;
    bool ended = false;
};

// The line being edited in a console window, for consoleWrite.
struct EditLine {
    bool shown = false;  // a prompt and a line are on the screen
    std::string prompt;
    std::string text;
};

// Ctrl-C comes on a thread of its own (onControl). `g_lock` keeps it and the
// Lua thread apart where both look at whether Lua runs and at its hook.
CRITICAL_SECTION g_lock;
HANDLE g_interruptEvent = nullptr;  // set by Ctrl-C while waiting
lua_State* g_state = nullptr;
EditLine g_line;
HANDLE g_console = nullptr;  // a console window's input, and its mode before
DWORD g_consoleMode = 0;
bool g_running = false;         // Lua runs (a line or a frame)
volatile LONG g_interrupt = 0;  // Ctrl-C while waiting
bool g_stopping = false;        // Ctrl-C while Lua runs, not yet acted on
unsigned long g_luaRuns = 0;    // counts the Lua runs, to tell one from the next
bool g_piped = false;           // the console reads a pipe or a file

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
    EnterCriticalSection(&g_lock);
    lua_sethook(L, nullptr, 0, 0);
    g_stopping = false;
    LeaveCriticalSection(&g_lock);
    luaL_error(L, "interrupted!");
}

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    EnterCriticalSection(&g_lock);
    BOOL handled = TRUE;
    bool waitForStop = false;
    const unsigned long run = g_luaRuns;
    if (!g_running) {
        InterlockedExchange(&g_interrupt, 1);
        SetEvent(g_interruptEvent);
        if (g_piped) quillfen_host::noteEndingSignal(SIGINT);  // a piped console ends
    } else if (g_stopping) {
        // The program ends, with the console as it was.
        if (g_console != nullptr) SetConsoleMode(g_console, g_consoleMode);
        quillfen_host::endNow(SIGINT);
    } else {
        g_stopping = true;
        lua_sethook(g_state, stopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
#if defined(LUAJIT_VERSION)
        waitForStop = true;
#endif
    }
    LeaveCriticalSection(&g_lock);
    if (waitForStop) {
        // This handler has a thread of its own: it waits for the stop, and
        // says at once when compiled code (which runs no hooks) keeps going.
        Sleep(DWORD(kStopWaitMilliseconds));
        EnterCriticalSection(&g_lock);
        const bool stillRunning = g_running && g_stopping && g_luaRuns == run;
        LeaveCriticalSection(&g_lock);
        if (stillRunning) {
            std::fputs(kCompiledCode, stderr);
            std::fflush(stderr);
        }
    }
    return handled;
}

void show(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The prompt and the line, taken off the screen and drawn again. A tab
// takes the console to the next multiple of eight columns.
void eraseLine() {
    size_t width = 0;
    for (char c : g_line.prompt + g_line.text) width = c == '\t' ? (width / 8 + 1) * 8 : width + 1;
    show("\r" + std::string(width, ' ') + "\r");
}

void drawLine() { show(g_line.prompt + g_line.text); }

// The history file: a line for each line typed, the newest last.
std::vector<std::string> readHistory(const std::string& path) {
    std::vector<std::string> lines;
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (file == nullptr) return lines;
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) lines.push_back(line);
    std::fclose(file);
    if (lines.size() > size_t(kHistoryLines)) lines.erase(lines.begin(), lines.end() - kHistoryLines);
    return lines;
}

void writeHistory(const std::string& path, const std::vector<std::string>& lines) {
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    for (const std::string& line : lines) {
        std::fputs(line.c_str(), file);
        std::fputc('\n', file);
    }
    std::fclose(file);
}

// A character of the name Tab completes: a path of names with '.' and ':'.
bool inWord(char c) {
    return c == '_' || c == '.' || c == ':' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
}

// Ctrl-C, as the core asks for it, with onControl on its thread.
struct Platform final : ConsolePlatform {
    void luaStarts() override {
        EnterCriticalSection(&g_lock);
        g_running = true;
        ++g_luaRuns;
        LeaveCriticalSection(&g_lock);
    }
    void luaEnded() override {
        EnterCriticalSection(&g_lock);
        g_running = false;
        g_stopping = false;
        lua_sethook(g_state, nullptr, 0, 0);  // an interrupt that came too late
        LeaveCriticalSection(&g_lock);
    }
    bool takeInterrupt() override { return InterlockedExchange(&g_interrupt, 0) != 0; }
    bool ending() override { return quillfen_host::interrupted(); }
};

// Waits on `handle` or on Ctrl-C.
bool waitOn(HANDLE handle, long milliseconds) {
    const HANDLE handles[2] = {handle, g_interruptEvent};
    WaitForMultipleObjects(2, handles, FALSE, DWORD(milliseconds));
    return false;  // ready() and takeInterrupt() tell which came
}

// A pipe or a file: the reader thread's input, taken as it comes.
struct PipedInput final : ConsoleInput {
    Input* in = nullptr;
    std::string data;  // taken from the reader, not yet read
    bool ended = false;

    bool ready() override {
        EnterCriticalSection(&in->lock);
        data += in->data;
        in->data.clear();
        ended = in->ended;
        ResetEvent(in->ready);
        LeaveCriticalSection(&in->lock);
        return !data.empty() || ended;
    }
    bool wait(long milliseconds) override { return waitOn(in->ready, milliseconds); }
    bool read(std::string* input) override {
        *input += data;
        data.clear();
        return !ended;
    }
};

// A console window's input events.
struct WindowInput final : ConsoleInput {
    HANDLE console = nullptr;

    bool ready() override {
        DWORD n = 0;
        return GetNumberOfConsoleInputEvents(console, &n) && n > 0;
    }
    bool wait(long milliseconds) override { return waitOn(console, milliseconds); }
    bool read(std::string*) override { return true; }  // keys are read one record at a time
};

// A pipe or a file: a reader thread hands over what it reads, which the core
// splits into lines.
void runPiped(ConsoleCore& c) {
    auto* in = new Input();  // the reader may still wait in ReadFile at the end; both live on
    InitializeCriticalSection(&in->lock);
    in->ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE reader = CreateThread(nullptr, 0, readInput, in, 0, nullptr);
    if (reader != nullptr) CloseHandle(reader);
    else in->ended = true;
    PipedInput input;
    input.in = in;
    c.runPiped(input);
}

// A console window: keys, one at a time.
void runWindow(ConsoleCore& c, HANDLE console) {
    DWORD mode = 0;
    GetConsoleMode(console, &mode);
    g_consoleMode = mode;
    g_console = console;
    // The host echoes and edits, and reads keys, not escape sequences;
    // Ctrl-C still comes to onControl.
    const DWORD off = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | kVirtualTerminalInput;
    SetConsoleMode(console, (mode & ~off) | ENABLE_PROCESSED_INPUT);
    WindowInput input;
    input.console = console;

    const std::string historyFile = historyPath();
    std::vector<std::string> history = readHistory(historyFile);
    size_t recalled = 0;  // history.size(): the line being typed
    std::string typing;   // that line, while an earlier one is shown
    auto startLine = [&] {
        g_line.prompt = c.prompt();
        g_line.text.clear();
        recalled = history.size();
        drawLine();
        g_line.shown = true;
    };
    auto replaceText = [&](const std::string& text) {
        eraseLine();
        g_line.text = text;
        drawLine();
    };

    // Tab at the end of the line: the name there completed; one name gets
    // '.' after a table and '(' after a function, several their common
    // start, or when that is all typed, a list of them.
    auto completeLine = [&] {
        size_t start = g_line.text.size();
        while (start > 0 && inWord(g_line.text[start - 1])) --start;
        const std::string word = g_line.text.substr(start);
        const NameCompletion names = completeName(c.host(), word);
        if (names.found.empty()) {
            show("\a");
            return;
        }
        std::string common = names.common;
        if (names.append != '\0') common += names.append;
        if (common.size() > word.size()) {
            replaceText(g_line.text.substr(0, start) + common);
            return;
        }
        std::string list;
        for (const auto& f : names.found) list += (list.empty() ? "" : "  ") + f.text;
        eraseLine();
        show(list + "\n");
        drawLine();
    };

    show(bannerLine("Ctrl-Z then Enter, or 'exit',") + "\n");
    startLine();
    while (!c.done()) {
        if (!c.waitForInput(input)) {
            if (c.done()) break;  // a signal ends the run
            // Ctrl-C: the line so far stays on the screen; a new one below.
            show("^C\n");
            c.dropChunk();
            startLine();
            continue;
        }
        INPUT_RECORD records[64];
        DWORD n = 0;
        if (!ReadConsoleInputA(console, records, 64, &n)) break;
        for (DWORD i = 0; i < n && !c.done(); ++i) {
            const INPUT_RECORD& r = records[i];
            if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
            const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
            // A control key, as its character or as the key with Ctrl.
            const bool ctrl = (k.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
            unsigned char ch = static_cast<unsigned char>(k.uChar.AsciiChar);
            if (ctrl && k.wVirtualKeyCode == 'Z') ch = 0x1a;
            if (ctrl && k.wVirtualKeyCode == 'D') ch = 0x04;
            for (WORD repeat = 0; repeat < (k.wRepeatCount > 0 ? k.wRepeatCount : 1) && !c.done(); ++repeat) {
                if (k.wVirtualKeyCode == VK_RETURN) {
                    show("\n");
                    g_line.shown = false;
                    std::string line = g_line.text;
                    if (line == "\x1a") {  // Ctrl-Z, Enter: end of input
                        c.end();
                        break;
                    }
                    // Kept at once, a line run again right after itself once.
                    if (keepsInHistory(line, history.empty() ? "" : history.back())) {
                        history.push_back(line);
                        if (history.size() > size_t(kHistoryLines)) history.erase(history.begin());
                        writeHistory(historyFile, history);
                    }
                    c.handleLine(line);
                    if (!c.done()) startLine();
                } else if (k.wVirtualKeyCode == VK_BACK) {
                    if (!g_line.text.empty()) replaceText(g_line.text.substr(0, g_line.text.size() - 1));
                } else if (k.wVirtualKeyCode == VK_ESCAPE) {
                    replaceText("");
                } else if (k.wVirtualKeyCode == VK_UP) {
                    if (recalled == history.size()) typing = g_line.text;
                    if (recalled > 0) replaceText(history[--recalled]);
                } else if (k.wVirtualKeyCode == VK_DOWN) {
                    if (recalled < history.size()) {
                        ++recalled;
                        replaceText(recalled == history.size() ? typing : history[recalled]);
                    }
                } else if (ch == 0x04 && g_line.text.empty()) {  // Ctrl-D on an empty line
                    show("\n");
                    g_line.shown = false;
                    c.end();
                } else if (ch == 0x1a) {
                    g_line.text += '\x1a';
                    show("^Z");
                } else if (k.wVirtualKeyCode == VK_TAB) {
                    completeLine();
                } else if (ch >= 0x20) {
                    g_line.text += static_cast<char>(ch);
                    show(std::string(1, static_cast<char>(ch)));
                }
            }
        }
    }
    if (g_line.shown) show("\n");
    g_line.shown = false;
    SetConsoleMode(console, mode);
    g_console = nullptr;
}

}  // namespace

void consoleWrite(std::FILE* stream, std::string_view text) {
    writeAboveLine(stream, text, g_line.shown, eraseLine, drawLine);
}

void runConsole(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame,
                const std::function<bool()>& paused) {
    Platform platform;
    ConsoleCore c(host, fps, frame, paused, platform);
    g_state = host.state();
    static bool ready = false;  // once for the program
    if (!ready) {
        InitializeCriticalSection(&g_lock);
        g_interruptEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ready = true;
    }
    ResetEvent(g_interruptEvent);
    InterlockedExchange(&g_interrupt, 0);
    SetConsoleCtrlHandler(onControl, TRUE);

    HANDLE stdIn = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    g_piped = !GetConsoleMode(stdIn, &mode);
    if (!g_piped) runWindow(c, stdIn);
    else runPiped(c);

    if (c.unfinished()) consoleWrite(stderr, kUnfinishedChunk);
    SetConsoleCtrlHandler(onControl, FALSE);
    g_state = nullptr;
}

}  // namespace quillfen_host
