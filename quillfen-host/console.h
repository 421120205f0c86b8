// quillfen-host's interactive console: Lua lines from standard input while
// the host keeps running frames in real time.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <luahost/reference_host.h>

namespace quillfen_host {

// Reads and runs lines until end of input or a line `exit`. While it waits,
// `frame` runs every 1/fps seconds. On a terminal the console begins with
// bannerLine and the line is edited with libedit (history kept from run to
// run, Tab completion of globals and fields, a continuation prompt for an
// unfinished chunk); from a pipe or file lines are read plainly, without a
// banner, prompts or history. While `paused` answers true (the world-control
// library paused the clock) the prompt reads "paused> ".
void runConsole(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame,
                const std::function<bool()>& paused);

// The line the console begins with on a terminal: the host's version, the
// Lua engine, and what completes and what ends it (`ending`: the keys).
std::string bannerLine(std::string_view ending);
// "quillfen-host 0.1.0 (LuaJIT 2.1.0-beta3)": the program, its version and
// the Lua engine with its version (-v, and the banner's start).
std::string versionLine();

// The history of typed lines, kept from one run to the next in the home
// folder's .quillfen_history (the newest kHistoryLines lines), only when the
// console reads a terminal (a console window on Windows). The file's path:
// in HOME, on Windows in USERPROFILE; "" (no history) when it is not set.
std::string historyPath();
constexpr int kHistoryLines = 1000;

// Writes host output (console or errors) to `stream` so that it does not
// garble the line being edited: the line is cleared, the text written, and
// the prompt and line drawn again below it.
void consoleWrite(std::FILE* stream, std::string_view text);

}  // namespace quillfen_host
