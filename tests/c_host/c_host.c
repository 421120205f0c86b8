/* A game host in plain C99, written from docs/hosts.md, host.h's C
 * declarations and frames.h alone, over the Lua engine of the build (LuaJIT,
 * or PUC Lua 5.1 in the lua51 build): the simulated client and the module
 * are loaded with dlopen, as a game that knows nothing of either would.
 *
 *   c_host BIN_DIR SCENARIO SCRIPT TRANSCRIPT
 *
 * Loads BIN_DIR/steamclient.so and, through the simulator's plain C control
 * (steamsim/frames.h), the world of SCENARIO with the transcript written to
 * TRANSCRIPT; loads BIN_DIR/gm_quillfen.so, opens it in two Lua states and
 * runs SCRIPT in each; runs frames (the simulated client's first, then
 * hook.Call("Think") in each state) until the world settles;
 * hook.Call("ShutDown"), gmod_close and lua_close in each; and unloads the
 * module only then. Console lines and print go to standard output, Lua
 * errors to standard error. The last line is "c host: N checks, M failed";
 * the status is 0 only when none failed. Checked as it goes: each call's
 * stack use above its arguments (at most what docs/hosts.md says), every
 * owned reference given back by gmod_close, only references handed out given
 * back, and no callback left unfreed. */
#include <dlfcn.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <quillfen/host.h>
#include <steamsim/frames.h>

/* What docs/hosts.md says the module keeps on a stack above its arguments. */
#define MOST_STACK_USE 4
#define MAX_CLASSES 8

static int g_checks = 0;
static int g_failed = 0;
static int g_mostStackUse = 0;

static void check(int ok, const char* what, long value) {
    ++g_checks;
    if (ok) return;
    ++g_failed;
    printf("FAILED: %s (%ld)\n", what, value);
}

/* A class the module bound with metaTable; a record's size is the one
 * newUserData first made its records with. */
typedef struct Class {
    int32_t typeId;
    int ref;
    const void* table;
    size_t size;
    char* name;
} Class;

typedef struct Constant {
    char* text;
    int ref;
} Constant;

/* One Lua state: its HostEntry and its LuaHost, found from either by the
 * member's offset. */
typedef struct State {
    quillfen_HostEntry entry;
    quillfen_LuaHost host;
    const char* name;
    lua_State* L;
    lua_State* noted; /* the thread the running host function was called on */
    int base;         /* the height of its stack at the function's entry */
    int handler;      /* the traceback function, in the registry */
    int frame;
    int errors;
    quillfen_GmodOpenFunction pendingEntry;
    Class classes[MAX_CLASSES];
    int classCount;
    Constant* constants;
    int constantCount;
    int* owned; /* owned references handed out and not given back */
    int ownedCount, ownedCapacity;
    int badReleases;
} State;

#define STATE_OF(pointer, member) ((State*)(void*)((char*)(pointer)-offsetof(State, member)))

static State g_states[2];

/* The key of a state's State in its registry, shared by all its threads. */
static const char kStateKey = 0;

/* ---- the manager ---- */

static quillfen_LuaHost* QUILLFEN_THISCALL luaHostFor(quillfen_HostModuleManager* self, void* stateHandle) {
    int i;
    (void)self;
    for (i = 0; i < 2; ++i)
        if (g_states[i].L != NULL && (void*)g_states[i].L == stateHandle) return &g_states[i].host;
    return NULL;
}

/* Any thread finds its state in the registry the state's threads share: a
 * raw lookup of a light userdata key, which allocates and raises nothing. */
