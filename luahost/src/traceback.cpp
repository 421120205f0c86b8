// The traceback of the host's error reports: Lua's own, line for line,
// except that the host's C functions, which Lua names only by their address
// (LuaJIT) or not at all (PUC Lua), are named for what they are.

#include "module_interface.h"

#include <cstring>
#include <iterator>

namespace luahost::detail {

namespace {

// Lua's own numbers: the first levels and the last ones, "..." between.
constexpr int kFirstLevels = 12;
constexpr int kLastLevels = 10;

struct NamedFunction {
    lua_CFunction f;
    const char* name;
    bool event;
};
NamedFunction g_named[8];
int g_namedCount = 0;

const NamedFunction* registered(lua_CFunction f) {
    for (int i = 0; i < g_namedCount; ++i)
        if (g_named[i].f == f) return &g_named[i];
    return nullptr;
}

// Pushes what the C function f at `level` (`ar`) is, as " in ...", when it
// is the host's; false, with nothing pushed, for any other.
bool pushHostName(lua_State* L, lua_CFunction f, lua_Debug* ar, int level) {
    if (isHookCall(f)) {
        lua_pushliteral(L, " in function 'hook.Call'");
        return true;
    }
    if (const NamedFunction* named = registered(f)) {
        // Its first argument, an event name, says which Call it is.
        const bool event = named->event && lua_getlocal(L, ar, 1) != nullptr;
        if (event && lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), "Think") == 0)
            lua_pushfstring(L, " in %s's frame, hook.Call(\"Think\")", named->name);
        else if (event && lua_type(L, -1) == LUA_TSTRING)
            lua_pushfstring(L, " in %s's hook.Call(\"%s\")", named->name, lua_tostring(L, -1));
        else
            lua_pushfstring(L, " in %s", named->name);
        if (event) lua_remove(L, -2);
        return true;
    }
    // A hook's entry: the hook.Call that called it says which.
    lua_Debug caller;
    if (lua_getstack(L, level + 1, &caller) && lua_getinfo(L, "f", &caller)) {
        const bool fromHook = isHookCall(lua_tocfunction(L, -1));
        lua_pop(L, 1);
        if (fromHook && pushHookPlaceAt(L, &caller)) {
            // "hook 'Think', identifier 'x': " without its ": "
            size_t length = 0;
            const char* place = lua_tolstring(L, -1, &length);
            lua_pushstring(L, isHostTrampoline(f) ? " in the module's function for " : " in the function for ");
            lua_pushlstring(L, place, length >= 2 ? length - 2 : length);
            lua_concat(L, 2);
            lua_remove(L, -2);
            return true;
        }
    }
    if (isHostTrampoline(f)) {
        lua_pushliteral(L, " in a function of the module");
        return true;
    }
    return false;
}

// Pushes the text of one level: "\n\tplace: in what".
void pushLevel(lua_State* L, lua_Debug* ar, int level) {
    lua_getinfo(L, "Snl", ar);
    lua_pushliteral(L, "\n\t");
    lua_pushfstring(L, "%s:", ar->short_src);
    if (ar->currentline > 0) lua_pushfstring(L, "%d:", ar->currentline);
    else lua_pushliteral(L, "");
    if (ar->namewhat != nullptr && *ar->namewhat != '\0') {
        lua_pushfstring(L, " in function '%s'", ar->name);
    } else if (*ar->what == 'm') {
        lua_pushliteral(L, " in main chunk");
    } else if (*ar->what == 'C') {
        lua_getinfo(L, "f", ar);
        const lua_CFunction f = lua_tocfunction(L, -1);
        const void* address = lua_topointer(L, -1);
        lua_pop(L, 1);
        if (f == nullptr || !pushHostName(L, f, ar, level)) {
#if defined(LUAJIT_VERSION)
            lua_pushfstring(L, " at %p", address);
#else
            (void)address;
            lua_pushliteral(L, " ?");
#endif
        }
    } else if (*ar->what == 't') {
        lua_pushliteral(L, " ?");
    } else {
        lua_pushfstring(L, " in function <%s:%d>", ar->short_src, ar->linedefined);
    }
    lua_concat(L, 4);
}

}  // namespace

void nameHostFunction(lua_CFunction f, const char* name, bool event) {
    if (registered(f) == nullptr && g_namedCount < int(std::size(g_named)))
        g_named[g_namedCount++] = NamedFunction{f, name, event};
}

void pushTraceback(lua_State* L, int level) {
    luaL_checkstack(L, 8, "traceback");
    lua_pushliteral(L, "stack traceback:");
    lua_Debug ar;
    for (int n = 0; lua_getstack(L, level, &ar); ++level, ++n) {
        if (n == kFirstLevels) {
            // More than the last levels remain: "..." for those between.
            int last = level;
            lua_Debug probe;
            while (lua_getstack(L, last + kLastLevels, &probe)) ++last;
            if (last > level) {
                lua_pushliteral(L, "\n\t...");
                lua_concat(L, 2);
                level = last;
                lua_getstack(L, level, &ar);
            }
        }
        pushLevel(L, &ar, level);
        lua_concat(L, 2);
    }
}

}  // namespace luahost::detail
