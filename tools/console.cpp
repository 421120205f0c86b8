#include "console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>

#include <editline/readline.h>
#include <lua.hpp>

namespace quillfen_host {

namespace {

struct ConsoleState {
    luahost::ReferenceHost* host = nullptr;
    std::string pending;  // an unfinished chunk, waiting for more lines
    bool done = false;
    bool tty = false;
    bool endOfInput = false;  // Ctrl-D on the terminal
};

ConsoleState* g_console = nullptr;      // for the libedit line handler
lua_State* g_state = nullptr;           // for the interrupt
bool g_editing = false;                 // a prompt and a line are on the terminal
volatile std::sig_atomic_t g_running = 0;    // Lua runs (a line or a frame)
volatile std::sig_atomic_t g_interrupt = 0;  // Ctrl-C while waiting

// Ctrl-C while Lua runs stops it with an error, as the lua console does.
void stopHook(lua_State* L, lua_Debug*) {
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted!");
}

void onInterrupt(int) {
    if (g_running) lua_sethook(g_state, stopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    else g_interrupt = 1;
}

std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

const char* promptFor(const ConsoleState& c) { return c.pending.empty() ? "> " : ">> "; }

template <typename F>
void runLua(F&& f) {
    g_running = 1;
    f();
    g_running = 0;
    lua_sethook(g_state, nullptr, 0, 0);  // an interrupt that came too late
}

void handleLine(ConsoleState& c, const std::string& line) {
    std::string_view text = trim(line);
    if (c.pending.empty()) {
        if (text == "exit") {
            c.done = true;
            return;
        }
        if (text.empty()) return;
    }
    if (c.tty && !text.empty()) add_history(line.c_str());
    std::string chunk = c.pending.empty() ? line : c.pending + "\n" + line;
    if (c.pending.empty() && chunk[0] == '=') chunk = "return " + chunk.substr(1);  // lua's "=expr"
    luahost::LineResult result = luahost::LineResult::Done;
    runLua([&] { result = c.host->runConsoleLine(chunk); });
    if (result == luahost::LineResult::Incomplete) c.pending = std::move(chunk);
    else c.pending.clear();
}

void onReadline(char* line) {
    ConsoleState& c = *g_console;
    g_editing = false;
    if (line == nullptr) {  // Ctrl-D
        c.done = true;
        c.endOfInput = true;
        return;
    }
    std::string text(line);
    std::free(line);
    handleLine(c, text);
    if (c.done) return;
    rl_set_prompt(promptFor(c));
    g_editing = isatty(STDOUT_FILENO) != 0;
}

}  // namespace

void consoleWrite(std::FILE* stream, std::string_view text) {
    if (!g_editing) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    std::fputs("\r\033[K", stdout);  // the prompt line goes away...
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stream);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stream);
    std::fflush(stream);
    rl_forced_update_display();  // ...and comes back below the text
}

void runConsole(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame) {
    ConsoleState c;
    c.host = &host;
    c.tty = isatty(STDIN_FILENO) != 0;
    g_console = &c;
    g_state = host.state();

    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);

    if (c.tty) {
        rl_readline_name = "quillfen-host";
        rl_callback_handler_install(promptFor(c), onReadline);
        g_editing = isatty(STDOUT_FILENO) != 0;
    }

    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    auto next = Clock::now() + period;
    std::string input;  // piped input not yet split into lines

    while (!c.done) {
        if (g_interrupt) {
            g_interrupt = 0;
            if (!c.tty) break;  // piped: Ctrl-C ends the console as end of input does
            c.pending.clear();  // a terminal: drop the line, as a shell does
            rl_replace_line("", 0);
            rl_set_prompt(promptFor(c));
            std::fputs("\n", stdout);
            rl_forced_update_display();
        }

        auto now = Clock::now();
        if (now >= next) {
            runLua(frame);
            next += period;
            if (next <= now) next = now + period;  // fell behind: no burst of frames
            continue;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;

        pollfd in{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&in, 1, int(wait));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;

        if (c.tty) {
            if (in.revents & POLLIN) rl_callback_read_char();
            else c.done = true;  // hung up
            continue;
        }
        char buffer[4096];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!input.empty()) handleLine(c, input);
            c.done = true;
            break;
        }
        input.append(buffer, size_t(n));
        size_t end;
        while (!c.done && (end = input.find('\n')) != std::string::npos) {
            std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            handleLine(c, line);
        }
    }

    if (!c.pending.empty()) consoleWrite(stderr, "stdin: unfinished chunk at the end of input\n");
    if (c.tty) {
        g_editing = false;
        rl_callback_handler_remove();
        if (c.endOfInput) std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    sigaction(SIGINT, &previous, nullptr);
    g_console = nullptr;
    g_state = nullptr;
}

}  // namespace quillfen_host
