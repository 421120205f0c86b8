#include "engine_options.h"

#include <cstdio>
#include <cstring>

#include <lua.hpp>

namespace quillfen_host {
namespace {

// -j and -O as luajit runs them: `text` is the command, then after '=' its
// arguments, split at each ',' (an empty one is nil). A command that is not
// a function of the jit library is the start of the module jit.<command>.
const char kEngineOption[] = R"lua(local kind, text = ...
local name, rest = text, nil
if kind == "j" then
  local eq = text:find("=", 1, true)
  if eq then name, rest = text:sub(1, eq - 1), text:sub(eq + 1) end
else
  name, rest = "opt", text ~= "" and text or nil
end
local args, n = {}, 0
if rest ~= nil then
  local from = 1
  while true do
    local comma = rest:find(",", from, true)
    n = n + 1
    local piece = rest:sub(from, (comma or #rest + 1) - 1)
    if piece ~= "" then args[n] = piece end
    if not comma then break end
    from = comma + 1
  end
end
local run = kind == "j" and type(jit[name]) == "function" and jit[name]
if not run then
  local ok, module = pcall(require, "jit." .. name)
  if not ok then
    if tostring(module):find("^module ") then
      error("-" .. kind .. " " .. text .. ": no such LuaJIT command (a function of the jit library or a module jit." ..
            name .. " with a start function)", 0)
    end
    error(module, 0)
  end
  run = type(module) == "table" and module.start
  if type(run) ~= "function" then
    error("-" .. kind .. " " .. text .. ": the module jit." .. name .. " has no start function", 0)
  end
end
run(unpack(args, 1, n))
)lua";

// A Lua string literal of `text`, every byte as a decimal escape: nothing of
// the text can end the literal.
std::string literal(const std::string& text) {
    std::string out = "\"";
    char escape[8];
    for (unsigned char c : text) {
        std::snprintf(escape, sizeof escape, "\\%03u", unsigned(c));
        out += escape;
    }
    return out + "\"";
}

// The engine's default search paths, read in a state of their own whose
// package library is opened with LUA_NOENV set, as luajit -E opens it.
struct DefaultPaths {
    char path[4096];
    char cpath[4096];
};

int readDefaultPaths(lua_State* S) {
    auto* out = static_cast<DefaultPaths*>(lua_touserdata(S, 1));
    lua_pushboolean(S, 1);
    lua_setfield(S, LUA_REGISTRYINDEX, "LUA_NOENV");
    lua_pushcfunction(S, luaopen_package);
    lua_call(S, 0, 1);
    lua_getfield(S, -1, "path");
    lua_getfield(S, -2, "cpath");
    const char* path = lua_tostring(S, -2);
    const char* cpath = lua_tostring(S, -1);
    std::snprintf(out->path, sizeof out->path, "%s", path != nullptr ? path : "");
    std::snprintf(out->cpath, sizeof out->cpath, "%s", cpath != nullptr ? cpath : "");
    return 0;
}

// The host's state as luajit -E makes it: LUA_NOENV in the registry, the
// default paths (none to set when they could not be read).
int setDefaultPaths(lua_State* L) {
    const auto* paths = static_cast<const DefaultPaths*>(lua_touserdata(L, 1));
    lua_pushboolean(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
    lua_getglobal(L, "package");
    if (paths == nullptr || !lua_istable(L, -1)) return 0;
    lua_pushstring(L, paths->path);
    lua_setfield(L, -2, "path");
    lua_pushstring(L, paths->cpath);
    lua_setfield(L, -2, "cpath");
    return 0;
}

}  // namespace

bool engineIsLuaJIT() {
#if defined(LUAJIT_VERSION)
    return true;
#else
    return false;
#endif
}

std::string engineOptionRefusal(const std::string& option) {
    if (!engineIsLuaJIT())
        return option + " is an option of LuaJIT's, and this quillfen-host runs PUC " LUA_RELEASE
                        " (its LuaJIT build takes -j, -O and -E)";
    if (option == "-b")
        return "-b is LuaJIT's bytecode tool, which quillfen-host does not run: use luajit -b";
    return {};
}

bool runEngineOption(luahost::ReferenceHost& host, char kind, const std::string& text) {
    // One line, named for the option: an error's traceback names what was
    // given (-j bogus), not the lines of the host's own helper.
    std::string helper = kEngineOption;
    for (char& c : helper)
        if (c == '\n') c = ' ';
    const std::string code = std::string("(function(...) ") + helper + " end)(" + literal(std::string(1, kind)) + ", " +
                             literal(text) + ")";
    return host.runString(code, std::string("=(-") + kind + (kind == 'j' ? " " : "") + text + ")");
}

void ignoreLuaEnvironment(luahost::ReferenceHost& host) {
    static DefaultPaths defaults;
    static const bool read = [] {
        lua_State* S = luaL_newstate();
        if (S == nullptr) return false;
        const bool ok = lua_cpcall(S, readDefaultPaths, &defaults) == 0;
        lua_close(S);
        return ok;
    }();
    lua_cpcall(host.state(), setDefaultPaths, read ? &defaults : nullptr);
}

}  // namespace quillfen_host
