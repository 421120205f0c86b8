/* The C side of the host header's test, compiled as C99 with -pedantic and
 * every warning an error: host.h's C declarations, objects of each class made
 * as a C host makes them, and calls of every function through them. */
#include "calls.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* gcc for 32-bit Windows warns that thiscall is for class members (host.h). */
#if defined(__GNUC__) && !defined(__clang__) && defined(_WIN32) && !defined(_WIN64)
#pragma GCC diagnostic ignored "-Wattributes"
#endif

jmp_buf hostHeaderRaise;
char hostHeaderMarker[8];

static char g_log[8192];

void hostHeaderNote(const char* format, ...) {
    size_t used = strlen(g_log);
    va_list args;
    va_start(args, format);
    vsnprintf(g_log + used, sizeof g_log - used, format, args);
    va_end(args);
    used = strlen(g_log);
    if (used + 1 < sizeof g_log) {
        g_log[used] = '\n';
        g_log[used + 1] = '\0';
    }
}

const char* hostHeaderLog(void) { return g_log; }
void hostHeaderClearLog(void) { g_log[0] = '\0'; }

int QUILLFEN_CDECL hostHeaderFunction(quillfen_LuaThread* thread) { return thread == NULL ? 0 : 1; }

static const char* fn(quillfen_HostFunction f) { return f == hostHeaderFunction ? "hostHeaderFunction" : "another"; }
static const char* marker(const void* p) { return p == hostHeaderMarker ? "marker" : "another"; }

/* ---- the objects a C host makes ---- */

static quillfen_LuaHost g_luaHost;
static quillfen_HostModuleManager g_manager;
static quillfen_HostEntry g_entry;
#define SELF(object) \
    if ((void*)self != (void*)&object) hostHeaderNote("wrong self in %s", __func__)