static State* stateOfThread(lua_State* L) {
    State* state;
    lua_pushlightuserdata(L, (void*)&kStateKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    state = (State*)lua_touserdata(L, -1);
    lua_pop(L, 1);
    return state;
}

static quillfen_LuaHost* QUILLFEN_THISCALL luaHostOfThread(quillfen_HostModuleManager* self,
                                                          quillfen_LuaThread* thread) {
    State* state;
    (void)self;
    if (thread == NULL) return NULL;
    state = stateOfThread((lua_State*)(void*)thread);
    return state != NULL ? &state->host : NULL;
}

static const quillfen_HostModuleManagerVtbl g_managerVtbl = {.luaHostFor = luaHostFor, .luaHostOfThread = luaHostOfThread};
static quillfen_HostModuleManager g_manager = {&g_managerVtbl};

/* ---- the entry ---- */

static int32_t QUILLFEN_THISCALL interfaceVersion(quillfen_HostEntry* self) {
    (void)self;
    return quillfen_kHostInterfaceVersion;
}
static void QUILLFEN_THISCALL entryPrintMessage(quillfen_HostEntry* self, const char* text) {
    (void)self;
    fputs(text, stdout);
}
static quillfen_HostModuleManager* QUILLFEN_THISCALL moduleManager(quillfen_HostEntry* self) {
    (void)self;
    return &g_manager;
}
static void* QUILLFEN_THISCALL stateHandle(quillfen_HostEntry* self) { return STATE_OF(self, entry)->L; }

static const quillfen_HostEntryVtbl g_entryVtbl = {
    .interfaceVersion = interfaceVersion,
    .printMessage = entryPrintMessage,
    .moduleManager = moduleManager,
    .stateHandle = stateHandle,
};

/* ---- host functions as Lua functions ---- */

/* The trampoline notes the thread and its stack, then calls the host
 * function, kept in a userdata upvalue (C converts no function pointer to a
 * light userdata's void*). */
static int trampoline(lua_State* L) {
    quillfen_HostFunction f = *(quillfen_HostFunction*)lua_touserdata(L, lua_upvalueindex(1));
    State* state = stateOfThread(L);
    state->noted = L;
    state->base = lua_gettop(L);
    return f((quillfen_LuaThread*)(void*)L);
}

static void pushHostFunction(lua_State* L, quillfen_HostFunction f) {
    quillfen_HostFunction* slot = (quillfen_HostFunction*)lua_newuserdata(L, sizeof f);
    *slot = f;
    lua_pushcclosure(L, trampoline, 1);
}

/* ---- the LuaHost: every operation reads the noted thread at its start and,
 * when it may run Lua code (any allocation may run a finalizer), notes it
 * again before it returns ---- */

#define SELF State* const state = STATE_OF(self, host); lua_State* const L = state->noted

static void measure(State* state) {
    int use = lua_gettop(state->noted) - state->base;
    if (use > g_mostStackUse) g_mostStackUse = use;
}

static void QUILLFEN_THISCALL memoryError(quillfen_LuaHost* self);

/* The value on top, as an owned reference. luaL_ref answers LUA_REFNIL for
 * every nil: the same number may be out several times. */
static quillfen_HostRef owned(State* state, lua_State* L) {
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    state->noted = L;
    if (state->ownedCount == state->ownedCapacity) {
        int capacity = state->ownedCapacity == 0 ? 16 : state->ownedCapacity * 2;
        int* grown = (int*)realloc(state->owned, (size_t)capacity * sizeof *grown);
        if (grown == NULL) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            memoryError(&state->host);
        }
        state->owned = grown;
        state->ownedCapacity = capacity;
    }
    state->owned[state->ownedCount++] = ref;
    return ref;
}

static char* copyText(const char* text) {
    size_t size = strlen(text) + 1;
    char* copy = (char*)malloc(size);
    if (copy != NULL) memcpy(copy, text, size);
    return copy;
}

static quillfen_HostRef QUILLFEN_THISCALL getGlobal(quillfen_LuaHost* self, const char* name) {
    SELF;
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
    return owned(state, L);
}

