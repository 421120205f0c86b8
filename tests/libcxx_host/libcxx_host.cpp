// A game host written from docs/hosts.md and include/quillfen/host.h alone,
// built by clang with LLVM's libc++ (not the module's libstdc++) over PUC
// Lua 5.1: the module and the simulated client are loaded with dlopen, as a
// game that knows nothing of either would.
//
//   libcxx_host BIN_DIR SCENARIO SCRIPT TRANSCRIPT
//
// Loads BIN_DIR/steamclient.so and, through the simulator's plain C
// interface (steamsim/frames.h), the world of SCENARIO, with the transcript
// written to TRANSCRIPT; loads BIN_DIR/gm_quillfen.so, opens it in two Lua
// states and runs SCRIPT in each; then runs frames (the simulated client's
// first, then hook.Call("Think") in each state) until the world settles,
// hook.Call("ShutDown"), gmod_close and lua_close. Console lines and print
// go to standard output, Lua errors to standard error. The last line is
// "libcxx host: N checks, M failed"; the status is 0 only when none failed.
// Checked as it goes: each call's stack use above its arguments (at most
// what docs/hosts.md says), every owned reference given back by gmod_close,
// only references handed out given back, and no callback left unfreed.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <lua.hpp>

#include <quillfen/host.h>
#include <steamsim/frames.h>

namespace {

using quillfen::HostFunction;
using quillfen::HostRef;
using quillfen::LuaThread;

// What docs/hosts.md says the module keeps on a stack above its arguments.
constexpr int kMostStackUse = 4;

int g_checks = 0;
int g_failed = 0;
void check(bool ok, const std::string& what) {
    ++g_checks;
    if (ok) return;
    ++g_failed;
    std::printf("FAILED: %s\n", what.c_str());
}

int g_mostStackUse = 0;  // over every call the module made

// The key of a state's host in its registry (shared by all its threads).
const char kHostKey = 0;

class Host;

class Manager final : public quillfen::HostModuleManager {
public:
    quillfen::LuaHost* luaHostFor(void* stateHandle) override;
    quillfen::LuaHost* luaHostOfThread(LuaThread* thread) override;
    std::vector<Host*> hosts;
};
Manager g_manager;

// One Lua state: its HostEntry and its LuaHost.
class Host final : public quillfen::HostEntry, public quillfen::LuaHost {
public:
    explicit Host(const char* name) : name_(name) {
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        noted_ = {L_, 0};
        lua_pushlightuserdata(L_, const_cast<char*>(&kHostKey));
        lua_pushlightuserdata(L_, this);
        lua_rawset(L_, LUA_REGISTRYINDEX);
        lua_pushlightuserdata(L_, this);
        lua_pushcclosure(L_, frameNumber, 1);
        lua_setglobal(L_, "FrameNumber");
        lua_pushcfunction(L_, traceback);
        handler_ = luaL_ref(L_, LUA_REGISTRYINDEX);
        runChunk(kHookLibrary, "=hook");
        g_manager.hosts.push_back(this);
    }

    lua_State* state() const { return L_; }
    const char* name() const { return name_; }
    int errors() const { return errors_; }
    int ownedOut() const { return ownedOut_; }
    int badReleases() const { return badReleases_; }
    void setFrame(int frame) { frame_ = frame; }

    // The host's own entry points, each a protected call on the main thread.
    bool runChunk(const char* code, const char* chunkName) {
        if (luaL_loadbuffer(L_, code, std::strlen(code), chunkName) != 0) return report(L_);
        return protect(L_, 0);
    }
    bool runFile(const char* path) {
        if (luaL_loadfile(L_, path) != 0) return report(L_);
        return protect(L_, 0);
    }
    void callHook(const char* event) {
        lua_getglobal(L_, "hook");
        lua_getfield(L_, -1, "Call");
        lua_remove(L_, -2);
        lua_pushstring(L_, event);
        protect(L_, 1);
    }
    // gmod_open or gmod_close, inside a protected call, through a host
    // function like any other.
    void runEntry(quillfen::GmodOpenFunction entry) {
        entry_ = entry;
        pushHostFunction(L_, &Host::entryThunk);
        protect(L_, 0);
    }
    void close() {
        lua_close(L_);
        L_ = nullptr;
    }