static quillfen_HostRef QUILLFEN_THISCALL getGlobal(quillfen_LuaHost* self, const char* name) {
    SELF(g_luaHost);
    hostHeaderNote("getGlobal(%s)", name);
    return 11;
}
static void QUILLFEN_THISCALL newGlobalTable(quillfen_LuaHost* self, const char* name) {
    SELF(g_luaHost);
    hostHeaderNote("newGlobalTable(%s)", name);
}
static quillfen_HostRef QUILLFEN_THISCALL newTable(quillfen_LuaHost* self) {
    SELF(g_luaHost);
    hostHeaderNote("newTable()");
    return 12;
}
static quillfen_HostRef QUILLFEN_THISCALL metaTable(quillfen_LuaHost* self, const char* name, int32_t typeId) {
    SELF(g_luaHost);
    hostHeaderNote("metaTable(%s, %d)", name, (int)typeId);
    return 13;
}
static quillfen_HostRef QUILLFEN_THISCALL constantString(quillfen_LuaHost* self, const char* text) {
    SELF(g_luaHost);
    hostHeaderNote("constantString(%s)", text);
    return 14;
}
static void* QUILLFEN_THISCALL checkType(quillfen_LuaHost* self, int index, int32_t typeId) {
    SELF(g_luaHost);
    hostHeaderNote("checkType(%d, %d)", index, (int)typeId);
    return hostHeaderMarker;
}
static void* QUILLFEN_THISCALL getUserData(quillfen_LuaHost* self, int index) {
    SELF(g_luaHost);
    hostHeaderNote("getUserData(%d)", index);
    return hostHeaderMarker + 1;
}
static const char* QUILLFEN_THISCALL getString(quillfen_LuaHost* self, int index) {
    SELF(g_luaHost);
    hostHeaderNote("getString(%d)", index);
    return "text";
}
static size_t QUILLFEN_THISCALL stringLength(quillfen_LuaHost* self, int index) {
    SELF(g_luaHost);
    hostHeaderNote("stringLength(%d)", index);
    return 123456789u;
}
static int32_t QUILLFEN_THISCALL getInteger(quillfen_LuaHost* self, int index) {
    SELF(g_luaHost);
    hostHeaderNote("getInteger(%d)", index);
    return -7;
}
static void QUILLFEN_THISCALL typeError(quillfen_LuaHost* self, int index, const char* expected) {
    SELF(g_luaHost);
    hostHeaderNote("typeError(%d, %s)", index, expected);
    longjmp(hostHeaderRaise, 1);
}
static void QUILLFEN_THISCALL invalidOption(quillfen_LuaHost* self, int index) {
    SELF(g_luaHost);
    hostHeaderNote("invalidOption(%d)", index);
    longjmp(hostHeaderRaise, 1);
}
static void QUILLFEN_THISCALL memoryError(quillfen_LuaHost* self) {
    SELF(g_luaHost);
    hostHeaderNote("memoryError()");
    longjmp(hostHeaderRaise, 1);
}
static void QUILLFEN_THISCALL raiseError(quillfen_LuaHost* self, const char* message) {
    SELF(g_luaHost);
    hostHeaderNote("raiseError(%s)", message);
    longjmp(hostHeaderRaise, 1);
}
static void QUILLFEN_THISCALL pushGlobal(quillfen_LuaHost* self, const char* name) {
    SELF(g_luaHost);
    hostHeaderNote("pushGlobal(%s)", name);
}
static void QUILLFEN_THISCALL pushMember(quillfen_LuaHost* self, const char* name) {
    SELF(g_luaHost);
    hostHeaderNote("pushMember(%s)", name);
}
static void QUILLFEN_THISCALL pushNil(quillfen_LuaHost* self) {
    SELF(g_luaHost);
    hostHeaderNote("pushNil()");
}
static void QUILLFEN_THISCALL pushBool(quillfen_LuaHost* self, bool b) {
    SELF(g_luaHost);
    hostHeaderNote("pushBool(%s)", b ? "true" : "false");
}
static void QUILLFEN_THISCALL pushNumber(quillfen_LuaHost* self, double x) {
    SELF(g_luaHost);
    hostHeaderNote("pushNumber(%.17g)", x);
}
static void QUILLFEN_THISCALL pushString(quillfen_LuaHost* self, const char* text) {
    SELF(g_luaHost);
    hostHeaderNote("pushString(%s)", text);
}
static void QUILLFEN_THISCALL pushCFunction(quillfen_LuaHost* self, quillfen_HostFunction f) {
    SELF(g_luaHost);
    hostHeaderNote("pushCFunction(%s)", fn(f));
}
static void QUILLFEN_THISCALL pushRef(quillfen_LuaHost* self, quillfen_HostRef ref) {
    SELF(g_luaHost);
    hostHeaderNote("pushRef(%d)", (int)ref);
}
static void* QUILLFEN_THISCALL newUserData(quillfen_LuaHost* self, quillfen_HostRef meta, size_t size) {
    SELF(g_luaHost);
    hostHeaderNote("newUserData(%d, %lu)", (int)meta, (unsigned long)size);
    return hostHeaderMarker + 2;
}
static void QUILLFEN_THISCALL call(quillfen_LuaHost* self, int nargs, int nresults) {
    SELF(g_luaHost);
    hostHeaderNote("call(%d, %d)", nargs, nresults);
}
static void QUILLFEN_THISCALL hostPrintMessage(quillfen_LuaHost* self, const char* text) {
    SELF(g_luaHost);
    hostHeaderNote("printMessage(%s)", text);
}
static void QUILLFEN_THISCALL refSetFunction(quillfen_LuaHost* self, quillfen_HostRef table, const char* name,
                                             quillfen_HostFunction f) {
    SELF(g_luaHost);
    hostHeaderNote("refSetFunction(%d, %s, %s)", (int)table, name, fn(f));
}
static void QUILLFEN_THISCALL refSetRef(quillfen_LuaHost* self, quillfen_HostRef table, const char* name,
                                        quillfen_HostRef value) {
    SELF(g_luaHost);
    hostHeaderNote("refSetRef(%d, %s, %d)", (int)table, name, (int)value);
}
static quillfen_HostRef QUILLFEN_THISCALL refGetMember(quillfen_LuaHost* self, quillfen_HostRef table, const char* name) {
    SELF(g_luaHost);
    hostHeaderNote("refGetMember(%d, %s)", (int)table, name);
    return 21;
}
static void QUILLFEN_THISCALL refRelease(quillfen_LuaHost* self, quillfen_HostRef ref) {
    SELF(g_luaHost);
    hostHeaderNote("refRelease(%d)", (int)ref);
}

/* In the C++ class's order, by position. */
static const quillfen_LuaHostVtbl g_luaHostVtbl = {
    getGlobal, newGlobalTable, newTable, metaTable, constantString,
    checkType, getUserData, getString, stringLength, getInteger,
    typeError, invalidOption, memoryError, raiseError,
    pushGlobal, pushMember,
    pushNil, pushBool, pushNumber, pushString, pushCFunction, pushRef, newUserData,
    call, hostPrintMessage,
    refSetFunction, refSetRef, refGetMember, refRelease,
};
static quillfen_LuaHost g_luaHost = {&g_luaHostVtbl};
quillfen_LuaHost* hostHeaderCLuaHost(void) { return &g_luaHost; }