static void QUILLFEN_THISCALL newGlobalTable(quillfen_LuaHost* self, const char* name) {
    SELF;
    lua_pushstring(L, name);
    lua_newtable(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
    state->noted = L;
}

static quillfen_HostRef QUILLFEN_THISCALL newTable(quillfen_LuaHost* self) {
    SELF;
    lua_newtable(L);
    return owned(state, L);
}

static Class* classOf(State* state, int32_t typeId) {
    int i;
    for (i = 0; i < state->classCount; ++i)
        if (state->classes[i].typeId == typeId) return &state->classes[i];
    return NULL;
}

static quillfen_HostRef QUILLFEN_THISCALL metaTable(quillfen_LuaHost* self, const char* name, int32_t typeId) {
    SELF;
    Class* c = classOf(state, typeId);
    char* copy;
    if (c != NULL) return c->ref;
    if (state->classCount == MAX_CLASSES) luaL_error(L, "this host binds at most %d classes", MAX_CLASSES);
    copy = copyText(name);
    if (copy == NULL) memoryError(self);
    lua_newtable(L);
    c = &state->classes[state->classCount];
    c->table = lua_topointer(L, -1);
    c->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    state->noted = L;
    c->typeId = typeId;
    c->size = 0;
    c->name = copy;
    ++state->classCount;
    return c->ref;
}

static quillfen_HostRef QUILLFEN_THISCALL constantString(quillfen_LuaHost* self, const char* text) {
    SELF;
    int i, ref;
    char* copy;
    Constant* grown;
    for (i = 0; i < state->constantCount; ++i)
        if (strcmp(state->constants[i].text, text) == 0) return state->constants[i].ref;
    copy = copyText(text);
    grown = (Constant*)realloc(state->constants, (size_t)(state->constantCount + 1) * sizeof *grown);
    if (copy == NULL || grown == NULL) {
        free(copy);
        memoryError(self);
    }
    state->constants = grown;
    lua_pushstring(L, text);
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
    state->noted = L;
    grown[state->constantCount].text = copy;
    grown[state->constantCount].ref = ref;
    ++state->constantCount;
    return ref;
}

/* A class's record: a full userdata (never a light one) of the size its
 * records were made with, whose metatable is the class's. */
static void* QUILLFEN_THISCALL checkType(quillfen_LuaHost* self, int index, int32_t typeId) {
    SELF;
    const Class* c;
    int ok;
    if (typeId == quillfen_kTypeString || typeId == quillfen_kTypeNumber) {
        int string = typeId == quillfen_kTypeString;
        if (lua_type(L, index) != (string ? LUA_TSTRING : LUA_TNUMBER)) luaL_typerror(L, index, string ? "string" : "number");
        return NULL;
    }
    c = classOf(state, typeId);
    if (c == NULL) luaL_typerror(L, index, "a class this host does not know");
    ok = lua_type(L, index) == LUA_TUSERDATA && c->size != 0 && lua_objlen(L, index) == c->size &&
         lua_getmetatable(L, index);
    if (ok) {
        ok = lua_topointer(L, -1) == c->table;
        lua_pop(L, 1);
    }
    if (!ok) luaL_typerror(L, index, c->name);
    return lua_touserdata(L, index);
}

static void* QUILLFEN_THISCALL getUserData(quillfen_LuaHost* self, int index) {
    SELF;
    (void)state;
    return lua_touserdata(L, index);
}

static const char* QUILLFEN_THISCALL getString(quillfen_LuaHost* self, int index) {
    SELF;
    const char* text = lua_tostring(L, index);
    state->noted = L;
    return text;
}

static size_t QUILLFEN_THISCALL stringLength(quillfen_LuaHost* self, int index) {
    SELF;
    size_t length = 0;
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return 0;
    lua_tolstring(L, index, &length);
    state->noted = L;
    return length;
}

static int32_t QUILLFEN_THISCALL getInteger(quillfen_LuaHost* self, int index) {
    SELF;
    double x = lua_tonumber(L, index);
    (void)state;
    if (x != x) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return (int32_t)x;
}

static void QUILLFEN_THISCALL typeError(quillfen_LuaHost* self, int index, const char* expected) {
    SELF;
    (void)state;
    luaL_typerror(L, index, expected);
}

static void QUILLFEN_THISCALL invalidOption(quillfen_LuaHost* self, int index) {
    SELF;
    const char* text = lua_tostring(L, index);
    (void)state;
    luaL_argerror(L, index, lua_pushfstring(L, "invalid option '%s'", text != NULL ? text : luaL_typename(L, index)));
}

/* Lua made this text when the state opened: pushing it allocates nothing. */
static void QUILLFEN_THISCALL memoryError(quillfen_LuaHost* self) {
    SELF;
    (void)state;
    lua_pushliteral(L, "not enough memory");
    lua_error(L);
}

static void QUILLFEN_THISCALL raiseError(quillfen_LuaHost* self, const char* message) {
    SELF;
    (void)state;
    luaL_error(L, "%s", message);
}

static void QUILLFEN_THISCALL pushGlobal(quillfen_LuaHost* self, const char* name) {
    SELF;
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    state->noted = L;
    measure(state);
}

static void QUILLFEN_THISCALL pushMember(quillfen_LuaHost* self, const char* name) {
    SELF;
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    state->noted = L;
    measure(state);
}

static void QUILLFEN_THISCALL pushNil(quillfen_LuaHost* self) {
    SELF;
    lua_pushnil(L);
    measure(state);
}

static void QUILLFEN_THISCALL pushBool(quillfen_LuaHost* self, bool b) {
    SELF;
    lua_pushboolean(L, b ? 1 : 0);
    measure(state);
}

static void QUILLFEN_THISCALL pushNumber(quillfen_LuaHost* self, double x) {
    SELF;
    lua_pushnumber(L, x);
    measure(state);
}

static void QUILLFEN_THISCALL pushString(quillfen_LuaHost* self, const char* text) {
    SELF;
    lua_pushstring(L, text);
    state->noted = L;
    measure(state);
}

static void QUILLFEN_THISCALL pushCFunction(quillfen_LuaHost* self, quillfen_HostFunction f) {
    SELF;
    pushHostFunction(L, f);
    state->noted = L;
    measure(state);
}

static void QUILLFEN_THISCALL pushRef(quillfen_LuaHost* self, quillfen_HostRef ref) {
    SELF;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    measure(state);
}

static void* QUILLFEN_THISCALL newUserData(quillfen_LuaHost* self, quillfen_HostRef meta, size_t size) {
    SELF;
    void* memory;
    int i;
    for (i = 0; i < state->classCount; ++i)
        if (state->classes[i].ref == meta && state->classes[i].size == 0) state->classes[i].size = size;
    memory = lua_newuserdata(L, size);
    lua_rawgeti(L, LUA_REGISTRYINDEX, meta);
    lua_setmetatable(L, -2);
    state->noted = L;
    measure(state);
    return memory;
}

static int report(State* state, lua_State* L) {
    const char* text = lua_tostring(L, -1);
    fprintf(stderr, "%s: %s\n", state->name, text != NULL ? text : "(an error that is not a string)");
    lua_pop(L, 1);
    ++state->errors;
    return 0;
}

/* Calls the function below the n arguments with the traceback handler; an
 * error is reported, and nresults nils stand for the results. */
static int protect(State* state, lua_State* L, int nargs, int nresults) {
    int base = lua_gettop(L) - nargs;
    int status, i;
    lua_rawgeti(L, LUA_REGISTRYINDEX, state->handler);
    lua_insert(L, base);
    status = lua_pcall(L, nargs, nresults, base);
    if (status != 0) {
        report(state, L);
        for (i = 0; i < nresults; ++i) lua_pushnil(L);
    }
    lua_remove(L, base);
    return status == 0;
}

static void QUILLFEN_THISCALL call(quillfen_LuaHost* self, int nargs, int nresults) {
    SELF;
    int base = state->base;
    protect(state, L, nargs, nresults);
    state->noted = L;
    state->base = base;
}

static void QUILLFEN_THISCALL hostPrintMessage(quillfen_LuaHost* self, const char* text) {
    (void)self;
    fputs(text, stdout);
}

static void pushTable(lua_State* L, quillfen_HostRef table, const char* name) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, table);
    if (lua_type(L, -1) != LUA_TTABLE) luaL_error(L, "cannot set field '%s' of a %s value", name, luaL_typename(L, -1));
}

