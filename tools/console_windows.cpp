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

#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <lua.hpp>

namespace quillfen_host {

namespace {

using Clock = std::chrono::steady_clock;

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
    if (!g_running) {
        InterlockedExchange(&g_interrupt, 1);
        SetEvent(g_interruptEvent);
    } else if (g_stopping) {
        // The default: the program ends, with the console as it was.
        if (g_console != nullptr) SetConsoleMode(g_console, g_consoleMode);
        handled = FALSE;
    } else {
        g_stopping = true;
        lua_sethook(g_state, stopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    }
    LeaveCriticalSection(&g_lock);
    return handled;
}

std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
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

struct Console {
    luahost::ReferenceHost* host = nullptr;
    const std::function<void()>* frame = nullptr;
    const std::function<bool()>* paused = nullptr;
    Clock::duration period{};
    Clock::time_point next{};
    std::string pending;  // an unfinished chunk, waiting for more lines
    bool done = false;

    template <typename F>
    void runLua(F&& f) {
        EnterCriticalSection(&g_lock);
        g_running = true;
        LeaveCriticalSection(&g_lock);
        f();
        EnterCriticalSection(&g_lock);
        g_running = false;
        g_stopping = false;
        lua_sethook(g_state, nullptr, 0, 0);  // an interrupt that came too late
        LeaveCriticalSection(&g_lock);
    }

    const char* prompt() const {
        if (!pending.empty()) return ">> ";
        return (*paused)() ? "paused> " : "> ";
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
        luahost::LineResult result = luahost::LineResult::Done;
        runLua([&] { result = host->runConsoleLine(chunk); });
        if (result == luahost::LineResult::Incomplete) pending = std::move(chunk);
        else pending.clear();
    }

    // Waits until `ready` is set, running the frames that fall due
    // meanwhile. False when Ctrl-C came first.
    bool wait(HANDLE ready, const std::function<bool()>& available) {
        const HANDLE handles[2] = {ready, g_interruptEvent};
        for (;;) {
            if (InterlockedExchange(&g_interrupt, 0) != 0) return false;
            if (available()) return true;
            auto now = Clock::now();
            if (now >= next) {
                runLua(*frame);
                next += period;
                if (next <= now) next = now + period;  // fell behind: no burst of frames
                continue;
            }
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
            WaitForMultipleObjects(2, handles, FALSE, DWORD(ms));
        }
    }

    // A pipe or a file: plain lines, read as they come. Ctrl-C ends it as the
    // end of input does.
    void runPiped() {
        auto* in = new Input();  // the reader may still wait in ReadFile at the end; both live on
        InitializeCriticalSection(&in->lock);
        in->ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE reader = CreateThread(nullptr, 0, readInput, in, 0, nullptr);
        if (reader != nullptr) CloseHandle(reader);
        else in->ended = true;

        std::string input;  // not yet split into lines
        bool ended = false;
        while (!done && !ended) {
            std::string data;
            auto take = [&] {
                EnterCriticalSection(&in->lock);
                data.swap(in->data);
                ended = in->ended;
                ResetEvent(in->ready);
                LeaveCriticalSection(&in->lock);
                return !data.empty() || ended;
            };
            if (!wait(in->ready, take)) break;
            input += data;
            size_t end;
            while (!done && (end = input.find('\n')) != std::string::npos) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                handleLine(line);
            }
        }
        if (!done && !input.empty()) handleLine(input);
    }