    // -- HostEntry
    int32_t interfaceVersion() override { return quillfen::kHostInterfaceVersion; }
    void printMessage(const char* text) override { std::fputs(text, stdout); }
    quillfen::HostModuleManager* moduleManager() override { return &g_manager; }
    void* stateHandle() override { return L_; }

    // -- LuaHost: globals and tables
    HostRef getGlobal(const char* name) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        lua_pushstring(L, name);
        lua_rawget(L, LUA_GLOBALSINDEX);
        return owned(self);
    }
    void newGlobalTable(const char* name) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        lua_pushstring(L, name);
        lua_newtable(L);
        lua_rawset(L, LUA_GLOBALSINDEX);
        noted_ = self;
    }
    HostRef newTable() override {
        const Noted self = noted_;
        lua_State* L = self.L;
        lua_newtable(L);
        return owned(self);
    }
    HostRef metaTable(const char* name, int32_t typeId) override {
        auto found = classes_.find(typeId);
        if (found != classes_.end()) return found->second.ref;
        const Noted self = noted_;
        lua_State* L = self.L;
        lua_newtable(L);
        const void* table = lua_topointer(L, -1);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        noted_ = self;
        try {
            classes_[typeId] = Class{ref, table, 0, name};
        } catch (const std::exception&) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            memoryError();
        }
        return ref;
    }
    HostRef constantString(const char* text) override {
        auto found = constants_.find(text);
        if (found != constants_.end()) return found->second;
        const Noted self = noted_;
        lua_State* L = self.L;
        lua_pushstring(L, text);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        noted_ = self;
        try {
            constants_[text] = ref;
        } catch (const std::exception&) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            memoryError();
        }
        return ref;
    }

    // -- arguments
    void* checkType(int index, int32_t typeId) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        if (typeId == quillfen::kTypeString || typeId == quillfen::kTypeNumber) {
            const bool string = typeId == quillfen::kTypeString;
            if (lua_type(L, index) != (string ? LUA_TSTRING : LUA_TNUMBER))
                luaL_typerror(L, index, string ? "string" : "number");
            return nullptr;
        }
        auto found = classes_.find(typeId);
        if (found == classes_.end()) luaL_typerror(L, index, "a class this host does not know");
        const Class& c = found->second;
        bool ok = lua_type(L, index) == LUA_TUSERDATA && c.size != 0 && lua_objlen(L, index) == c.size &&
                  lua_getmetatable(L, index);
        if (ok) {
            ok = lua_topointer(L, -1) == c.table;
            lua_pop(L, 1);
        }
        if (!ok) luaL_typerror(L, index, c.name.c_str());
        return lua_touserdata(L, index);
    }
    void* getUserData(int index) override { return lua_touserdata(noted_.L, index); }
    const char* getString(int index) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        const char* text = lua_tostring(L, index);
        noted_ = self;
        return text;
    }
    size_t stringLength(int index) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        const int type = lua_type(L, index);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) return 0;
        size_t length = 0;
        lua_tolstring(L, index, &length);
        noted_ = self;
        return length;
    }
    int32_t getInteger(int index) override {
        const double x = lua_tonumber(noted_.L, index);
        if (std::isnan(x)) return 0;
        if (x >= 2147483647.0) return INT32_MAX;
        if (x <= -2147483648.0) return INT32_MIN;
        return static_cast<int32_t>(x);
    }
    [[noreturn]] void typeError(int index, const char* expected) override {
        luaL_typerror(noted_.L, index, expected);
        std::abort();
    }
    [[noreturn]] void invalidOption(int index) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        const char* text = lua_tostring(L, index);
        luaL_argerror(L, index, lua_pushfstring(L, "invalid option '%s'", text != nullptr ? text : luaL_typename(L, index)));
        std::abort();
    }
    // Lua made this text when the state opened: pushing it allocates nothing.
    [[noreturn]] void memoryError() override {
        lua_pushliteral(noted_.L, "not enough memory");
        lua_error(noted_.L);
        std::abort();
    }
    [[noreturn]] void raiseError(const char* message) override {
        luaL_error(noted_.L, "%s", message);
        std::abort();
    }

    // -- lookups as Lua code makes them
    void pushGlobal(const char* name) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        lua_getfield(L, LUA_GLOBALSINDEX, name);
        noted_ = self;
        measure();
    }
    void pushMember(const char* name) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
        noted_ = self;
        measure();
    }

    // -- pushes
    void pushNil() override {
        lua_pushnil(noted_.L);
        measure();
    }
    void pushBool(bool b) override {
        lua_pushboolean(noted_.L, b ? 1 : 0);
        measure();
    }
    void pushNumber(double x) override {
        lua_pushnumber(noted_.L, x);
        measure();
    }
    void pushString(const char* text) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        lua_pushstring(L, text);
        noted_ = self;
        measure();
    }
    void pushCFunction(HostFunction f) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        pushHostFunction(L, f);
        noted_ = self;
        measure();
    }
    void pushRef(HostRef ref) override {
        lua_rawgeti(noted_.L, LUA_REGISTRYINDEX, ref);
        measure();
    }
    void* newUserData(HostRef meta, size_t size) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        for (auto& entry : classes_)
            if (entry.second.ref == meta && entry.second.size == 0) entry.second.size = size;
        void* memory = lua_newuserdata(L, size);
        lua_rawgeti(L, LUA_REGISTRYINDEX, meta);
        lua_setmetatable(L, -2);
        noted_ = self;
        measure();
        return memory;
    }

    // -- calls and output: protected, its thread put back after
    void call(int nargs, int nresults) override {
        const Noted saved = noted_;
        protect(saved.L, nargs, nresults);
        noted_ = saved;
    }

    // -- referenced tables, raw
    void refSetFunction(HostRef table, const char* name, HostFunction f) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        targetTable(L, table, name);
        lua_pushstring(L, name);
        pushHostFunction(L, f);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        noted_ = self;
    }
    void refSetRef(HostRef table, const char* name, HostRef value) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        targetTable(L, table, name);
        lua_pushstring(L, name);
        lua_rawgeti(L, LUA_REGISTRYINDEX, value);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        noted_ = self;
    }
    HostRef refGetMember(HostRef table, const char* name) override {
        const Noted self = noted_;
        lua_State* L = self.L;
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_pushstring(L, name);
            lua_rawget(L, -2);
            lua_remove(L, -2);
        } else {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        return owned(self);
    }
    void refRelease(HostRef ref) override {
        auto found = out_.find(ref);
        if (found == out_.end() || found->second == 0) {
            ++badReleases_;
            return;
        }
        --found->second;
        --ownedOut_;
        if (L_ != nullptr && ref != LUA_REFNIL) luaL_unref(L_, LUA_REGISTRYINDEX, ref);
    }