static void QUILLFEN_THISCALL refSetFunction(quillfen_LuaHost* self, quillfen_HostRef table, const char* name,
                                             quillfen_HostFunction f) {
    SELF;
    pushTable(L, table, name);
    lua_pushstring(L, name);
    pushHostFunction(L, f);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    state->noted = L;
}

static void QUILLFEN_THISCALL refSetRef(quillfen_LuaHost* self, quillfen_HostRef table, const char* name,
                                        quillfen_HostRef value) {
    SELF;
    pushTable(L, table, name);
    lua_pushstring(L, name);
    lua_rawgeti(L, LUA_REGISTRYINDEX, value);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    state->noted = L;
}

static quillfen_HostRef QUILLFEN_THISCALL refGetMember(quillfen_LuaHost* self, quillfen_HostRef table, const char* name) {
    SELF;
    lua_rawgeti(L, LUA_REGISTRYINDEX, table);
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_pushstring(L, name);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    } else {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return owned(state, L);
}

/* Never raises; after lua_close only the count changes. */
static void QUILLFEN_THISCALL refRelease(quillfen_LuaHost* self, quillfen_HostRef ref) {
    State* state = STATE_OF(self, host);
    int i;
    for (i = 0; i < state->ownedCount; ++i)
        if (state->owned[i] == ref) break;
    if (i == state->ownedCount) {
        ++state->badReleases;
        return;
    }
    state->owned[i] = state->owned[--state->ownedCount];
    if (state->L != NULL) luaL_unref(state->L, LUA_REGISTRYINDEX, ref);
}

