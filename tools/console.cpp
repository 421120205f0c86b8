#include "console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <editline/readline.h>
#include <lua.hpp>

namespace quillfen_host {

namespace {

using Clock = std::chrono::steady_clock;

struct ConsoleState {
    luahost::ReferenceHost* host = nullptr;
    const std::function<void()>* frame = nullptr;
    const std::function<bool()>* paused = nullptr;
    Clock::duration period{};
    Clock::time_point next{};  // when the next frame is due
    std::string pending;       // an unfinished chunk, waiting for more lines
    bool done = false;
    bool tty = false;
    std::string history;  // the history file, "" for none
};

ConsoleState* g_console = nullptr;           // for the key reader libedit calls
lua_State* g_state = nullptr;                // for the interrupt
bool g_editing = false;                      // a prompt and a line are on the terminal
volatile std::sig_atomic_t g_running = 0;    // Lua runs (a line or a frame)
volatile std::sig_atomic_t g_interrupt = 0;  // Ctrl-C while waiting
volatile std::sig_atomic_t g_stopping = 0;   // Ctrl-C while Lua runs, not yet acted on

// When a line is taken libedit gives the terminal back its cooked mode, where
// keys typed ahead while the line runs belong to the line discipline: a
// Ctrl-D there is an end of file that no read ever sees, and the console
// would wait for ever. So as soon as libedit hands over a line the terminal
// is held without canonical mode and without echo (libedit shows the keys
// when it reads them for the next line, and sets its own mode then); the
// cooked mode comes back when the console ends, or when a second Ctrl-C ends
// the program.
termios g_cooked{};
volatile std::sig_atomic_t g_holding = 0;

void holdTypeAhead() {
    if (tcgetattr(STDIN_FILENO, &g_cooked) != 0) return;
    termios held = g_cooked;
    held.c_lflag &= ~tcflag_t(ICANON | ECHO);
    held.c_cc[VMIN] = 1;
    held.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &held) == 0) g_holding = 1;
}

void releaseTypeAhead() {
    if (!g_holding) return;
    g_holding = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_cooked);  // TCSANOW: the keys typed stay
}

// Ctrl-C while Lua runs stops it with an error, as the lua console does.
// Compiled LuaJIT code runs no hooks, so a second Ctrl-C before the first
// took effect ends the program.
void stopHook(lua_State* L, lua_Debug*) {
    lua_sethook(L, nullptr, 0, 0);
    g_stopping = 0;
    luaL_error(L, "interrupted!");
}

void onInterrupt(int signal) {
    if (!g_running) {
        g_interrupt = 1;
    } else if (g_stopping) {
        if (g_holding) tcsetattr(STDIN_FILENO, TCSANOW, &g_cooked);  // async-signal-safe
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    } else {
        g_stopping = 1;
        lua_sethook(g_state, stopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
    }
}

std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

const char* promptFor(const ConsoleState& c) {
    if (!c.pending.empty()) return ">> ";
    return (*c.paused)() ? "paused> " : "> ";
}

template <typename F>
void runLua(F&& f) {
    g_running = 1;
    f();
    g_running = 0;
    g_stopping = 0;
    lua_sethook(g_state, nullptr, 0, 0);  // an interrupt that came too late
}

// Waits until standard input can be read, running the frames that fall due
// meanwhile. Answers false when Ctrl-C came first.
bool waitForInput(ConsoleState& c) {
    for (;;) {
        if (g_interrupt) {
            g_interrupt = 0;
            return false;
        }
        auto now = Clock::now();
        if (now >= c.next) {
            runLua(*c.frame);
            c.next += c.period;
            if (c.next <= now) c.next = now + c.period;  // fell behind: no burst of frames
            continue;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(c.next - now).count() + 1;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&in, 1, int(wait));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) return true;  // input, end of input or an error: read() tells
    }
}

// libedit's source of keys: each one waited for while the frames go on.
int readKey(std::FILE*) {
    ConsoleState& c = *g_console;
    for (;;) {
        if (!waitForInput(c)) {
            // Ctrl-C: the line so far stays on the screen, and editing goes on
            // below it with an empty line (Ctrl-U, libedit's kill-line), as in
            // a shell.
            c.pending.clear();
            rl_set_prompt(promptFor(c));
            std::fputs("^C\n", stdout);
            std::fflush(stdout);
            rl_forced_update_display();
            return 0x15;
        }
        unsigned char key;
        ssize_t n = read(STDIN_FILENO, &key, 1);
        if (n == 1) return key;
        if (n < 0 && errno == EINTR) continue;
        return EOF;
    }
}

