// quillfen-host's interactive console: Lua lines from standard input while
// the host keeps running frames in real time.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

#include <luahost/reference_host.h>

namespace quillfen_host {

// Reads and runs lines until end of input or a line `exit`. While it waits,
// `frame` runs every 1/fps seconds. On a terminal the line is edited with
// libedit (history, a continuation prompt for an unfinished chunk); from a
// pipe or file lines are read plainly, without prompts.
void runConsole(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame);

// Writes host output (console or errors) to `stream` so that it does not
// garble the line being edited: the line is cleared, the text written, and
// the prompt and line drawn again below it.
void consoleWrite(std::FILE* stream, std::string_view text);

}  // namespace quillfen_host
