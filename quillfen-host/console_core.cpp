// The console's core, and what the two consoles share.
#include "console_core.h"

#include <cstdlib>
#include <new>

#include <lua.hpp>

#include "console.h"

namespace quillfen_host {

std::string versionLine() {
#if defined(LUAJIT_VERSION)
    const char* const engine = LUAJIT_VERSION;
#else
    const char* const engine = LUA_RELEASE;
#endif
    return std::string("quillfen-host " QUILLFEN_VERSION " (") + engine + ")";
}

std::string bannerLine(std::string_view ending) {
    std::string line = versionLine();
    line += ". Tab completes; ";
    line += ending;
    line += " ends.";
    return line;
}

std::string historyPath() {
#if defined(_WIN32)
    const char* home = std::getenv("USERPROFILE");
    const char separator = '\\';
#else
    const char* home = std::getenv("HOME");
    const char separator = '/';
#endif
    if (home == nullptr || *home == '\0') return "";
    std::string path = home;
    if (path.back() != separator && path.back() != '/') path += separator;
    return path + ".quillfen_history";
}

std::string_view trimLine(std::string_view line) {
    size_t b = line.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = line.find_last_not_of(" \t\r\n");
    return line.substr(b, e - b + 1);
}

bool keepsInHistory(std::string_view line, std::string_view newest) {
    return !trimLine(line).empty() && line != newest;
}

NameCompletion completeName(luahost::ReferenceHost& host, std::string_view word) {
    NameCompletion names;
    try {
        names.found = host.complete(word);
        if (names.found.empty()) return names;
        names.common = names.found[0].text;
        for (const auto& f : names.found) {
            size_t n = 0;
            while (n < names.common.size() && n < f.text.size() && names.common[n] == f.text[n]) ++n;
            names.common.resize(n);
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (names.found.size() == 1) {
        if (names.found[0].type == "table") names.append = '.';
        else if (names.found[0].type == "function") names.append = '(';
    }
    return names;
}

void writeAboveLine(std::FILE* stream, std::string_view text, bool editing, void (*erase)(),
                    void (*redraw)()) {
    if (!editing) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    erase();  // the prompt line goes away...
    std::fwrite(text.data(), 1, text.size(), stream);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stream);
    std::fflush(stream);
    redraw();  // ...and comes back below the text
}

ConsoleCore::ConsoleCore(luahost::ReferenceHost& host, double fps, const std::function<void()>& frame,
                         const std::function<bool()>& paused, ConsolePlatform& platform)
    : host_(&host),
      frame_(&frame),
      paused_(&paused),
      platform_(&platform),
      period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))),
      next_(Clock::now() + period_) {}

const char* ConsoleCore::prompt() const {
    if (!pending_.empty()) return ">> ";
    return (*paused_)() ? "paused> " : "> ";
}

void ConsoleCore::handleLine(const std::string& line) {
    std::string_view text = trimLine(line);
    if (pending_.empty()) {
        if (text == "exit") {
            done_ = true;
            return;
        }
        if (text.empty()) return;
    }
    platform_->lineTaken(line);
    std::string chunk = pending_.empty() ? line : pending_ + "\n" + line;
    luahost::LineResult result = luahost::LineResult::Done;
    runLua([&] { result = host_->runConsoleLine(chunk); });
    if (result == luahost::LineResult::Incomplete) pending_ = std::move(chunk);
    else pending_.clear();
}

bool ConsoleCore::waitForInput(ConsoleInput& input) {
    for (;;) {
        if (platform_->ending()) {
            done_ = true;
            return false;
        }
        if (platform_->takeInterrupt()) return false;
        if (input.ready()) return true;
        auto now = Clock::now();
        if (now >= next_) {
            runLua(*frame_);
            next_ += period_;
            if (next_ <= now) next_ = now + period_;  // fell behind: no burst of frames
            continue;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - now).count() + 1;
        if (input.wait(long(wait))) return true;
    }
}

void ConsoleCore::runPiped(ConsoleInput& input) {
    std::string text;  // not yet split into lines
    bool ended = false;
    while (!done_ && !ended) {
        if (!waitForInput(input)) return;  // Ctrl-C ends it; a line not yet ended is dropped
        ended = !input.read(&text);
        size_t end;
        while (!done_ && (end = text.find('\n')) != std::string::npos) {
            std::string line = text.substr(0, end);
            text.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            handleLine(line);
        }
    }
    if (!done_ && !text.empty()) handleLine(text);
}

}  // namespace quillfen_host