    // A console window: keys, one at a time.
    void runWindow(HANDLE console) {
        DWORD mode = 0;
        GetConsoleMode(console, &mode);
        g_consoleMode = mode;
        g_console = console;
        // The host echoes and edits, and reads keys, not escape sequences;
        // Ctrl-C still comes to onControl.
        const DWORD off = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | kVirtualTerminalInput;
        SetConsoleMode(console, (mode & ~off) | ENABLE_PROCESSED_INPUT);

        const std::string historyFile = historyPath();
        std::vector<std::string> history = readHistory(historyFile);
        size_t recalled = 0;  // history.size(): the line being typed
        std::string typing;   // that line, while an earlier one is shown
        auto startLine = [&] {
            g_line.prompt = prompt();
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
        auto available = [&] {
            DWORD n = 0;
            return GetNumberOfConsoleInputEvents(console, &n) && n > 0;
        };

        // Tab at the end of the line: the name there completed; one name gets
        // '.' after a table and '(' after a function, several their common
        // start, or when that is all typed, a list of them.
        auto completeName = [&] {
            size_t start = g_line.text.size();
            while (start > 0 && inWord(g_line.text[start - 1])) --start;
            const std::string word = g_line.text.substr(start);
            std::vector<luahost::ReferenceHost::Completion> found;
            try {
                found = host->complete(word);
            } catch (const std::bad_alloc&) {
            }
            if (found.empty()) {
                show("\a");
                return;
            }
            std::string common = found[0].text;
            for (const auto& f : found) {
                size_t n = 0;
                while (n < common.size() && n < f.text.size() && common[n] == f.text[n]) ++n;
                common.resize(n);
            }
            if (found.size() == 1) {
                if (found[0].type == "table") common += '.';
                else if (found[0].type == "function") common += '(';
            }
            if (common.size() > word.size()) {
                replaceText(g_line.text.substr(0, start) + common);
                return;
            }
            std::string list;
            for (const auto& f : found) list += (list.empty() ? "" : "  ") + f.text;
            eraseLine();
            show(list + "\n");
            drawLine();
        };

        show(bannerLine("Ctrl-Z then Enter, or 'exit',") + "\n");
        startLine();
        while (!done) {
            if (!wait(console, available)) {
                // Ctrl-C: the line so far stays on the screen; a new one below.
                show("^C\n");
                pending.clear();
                startLine();
                continue;
            }
            INPUT_RECORD records[64];
            DWORD n = 0;
            if (!ReadConsoleInputA(console, records, 64, &n)) break;
            for (DWORD i = 0; i < n && !done; ++i) {
                const INPUT_RECORD& r = records[i];
                if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
                const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
                // A control key, as its character or as the key with Ctrl.
                const bool ctrl = (k.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
                unsigned char c = static_cast<unsigned char>(k.uChar.AsciiChar);
                if (ctrl && k.wVirtualKeyCode == 'Z') c = 0x1a;
                if (ctrl && k.wVirtualKeyCode == 'D') c = 0x04;
                for (WORD repeat = 0; repeat < (k.wRepeatCount > 0 ? k.wRepeatCount : 1) && !done; ++repeat) {
                    if (k.wVirtualKeyCode == VK_RETURN) {
                        show("\n");
                        g_line.shown = false;
                        std::string line = g_line.text;
                        if (line == "\x1a") {  // Ctrl-Z, Enter: end of input
                            done = true;
                            break;
                        }
                        // Kept at once, a line run again right after itself once.
                        if (!trim(line).empty() && (history.empty() || history.back() != line)) {
                            history.push_back(line);
                            if (history.size() > size_t(kHistoryLines)) history.erase(history.begin());
                            writeHistory(historyFile, history);
                        }
                        handleLine(line);
                        if (!done) startLine();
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
                    } else if (c == 0x04 && g_line.text.empty()) {  // Ctrl-D on an empty line
                        show("\n");
                        g_line.shown = false;
                        done = true;
                    } else if (c == 0x1a) {
                        g_line.text += '\x1a';
                        show("^Z");
                    } else if (k.wVirtualKeyCode == VK_TAB) {
                        completeName();
                    } else if (c >= 0x20) {
                        g_line.text += static_cast<char>(c);
                        show(std::string(1, static_cast<char>(c)));
                    }
                }
            }
        }
        if (g_line.shown) show("\n");
        g_line.shown = false;
        SetConsoleMode(console, mode);
        g_console = nullptr;
    }
};

}  // namespace

void consoleWrite(std::FILE* stream, std::string_view text) {
    if (!g_line.shown) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    eraseLine();  // the prompt line goes away...
    std::fwrite(text.data(), 1, text.size(), stream);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stream);
    std::fflush(stream);
    drawLine();  // ...and comes back below the text
}

void runConsole(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame,
                const std::function<bool()>& paused) {
    Console c;
    c.host = &host;
    c.frame = &frame;
    c.paused = &paused;
    c.period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    c.next = Clock::now() + c.period;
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
    if (GetConsoleMode(stdIn, &mode)) c.runWindow(stdIn);
    else c.runPiped();

    if (!c.pending.empty()) consoleWrite(stderr, "stdin: unfinished chunk at the end of input\n");
    SetConsoleCtrlHandler(onControl, FALSE);
    g_state = nullptr;
}

}  // namespace quillfen_host