// Tab: the name before the cursor, completed from the Lua state. One
// completion gets '.' after a table and '(' after a function.
char kWordBreaks[] = " \t\n\"'`@$><=;|&{}()[],+-*/%^#~";

char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char** completeWord(const char* word, int, int) {
    rl_attempted_completion_over = 1;  // never file names
    rl_completion_append_character = '\0';
    std::vector<luahost::ReferenceHost::Completion> found;
    try {
        found = g_console->host->complete(word);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (found.empty()) return nullptr;
    if (found.size() == 1) {
        if (found[0].type == "table") rl_completion_append_character = '.';
        else if (found[0].type == "function") rl_completion_append_character = '(';
    }
    // readline's answer: what replaces the word (the matches' common start),
    // then the matches, then null; libedit frees it.
    std::string common = found[0].text;
    for (const auto& f : found) {
        size_t n = 0;
        while (n < common.size() && n < f.text.size() && common[n] == f.text[n]) ++n;
        common.resize(n);
    }
    auto** matches = static_cast<char**>(std::calloc(found.size() + 2, sizeof(char*)));
    if (matches == nullptr) return nullptr;
    size_t n = 0;
    matches[n++] = copyText(found.size() == 1 ? found[0].text : common);
    if (found.size() > 1)
        for (const auto& f : found) matches[n++] = copyText(f.text);
    return matches;
}

// The newest line of the history ("" for none): a line typed again right
// after itself is not kept twice.
std::string lastHistoryLine() {
    const HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    return last != nullptr && last->line != nullptr ? last->line : "";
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
    if (c.tty && !text.empty() && line != lastHistoryLine()) {
        add_history(line.c_str());
        // Written at once: a second Ctrl-C ends the program without a word.
        if (!c.history.empty()) write_history(c.history.c_str());
    }
    std::string chunk = c.pending.empty() ? line : c.pending + "\n" + line;
    luahost::LineResult result = luahost::LineResult::Done;
    runLua([&] { result = c.host->runConsoleLine(chunk); });
    if (result == luahost::LineResult::Incomplete) c.pending = std::move(chunk);
    else c.pending.clear();
}

// A terminal: libedit edits each line, and waits for keys through readKey.
void runTerminal(ConsoleState& c) {
    rl_readline_name = "quillfen-host";
    rl_instream = stdin;
    rl_outstream = stdout;
    rl_getc_function = readKey;
    rl_catch_signals = 0;  // Ctrl-C is ours (onInterrupt); the terminal stays as libedit set it
    rl_attempted_completion_function = completeWord;
    rl_completer_word_break_characters = kWordBreaks;
    c.history = historyPath();
    stifle_history(kHistoryLines);
    if (!c.history.empty()) read_history(c.history.c_str());
    std::printf("%s\n", bannerLine("Ctrl-D or 'exit'").c_str());
    std::fflush(stdout);
    while (!c.done) {
        g_editing = isatty(STDOUT_FILENO) != 0;
        char* line = readline(promptFor(c));
        g_editing = false;
        if (line == nullptr) {  // Ctrl-D
            std::fputs("\n", stdout);
            std::fflush(stdout);
            break;
        }
        holdTypeAhead();
        std::string text(line);
        std::free(line);
        handleLine(c, text);
    }
    releaseTypeAhead();
}

// A pipe or a file: plain lines, read as they come.
void runPiped(ConsoleState& c) {
    std::string input;  // not yet split into lines
    while (!c.done) {
        if (!waitForInput(c)) break;  // Ctrl-C ends it as end of input does
        char buffer[4096];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!input.empty()) handleLine(c, input);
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

void runConsole(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame,
                const std::function<bool()>& paused) {
    ConsoleState c;
    c.host = &host;
    c.frame = &frame;
    c.paused = &paused;
    c.tty = isatty(STDIN_FILENO) != 0;
    c.period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    c.next = Clock::now() + c.period;
    g_console = &c;
    g_state = host.state();

    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);

    if (c.tty) runTerminal(c);
    else runPiped(c);

    if (!c.pending.empty()) consoleWrite(stderr, "stdin: unfinished chunk at the end of input\n");
    sigaction(SIGINT, &previous, nullptr);
    g_console = nullptr;
    g_state = nullptr;
}

}  // namespace quillfen_host
