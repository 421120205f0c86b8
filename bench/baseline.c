/* The benchmark's baselines: three Lua C functions that answer the identity
   call (the account number of a CSteamID) the ways a hand-written binding
   would, loaded with require("qfbaseline") into the same host as the module.

     F  pushes a number and checks nothing: the floor of a C call from Lua.
     H  the same check as the module's and the same push, the fastest way the
        Lua C API allows: a full userdata whose metatable is the CSteamID
        class table (compared by identity with a pointer cached at install)
        and whose size is the class's record size.
     I  the common luaL_checkudata version, through a registry name.
     Hs H's check, answering a string instead (install's second argument,
        the account type's name), pushed from a registry reference: the
        fastest push of a constant string (an upvalue measures the same).

   And two of the same for "==", set as the class's __eq while they are
   measured: Feq answers true and checks nothing; Heq checks both operands
   as H does and compares their records.

   install(id) takes the class from a module value: its metatable and its
   record size, and registers the metatable under a name for I. The Lua API
   comes from the host's process (on Windows, the build's lua51.dll).

   now() is not a baseline: the seconds of a monotonic clock of the finest
   grain the system has, for the timed rounds (bench/timed.lua), where
   os.clock's milliseconds on Windows would not do. */
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define BASELINE_EXPORT __declspec(dllexport)
#else
#include <time.h>
#define BASELINE_EXPORT
#endif

#include <lauxlib.h>
#include <lua.h>

#define BASELINE_CLASS "qfbaseline.CSteamID"

static const void* class_table; /* the CSteamID metatable, kept by the registry */
static size_t record_size;
static int name_ref = LUA_NOREF; /* install's second argument, in the registry */

static int baseline_install(lua_State* L) {
    luaL_checktype(L, 1, LUA_TUSERDATA);
    if (!lua_getmetatable(L, 1)) return luaL_argerror(L, 1, "a value with a class");
    class_table = lua_topointer(L, -1);
    record_size = lua_objlen(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, BASELINE_CLASS);
    luaL_checktype(L, 2, LUA_TSTRING);
    lua_pushvalue(L, 2);
    name_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

static int baseline_F(lua_State* L) {
    lua_pushnumber(L, 42.0);
    return 1;
}

/* The record of argument `index` when it is a CSteamID, else raises.
   Inlined, as a hand-written binding would write it in each function. */
static inline __attribute__((always_inline)) const void* check_steamid(lua_State* L, int index) {
    const void* record = lua_touserdata(L, index);
    /* A light userdata has size 0, so the size also tells it from a full one. */
    if (record != NULL && lua_objlen(L, index) == record_size && lua_getmetatable(L, index)) {
        const void* table = lua_topointer(L, -1);
        lua_settop(L, -2);
        if (table == class_table) return record;
    }
    luaL_typerror(L, index, "CSteamID");
    return NULL;
}

static int baseline_H(lua_State* L) {
    uint32_t low;
    memcpy(&low, check_steamid(L, 1), sizeof low);
    lua_pushnumber(L, (lua_Number)low);
    return 1;
}

static int baseline_Hs(lua_State* L) {
    check_steamid(L, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, name_ref);
    return 1;
}

static int baseline_I(lua_State* L) {
    const void* record = luaL_checkudata(L, 1, BASELINE_CLASS);
    uint32_t low;
    memcpy(&low, record, sizeof low);
    lua_pushnumber(L, (lua_Number)low);
    return 1;
}

static int baseline_Feq(lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}

static int baseline_Heq(lua_State* L) {
    const void* a = check_steamid(L, 1);
    const void* b = check_steamid(L, 2);
    lua_pushboolean(L, memcmp(a, b, 8) == 0);
    return 1;
}

static int baseline_now(lua_State* L) {
#if defined(_WIN32)
    static double period = 0.0;
    LARGE_INTEGER count;
    if (period == 0.0) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        period = 1.0 / (double)frequency.QuadPart;
    }
    QueryPerformanceCounter(&count);
    lua_pushnumber(L, (double)count.QuadPart * period);
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    lua_pushnumber(L, (double)t.tv_sec + (double)t.tv_nsec * 1e-9);
#endif
    return 1;
}

static const luaL_Reg baseline_functions[] = {
    {"install", baseline_install},
    {"F",       baseline_F},
    {"H",       baseline_H},
    {"I",       baseline_I},
    {"Feq",     baseline_Feq},
    {"Heq",     baseline_Heq},
    {"Hs",      baseline_Hs},
    {"now",     baseline_now},
    {NULL, NULL},
};

BASELINE_EXPORT int luaopen_qfbaseline(lua_State* L) {
    lua_newtable(L);
    luaL_register(L, NULL, baseline_functions);
    return 1;
}
