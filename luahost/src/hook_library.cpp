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
// A Call runs an event's entries in the order they were added. hook.Add of an
// identifier the event has already replaces its function and keeps its place;
// after hook.Remove, adding it again puts it last. Beside each event's table
// (event -> { id -> fn }, what GetTable shows) the library keeps its order
// record: the identifiers in that order at [1..n], false where one was
// removed, with n, the count of those holes and each identifier's place
// (at). An entry written into GetTable's tables by hand has no place, and a
// Call runs it only once its table is next copied (after the others).
//
// A Call walks the entries as they were when it began: an entry that removes
// itself, or adds or removes another, while it runs changes only later Calls
// (a removed entry still runs in the Call under way, in its place).
// Add and Remove change an event's table and record in place, unless a Call
// is under way: then they put a changed copy of both in its place. The host counts the Calls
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

// Order records (see the top of this file), in the library's table of them
// (upvalue 3 of hookCall, of hookCopy and hookOrder): entries table -> record.
const char kCount[] = "n";
const char kHoles[] = "holes";
const char kPlaces[] = "at";

int rawInteger(lua_State* L, int table, const char* key) {
    lua_pushstring(L, key);
    lua_rawget(L, table);
    const int value = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return value;
}

void setRawInteger(lua_State* L, int table, const char* key, int value) {
    lua_pushstring(L, key);
    lua_pushinteger(L, value);
    lua_rawset(L, table);
}

// Appends the identifier on top of the stack to the record at `record`
// (whose places table is at `places`), unless it has a place; pops it.
void recordAppend(lua_State* L, int record, int places) {
    lua_pushvalue(L, -1);
    lua_rawget(L, places);
    const bool placed = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (placed) {
        lua_pop(L, 1);
        return;
    }
    const int n = rawInteger(L, record, kCount) + 1;
    lua_pushvalue(L, -1);
    lua_rawseti(L, record, n);
    lua_pushinteger(L, n);
    lua_rawset(L, places);
    setRawInteger(L, record, kCount, n);
}

// Pushes a new record, with no holes, for the entries table at `entries`:
// the identifiers of the record at `old` (0 for none) in their order that
// the table still holds, then the table's other identifiers.
void pushRecordFor(lua_State* L, int entries, int old) {
    lua_createtable(L, 0, 3);
    const int record = lua_gettop(L);
    setRawInteger(L, record, kCount, 0);
    setRawInteger(L, record, kHoles, 0);
    lua_pushstring(L, kPlaces);
    lua_newtable(L);
    lua_rawset(L, record);
    lua_pushstring(L, kPlaces);
    lua_rawget(L, record);
    const int places = lua_gettop(L);
    if (old != 0) {
        const int n = rawInteger(L, old, kCount);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, old, i);
            lua_pushvalue(L, -1);
            lua_rawget(L, entries);
            const bool held = !lua_isnil(L, -1) && lua_toboolean(L, -2) != 0;
            lua_pop(L, 1);
            if (held)
                recordAppend(L, record, places);
            else
                lua_pop(L, 1);
        }
    }
    lua_pushnil(L);
    while (lua_next(L, entries) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        recordAppend(L, record, places);
    }
    lua_settop(L, record);
}

