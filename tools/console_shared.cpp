// What the two consoles share.
#include "console.h"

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

}  // namespace quillfen_host
