// The LuaHost over the Lua 5.1 C API (LuaJIT or PUC Lua 5.1).
//
// Raising. Under PUC Lua built as C an error is a longjmp, under LuaJIT on x64
// an unwind. Every function here that can raise therefore raises before any
// object with a destructor exists in its frame.

#include "module_interface.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace luahost::detail {

using quillfen::HostFunction;
using quillfen::HostRef;

namespace {

// The registry key of the state's ModuleInterface.
const char kHostKey = 0;

// Raises the argument error "<expected> expected, got <type>".
[[noreturn]] void refuse(lua_State* L, int index, const char* expected) {
    luaL_typerror(L, index, expected);
    std::abort();  // not reached: luaL_typerror raises
}

// Message handler of every protected call: the error as text (after the
// hook event and identifier, when a hook.Call was under way), then the
// stack traceback from the function that raised it, as Lua writes it with
// the host's own functions named (pushTraceback).
// An error object's __tostring runs protected: one that raises, or calls
// tostring of itself until the stack runs out, gives the plain description.
// (One that tail-calls tostring of itself loops for ever under LuaJIT, whose
// tail calls reuse the stack; docs/api.md says so.)
int callToString(lua_State* L) {
    if (!luaL_callmeta(L, 1, "__tostring")) lua_pushnil(L);
    return 1;
}

int messageHandler(lua_State* L) {
    // error() with no value outside a hook says nothing, as lua reports it
    // (busted ends a failing run so); in a hook the hook is named.
    if (lua_isnil(L, 1)) {
        if (!pushHookPlace(L)) return 1;
        lua_settop(L, 1);
    }
    int t = lua_type(L, 1);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) {
        lua_pushcfunction(L, callToString);
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 1, 1, 0) != 0 || lua_type(L, -1) != LUA_TSTRING) {
            lua_settop(L, 1);
            lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        }
        lua_replace(L, 1);
    }
    lua_settop(L, 1);
    if (pushHookPlace(L)) {
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
        lua_replace(L, 1);
    }
    lua_pushliteral(L, "\n");
    pushTraceback(L, 1);
    lua_concat(L, 3);
    return 1;
}

// print, as Lua's own (tostring of each argument, tabs between, a line
// break after), written to the console output.
int consolePrint(lua_State* L) {
    auto* host = static_cast<ModuleInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, n + 1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER)
            return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) luaL_addchar(&b, '\t');
        luaL_addvalue(&b);
    }
    luaL_addchar(&b, '\n');
    luaL_pushresult(&b);
    size_t len = 0;
    const char* text = lua_tolstring(L, -1, &len);
    host->writeConsole(std::string_view(text, len));
    return 0;
}

int frameNumberFunction(lua_State* L) {
    auto* host = static_cast<ModuleInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_pushinteger(L, host->frame());
    return 1;
}

}  // namespace

// The manager of every state of the process. A state's host is in the
// registry of each of its threads; the manager answers for any state whose
// host is attached. It holds nothing of its own, so it lives as long as
// the process: the module may keep it past any one state.
class StateManager final : public quillfen::HostModuleManager {
public:
    quillfen::LuaHost* luaHostFor(void* stateHandle) override {
        if (stateHandle == nullptr) return nullptr;
        for (ModuleInterface* h = hosts_; h != nullptr; h = h->nextHost_)
            if (h->stateHandle() == stateHandle) return h;
        return nullptr;
    }

    quillfen::LuaHost* luaHostOfThread(quillfen::LuaThread* state) override {
        auto* L = reinterpret_cast<lua_State*>(state);
        if (L == nullptr) return nullptr;
        lua_pushlightuserdata(L, const_cast<char*>(&kHostKey));
        lua_rawget(L, LUA_REGISTRYINDEX);
        auto* host = static_cast<ModuleInterface*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return host;
    }

