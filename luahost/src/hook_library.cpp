// The `hook` library, as the game host offers it to scripts.
//
//   hook.Add(event, id, fn)   fn runs on hook.Call(event, ...); id names the entry
//   hook.Remove(event, id)
//   hook.Call(event, gm, ...) calls each entry's fn(...); the first that
//                             returns a non-nil first value ends the call, and
//                             its values are the answer. When none does and gm
//                             is a table with a function gm[event], the answer
//                             is gm[event](gm, ...).
//   hook.Run(event, ...)      hook.Call(event, GAMEMODE, ...)
//   hook.GetTable()           event -> { id -> fn }
//
// The first hook.Add of an event name (a string with no entries yet) offers
// the name to the host's check (ReferenceHost::checkHookAdds) before the
// entry is added.
//
// A Call walks the entries as they were when it began: an entry that removes
// itself, or adds or removes another, while it runs changes only later Calls.
// Add and Remove change an event's table in place, unless a Call is under
// way: then they put a changed copy in its place. The host counts the Calls
// under way (StateBookkeeping::beginHookWalk); an error that ends one early leaves the
// count up until the host's outermost protected call returns, and until then
// Add and Remove copy, as during a Call. An error in an entry propagates out
// of hook.Call to its caller, as it was raised; when the host reports it, the
// report begins with the event and the entry's identifier (pushHookPlace).

#include "module_interface.h"

#include <new>
#include <string>
#include <string_view>

namespace luahost::detail {

namespace {

StateBookkeeping& stateOf(lua_State* L) {
    return *static_cast<StateBookkeeping*>(lua_touserdata(L, lua_upvalueindex(2)));
}

// Whether a Call is under way.
int hookWalking(lua_State* L) {
    lua_pushboolean(L, stateOf(L).hookWalking());
    return 1;
}

// What slot 2 of a running hook.Call holds, for an error report
// (pushHookPlace): while an entry runs its identifier, while the gamemode's
// function runs kGamemodeMark, otherwise nil. The gm argument itself is kept
// at slot top + 1.
const char kGamemodeMark = 0;

int hookCall(lua_State* L) {
    if (lua_gettop(L) < 2) lua_settop(L, 2);
    const int top = lua_gettop(L);
    const int nargs = top - 2;
    lua_pushvalue(L, 2);  // gm, at top + 1
    lua_pushnil(L);
    lua_replace(L, 2);
    luaL_checkstack(L, nargs + 5, "too many arguments to hook.Call");
    const int gm = top + 1;

    lua_pushvalue(L, 1);
    lua_rawget(L, lua_upvalueindex(1));  // the event's entries
    const int entries = top + 2;
    if (lua_type(L, entries) == LUA_TTABLE) {
        StateBookkeeping& state = stateOf(L);
        state.beginHookWalk();
        lua_pushnil(L);
        while (lua_next(L, entries) != 0) {
            const int fn = lua_gettop(L);  // the key stays below it
            lua_pushvalue(L, fn - 1);
            lua_replace(L, 2);
            for (int i = 3; i <= top; ++i) lua_pushvalue(L, i);
            lua_call(L, nargs, LUA_MULTRET);
            const int results = lua_gettop(L) - fn + 1;
            if (results > 0 && !lua_isnil(L, fn)) {
                state.endHookWalk();
                return results;
            }
            lua_settop(L, fn - 1);
        }
        state.endHookWalk();
        lua_pushnil(L);
        lua_replace(L, 2);
    }

    if (lua_type(L, gm) == LUA_TTABLE) {
        lua_settop(L, gm);
        lua_pushlightuserdata(L, const_cast<char*>(&kGamemodeMark));
        lua_replace(L, 2);
        lua_pushvalue(L, 1);
        lua_gettable(L, gm);
        if (lua_isfunction(L, -1)) {
            const int fn = lua_gettop(L);
            lua_pushvalue(L, gm);
            for (int i = 3; i <= top; ++i) lua_pushvalue(L, i);
            lua_call(L, nargs + 1, LUA_MULTRET);
            return lua_gettop(L) - fn + 1;
        }
    }
    return 0;
}

// A copy of an event's entries (arg 1, a table or nil) for Add and Remove to
// change while a Call walks the original. Written in C, not as a Lua `for in
// next` loop: under LuaJIT 2.1 of early 2022, once the compiler has taken such
// a loop, running it again from a finalizer (hook.Add in a __gc) while it is
// under way can leave the compiled loop spinning for ever.
int hookCopy(lua_State* L) {
    lua_settop(L, 1);
    lua_newtable(L);
    if (lua_type(L, 1) != LUA_TTABLE) return 1;
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, 2);
    }
    return 1;
}

// hook.Add's offer of a new event (arg 1, a string) to the host's check.
int hookCheck(lua_State* L) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    static_cast<ModuleInterface*>(lua_touserdata(L, lua_upvalueindex(1)))->checkHookAdd(L, std::string_view(text, length));
    return 0;
}

