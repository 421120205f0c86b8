// The console's core, the same on every platform: what a typed line does,
// the prompt, the frames that run while the console waits, the lines of a
// pipe, what Tab offers and which lines the history keeps. The platform
// files (console.cpp, console_windows.cpp) bring the terminal or the console
// window, Ctrl-C, and the waiting and reading themselves.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <luahost/reference_host.h>

namespace quillfen_host {

// A line without the blanks (space, tab, CR, LF) around it.
std::string_view trimLine(std::string_view line);

// Whether a typed line goes into the history, whose newest line is
// `newest` ("" for none): not a blank one, nor the newest again.
bool keepsInHistory(std::string_view line, std::string_view newest);

// What Tab makes of the name being typed.
struct NameCompletion {
    std::vector<luahost::ReferenceHost::Completion> found;  // none: nothing completes
    std::string common;   // the matches' common start
    char append = '\0';   // one match: '.' after a table, '(' after a function
};
NameCompletion completeName(luahost::ReferenceHost& host, std::string_view word);

// Host output written to `stream`. While a prompt and a line are on the
// screen (`editing`), `erase` takes them off first and `redraw` draws them
// again below the text, which then ends with a line break.
void writeAboveLine(std::FILE* stream, std::string_view text, bool editing, void (*erase)(),
                    void (*redraw)());

// What the core asks of the platform around the Lua it runs.
class ConsolePlatform {
public:
    virtual void luaStarts() = 0;  // Ctrl-C now stops the Lua that runs
    // Lua ended: a Ctrl-C that came too late to stop it is forgotten.
    virtual void luaEnded() = 0;
    // Whether Ctrl-C came while the console waited; it is taken.
    virtual bool takeInterrupt() = 0;
    // A typed line about to run (not 'exit', not a blank line outside a chunk).
    virtual void lineTaken(const std::string&) {}
    // A signal ends the run (SIGTERM, say): the console ends too.
    virtual bool ending() { return false; }

protected:
    ~ConsolePlatform() = default;
};

// Where the console's input comes from.
class ConsoleInput {
public:
    // Input is there already: no need to wait.
    virtual bool ready() { return false; }
    // Waits at most `milliseconds` for input (or its end, or an error);
    // true when it came, false to look again.
    virtual bool wait(long milliseconds) = 0;
    // What came, appended to `input`; false at the end of input.
    virtual bool read(std::string* input) = 0;

protected:
    ~ConsoleInput() = default;
};

class ConsoleCore {
public:
    // `frame` runs every 1/fps seconds while the console waits, the first
    // one period from now; while `paused` answers true the prompt reads
    // "paused> ".
    ConsoleCore(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame,
                const std::function<bool()>& paused, ConsolePlatform& platform);

    luahost::ReferenceHost& host() const { return *host_; }
    // "> ", "paused> ", or ">> " inside an unfinished chunk.
    const char* prompt() const;
    bool done() const { return done_; }
    void end() { done_ = true; }
    // Ctrl-C at the prompt: an unfinished chunk is dropped.
    void dropChunk() { pending_.clear(); }
    // Whether an unfinished chunk waits for more lines.
    bool unfinished() const { return !pending_.empty(); }

    // A typed line: 'exit' ends the console, a blank one does nothing, any
    // other runs (joined to an unfinished chunk) as an expression whose
    // values are printed, or as a statement; an unfinished chunk waits for
    // the next line.
    void handleLine(const std::string& line);

    // Waits until `input` has something, running the frames that fall due
    // meanwhile. False when Ctrl-C came first, or a signal that ends the run
    // (the console is done then).
    bool waitForInput(ConsoleInput& input);

    // A pipe or a file: lines as they come (a CR before the LF dropped, an
    // unterminated last line run at the end of input), until the end of
    // input, 'exit' or Ctrl-C, which drops a line not yet ended.
    void runPiped(ConsoleInput& input);

private:
    template <typename F>
    void runLua(F&& f) {
        platform_->luaStarts();
        f();
        platform_->luaEnded();
    }

    using Clock = std::chrono::steady_clock;
    luahost::ReferenceHost* host_;
    const std::function<void()>* frame_;
    const std::function<bool()>* paused_;
    ConsolePlatform* platform_;
    Clock::duration period_;
    Clock::time_point next_;  // when the next frame is due
    std::string pending_;     // an unfinished chunk, waiting for more lines
    bool done_ = false;
};

// Written on standard error when the console ends inside a chunk.
constexpr const char kUnfinishedChunk[] = "stdin: unfinished chunk at the end of input\n";

// Written on standard error when a Ctrl-C has not stopped the Lua that runs
// within kStopWait (LuaJIT's compiled code runs no hooks).
constexpr const char kCompiledCode[] =
    "quillfen-host: the running code is compiled and cannot be stopped; Ctrl-C again ends quillfen-host\n";
constexpr long kStopWaitMilliseconds = 100;

}  // namespace quillfen_host