    // Puts the host of L in L's registry and in the list of every host.
    void add(lua_State* L, ModuleInterface* host) {
        lua_pushlightuserdata(L, const_cast<char*>(&kHostKey));
        lua_pushlightuserdata(L, host);
        lua_rawset(L, LUA_REGISTRYINDEX);
        host->nextHost_ = hosts_;
        if (hosts_ != nullptr) hosts_->previousHost_ = host;
        hosts_ = host;
    }

    // Takes a host out of the list, as it is freed.
    void remove(ModuleInterface* host) {
        if (host->previousHost_ != nullptr) host->previousHost_->nextHost_ = host->nextHost_;
        else hosts_ = host->nextHost_;
        if (host->nextHost_ != nullptr) host->nextHost_->previousHost_ = host->previousHost_;
    }

private:
    // Every host that exists, attached or not, linked through itself: the
    // manager finds a state's host without allocating.
    ModuleInterface* hosts_ = nullptr;
};

namespace {
StateManager g_manager;  // trivially destroyed: usable to the process's end
}  // namespace

quillfen::HostModuleManager* ModuleInterface::moduleManager() { return &g_manager; }

ModuleInterface::ModuleInterface(lua_State* L, Output out) : bookkeeping_(L), functions_(&bookkeeping_), output_(std::move(out)) {
    // References are read back on every push of a metatable or a constant
    // string. Those in the registry's array part are a plain array read, those
    // past it a hash lookup, so the first kArrayRefs are made here at once
    // (which gives the array part their room) and given back, smallest last:
    // luaL_ref hands them out again from the smallest.
    int refs[kArrayRefs];
    for (int& ref : refs) {
        lua_pushboolean(L, 0);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    for (int i = kArrayRefs - 1; i >= 0; --i) luaL_unref(L, LUA_REGISTRYINDEX, refs[i]);

    lua_pushcfunction(L, messageHandler);
    handlerRef_ = luaL_ref(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, consolePrint, 1);
    lua_setglobal(L, "print");

    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, frameNumberFunction, 1);
    lua_setglobal(L, "FrameNumber");

    g_manager.add(L, this);

    openHookLibrary(L, &bookkeeping_, this);
}

void ModuleInterface::close(ModuleInterface* host) {
    host->detach();
    if (host->references_.held() == 0) {
        g_manager.remove(host);
        delete host;
    }
}

// Every operation but refRelease is invalid from here on; refRelease does
// nothing but count.
void ModuleInterface::detach() {
    functions_.releaseAll();
    bookkeeping_.detach();
    output_ = Output{};
    classes_.clear();
    constants_ = {};
}

int ModuleInterface::protectedCall(lua_State* L, int nargs, int nresults, bool count) {
    int base = lua_gettop(L) - nargs;  // the function
    lua_rawgeti(L, LUA_REGISTRYINDEX, handlerRef_);
    lua_insert(L, base);
    bookkeeping_.beginProtectedCall();
    int status = lua_pcall(L, nargs, nresults, base);
    bookkeeping_.endProtectedCall();
    if (status != 0) {
        size_t len = 0;
        const char* text = lua_tolstring(L, -1, &len);
        const std::string_view message = text != nullptr ? std::string_view(text, len) : "(error object is not a string)";
        if (lua_isnil(L, -1)) {
            if (count) bookkeeping_.countError();
        } else if (!count || !takenError(message)) {
            reportError(message);
            if (count) bookkeeping_.countError();
        }
        lua_pop(L, 1);
        lua_remove(L, base);
        for (int i = 0; i < nresults; ++i) lua_pushnil(L);
    } else {
        lua_remove(L, base);
    }
    return status;
}

