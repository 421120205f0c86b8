// What the two consoles share.
#include "console.h"

#include <cstdlib>

#include <lua.hpp>

namespace quillfen_host {

std::string bannerLine(std::string_view ending) {
#if defined(LUAJIT_VERSION)
    const char* const engine = LUAJIT_VERSION;
#else
    const char* const engine = LUA_RELEASE;
#endif
    std::string line = "quillfen-host " QUILLFEN_VERSION " (";
    line += engine;
    line += "). Tab completes; ";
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

}  // namespace quillfen_host