// A hook's event or identifier as a report shows it: a string quoted, a
// number or boolean as it is, anything else as its type and address (no
// __tostring runs: the report is made while an error is being handled).
void pushShown(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TSTRING: lua_pushfstring(L, "'%s'", lua_tostring(L, index)); break;
    case LUA_TNUMBER: lua_pushfstring(L, "%s", lua_tostring(L, index)); break;
    case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, index) ? "true" : "false"); break;
    default: lua_pushfstring(L, "%s: %p", luaL_typename(L, index), lua_topointer(L, index)); break;
    }
}

const char kHookSource[] = R"lua(
local hooks, walking, call, copy, check = ...
local type, error = type, error

local function need(value, n, fname, what)
  if value == nil then
    error("bad argument #" .. n .. " to '" .. fname .. "' (" .. what .. " expected, got nil)", 3)
  end
end

hook = {}

function hook.Add(event, id, fn)
  need(event, 1, "Add", "event name")
  need(id, 2, "Add", "identifier")
  if type(fn) ~= "function" then
    error("bad argument #3 to 'Add' (function expected, got " .. type(fn) .. ")", 2)
  end
  local t = hooks[event]
  if t == nil and type(event) == "string" then check(event) end
  if t == nil or walking() then
    t = copy(t)
    hooks[event] = t
  end
  t[id] = fn
end

function hook.Remove(event, id)
  if event == nil or id == nil then return end
  local t = hooks[event]
  if t == nil or t[id] == nil then return end
  if walking() then
    t = copy(t)
    hooks[event] = t
  end
  t[id] = nil
end

hook.Call = call

function hook.Run(event, ...)
  return call(event, GAMEMODE, ...)
end

function hook.GetTable()
  return hooks
end
)lua";

int appendChunk(lua_State*, const void* bytes, size_t size, void* chunk) {
    static_cast<std::string*>(chunk)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// The library's code compiled once per process, in a state of its own, as
// the engine's binary chunk (line information and chunk name kept, so
// errors and tracebacks read as from the source): a state loads it
// without compiling the source again.
const std::string& hookChunk() {
    static const std::string chunk = [] {
        std::string bytes;
        lua_State* L = luaL_newstate();
        if (L == nullptr) throw std::bad_alloc();
        if (luaL_loadbuffer(L, kHookSource, sizeof kHookSource - 1, "=[hook]") == 0)
            lua_dump(L, appendChunk, &bytes);
        lua_close(L);
        return bytes;
    }();
    return chunk;
}

}  // namespace

bool isHookCall(lua_CFunction f) { return f == hookCall; }

bool pushHookPlaceAt(lua_State* L, lua_Debug* ar) {
    // Slots 1 and 2 of that hook.Call: its event and what runs.
    if (lua_getlocal(L, ar, 1) == nullptr) return false;
    if (lua_getlocal(L, ar, 2) == nullptr) {
        lua_pop(L, 1);
        return false;
    }
    const int event = lua_gettop(L) - 1;
    const int running = event + 1;
    lua_pushliteral(L, "hook ");
    pushShown(L, event);
    if (lua_islightuserdata(L, running) && lua_touserdata(L, running) == &kGamemodeMark) {
        lua_pushliteral(L, ", the gamemode's function: ");
        lua_concat(L, 3);
    } else if (!lua_isnil(L, running)) {
        lua_pushliteral(L, ", identifier ");
        pushShown(L, running);
        lua_pushliteral(L, ": ");
        lua_concat(L, 5);
    } else {
        lua_pushliteral(L, ": ");
        lua_concat(L, 3);
    }
    lua_replace(L, event);
    lua_settop(L, event);
    return true;
}

bool pushHookPlace(lua_State* L) {
    lua_Debug ar;
    for (int level = 1; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "f", &ar);
        const bool found = lua_tocfunction(L, -1) == hookCall;
        lua_pop(L, 1);
        if (found) return pushHookPlaceAt(L, &ar);
    }
    return false;
}

void openHookLibrary(lua_State* L, StateBookkeeping* state, ModuleInterface* host) {
    const std::string& chunk = hookChunk();
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=[hook]") != 0) lua_error(L);
    lua_newtable(L);  // event -> { id -> fn }
    lua_pushnil(L);
    lua_pushlightuserdata(L, state);
    lua_pushcclosure(L, hookWalking, 2);
    lua_pushvalue(L, -2);
    lua_pushlightuserdata(L, state);
    lua_pushcclosure(L, hookCall, 2);
    lua_pushcfunction(L, hookCopy);
    lua_pushlightuserdata(L, host);
    lua_pushcclosure(L, hookCheck, 1);
    lua_call(L, 5, 0);
}

}  // namespace luahost::detail