private:
    struct Class {
        int ref;
        const void* table;
        size_t size;  // of its records, from the first newUserData
        std::string name;
    };
    // The thread the running host function was called on, and the height of
    // the height of its stack at the function's entry (its arguments), so that
    // what the module keeps above them can be measured.
    struct Noted {
        lua_State* L;
        int base;
    };

    // The hook library the module and the scripts use: Add, Remove, Call
    // (every function of the event with the arguments after `gm`, the first
    // non-nil result answered) and GetTable.
    static constexpr const char* kHookLibrary = R"(
        local hooks = {}
        hook = {}
        function hook.Add(event, id, fn) hooks[event] = hooks[event] or {}; hooks[event][id] = fn end
        function hook.Remove(event, id) if hooks[event] then hooks[event][id] = nil end end
        function hook.GetTable() return hooks end
        function hook.Call(event, gm, ...)
          local fns = hooks[event]
          if fns == nil then return end
          local ids = {}
          for id in pairs(fns) do ids[#ids + 1] = id end
          table.sort(ids, function(a, b) return tostring(a) < tostring(b) end)
          for _, id in ipairs(ids) do
            local fn = fns[id]
            if fn ~= nil then
              local a, b, c, d = fn(...)
              if a ~= nil then return a, b, c, d end
            end
          end
        end)";

    // A host function as a Lua function: the trampoline notes the thread and
    // its stack, then calls it.
    static void pushHostFunction(lua_State* L, HostFunction f) {
        lua_pushlightuserdata(L, reinterpret_cast<void*>(f));
        lua_pushcclosure(L, trampoline, 1);
    }
    static int trampoline(lua_State* L) {
        auto f = reinterpret_cast<HostFunction>(lua_touserdata(L, lua_upvalueindex(1)));
        Host* host = static_cast<Host*>(g_manager.luaHostOfThread(reinterpret_cast<LuaThread*>(L)));
        host->noted_ = {L, lua_gettop(L)};
        return f(reinterpret_cast<LuaThread*>(L));
    }
    static int entryThunk(LuaThread* thread) {
        Host* host = static_cast<Host*>(g_manager.luaHostOfThread(thread));
        host->entry_(host);
        return 0;
    }
    static int frameNumber(lua_State* L) {
        lua_pushinteger(L, static_cast<Host*>(lua_touserdata(L, lua_upvalueindex(1)))->frame_);
        return 1;
    }
    static int traceback(lua_State* L) {
        if (!lua_isstring(L, 1)) return 1;
        lua_getglobal(L, "debug");
        lua_getfield(L, -1, "traceback");
        lua_pushvalue(L, 1);
        lua_pushinteger(L, 2);
        lua_call(L, 2, 1);
        return 1;
    }

    // Every operation that may run Lua code (an allocation may run a
    // finalizer, which may call a host function on another thread) puts its
    // own noted thread back before it returns: `self`, read at its start.
    void measure() {
        const int use = lua_gettop(noted_.L) - noted_.base;
        if (use > g_mostStackUse) g_mostStackUse = use;
    }
    HostRef owned(const Noted& self) {
        lua_State* L = self.L;
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        noted_ = self;
        try {
            ++out_[ref];
        } catch (const std::exception&) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            memoryError();
        }
        ++ownedOut_;
        return ref;
    }
    static void targetTable(lua_State* L, HostRef table, const char* name) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        if (lua_type(L, -1) != LUA_TTABLE) luaL_error(L, "cannot set field '%s' of a %s value", name, luaL_typename(L, -1));
    }

    // Calls the function below the n arguments with the traceback handler;
    // an error is reported, and r nils stand for the results.
    bool protect(lua_State* L, int nargs, int nresults = 0) {
        const int base = lua_gettop(L) - nargs;
        lua_rawgeti(L, LUA_REGISTRYINDEX, handler_);
        lua_insert(L, base);
        const int status = lua_pcall(L, nargs, nresults, base);
        if (status != 0) {
            report(L);
            for (int i = 0; i < nresults; ++i) lua_pushnil(L);
        }
        lua_remove(L, base);
        return status == 0;
    }
    bool report(lua_State* L) {
        const char* text = lua_tostring(L, -1);
        std::fprintf(stderr, "%s: %s\n", name_, text != nullptr ? text : "(an error that is not a string)");
        lua_pop(L, 1);
        ++errors_;
        return false;
    }

    const char* name_;
    lua_State* L_ = nullptr;
    Noted noted_{};
    int handler_ = LUA_NOREF;
    int frame_ = 0;
    int errors_ = 0;
    int ownedOut_ = 0;
    int badReleases_ = 0;
    quillfen::GmodOpenFunction entry_ = nullptr;
    std::unordered_map<int32_t, Class> classes_;
    std::map<std::string, int> constants_;
    std::unordered_map<int, int> out_;  // owned references handed out, by number
};