bool ModuleInterface::takenError(std::string_view message) {
    if (!output_.taken) return false;
    try {
        return output_.taken(message);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Out of memory here (Lua recovered, the host's own text does not fit) the
// report is that, written as it stands.
void ModuleInterface::reportError(std::string_view message) {
    if (!output_.error) return;
    try {
        std::string line(message);
        line += '\n';
        output_.error(line);
    } catch (const std::bad_alloc&) {
        std::fputs("not enough memory\n", stderr);
    }
}

// The same when the console's own writer runs out of memory: the text is
// written to standard output as it stands.
void ModuleInterface::writeConsole(std::string_view text) noexcept {
    if (!output_.console) return;
    try {
        output_.console(text);
    } catch (const std::bad_alloc&) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

// ---- globals and tables ----------------------------------------------------
// Lookups and stores are raw: they never run a metamethod, so they never
// raise from a script's __index/__newindex in the middle of a module function
// (pushGlobal and pushMember excepted: they look up as Lua code does).
//
// Whatever allocates may run a finalizer, and a finalizer may call the module
// from another thread (a coroutine it resumes), which moves the current
// thread: every operation that allocates enters its own again before it
// returns.

HostRef ModuleInterface::getGlobal(const char* name) {
    lua_State* L = bookkeeping_.current();
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    bookkeeping_.enterThread(L);
    return ownedRef(ref);
}

void ModuleInterface::newGlobalTable(const char* name) {
    lua_State* L = bookkeeping_.current();
    lua_pushstring(L, name);
    lua_newtable(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
    bookkeeping_.enterThread(L);
}

HostRef ModuleInterface::newTable() {
    lua_State* L = bookkeeping_.current();
    lua_newtable(L);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    bookkeeping_.enterThread(L);
    return ownedRef(ref);
}

void ModuleInterface::pushGlobal(const char* name) {
    lua_State* L = bookkeeping_.current();
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    bookkeeping_.enterThread(L);
}

void ModuleInterface::pushMember(const char* name) {
    lua_State* L = bookkeeping_.current();
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    bookkeeping_.enterThread(L);
}

// The bookkeeping of a lent table or string is the host's own C++ memory:
// without it the reference is given back and Lua's memory error raised, so
// no C++ exception leaves the host.
HostRef ModuleInterface::metaTable(const char* name, int32_t typeId) {
    if (const ClassEntry* c = classes_.find(typeId)) return c->ref;
    lua_State* L = bookkeeping_.current();
    lua_newtable(L);
    const void* table = lua_topointer(L, -1);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    bookkeeping_.enterThread(L);
    if (!classes_.add(typeId, ref, table, name)) {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        memoryError();
    }
    return ref;
}

HostRef ModuleInterface::constantString(const char* text) {
    const std::string_view key(text != nullptr ? text : "");
    auto found = constants_.find(key);
    if (found != constants_.end()) return found->second;
    lua_State* L = bookkeeping_.current();
    lua_pushlstring(L, key.data(), key.size());
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    bookkeeping_.enterThread(L);
    if (!keepConstant(key, ref)) {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        memoryError();
    }
    return ref;
}

bool ModuleInterface::keepConstant(std::string_view text, int ref) noexcept {
    try {
        constants_.emplace(std::string(text), ref);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---- arguments -------------------------------------------------------------

// A userdata of a class: a full userdata whose metatable is the class's
// table and whose size is the size of the records newUserData made with it.
// A script can give any userdata a class's metatable (debug.setmetatable),
// so the size must be the class's too: the module then reads no byte
// outside it. Only a full userdata carries a metatable of its own; a light
// userdata shares its type's and has size 0, so the size tells it apart
// (for a class of empty records the type must say so too).
//
// The usual case, a class of records found by its slot, takes the calls of
// the fastest hand-written check, in an order that refuses other types at
// the first; everything else goes the long way.
void* ModuleInterface::checkType(int index, int32_t typeId) {
    const ClassEntry* cls = classes_.cached(typeId);
    if (cls == nullptr) return checkOther(index, typeId);
    lua_State* L = bookkeeping_.current();
    void* record = lua_touserdata(L, index);
    if (record == nullptr || lua_objlen(L, index) != cls->recordSize || !lua_getmetatable(L, index) ||
        lua_topointer(L, -1) != cls->table)
        refuse(L, index, cls->name.c_str());
    lua_settop(L, -2);
    return record;
}

void* ModuleInterface::checkOther(int index, int32_t typeId) {
    lua_State* L = bookkeeping_.current();
    const ClassEntry* cls = classes_.findForCheck(typeId);
    if (cls == nullptr) {
        if (typeId == quillfen::kTypeString) {
            if (lua_type(L, index) != LUA_TSTRING) luaL_typerror(L, index, "string");
        } else if (typeId == quillfen::kTypeNumber) {
            if (lua_type(L, index) != LUA_TNUMBER) luaL_typerror(L, index, "number");
        } else {
            luaL_typerror(L, index, lua_pushfstring(L, "class %d", int(typeId)));
        }
        return nullptr;
    }
    void* record = lua_touserdata(L, index);
    if (record != nullptr && lua_type(L, index) == LUA_TUSERDATA && lua_objlen(L, index) == cls->recordSize &&
        lua_getmetatable(L, index)) {
        const void* table = lua_topointer(L, -1);
        lua_settop(L, -2);
        if (table == cls->table) return record;
    }
    luaL_typerror(L, index, cls->name.c_str());
    return nullptr;
}

void* ModuleInterface::getUserData(int index) { return lua_touserdata(bookkeeping_.current(), index); }

const void* ModuleInterface::recordOf(lua_State* L, int index, int32_t typeId, size_t* size) const {
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
    const void* table = lua_topointer(L, -1);
    lua_pop(L, 1);
    if (!classes_.isTableOf(typeId, table)) return nullptr;
    if (size != nullptr) *size = lua_objlen(L, index);
    return lua_touserdata(L, index);
}

// A number argument becomes a string in place: that allocates.
const char* ModuleInterface::getString(int index) {
    lua_State* L = bookkeeping_.current();
    const char* text = lua_tostring(L, index);
    bookkeeping_.enterThread(L);
    return text;
}

size_t ModuleInterface::stringLength(int index) {
    lua_State* L = bookkeeping_.current();
    int t = lua_type(L, index);
    if (t == LUA_TSTRING) return lua_objlen(L, index);
    if (t == LUA_TNUMBER) {
        size_t len = 0;
        lua_tolstring(L, index, &len);
        bookkeeping_.enterThread(L);
        return len;
    }
    return 0;
}

// lua_tonumber: a number, or a string Lua converts to one ("0x10", " 12 ");
// anything else is 0. Then toward zero, saturated to 32 bits, NaN 0. The
// comparisons come before the conversion, which is undefined out of range.
int32_t ModuleInterface::getInteger(int index) {
    double x = lua_tonumber(bookkeeping_.current(), index);
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

void ModuleInterface::typeError(int index, const char* expected) {
    luaL_typerror(bookkeeping_.current(), index, expected);
    std::abort();  // not reached: luaL_typerror raises
}

// Lua's own text for a failed allocation, raised as a plain error: Lua
// interned it when the state was made, so raising it allocates nothing.
void ModuleInterface::memoryError() {
    lua_State* L = bookkeeping_.current();
    lua_pushliteral(L, "not enough memory");
    lua_error(L);
    std::abort();  // not reached: lua_error raises
}

void ModuleInterface::raiseError(const char* message) {
    luaL_error(bookkeeping_.current(), "%s", message != nullptr ? message : "");
    std::abort();  // not reached: luaL_error raises
}

void ModuleInterface::invalidOption(int index) {
    lua_State* L = bookkeeping_.current();
    const char* text = lua_tostring(L, index);
    if (text == nullptr) text = luaL_typename(L, index);
    luaL_argerror(L, index, lua_pushfstring(L, "invalid option '%s'", text));
    std::abort();  // not reached: luaL_argerror raises
}

// ---- pushes ----------------------------------------------------------------

void ModuleInterface::pushNil() { lua_pushnil(bookkeeping_.current()); }
void ModuleInterface::pushBool(bool b) { lua_pushboolean(bookkeeping_.current(), b ? 1 : 0); }
void ModuleInterface::pushNumber(double x) { lua_pushnumber(bookkeeping_.current(), x); }
void ModuleInterface::pushString(const char* text) {
    lua_State* L = bookkeeping_.current();
    lua_pushstring(L, text);
    bookkeeping_.enterThread(L);
}
void ModuleInterface::pushCFunction(HostFunction f) {
    lua_State* L = bookkeeping_.current();
    functions_.push(L, f);
    bookkeeping_.enterThread(L);
}
void ModuleInterface::pushRef(HostRef ref) { pushRefValue(bookkeeping_.current(), ref); }

void* ModuleInterface::newUserData(HostRef meta, size_t size) {
    lua_State* L = bookkeeping_.current();
    classes_.noteRecord(meta, size);
    void* memory = lua_newuserdata(L, size);
    pushRefValue(L, meta);
    if (lua_type(L, -1) == LUA_TTABLE) lua_setmetatable(L, -2);
    else lua_pop(L, 1);
    bookkeeping_.enterThread(L);
    return memory;
}

// ---- calls and output ------------------------------------------------------

void ModuleInterface::call(int nargs, int nresults) {
    lua_State* L = bookkeeping_.current();
    if (callObserver_) tellCall(L, nargs);
    protectedCall(L, nargs, nresults);
    // Whatever ran inside (module functions in coroutines included) may have
    // moved the current state; this function's caller runs on L.
    bookkeeping_.enterThread(L);
}

// What the observer leaves on the stack goes, and what it throws stays
// here: nothing of the host's own crosses the module.
void ModuleInterface::tellCall(lua_State* L, int nargs) {
    const int top = lua_gettop(L);
    try {
        callObserver_(L, nargs);
    } catch (const std::exception& e) {
        reportError(std::string("the call observer failed: ") + e.what());
    }
    lua_settop(L, top);
}

void ModuleInterface::checkHookAdd(lua_State* L, std::string_view event) {
    if (!hookAddCheck_) return;
    try {
        hookAddCheck_(L, event);
    } catch (const std::exception& e) {
        reportError(std::string("the hook.Add check failed: ") + e.what());
    }
}

void ModuleInterface::printMessage(const char* text) {
    if (text != nullptr) writeConsole(text);
}

// ---- references ------------------------------------------------------------

void ModuleInterface::pushTargetTable(lua_State* L, HostRef ref, const char* name) {
    pushRefValue(L, ref);
    if (lua_type(L, -1) != LUA_TTABLE) {
        const char* type = luaL_typename(L, -1);
        lua_pop(L, 1);
        luaL_error(L, "cannot set field '%s' of a %s value", name, type);
    }
}

void ModuleInterface::refSetFunction(HostRef table, const char* name, HostFunction f) {
    lua_State* L = bookkeeping_.current();
    pushTargetTable(L, table, name);
    lua_pushstring(L, name);
    functions_.push(L, f);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    bookkeeping_.enterThread(L);
}

void ModuleInterface::refSetRef(HostRef table, const char* name, HostRef value) {
    lua_State* L = bookkeeping_.current();
    pushTargetTable(L, table, name);
    lua_pushstring(L, name);
    pushRefValue(L, value);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    bookkeeping_.enterThread(L);
}

HostRef ModuleInterface::refGetMember(HostRef table, const char* name) {
    lua_State* L = bookkeeping_.current();
    pushRefValue(L, table);
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        return ownedRef(LUA_REFNIL);
    }
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    bookkeeping_.enterThread(L);
    return ownedRef(ref);
}

void ModuleInterface::refRelease(HostRef ref) noexcept {
    const bool last = references_.giveBack();
    if (bookkeeping_.main() != nullptr) {
        luaL_unref(bookkeeping_.current(), LUA_REGISTRYINDEX, ref);
    } else if (last) {  // the state is gone, and this was its last reference
        g_manager.remove(this);
        delete this;
    }
}

}  // namespace luahost::detail