/* Designated: each function binds to its slot by name. */
static const quillfen_LuaHostVtbl g_luaHostVtbl = {
    .getGlobal = getGlobal,
    .newGlobalTable = newGlobalTable,
    .newTable = newTable,
    .metaTable = metaTable,
    .constantString = constantString,
    .checkType = checkType,
    .getUserData = getUserData,
    .getString = getString,
    .stringLength = stringLength,
    .getInteger = getInteger,
    .typeError = typeError,
    .invalidOption = invalidOption,
    .memoryError = memoryError,
    .raiseError = raiseError,
    .pushGlobal = pushGlobal,
    .pushMember = pushMember,
    .pushNil = pushNil,
    .pushBool = pushBool,
    .pushNumber = pushNumber,
    .pushString = pushString,
    .pushCFunction = pushCFunction,
    .pushRef = pushRef,
    .newUserData = newUserData,
    .call = call,
    .printMessage = hostPrintMessage,
    .refSetFunction = refSetFunction,
    .refSetRef = refSetRef,
    .refGetMember = refGetMember,
    .refRelease = refRelease,
};

/* ---- the game's own Lua: FrameNumber and the hook library ---- */

/* hook.Call runs an event's entries in the order they were added, as they
 * were when it began; the first non-nil answer ends it; else gm[event]. */
static const char kHookLibrary[] =
    "local hooks, order = {}, {}\n"
    "hook = {}\n"
    "function hook.Add(event, id, fn)\n"
    "  local t = hooks[event]\n"
    "  if t == nil then t = {}; hooks[event] = t; order[event] = {} end\n"
    "  if t[id] == nil then local o = order[event]; o[#o + 1] = id end\n"
    "  t[id] = fn\n"
    "end\n"
    "function hook.Remove(event, id)\n"
    "  local t = hooks[event]\n"
    "  if t == nil or id == nil or t[id] == nil then return end\n"
    "  t[id] = nil\n"
    "  local o = order[event]\n"
    "  for i = 1, #o do if o[i] == id then table.remove(o, i) break end end\n"
    "end\n"
    "function hook.GetTable() return hooks end\n"
    "local function pack(...) return {n = select('#', ...), ...} end\n"
    "function hook.Call(event, gm, ...)\n"
    "  local t, o = hooks[event], order[event]\n"
    "  if t ~= nil then\n"
    "    local fns, n = {}, #o\n"
    "    for i = 1, n do fns[i] = t[o[i]] end\n"
    "    for i = 1, n do\n"
    "      local r = pack(fns[i](...))\n"
    "      if r[1] ~= nil then return unpack(r, 1, r.n) end\n"
    "    end\n"
    "  end\n"
    "  if type(gm) == 'table' and type(gm[event]) == 'function' then return gm[event](gm, ...) end\n"
    "end\n";

