// The console on a POSIX system. From a terminal libedit edits the line
// (readKey hands it the keys as they come, while the frames go on), Ctrl-C
// comes as a signal, and the terminal is held against keys typed ahead; from
// a pipe or a file the core reads plain lines.
#include "console.h"

#include <poll.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <editline/readline.h>
#include <lua.hpp>

#include "console_core.h"
#include "interrupt.h"

namespace quillfen_host {

namespace {

lua_State* g_state = nullptr;                // for the interrupt
bool g_editing = false;                      // a prompt and a line are on the terminal
volatile std::sig_atomic_t g_tty = 0;        // the console reads a terminal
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

// Before a second signal ends the program: the cooked mode back.
void restoreTerminal() {
    if (g_holding) tcsetattr(STDIN_FILENO, TCSANOW, &g_cooked);  // async-signal-safe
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

// The stop has not come within kStopWaitMilliseconds of the program's own
// running time (not of waiting: a blocked call is no compiled loop): the
// code that runs is compiled, and only a second Ctrl-C ends it. Said at
// once, not after the user has waited in vain.
#if defined(LUAJIT_VERSION)
void onStopWait(int) {
    if (!g_running || !g_stopping) return;
    ssize_t ignored = write(STDERR_FILENO, kCompiledCode, sizeof kCompiledCode - 1);
    (void)ignored;
}

void setStopWait(long milliseconds) {
    itimerval timer{};
    timer.it_value.tv_sec = milliseconds / 1000;
    timer.it_value.tv_usec = (milliseconds % 1000) * 1000;
    setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}
#else
void setStopWait(long) {}  // PUC Lua runs the hook at its next instruction
#endif

void onInterrupt(int signal) {
    if (!g_running) {
        g_interrupt = 1;
        if (!g_tty) quillfen_host::noteEndingSignal(signal);  // a piped console ends
    } else if (g_stopping) {
        quillfen_host::endNow(signal);  // the terminal's mode given back first
    } else {
        g_stopping = 1;
        lua_sethook(g_state, stopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
        setStopWait(kStopWaitMilliseconds);
    }
}

// Ctrl-C and the history of typed lines, as the core asks for them.
struct Platform final : ConsolePlatform {
    bool tty = false;
    std::string history;  // the history file, "" for none

    void luaStarts() override { g_running = 1; }
    void luaEnded() override {
        g_running = 0;
        g_stopping = 0;
        setStopWait(0);
        lua_sethook(g_state, nullptr, 0, 0);  // an interrupt that came too late
    }
    bool ending() override { return quillfen_host::interrupted(); }
    bool takeInterrupt() override {
        if (!g_interrupt) return false;
        g_interrupt = 0;
        return true;
    }
    void lineTaken(const std::string& line) override;
};

// Standard input, waited for with poll.
struct StandardInput final : ConsoleInput {
    bool wait(long milliseconds) override {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&in, 1, int(milliseconds));
        if (ready < 0 && errno == EINTR) return false;
        return ready != 0;  // input, end of input or an error: read() tells
    }
    bool read(std::string* input) override {
        char buffer[4096];
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        input->append(buffer, size_t(n));
        return true;
    }
};

ConsoleCore* g_console = nullptr;  // for the key reader and the completion libedit calls
StandardInput g_input;

// libedit's source of keys: each one waited for while the frames go on.
int readKey(std::FILE*) {
    ConsoleCore& c = *g_console;
    for (;;) {
        if (!c.waitForInput(g_input)) {
            if (c.done()) return EOF;  // a signal ends the run
            // Ctrl-C: the line so far stays on the screen, and editing goes on
            // below it with an empty line (Ctrl-U, libedit's kill-line), as in
            // a shell.
            c.dropChunk();
            rl_set_prompt(c.prompt());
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
    const NameCompletion names = completeName(g_console->host(), word);
    rl_completion_append_character = names.append;
    if (names.found.empty()) return nullptr;
    // readline's answer: what replaces the word (the matches' common start),
    // then the matches, then null; libedit frees it.
    auto** matches = static_cast<char**>(std::calloc(names.found.size() + 2, sizeof(char*)));
    if (matches == nullptr) return nullptr;
    size_t n = 0;
    matches[n++] = copyText(names.common);
    if (names.found.size() > 1)
        for (const auto& f : names.found) matches[n++] = copyText(f.text);
    return matches;
}

// The newest line of the history ("" for none): a line typed again right
// after itself is not kept twice.
std::string lastHistoryLine() {
    const HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    return last != nullptr && last->line != nullptr ? last->line : "";
}

void Platform::lineTaken(const std::string& line) {
    if (!tty || !keepsInHistory(line, lastHistoryLine())) return;
    add_history(line.c_str());
    // Written at once: a second Ctrl-C ends the program without a word.
    if (!history.empty()) write_history(history.c_str());
}

// A terminal: libedit edits each line, and waits for keys through readKey.
void runTerminal(ConsoleCore& c, Platform& platform) {
    rl_readline_name = "quillfen-host";
    rl_instream = stdin;
    rl_outstream = stdout;
    rl_getc_function = readKey;
    rl_catch_signals = 0;  // Ctrl-C is ours (onInterrupt); the terminal stays as libedit set it
    rl_attempted_completion_function = completeWord;
    rl_completer_word_break_characters = kWordBreaks;
    platform.history = historyPath();
    stifle_history(kHistoryLines);
    if (!platform.history.empty()) read_history(platform.history.c_str());
    std::printf("%s\n", bannerLine("Ctrl-D or 'exit'").c_str());
    std::fflush(stdout);
    while (!c.done()) {
        g_editing = isatty(STDOUT_FILENO) != 0;
        char* line = readline(c.prompt());
        g_editing = false;
        if (line == nullptr) {  // Ctrl-D
            std::fputs("\n", stdout);
            std::fflush(stdout);
            break;
        }
        holdTypeAhead();
        std::string text(line);
        std::free(line);
        c.handleLine(text);
    }
    releaseTypeAhead();
}

}  // namespace

void consoleWrite(std::FILE* stream, std::string_view text) {
    writeAboveLine(
        stream, text, g_editing,
        [] {
            std::fputs("\r\033[K", stdout);
            std::fflush(stdout);
        },
        [] { rl_forced_update_display(); });
}

void runConsole(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame,
                const std::function<bool()>& paused) {
    Platform platform;
    platform.tty = isatty(STDIN_FILENO) != 0;
    g_tty = platform.tty ? 1 : 0;
    ConsoleCore c(host, fps, frame, paused, platform);
    g_console = &c;
    g_state = host.state();

    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
#if defined(LUAJIT_VERSION)
    struct sigaction wait = {};
    struct sigaction previousWait = {};
    wait.sa_handler = onStopWait;
    wait.sa_flags = SA_RESTART;
    sigemptyset(&wait.sa_mask);
    sigaction(SIGVTALRM, &wait, &previousWait);
#endif

    quillfen_host::setEndingCleanup(restoreTerminal);
    if (platform.tty) runTerminal(c, platform);
    else c.runPiped(g_input);
    quillfen_host::setEndingCleanup(nullptr);

    if (c.unfinished()) consoleWrite(stderr, kUnfinishedChunk);
    sigaction(SIGINT, &previous, nullptr);
#if defined(LUAJIT_VERSION)
    setStopWait(0);
    sigaction(SIGVTALRM, &previousWait, nullptr);
#endif
    g_console = nullptr;
    g_state = nullptr;
}

}  // namespace quillfen_host