// The record of the entries table at `entries` pushed, made when it has none
// (a table a script put into GetTable's table).
void pushRecordOf(lua_State* L, int entries, int records) {
    lua_pushvalue(L, entries);
    lua_rawget(L, records);
    if (!lua_isnil(L, -1)) return;
    lua_pop(L, 1);
    pushRecordFor(L, entries, 0);
    lua_pushvalue(L, entries);
    lua_pushvalue(L, -2);
    lua_rawset(L, records);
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
    luaL_checkstack(L, nargs + 6, "too many arguments to hook.Call");
    const int gm = top + 1;

    lua_pushvalue(L, 1);
    lua_rawget(L, lua_upvalueindex(1));  // the event's entries
    const int entries = top + 2;
    if (lua_type(L, entries) == LUA_TTABLE) {
        pushRecordOf(L, entries, lua_upvalueindex(3));
        const int record = top + 3;
        const int n = rawInteger(L, record, kCount);
        StateBookkeeping& state = stateOf(L);
        state.beginHookWalk();
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, record, i);
            if (lua_toboolean(L, -1) == 0) {  // a hole
                lua_pop(L, 1);
                continue;
            }
            lua_replace(L, 2);
            lua_pushvalue(L, 2);
            lua_rawget(L, entries);
            const int fn = lua_gettop(L);
            if (lua_isnil(L, fn)) {  // taken out of GetTable's table by hand
                lua_pop(L, 1);
                continue;
            }
            for (int a = 3; a <= top; ++a) lua_pushvalue(L, a);
            lua_call(L, nargs, LUA_MULTRET);
            const int results = lua_gettop(L) - fn + 1;
            if (results > 0 && !lua_isnil(L, fn)) {
                state.endHookWalk();
                return results;
            }
            lua_settop(L, record);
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

// A copy of an event's entries (arg 1, a table or nil), and of its order
// record without holes, for Add and Remove to change while a Call walks the
// original. Written in C, not as a Lua `for in next` loop: under LuaJIT 2.1
// of early 2022, once the compiler has taken such a loop, running it again
// from a finalizer (hook.Add in a __gc) while it is under way can leave the
// compiled loop spinning for ever.
int hookCopy(lua_State* L) {
    lua_settop(L, 1);
    lua_newtable(L);
    if (lua_type(L, 1) == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, 2);
        }
        lua_pushvalue(L, 1);
        lua_rawget(L, lua_upvalueindex(1));
    }
    pushRecordFor(L, 2, lua_istable(L, 3) ? 3 : 0);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    lua_rawset(L, lua_upvalueindex(1));
    lua_settop(L, 2);
    return 1;
}

// The order record of an event's entries (arg 1, a table).
int hookOrder(lua_State* L) {
    lua_settop(L, 1);
    pushRecordOf(L, 1, lua_upvalueindex(1));
    return 1;
}

// Closes the holes of an order record (arg 1) in place: the identifiers keep
// their order and move down, their places with them.
int hookCompact(lua_State* L) {
    lua_settop(L, 1);
    const int n = rawInteger(L, 1, kCount);
    lua_pushstring(L, kPlaces);
    lua_rawget(L, 1);
    const int places = 2;
    int kept = 0;
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        if (lua_toboolean(L, -1) == 0) {
            lua_pop(L, 1);
            continue;
        }
        ++kept;
        lua_pushvalue(L, -1);
        lua_pushinteger(L, kept);
        lua_rawset(L, places);
        lua_rawseti(L, 1, kept);
    }
    for (int i = kept + 1; i <= n; ++i) {
        lua_pushnil(L);
        lua_rawseti(L, 1, i);
    }
    setRawInteger(L, 1, kCount, kept);
    setRawInteger(L, 1, kHoles, 0);
    return 0;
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
local hooks, walking, call, copy, check, order, compact = ...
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
  -- its place first: an Add that runs out of memory leaves no entry that
  -- the Calls would skip
  local r = order(t)
  local places = r.at
  if places[id] == nil then
    local n = r.n + 1
    r[n] = id
    places[id] = n
    r.n = n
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
  local r = order(t)
  local i = r.at[id]
  if i ~= nil then
    r[i] = false
    r.at[id] = nil
    r.holes = r.holes + 1
    if r.holes > 8 and r.holes * 2 > r.n then compact(r) end
  end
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
    const int chunkAt = lua_gettop(L);
    lua_newtable(L);  // event -> { id -> fn }
    const int hooks = lua_gettop(L);
    lua_newtable(L);  // { id -> fn } -> its order record, weak keys
    const int records = hooks + 1;
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "__mode");
    lua_pushliteral(L, "k");
    lua_rawset(L, -3);
    lua_setmetatable(L, records);
    lua_pushvalue(L, chunkAt);
    lua_pushvalue(L, hooks);
    lua_pushnil(L);
    lua_pushlightuserdata(L, state);
    lua_pushcclosure(L, hookWalking, 2);
    lua_pushvalue(L, hooks);
    lua_pushlightuserdata(L, state);
    lua_pushvalue(L, records);
    lua_pushcclosure(L, hookCall, 3);
    lua_pushvalue(L, records);
    lua_pushcclosure(L, hookCopy, 1);
    lua_pushlightuserdata(L, host);
    lua_pushcclosure(L, hookCheck, 1);
    lua_pushvalue(L, records);
    lua_pushcclosure(L, hookOrder, 1);
    lua_pushcfunction(L, hookCompact);
    lua_call(L, 7, 0);
    lua_settop(L, chunkAt - 1);
}

}  // namespace luahost::detail