static int frameNumber(lua_State* L) {
    lua_pushinteger(L, ((State*)lua_touserdata(L, lua_upvalueindex(1)))->frame);
    return 1;
}

static int traceback(lua_State* L) {
    if (!lua_isstring(L, 1)) return 1;
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    lua_getfield(L, -1, "traceback");
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

static int runChunk(State* state, const char* code, size_t size, const char* chunkName) {
    if (luaL_loadbuffer(state->L, code, size, chunkName) != 0) return report(state, state->L);
    return protect(state, state->L, 0, 0);
}

static int runFile(State* state, const char* path) {
    if (luaL_loadfile(state->L, path) != 0) return report(state, state->L);
    return protect(state, state->L, 0, 0);
}

static void callHook(State* state, const char* event) {
    lua_State* L = state->L;
    lua_getfield(L, LUA_GLOBALSINDEX, "hook");
    lua_getfield(L, -1, "Call");
    lua_remove(L, -2);
    lua_pushstring(L, event);
    protect(state, L, 1, 0);
}

/* gmod_open or gmod_close, inside a protected call of the main thread,
 * through a host function like any other. */
static int QUILLFEN_CDECL entryThunk(quillfen_LuaThread* thread) {
    State* state = stateOfThread((lua_State*)(void*)thread);
    state->pendingEntry(&state->entry);
    return 0;
}

static void runEntry(State* state, quillfen_GmodOpenFunction entry) {
    state->pendingEntry = entry;
    pushHostFunction(state->L, entryThunk);
    protect(state, state->L, 0, 0);
}

static int openState(State* state, const char* name) {
    lua_State* L = luaL_newstate();
    if (L == NULL) return 0;
    memset(state, 0, sizeof *state);
    state->entry.lpVtbl = &g_entryVtbl;
    state->host.lpVtbl = &g_luaHostVtbl;
    state->name = name;
    state->L = L;
    state->noted = L;
    luaL_openlibs(L);
    lua_pushlightuserdata(L, (void*)&kStateKey);
    lua_pushlightuserdata(L, state);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, state);
    lua_pushcclosure(L, frameNumber, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "FrameNumber");
    lua_pushcfunction(L, traceback);
    state->handler = luaL_ref(L, LUA_REGISTRYINDEX);
    return runChunk(state, kHookLibrary, sizeof kHookLibrary - 1, "=hook");
}

/* The Lua state goes first; the host's own records after it, since a
 * finalizer run by lua_close may still call the module and so the host. */
static void closeState(State* state) {
    int i;
    lua_close(state->L);
    state->L = NULL;
    for (i = 0; i < state->classCount; ++i) free(state->classes[i].name);
    for (i = 0; i < state->constantCount; ++i) free(state->constants[i].text);
    free(state->constants);
    free(state->owned);
}

/* ---- loading ---- */

/* A function of a loaded library. ISO C converts no object pointer to a
 * function pointer: the address is copied into one. */
static void symbol(void* library, const char* name, void* function, size_t size) {
    void* found = dlsym(library, name);
    if (found == NULL || size != sizeof found) {
        printf("no %s: %s\n", name, dlerror());
        exit(2);
    }
    memcpy(function, &found, size);
}
#define SYMBOL(library, name, variable) symbol(library, name, &(variable), sizeof(variable))

static void* load(const char* dir, const char* file) {
    char path[4096];
    void* library;
    if ((size_t)snprintf(path, sizeof path, "%s/%s", dir, file) >= sizeof path) {
        printf("path too long: %s/%s\n", dir, file);
        exit(2);
    }
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        printf("cannot load %s: %s\n", path, dlerror());
        exit(2);
    }
    return library;
}