quillfen::LuaHost* Manager::luaHostFor(void* stateHandle) {
    for (Host* h : hosts)
        if (h->stateHandle() == stateHandle) return h;
    return nullptr;
}

// Any thread of a state finds its host in the registry they share; a raw
// lookup of a light userdata key allocates nothing and raises nothing.
quillfen::LuaHost* Manager::luaHostOfThread(LuaThread* thread) {
    auto* L = reinterpret_cast<lua_State*>(thread);
    if (L == nullptr) return nullptr;
    lua_pushlightuserdata(L, const_cast<char*>(&kHostKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* host = static_cast<Host*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return host;
}

template <class F>
F symbol(void* library, const char* name) {
    void* found = dlsym(library, name);
    if (found == nullptr) {
        std::printf("no %s: %s\n", name, dlerror());
        std::exit(2);
    }
    return reinterpret_cast<F>(found);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: libcxx_host BIN_DIR SCENARIO SCRIPT TRANSCRIPT\n");
        return 2;
    }
    const std::string bin = argv[1];
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    // The client first, as the game loads it; its simulator's control through
    // the handle of the client library.
    void* client = dlopen((bin + "/steamclient.so").c_str(), RTLD_NOW);
    if (client == nullptr) {
        std::printf("cannot load the client: %s\n", dlerror());
        return 2;
    }
    auto loadScenario = symbol<decltype(&steamsim_loadScenarioFile)>(client, "steamsim_loadScenarioFile");
    auto writeTranscript = symbol<decltype(&steamsim_writeTranscript)>(client, "steamsim_writeTranscript");
    auto beginFrame = symbol<decltype(&steamsim_beginFrame)>(client, "steamsim_beginFrame");
    auto frameNumber = symbol<decltype(&steamsim_frameNumber)>(client, "steamsim_frameNumber");
    auto timelineDone = symbol<decltype(&steamsim_timelineDone)>(client, "steamsim_timelineDone");
    auto pending = symbol<decltype(&steamsim_pendingCallbacks)>(client, "steamsim_pendingCallbacks");
    auto unreleased = symbol<decltype(&steamsim_unreleasedCallbacks)>(client, "steamsim_unreleasedCallbacks");
    char error[1024];
    if (!loadScenario(argv[2], error, sizeof error)) {
        std::printf("%s\n", error);
        return 2;
    }
    if (!writeTranscript(argv[4], error, sizeof error)) {
        std::printf("%s\n", error);
        return 2;
    }

    void* module = dlopen((bin + "/gm_quillfen.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::printf("cannot load the module: %s\n", dlerror());
        return 2;
    }
    auto open = symbol<quillfen::GmodOpenFunction>(module, "gmod_open");
    auto close = symbol<quillfen::GmodCloseFunction>(module, "gmod_close");

    Host a("A"), b("B");
    Host* const states[] = {&a, &b};
    for (Host* s : states) s->runEntry(open);
    for (Host* s : states) {
        lua_getglobal(s->state(), "quillfen");
        check(lua_type(s->state(), -1) == LUA_TTABLE, std::string("the quillfen table in ") + s->name());
        lua_pop(s->state(), 1);
        s->runFile(argv[3]);
    }

    // The frames, until the world settles, as quillfen-host runs them.
    int frames = 0;
    while (!(timelineDone() && pending() == 0) && frames < 100000) {
        beginFrame();
        ++frames;
        for (Host* s : states) {
            s->setFrame(frameNumber());
            s->callHook("Think");
        }
        check(unreleased() == 0, "the pump freed its callback in frame " + std::to_string(frames));
    }
    check(frames > 0 && frames < 100000, "the world settled after " + std::to_string(frames) + " frames");
    for (Host* s : states) s->callHook("ShutDown");

    for (Host* s : states) {
        s->runEntry(close);
        check(s->ownedOut() == 0,
              std::string(s->name()) + ": every owned reference back, held: " + std::to_string(s->ownedOut()));
        check(s->badReleases() == 0, std::string(s->name()) + ": only references handed out were given back");
        s->close();
    }
    check(g_mostStackUse <= kMostStackUse, "at most " + std::to_string(kMostStackUse) +
                                               " values above a call's arguments, seen " +
                                               std::to_string(g_mostStackUse));
    check(writeTranscript(nullptr, error, sizeof error) == 1, std::string("the transcript written whole: ") + error);
    std::printf("libcxx host: most stack use %d; lua errors %d, %d\n", g_mostStackUse, a.errors(), b.errors());
    dlclose(module);
    std::printf("libcxx host: %d checks, %d failed\n", g_checks, g_failed);
    return g_failed == 0 ? 0 : 1;
}