static quillfen_LuaHost* QUILLFEN_THISCALL luaHostFor(quillfen_HostModuleManager* self, void* stateHandle) {
    SELF(g_manager);
    hostHeaderNote("luaHostFor(%s)", marker(stateHandle));
    return &g_luaHost;
}
static quillfen_LuaHost* QUILLFEN_THISCALL luaHostOfThread(quillfen_HostModuleManager* self, quillfen_LuaThread* thread) {
    SELF(g_manager);
    hostHeaderNote("luaHostOfThread(%s)", marker(thread));
    return &g_luaHost;
}
static const quillfen_HostModuleManagerVtbl g_managerVtbl = {luaHostFor, luaHostOfThread};
static quillfen_HostModuleManager g_manager = {&g_managerVtbl};
quillfen_HostModuleManager* hostHeaderCManager(void) { return &g_manager; }

static int32_t QUILLFEN_THISCALL interfaceVersion(quillfen_HostEntry* self) {
    SELF(g_entry);
    hostHeaderNote("interfaceVersion()");
    return quillfen_kHostInterfaceVersion;
}
static void QUILLFEN_THISCALL entryPrintMessage(quillfen_HostEntry* self, const char* text) {
    SELF(g_entry);
    hostHeaderNote("printMessage(%s)", text);
}
static quillfen_HostModuleManager* QUILLFEN_THISCALL moduleManager(quillfen_HostEntry* self) {
    SELF(g_entry);
    hostHeaderNote("moduleManager()");
    return &g_manager;
}
static void* QUILLFEN_THISCALL stateHandle(quillfen_HostEntry* self) {
    SELF(g_entry);
    hostHeaderNote("stateHandle()");
    return hostHeaderMarker;
}
static const quillfen_HostEntryVtbl g_entryVtbl = {interfaceVersion, entryPrintMessage, moduleManager, stateHandle};
static quillfen_HostEntry g_entry = {&g_entryVtbl};
quillfen_HostEntry* hostHeaderCEntry(void) { return &g_entry; }

/* ---- calls as the module makes them, from C ---- */

static void expect(int right, const char* name) {
    if (!right) hostHeaderNote("wrong answer from %s", name);
}

void hostHeaderCallLuaHost(quillfen_LuaHost* h) {
    const quillfen_LuaHostVtbl* v = h->lpVtbl;
    expect(v->getGlobal(h, "g") == 11, "getGlobal");
    v->newGlobalTable(h, "t");
    expect(v->newTable(h) == 12, "newTable");
    expect(v->metaTable(h, "CSteamID", quillfen_kTypeCSteamID) == 13, "metaTable");
    expect(v->constantString(h, "k") == 14, "constantString");
    expect(v->checkType(h, 2, quillfen_kTypeCGameInfo) == hostHeaderMarker, "checkType");
    expect(v->getUserData(h, 3) == hostHeaderMarker + 1, "getUserData");
    expect(strcmp(v->getString(h, 4), "text") == 0, "getString");
    expect(v->stringLength(h, 5) == 123456789u, "stringLength");
    expect(v->getInteger(h, 6) == -7, "getInteger");
    if (setjmp(hostHeaderRaise) == 0) v->typeError(h, 7, "number");
    if (setjmp(hostHeaderRaise) == 0) v->invalidOption(h, 8);
    if (setjmp(hostHeaderRaise) == 0) v->memoryError(h);
    if (setjmp(hostHeaderRaise) == 0) v->raiseError(h, "boom");
    v->pushGlobal(h, "pg");
    v->pushMember(h, "pm");
    v->pushNil(h);
    v->pushBool(h, true);
    v->pushBool(h, false);
    v->pushNumber(h, -1234.5);
    v->pushString(h, "ps");
    v->pushCFunction(h, hostHeaderFunction);
    v->pushRef(h, 15);
    expect(v->newUserData(h, 16, 24) == hostHeaderMarker + 2, "newUserData");
    v->call(h, 2, -1);
    v->printMessage(h, "line");
    v->refSetFunction(h, 17, "f", hostHeaderFunction);
    v->refSetRef(h, 18, "r", 19);
    expect(v->refGetMember(h, 20, "m") == 21, "refGetMember");
    v->refRelease(h, 22);
}

void hostHeaderCallManager(quillfen_HostModuleManager* m, quillfen_LuaHost* host) {
    expect(m->lpVtbl->luaHostFor(m, hostHeaderMarker) == host, "luaHostFor");
    expect(m->lpVtbl->luaHostOfThread(m, (quillfen_LuaThread*)(void*)hostHeaderMarker) == host, "luaHostOfThread");
}

void hostHeaderCallEntry(quillfen_HostEntry* e, quillfen_HostModuleManager* manager) {
    expect(e->lpVtbl->interfaceVersion(e) == quillfen_kHostInterfaceVersion, "interfaceVersion");
    e->lpVtbl->printMessage(e, "entry line");
    expect(e->lpVtbl->moduleManager(e) == manager, "moduleManager");
    expect(e->lpVtbl->stateHandle(e) == hostHeaderMarker, "stateHandle");
}