int main(int argc, char** argv) {
    steamsim_loadScenarioFileFunction loadScenario;
    steamsim_writeTranscriptFunction writeTranscript;
    steamsim_beginFrameFunction beginFrame;
    steamsim_frameNumberFunction currentFrame;
    steamsim_timelineDoneFunction timelineDone;
    steamsim_pendingCallbacksFunction pending;
    steamsim_unreleasedCallbacksFunction unreleased;
    quillfen_GmodOpenFunction gmodOpen;
    quillfen_GmodCloseFunction gmodClose;
    char error[1024];
    void *client, *module;
    int i, frames = 0;

    if (argc != 5) {
        fprintf(stderr, "usage: c_host BIN_DIR SCENARIO SCRIPT TRANSCRIPT\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);

    /* The client first, as the game loads it; its simulator's control
     * through the handle of the client library. */
    client = load(argv[1], "steamclient.so");
    SYMBOL(client, "steamsim_loadScenarioFile", loadScenario);
    SYMBOL(client, "steamsim_writeTranscript", writeTranscript);
    SYMBOL(client, "steamsim_beginFrame", beginFrame);
    SYMBOL(client, "steamsim_frameNumber", currentFrame);
    SYMBOL(client, "steamsim_timelineDone", timelineDone);
    SYMBOL(client, "steamsim_pendingCallbacks", pending);
    SYMBOL(client, "steamsim_unreleasedCallbacks", unreleased);
    if (!loadScenario(argv[2], error, sizeof error) || !writeTranscript(argv[4], error, sizeof error)) {
        printf("%s\n", error);
        return 2;
    }

    module = load(argv[1], "gm_quillfen.so");
    SYMBOL(module, "gmod_open", gmodOpen);
    SYMBOL(module, "gmod_close", gmodClose);

    if (!openState(&g_states[0], "A") || !openState(&g_states[1], "B")) {
        printf("cannot open the Lua states\n");
        return 2;
    }
    for (i = 0; i < 2; ++i) runEntry(&g_states[i], gmodOpen);
    for (i = 0; i < 2; ++i) {
        lua_getfield(g_states[i].L, LUA_GLOBALSINDEX, "quillfen");
        check(lua_type(g_states[i].L, -1) == LUA_TTABLE, "the quillfen table in the state", i);
        lua_pop(g_states[i].L, 1);
        runFile(&g_states[i], argv[3]);
    }

    /* The frames, until the world settles, as quillfen-host runs them. */
    while (!(timelineDone() && pending() == 0) && frames < 100000) {
        beginFrame();
        ++frames;
        for (i = 0; i < 2; ++i) {
            g_states[i].frame = currentFrame();
            callHook(&g_states[i], "Think");
        }
        check(unreleased() == 0, "the pump freed its callback in frame", frames);
    }
    check(frames > 0 && frames < 100000, "the world settled after some frames", frames);
    for (i = 0; i < 2; ++i) callHook(&g_states[i], "ShutDown");

    /* gmod_close in each, then lua_close in each, as quillfen-host closes
     * them: the finalizers then run after the last gmod_close gave the
     * client's pipe back, and answer as without a client in both hosts. */
    for (i = 0; i < 2; ++i) {
        runEntry(&g_states[i], gmodClose);
        check(g_states[i].ownedCount == 0, "every owned reference back; held", g_states[i].ownedCount);
        check(g_states[i].badReleases == 0, "only references handed out given back; others", g_states[i].badReleases);
    }
    for (i = 0; i < 2; ++i) closeState(&g_states[i]);
    check(g_mostStackUse <= MOST_STACK_USE, "at most 4 values above a call's arguments; seen", g_mostStackUse);
    check(writeTranscript(NULL, error, sizeof error) == 1, error, 0);
    printf("c host: most stack use %d; lua errors %d, %d\n", g_mostStackUse, g_states[0].errors, g_states[1].errors);
    /* Only now, after lua_close: until then a finalizer may call the module. */
    dlclose(module);
    printf("c host: %d checks, %d failed\n", g_checks, g_failed);
    return g_failed == 0 ? 0 : 1;
}
