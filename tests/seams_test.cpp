// The module's seams with a game host that makes mistakes: a host written
// for this test from include/quillfen/host.h and docs/hosts.md (not the
// reference host, which makes none), one Lua state each, over the preset's
// Lua engine, with knobs that make it misbehave the way game hosts do:
// gmod_close from inside an event, a push or a finalizer; states freed
// without gmod_close, or with their own manager; managers that answer null
// or another state's host; a console that raises; an unprotected call; a
// state handle that is a coroutine; start-up cut short by a memory error.
// Each case holds what the module does then: no freed memory reached (the
// asan preset runs these), a line or a Lua error that says what went wrong,
// every owned reference given back, the other states untouched.
//
// QUILLFEN_SEAMS_MODULE, when set, is the module loaded in place of this
// build's (another build's gm_quillfen, to see which cases it fails).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <quillfen/host.h>
#include <quillfen/steam.h>
#include <steamsim/control.h>

#include "support/platform.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace quillfen {
namespace {

// ---- memory ---------------------------------------------------------------
// Every state's memory comes from malloc (so the sanitizers watch it) through
// one function, which can put a new Lua object where a freed one lay: a
// watched block, when its state frees it, is kept and handed to the next
// allocation of its size in any state (reuse), or kept until `release` so
// that nothing else lands there (hold).
struct Recycler {
    enum class Mode { reuse, hold };
    const void* watched = nullptr;
    Mode mode = Mode::reuse;
    void* kept = nullptr;
    size_t size = 0;

    void watch(const void* block, Mode m) {
        release();
        watched = block;
        mode = m;
    }
    void release() {
        std::free(kept);
        kept = nullptr;
        watched = nullptr;
    }
};
Recycler recycler;

void* allocate(void*, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        if (block != nullptr && block == recycler.watched && recycler.kept == nullptr) {
            recycler.kept = block;
            recycler.size = oldSize;
            recycler.watched = nullptr;
        } else {
            std::free(block);
        }
        return nullptr;
    }
    if (block == nullptr && recycler.kept != nullptr && recycler.mode == Recycler::Mode::reuse &&
        newSize == recycler.size) {
        void* reused = recycler.kept;
        recycler.kept = nullptr;
        return reused;
    }
    return std::realloc(block, newSize);
}

// Whether lua_newstate takes our allocator (LuaJIT on 64-bit without GC64
// does not): without it no block can be placed.
bool ownAllocator = true;

// ---- the module -------------------------------------------------------------
struct Module {
    GmodOpenFunction open = nullptr;
    GmodCloseFunction close = nullptr;
    std::string error;
};
const Module& module() {
    static const Module loaded = [] {
        Module m;
        const char* other = std::getenv("QUILLFEN_SEAMS_MODULE");
        const std::string path = other != nullptr && *other != '\0' ? other : QUILLFEN_MODULE_PATH;
        void* library = testing::openLibrary(path, &m.error);
        if (library == nullptr) return m;
        m.open = reinterpret_cast<GmodOpenFunction>(testing::librarySymbol(library, "gmod_open"));
        m.close = reinterpret_cast<GmodCloseFunction>(testing::librarySymbol(library, "gmod_close"));
        if (m.open == nullptr || m.close == nullptr) m.error = path + ": no gmod_open or gmod_close";
        return m;
    }();
    return loaded;
}

std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- the host ---------------------------------------------------------------
class SeamHost;

// Finds a state's host by its handle, or by any of its threads through the
// key in the thread's registry. Shared by the states, or one per state.
class SeamManager final : public HostModuleManager {
public:
    LuaHost* luaHostFor(void* handle) override;
    LuaHost* luaHostOfThread(LuaThread* thread) override;
    std::vector<SeamHost*> hosts;
};
SeamManager sharedManager;

// The registry key of a state's host.
const char kHostKey = 0;

const char* const kHookLibrary = R"lua(
  local events = {}
  hook = {}
  function hook.Add(event, id, fn)
    local e = events[event]
    if e == nil then e = {ids = {}, fns = {}}; events[event] = e end
    if e.fns[id] == nil then e.ids[#e.ids + 1] = id end
    e.fns[id] = fn
  end
  function hook.Remove(event, id)
    local e = events[event]
    if e ~= nil then e.fns[id] = nil end
  end
  function hook.Call(event, gm, ...)
    local e = events[event]
    if e == nil then return end
    for _, id in ipairs(e.ids) do
      local fn = e.fns[id]
      if fn ~= nil then
        local a, b, c, d = fn(...)
        if a ~= nil then return a, b, c, d end
      end
    end
  end
  function hook.GetTable()
    local t = {}
    for event, e in pairs(events) do t[event] = e.fns end
    return t
  end
  seen = {}
  function LogEvents(tag)
    for _, e in ipairs({"QuillfenGameOverlayToggled", "QuillfenFriendNameChanged", "QuillfenFriendStatusChanged",
                        "QuillfenFriendRelationshipChanged"}) do
      hook.Add(e, tag or "seams_log", function(v) seen[#seen + 1] = e end)
    end
  end
)lua";

// One Lua state: its HostEntry and its LuaHost.
class SeamHost final : public HostEntry, public LuaHost {
public:
    struct Options {
        bool ownManager = false;  // a HostModuleManager of its own, freed with it
    };
    SeamHost() : SeamHost(Options{}) {}
    explicit SeamHost(Options options) {
        if (options.ownManager) ownedManager_.reset(new SeamManager);
        manager_ = ownedManager_ ? ownedManager_.get() : &sharedManager;
        manager_->hosts.push_back(this);
        L_ = ownAllocator ? lua_newstate(allocate, nullptr) : nullptr;
        if (L_ == nullptr) {
            ownAllocator = false;
            L_ = luaL_newstate();
        }
        handle_ = L_;
        noted_ = L_;
        classes_.reserve(kClasses);
        luaL_openlibs(L_);
        lua_pushlightuserdata(L_, const_cast<char*>(&kHostKey));
        lua_pushlightuserdata(L_, this);
        lua_rawset(L_, LUA_REGISTRYINDEX);
        lua_register(L_, "CloseModuleNow", closeModuleNow);
        lua_register(L_, "OpenModuleNow", openModuleNow);
        lua_register(L_, "InsidePush", insidePush);
        EXPECT_TRUE(run(kHookLibrary)) << errors;
    }
    ~SeamHost() {
        freeState();
        std::vector<SeamHost*>& hosts = manager_->hosts;
        for (auto it = hosts.begin(); it != hosts.end(); ++it)
            if (*it == this) {
                hosts.erase(it);
                break;
            }
    }
    SeamHost(const SeamHost&) = delete;
    SeamHost& operator=(const SeamHost&) = delete;

    lua_State* state() const { return L_; }
    LuaHost* luaHost() { return this; }
    HostEntry* entry() { return this; }
    const void* handle() const { return handle_; }
    SeamManager* manager() const { return manager_; }

    // gmod_open and gmod_close as a host runs them: in a protected call on
    // the state's main thread, through a host function like any other.
    void open() { runEntry(module().open); }
    void close() { runEntry(module().close); }
    // lua_close, with or without gmod_close before.
    void freeState() {
        if (L_ == nullptr) return;
        lua_close(L_);
        L_ = nullptr;
    }

    // A chunk on the main thread, protected; false on a Lua error (kept in
    // `errors`).
    bool run(const std::string& code) {
        noted_ = L_;
        const int top = lua_gettop(L_);
        bool ok = luaL_loadbuffer(L_, code.data(), code.size(), "=test") == 0 ? protect(L_, 0, 0) : report(L_);
        EXPECT_EQ(lua_gettop(L_), top) << code;
        return ok;
    }
    // The values of an expression list, through tostring, joined by tabs.
    std::string eval(const std::string& expression) {
        const size_t before = errors.size();
        EXPECT_TRUE(run("local function pack(...) local t = {} for i = 1, select('#', ...) do "
                        "t[i] = tostring((select(i, ...))) end return table.concat(t, '\\t') end "
                        "seams_result = pack(" + expression + ")"))
            << expression << ": " << errors.substr(before);
        lua_getglobal(L_, "seams_result");
        std::string result = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "";
        lua_pop(L_, 1);
        return result;
    }
    // A frame: hook.Call("Think") on the main thread, protected.
    void think() {
        noted_ = L_;
        lua_getglobal(L_, "hook");
        lua_getfield(L_, -1, "Call");
        lua_remove(L_, -2);
        lua_pushstring(L_, "Think");
        protect(L_, 1, 0);
    }
    int seen() { return std::atoi(eval("#seen").c_str()); }

    // What the host saw.
    std::string console;     // every printMessage
    std::string errors;      // every Lua error its protected calls caught
    int errorCount = 0;
    int ownedOut = 0;        // owned references handed out and not given back
    int badReleases = 0;     // numbers given back that were not out
    long operations = 0;     // LuaHost operations the module made in it
    bool closedInsidePush = false;  // CloseModuleNow ran inside a pushString

    // Knobs: how the host misbehaves.
    enum class HostFor { own, null, other };
    HostFor hostFor = HostFor::own;     // what luaHostFor answers for its handle
    LuaHost* otherHost = nullptr;       // ... when it answers another state's
    bool nullForCoroutines = false;     // luaHostOfThread answers null for a coroutine
    int32_t version = kHostInterfaceVersion;
    bool printRaises = false;           // printMessage raises a Lua error
    bool unprotectedCall = false;       // call is lua_call
    bool handleIsOpeningThread = false; // stateHandle answers the thread OpenModuleNow ran on
    void* otherHandle = nullptr;        // stateHandle answers this instead, when set
    int failNewTableAt = 0;             // the nth newTable raises "not enough memory"
    int failMetaTableAt = 0;            // the nth new class metatable raises it

    // ---- HostEntry
    int32_t interfaceVersion() override { return version; }
    void printMessage(const char* text) override {
        console += text;
        if (printRaises) luaL_error(noted_, "the console raised");
    }
    HostModuleManager* moduleManager() override { return manager_; }
    void* stateHandle() override { return otherHandle != nullptr ? otherHandle : handle_; }

    // The knobs' answers, for the manager.
    LuaHost* answerFor() {
        switch (hostFor) {
            case HostFor::own: return this;
            case HostFor::null: return nullptr;
            case HostFor::other: return otherHost;
        }
        return nullptr;
    }

    // ---- LuaHost: globals and tables
    HostRef getGlobal(const char* name) override {
        lua_State* L = enter();
        lua_pushstring(L, name);
        lua_rawget(L, LUA_GLOBALSINDEX);
        return owned(L);
    }
    void newGlobalTable(const char* name) override {
        lua_State* L = enter();
        lua_pushstring(L, name);
        lua_newtable(L);
        lua_rawset(L, LUA_GLOBALSINDEX);
        noted_ = L;
    }
    HostRef newTable() override {
        lua_State* L = enter();
        if (++newTables_ == failNewTableAt) memoryError();
        lua_newtable(L);
        return owned(L);
    }
    HostRef metaTable(const char* name, int32_t typeId) override {
        lua_State* L = enter();
        for (const Class& c : classes_)
            if (c.typeId == typeId) return c.ref;
        if (++metaTables_ == failMetaTableAt) memoryError();
        lua_newtable(L);
        const void* table = lua_topointer(L, -1);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        noted_ = L;
        if (classes_.size() == kClasses) memoryError();
        Class& c = classes_.emplace_back();
        c.typeId = typeId;
        c.ref = ref;
        c.table = table;
        std::snprintf(c.name, sizeof c.name, "%s", name);
        return ref;
    }
    HostRef constantString(const char* text) override {
        lua_State* L = enter();
        auto found = constants_.find(text);
        if (found != constants_.end()) return found->second;
        lua_pushstring(L, text);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        noted_ = L;
        bool kept = true;
        try {
            constants_[text] = ref;
        } catch (const std::exception&) {
            kept = false;
        }
        if (!kept) memoryError();
        return ref;
    }

    // ---- arguments
    void* checkType(int index, int32_t typeId) override {
        lua_State* L = enter();
        if (typeId == kTypeString || typeId == kTypeNumber) {
            const bool string = typeId == kTypeString;
            if (lua_type(L, index) != (string ? LUA_TSTRING : LUA_TNUMBER))
                luaL_typerror(L, index, string ? "string" : "number");
            return nullptr;
        }
        const Class* c = classOf(typeId);
        if (c == nullptr) luaL_typerror(L, index, "a class of this module");
        bool ok = lua_type(L, index) == LUA_TUSERDATA && lua_objlen(L, index) == c->size && lua_getmetatable(L, index);
        if (ok) {
            ok = lua_topointer(L, -1) == c->table;
            lua_pop(L, 1);
        }
        if (!ok) luaL_typerror(L, index, c->name);
        return lua_touserdata(L, index);
    }
    void* getUserData(int index) override { return lua_touserdata(enter(), index); }
    const char* getString(int index) override {
        lua_State* L = enter();
        const char* text = lua_tostring(L, index);
        noted_ = L;
        return text;
    }
    size_t stringLength(int index) override {
        lua_State* L = enter();
        const int type = lua_type(L, index);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) return 0;
        size_t length = 0;
        lua_tolstring(L, index, &length);
        noted_ = L;
        return length;
    }
    int32_t getInteger(int index) override {
        const double x = lua_tonumber(enter(), index);
        if (!(x == x)) return 0;
        if (x >= 2147483647.0) return INT32_MAX;
        if (x <= -2147483648.0) return INT32_MIN;
        return int32_t(x);
    }
    [[noreturn]] void typeError(int index, const char* expected) override {
        luaL_typerror(enter(), index, expected);
        std::abort();
    }
    [[noreturn]] void invalidOption(int index) override {
        lua_State* L = enter();
        const char* text = lua_tostring(L, index);
        luaL_argerror(L, index, lua_pushfstring(L, "invalid option '%s'", text != nullptr ? text : "?"));
        std::abort();
    }
    [[noreturn]] void memoryError() override {
        lua_State* L = enter();
        lua_pushliteral(L, "not enough memory");
        lua_error(L);
        std::abort();
    }
    [[noreturn]] void raiseError(const char* message) override {
        luaL_error(enter(), "%s", message);
        std::abort();
    }

    // ---- lookups as Lua code makes them
    void pushGlobal(const char* name) override {
        lua_State* L = enter();
        lua_getfield(L, LUA_GLOBALSINDEX, name);
        noted_ = L;
    }
    void pushMember(const char* name) override {
        lua_State* L = enter();
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
        noted_ = L;
    }

    // ---- pushes
    void pushNil() override { lua_pushnil(enter()); }
    void pushBool(bool b) override { lua_pushboolean(enter(), b ? 1 : 0); }
    void pushNumber(double x) override { lua_pushnumber(enter(), x); }
    void pushString(const char* text) override {
        lua_State* L = enter();
        ++pushingString_;
        lua_pushstring(L, text);
        --pushingString_;
        noted_ = L;
    }
    void pushCFunction(HostFunction f) override {
        lua_State* L = enter();
        pushHostFunction(L, f);
        noted_ = L;
    }
    void pushRef(HostRef ref) override { lua_rawgeti(enter(), LUA_REGISTRYINDEX, ref); }
    void* newUserData(HostRef meta, size_t size) override {
        lua_State* L = enter();
        for (Class& c : classes_)
            if (c.ref == meta && c.size == 0) c.size = size;
        void* memory = lua_newuserdata(L, size);
        lua_rawgeti(L, LUA_REGISTRYINDEX, meta);
        lua_setmetatable(L, -2);
        noted_ = L;
        return memory;
    }

    // ---- calls and the console
    void call(int nargs, int nresults) override {
        lua_State* L = enter();
        if (unprotectedCall)
            lua_call(L, nargs, nresults);
        else
            protect(L, nargs, nresults);
        noted_ = L;
    }

    // ---- referenced tables, raw
    void refSetFunction(HostRef table, const char* name, HostFunction f) override {
        lua_State* L = enter();
        tableOf(L, table, name);
        lua_pushstring(L, name);
        pushHostFunction(L, f);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        noted_ = L;
    }
    void refSetRef(HostRef table, const char* name, HostRef value) override {
        lua_State* L = enter();
        tableOf(L, table, name);
        lua_pushstring(L, name);
        lua_rawgeti(L, LUA_REGISTRYINDEX, value);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        noted_ = L;
    }
    HostRef refGetMember(HostRef table, const char* name) override {
        lua_State* L = enter();
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_pushstring(L, name);
            lua_rawget(L, -2);
            lua_remove(L, -2);
        } else {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        return owned(L);
    }
    void refRelease(HostRef ref) override {
        ++operations;
        auto found = out_.find(ref);
        if (found == out_.end() || found->second == 0) {
            ++badReleases;
            return;
        }
        --found->second;
        --ownedOut;
        if (L_ != nullptr && ref != LUA_REFNIL) luaL_unref(L_, LUA_REGISTRYINDEX, ref);
    }

    static SeamHost* hostOf(lua_State* L) {
        lua_pushlightuserdata(L, const_cast<char*>(&kHostKey));
        lua_rawget(L, LUA_REGISTRYINDEX);
        auto* host = static_cast<SeamHost*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return host;
    }

private:
    struct Class {
        int32_t typeId = 0;
        int ref = LUA_NOREF;
        const void* table = nullptr;
        size_t size = 0;  // of its records, from the first newUserData
        char name[32] = {};
    };
    static constexpr size_t kClasses = 8;

    // The thread the running host function was called on.
    lua_State* enter() {
        ++operations;
        return noted_;
    }
    const Class* classOf(int32_t typeId) const {
        for (const Class& c : classes_)
            if (c.typeId == typeId) return &c;
        return nullptr;
    }
    HostRef owned(lua_State* L) {
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        noted_ = L;
        bool counted = true;
        try {
            ++out_[ref];
        } catch (const std::exception&) {
            counted = false;
        }
        if (!counted) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            memoryError();
        }
        ++ownedOut;
        return ref;
    }
    static void tableOf(lua_State* L, HostRef table, const char* name) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        if (lua_type(L, -1) != LUA_TTABLE) luaL_error(L, "cannot set field '%s' of a %s", name, luaL_typename(L, -1));
    }

    // A host function as a Lua function: the trampoline notes the thread it
    // was called on, then calls it.
    static void pushHostFunction(lua_State* L, HostFunction f) {
        lua_pushlightuserdata(L, reinterpret_cast<void*>(f));
        lua_pushcclosure(L, trampoline, 1);
    }
    static int trampoline(lua_State* L) {
        auto f = reinterpret_cast<HostFunction>(lua_touserdata(L, lua_upvalueindex(1)));
        if (SeamHost* host = hostOf(L)) host->noted_ = L;
        return f(reinterpret_cast<LuaThread*>(L));
    }

    // gmod_open or gmod_close run by a host function, so that the noted
    // thread is the thread it runs on.
    void runEntry(GmodOpenFunction entry) {
        ASSERT_NE(entry, nullptr) << module().error;
        entry_ = entry;
        noted_ = L_;
        lua_pushcfunction(L_, entryThunk);
        protect(L_, 0, 0);
    }
    static int entryThunk(lua_State* L) {
        SeamHost* host = hostOf(L);
        host->noted_ = L;
        host->entry_(host);
        return 0;
    }
    // CloseModuleNow() and OpenModuleNow(): gmod_close and gmod_open of the
    // calling state, from inside Lua (a hook function, a finalizer, a
    // coroutine).
    static int closeModuleNow(lua_State* L) {
        SeamHost* host = hostOf(L);
        host->noted_ = L;
        if (host->pushingString_ > 0) host->closedInsidePush = true;
        module().close(host);
        return 0;
    }
    // Whether the module's pushString runs (a finalizer's question).
    static int insidePush(lua_State* L) {
        lua_pushboolean(L, hostOf(L)->pushingString_ > 0);
        return 1;
    }
    static int openModuleNow(lua_State* L) {
        SeamHost* host = hostOf(L);
        host->noted_ = L;
        if (host->handleIsOpeningThread) host->handle_ = L;
        module().open(host);
        return 0;
    }

    bool protect(lua_State* L, int nargs, int nresults) {
        const int status = lua_pcall(L, nargs, nresults, 0);
        if (status == 0) return true;
        report(L);
        for (int i = 0; i < nresults; ++i) lua_pushnil(L);
        return false;
    }
    bool report(lua_State* L) {
        const char* text = lua_tostring(L, -1);
        errors += text != nullptr ? text : "(an error that is not a string)";
        errors += "\n";
        ++errorCount;
        lua_pop(L, 1);
        return false;
    }

    std::unique_ptr<SeamManager> ownedManager_;
    SeamManager* manager_ = nullptr;
    lua_State* L_ = nullptr;
    lua_State* noted_ = nullptr;
    void* handle_ = nullptr;
    GmodOpenFunction entry_ = nullptr;
    int pushingString_ = 0;
    int newTables_ = 0;
    int metaTables_ = 0;
    std::vector<Class> classes_;
    std::map<std::string, int> constants_;
    std::unordered_map<int, int> out_;
};

LuaHost* SeamManager::luaHostFor(void* handle) {
    for (SeamHost* h : hosts)
        if (h->handle() == handle) return h->answerFor();
    return nullptr;
}

LuaHost* SeamManager::luaHostOfThread(LuaThread* thread) {
    auto* L = reinterpret_cast<lua_State*>(thread);
    if (L == nullptr) return nullptr;
    SeamHost* host = SeamHost::hostOf(L);
    if (host == nullptr) return nullptr;
    bool mine = false;
    for (SeamHost* h : hosts) mine = mine || h == host;
    if (!mine) return nullptr;
    if (host->nullForCoroutines && L != host->state()) return nullptr;
    return host;
}

// ---- worlds -----------------------------------------------------------------
constexpr uint64_t kBob = 76561197960265731u;

// A small world: Alice with two friends, Bob and Carol, and a stranger; the
// client's start-up problems and the local user's name as given.
std::string world(const std::string& client = "", const std::string& selfName = "Alice") {
    std::string text = "{";
    if (!client.empty()) text += "\"client\": " + client + ", ";
    text += R"json("self": { "steamid": "76561197960287930", "name": ")json" + selfName + R"json(",
               "state": "k_EPersonaStateOnline" },
      "accounts": [
        { "steamid": "76561197960265731", "name": "Bob", "state": "k_EPersonaStateAway",
          "relationship": "k_EFriendRelationshipFriend" },
        { "steamid": "76561197960265732", "name": "Carol", "state": "k_EPersonaStateOnline",
          "relationship": "k_EFriendRelationshipFriend" },
        { "steamid": "76561197960265733", "name": "Dave", "state": "k_EPersonaStateOffline",
          "relationship": "k_EFriendRelationshipNone" }
      ]
    })json";
    return text;
}
// What the world's start answers, in one line: the name and the friends.
const char* const kWhoAmI = "quillfen.GetName(), quillfen.FriendCount(4)";
const char* const kAliceWithTwoFriends = "Alice\t2";

class Seams : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(module().open, nullptr) << module().error;
        load(world());
    }
    void TearDown() override {
        recycler.release();
        steamsim::setTranscriptEnabled(false);
    }
    static void load(const std::string& scenario) {
        std::string error;
        ASSERT_TRUE(steamsim::loadScenario(scenario, "seams", &error)) << error;
    }
    // One frame of the client, then each state's Think.
    static void frame(std::initializer_list<SeamHost*> states) {
        steamsim::beginFrame();
        for (SeamHost* s : states)
            if (s != nullptr) s->think();
    }
    // The transcript's operations since it was cleared.
    static std::vector<std::string> ops() {
        std::vector<std::string> names;
        for (const std::string& line : steamsim::transcript())
            names.push_back(nlohmann::json::parse(line).value("op", std::string()));
        return names;
    }
    // A state closed as a host must: every owned reference back, none given
    // back twice or made up.
    static void expectClosedClean(SeamHost& s, const char* what) {
        EXPECT_EQ(s.ownedOut, 0) << what << ": owned references not given back";
        EXPECT_EQ(s.badReleases, 0) << what << ": references given back that were not out";
    }
};

// ---- gmod_close from inside Lua the module runs -------------------------------

// A hook function of an event closes the state (gmod_close from inside the
// pump): the pump ends its frame in the closed record, the state gets no
// event after it, and every owned reference is back; another state pumps on.
// The hook function after the closing one still gets the event's value.
TEST_F(Seams, GmodCloseFromInsideAnEventHook) {
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "with another state open" : "alone");
        load(world());
        SeamHost a;
        auto b = second ? std::make_unique<SeamHost>() : nullptr;
        a.open();
        if (b) b->open();
        ASSERT_EQ(a.eval(kWhoAmI), kAliceWithTwoFriends) << a.errors;
        ASSERT_TRUE(a.run(R"lua(
          closings, after = 0, {}
          hook.Add("QuillfenFriendStatusChanged", "a_close", function(v)
            closings = closings + 1
            CloseModuleNow()
            after[#after + 1] = type(quillfen.GetName())
          end)
          hook.Add("QuillfenFriendStatusChanged", "b_value", function(v) after[#after + 1] = type(v) end)
          LogEvents())lua"));
        if (b) {
            ASSERT_TRUE(b->run("LogEvents()"));
        }
        for (int i = 0; i < 4; ++i) steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x2);
        for (int i = 0; i < 6; ++i) frame({&a, b.get()});
        EXPECT_EQ(a.eval("closings, #seen, table.concat(after, ' ')"), "1\t1\tstring userdata");
        expectClosedClean(a, "a");
        EXPECT_EQ(a.errors, "");
        EXPECT_EQ(a.console, "");
        if (b) {
            EXPECT_EQ(b->seen(), 4);
            EXPECT_EQ(b->eval(kWhoAmI), kAliceWithTwoFriends);
            b->close();
            expectClosedClean(*b, "b");
        }
        a.close();  // closed already: nothing more
        expectClosedClean(a, "a, closed twice");
    }
}

// Closed and opened again from inside the same hook function: the state
// has the module again and gets the events after.
TEST_F(Seams, GmodCloseAndOpenFromInsideAnEventHook) {
    SeamHost a;
    a.open();
    ASSERT_TRUE(a.run(R"lua(
      hook.Add("QuillfenFriendStatusChanged", "a_reopen", function(v)
        if not reopened then reopened = true; CloseModuleNow(); OpenModuleNow() end
      end)
      LogEvents())lua"));
    for (int i = 0; i < 3; ++i) steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x2);
    for (int i = 0; i < 5; ++i) frame({&a});
    EXPECT_EQ(a.seen(), 3);
    EXPECT_EQ(a.eval(kWhoAmI), kAliceWithTwoFriends);
    EXPECT_EQ(a.errors, "");
    EXPECT_EQ(a.console, "");
    a.close();
    expectClosedClean(a, "a");
}

// A finalizer closes the state while a call pushes a long text (the local
// user's 2000-byte name): the call answers the whole name.
TEST_F(Seams, GmodCloseInAFinalizerWhileACallPushesALongText) {
    std::string name;
    for (int i = 0; i < 200; ++i) name += "0123456789";
    load(world("", name));
    SeamHost a;
    a.open();
    // The collector made to run a whole cycle at every allocation; the
    // proxy made in a function of its own, so that no stack slot keeps it.
    // Its finalizer closes the state only inside the push (elsewhere the
    // next call makes another).
    ASSERT_TRUE(a.run(R"lua(
      local getName = quillfen.GetName
      local function arm()
        local p = newproxy(true)
        getmetatable(p).__gc = function() if InsidePush() and not closed then closed = true; CloseModuleNow() end end
      end
      collectgarbage("setpause", 0)
      collectgarbage("setstepmul", 1000000)
      collectgarbage("collect")
      wrong = 0
      for attempt = 1, 100 do
        arm()
        answer = getName()
        if #answer ~= 2000 then wrong = wrong + 1 end
        if closed then attempts = attempt break end
      end
      collectgarbage("setpause", 200)
      collectgarbage("setstepmul", 200))lua"))
        << a.errors;
    ASSERT_TRUE(a.closedInsidePush) << "the collector ran no finalizer inside the push: the case was not set up";
    EXPECT_EQ(a.eval("attempts"), "1");
    EXPECT_EQ(a.eval("#answer, wrong"), "2000\t0");
    EXPECT_TRUE(a.eval("answer") == name);
    EXPECT_EQ(a.errors, "");
    expectClosedClean(a, "a");
}

// ---- the host's wrong answers ------------------------------------------------

// gmod_close whose luaHostFor answers null: said, and the state opened with
// the entry is closed all the same; its host then frees it, and another
// state's pump, fetching more events than a queue keeps, reaches nothing of
// it.
TEST_F(Seams, GmodCloseWhoseLuaHostForAnswersNull) {
    SeamHost a;
    auto b = std::make_unique<SeamHost>();
    a.open();
    b->open();
    ASSERT_TRUE(a.run("LogEvents()"));
    b->hostFor = SeamHost::HostFor::null;
    b->close();
    EXPECT_EQ(b->console, "quillfen: at gmod_close the host's HostModuleManager::luaHostFor answered " +
                              address(nullptr) + " for the handle " + address(b->handle()) + ", not the LuaHost " +
                              address(b->luaHost()) +
                              " the state was opened with: quillfen closes the state opened with this HostEntry\n");
    expectClosedClean(*b, "b");
    b.reset();
    const int frames = 1100;
    for (int i = 0; i < frames; ++i) {
        steamsim::queueOverlay(i % 2 == 0);
        frame({&a});
    }
    EXPECT_EQ(a.seen(), frames);
    EXPECT_EQ(a.console, "");
    a.close();
    expectClosedClean(a, "a");
}

// luaHostFor answers another open state's host at gmod_open: said, and
// nothing is done in the state; the first state keeps working and gets its
// events, and the second's gmod_close (whatever luaHostFor answers then)
// closes nothing of it.
TEST_F(Seams, LuaHostForAnsweringAnotherStatesHost) {
    for (const bool wrongAtClose : {false, true}) {
        SCOPED_TRACE(wrongAtClose ? "at gmod_close too" : "at gmod_open only");
        load(world());
        SeamHost a, b;
        a.open();
        ASSERT_TRUE(a.run("LogEvents()"));
        b.hostFor = SeamHost::HostFor::other;
        b.otherHost = a.luaHost();
        b.open();
        EXPECT_EQ(b.console, "quillfen: the host's HostModuleManager::luaHostFor answered " + address(a.luaHost()) +
                                 " for the handle " + address(b.handle()) + ", but its luaHostOfThread answers " +
                                 address(b.luaHost()) +
                                 " for that thread: both must answer the state's own LuaHost: quillfen does nothing "
                                 "in this Lua state\n");
        EXPECT_EQ(b.eval("type(quillfen)"), "nil");
        EXPECT_EQ(b.operations, 0);
        if (!wrongAtClose) b.hostFor = SeamHost::HostFor::own;
        b.close();
        expectClosedClean(b, "b");
        for (int i = 0; i < 3; ++i) steamsim::queueOverlay(i % 2 == 0);
        for (int i = 0; i < 4; ++i) frame({&a, &b});
        EXPECT_EQ(a.seen(), 3);
        EXPECT_EQ(a.eval(kWhoAmI), kAliceWithTwoFriends);
        EXPECT_EQ(a.console + a.errors, "");
        a.close();
        expectClosedClean(a, "a");
    }
}

// Two states, each with a manager of its own. The first closes and is freed
// with its manager while the second stays open: a call in the second from
// another OS thread is the documented Lua error, through a manager that
// exists.
TEST_F(Seams, ACallFromAnotherOSThreadAfterTheFirstManagerWasFreed) {
    auto a = std::make_unique<SeamHost>(SeamHost::Options{true});
    SeamHost b(SeamHost::Options{true});
    a->open();
    b.open();
    a->close();
    expectClosedClean(*a, "a");
    a.reset();
    std::string answer;
    std::thread elsewhere([&] { answer = b.eval("select(2, pcall(quillfen.GetName))"); });
    elsewhere.join();
    EXPECT_NE(answer.find("quillfen was called on another OS thread than the one it was opened on: one OS thread "
                          "calls the module"),
              std::string::npos)
        << answer;
    EXPECT_EQ(b.eval(kWhoAmI), kAliceWithTwoFriends);
    b.close();
    expectClosedClean(b, "b");
}

// A state with a manager of its own opened, closed and freed with it; then
// a state whose luaHostOfThread answers null for a coroutine: the
// documented error in the script, asked of no freed manager.
TEST_F(Seams, LuaHostOfThreadNullAfterAManagerWasFreed) {
    auto a = std::make_unique<SeamHost>(SeamHost::Options{true});
    a->open();
    a->close();
    a.reset();
    SeamHost b;
    b.open();
    b.nullForCoroutines = true;
    ASSERT_TRUE(b.run("co = coroutine.create(function() return quillfen.GetName() end) "
                      "resumed, message = coroutine.resume(co)"));
    lua_getglobal(b.state(), "co");
    const lua_State* co = lua_tothread(b.state(), -1);
    lua_pop(b.state(), 1);
    EXPECT_EQ(b.eval("resumed"), "false");
    const std::string expected = "quillfen: the host's HostModuleManager::luaHostOfThread answered null for the thread " +
                                 address(co) +
                                 " this call came from: it must answer the state's LuaHost for each of its threads, "
                                 "coroutines included";
    const std::string message = b.eval("message");
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    b.nullForCoroutines = false;
    EXPECT_EQ(b.eval(kWhoAmI), kAliceWithTwoFriends);
    b.close();
    expectClosedClean(b, "b");
}

// A state freed without gmod_close, then a new state (a new host object):
// where its LuaHost or its lua_State lies where the old one's lay, said;
// either way the new state has the whole module, and its gmod_close gives
// back its own references only.
TEST_F(Seams, AStateFreedWithoutGmodCloseThenANewOne) {
    const struct {
        const char* what;
        bool sameHost;
        bool sameState;
    } cases[] = {
        {"the same LuaHost, another lua_State", true, false},
        {"another LuaHost, the same lua_State", false, true},
        {"the same LuaHost and lua_State", true, true},
        // Last: the old record stays (nothing says it is gone), and a later
        // state at its addresses would be told of it.
        {"another LuaHost, another lua_State", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(world());
        if (c.sameState && !ownAllocator) {
            ADD_FAILURE() << "this engine's lua_newstate takes no allocator: a lua_State cannot be placed";
            continue;
        }
        // Storage for the host objects: the new one made in the old one's,
        // or the old one's kept (unused) until the new one is made.
        void* first = ::operator new(sizeof(SeamHost));
        auto* a = new (first) SeamHost;
        a->open();
        ASSERT_EQ(a->eval(kWhoAmI), kAliceWithTwoFriends);
        const void* oldHost = a->luaHost();
        const void* oldState = a->state();
        recycler.watch(oldState, c.sameState ? Recycler::Mode::reuse : Recycler::Mode::hold);
        a->freeState();  // no gmod_close
        a->~SeamHost();
        void* second = c.sameHost ? first : ::operator new(sizeof(SeamHost));
        auto* b = new (second) SeamHost;
        if (!c.sameHost) ::operator delete(first);
        recycler.release();
        ASSERT_EQ(b->luaHost() == oldHost, c.sameHost);
        ASSERT_EQ(b->state() == oldState, c.sameState);
        b->open();
        const std::string line = "quillfen: gmod_open was called for a Lua state the module is open in (handle " +
                                 address(b->handle()) + ", LuaHost " + address(b->luaHost()) + ")";
        if (c.sameHost || c.sameState) {
            EXPECT_EQ(b->console.rfind(line, 0), 0u) << b->console;
            EXPECT_EQ(occurrences(b->console, "\n"), 1u) << b->console;
        } else {
            EXPECT_EQ(b->console, "");
        }
        EXPECT_EQ(b->eval(kWhoAmI), kAliceWithTwoFriends) << b->errors;
        ASSERT_TRUE(b->run("LogEvents()"));
        for (int i = 0; i < 3; ++i) steamsim::queueOverlay(i % 2 == 0);
        for (int i = 0; i < 4; ++i) frame({b});
        EXPECT_EQ(b->seen(), 3);
        b->close();
        expectClosedClean(*b, "the new state");
        EXPECT_EQ(b->errors, "");
        b->~SeamHost();
        ::operator delete(second);
    }
}

// A state with a manager of its own freed with it, without gmod_close; a
// new state (elsewhere) then calls from a coroutine, which asks the managers
// of the open states whose thread it is, the newest first: the freed one is
// not reached (the record of the state never closed stays among the open
// ones, whose managers the module asks; a state opened after it is asked
// before it).
TEST_F(Seams, AStateFreedWithoutGmodCloseWithItsOwnManager) {
    auto a = std::make_unique<SeamHost>(SeamHost::Options{true});
    a->open();
    recycler.watch(a->state(), Recycler::Mode::hold);
    a->freeState();  // no gmod_close
    a.reset();
    SeamHost b;
    b.open();
    EXPECT_EQ(b.console, "");
    EXPECT_EQ(b.eval("coroutine.wrap(function() return " + std::string(kWhoAmI) + " end)()"), kAliceWithTwoFriends);
    b.close();
    expectClosedClean(b, "b");
}

// gmod_open twice in one live state: said, and the module works after it,
// its events raised once a frame; gmod_close gives back what the second
// start-up made (the first's are forgotten, not given back twice).
TEST_F(Seams, GmodOpenTwiceInOneState) {
    SeamHost a;
    a.open();
    const int keptByFirst = a.ownedOut;
    a.open();
    EXPECT_EQ(a.console.rfind("quillfen: gmod_open was called for a Lua state the module is open in (handle " +
                                  address(a.handle()) + ", LuaHost " + address(a.luaHost()) + ")",
                              0),
              0u)
        << a.console;
    EXPECT_EQ(a.eval(kWhoAmI), kAliceWithTwoFriends);
    ASSERT_TRUE(a.run("LogEvents()"));
    for (int i = 0; i < 3; ++i) steamsim::queueOverlay(i % 2 == 0);
    for (int i = 0; i < 5; ++i) frame({&a});
    EXPECT_EQ(a.seen(), 3);
    a.close();
    EXPECT_EQ(a.ownedOut, keptByFirst);
    EXPECT_EQ(a.badReleases, 0);
    EXPECT_EQ(a.errors, "");
}

// Version 2 answered at gmod_close (3 at gmod_open): said, and every owned
// reference of the state given back; another open state is not touched.
TEST_F(Seams, AnotherVersionAtGmodClose) {
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "with another state open" : "alone");
        load(world());
        SeamHost a;
        auto b = second ? std::make_unique<SeamHost>() : nullptr;
        a.open();
        if (b) b->open();
        a.version = 2;
        a.close();
        EXPECT_EQ(a.console, "quillfen: at gmod_close this host implements version 2 of the host interface and this "
                             "module needs version 3: quillfen gives back what it holds in the Lua state opened with "
                             "this HostEntry and asks it nothing more\n");
        expectClosedClean(a, "a");
        if (b) {
            ASSERT_TRUE(b->run("LogEvents()"));
            steamsim::queueOverlay(true);
            frame({b.get()});
            EXPECT_EQ(b->seen(), 1);
            EXPECT_EQ(b->eval(kWhoAmI), kAliceWithTwoFriends);
            b->close();
            expectClosedClean(*b, "b");
        }
    }
}

// Another handle answered at gmod_close than at gmod_open: the state opened
// with the entry is closed all the same, said, every reference back; a
// gmod_close of an entry that opened nothing says nothing.
TEST_F(Seams, AnotherHandleAtGmodClose) {
    load(world());
    SeamHost a;
    a.open();
    int elsewhere = 0;
    a.otherHandle = &elsewhere;
    a.close();
    EXPECT_EQ(a.console, "quillfen: at gmod_close the host's HostEntry::stateHandle answered " + address(&elsewhere) +
                             ", not " + address(a.handle()) +
                             " as at gmod_open: quillfen closes the state opened with this HostEntry\n");
    expectClosedClean(a, "a");
    SeamHost never;
    never.close();
    EXPECT_EQ(never.console, "");
}

// A host whose call is not protected (lua_call): a hook function's error
// leaves the pump by it, once; said once, and the later events arrive.
TEST_F(Seams, AnUnprotectedCallLetsOneHookErrorOut) {
    SeamHost a;
    a.unprotectedCall = true;
    a.open();
    ASSERT_TRUE(a.run(R"lua(
      LogEvents("a_log")
      hook.Add("QuillfenGameOverlayToggled", "b_boom", function() if not raised then raised = true; error("one error in a hook") end end))lua"));
    const int events = 8;
    for (int i = 0; i < events; ++i) steamsim::queueOverlay(i % 2 == 0);
    for (int i = 0; i < events + 2; ++i) frame({&a});
    EXPECT_EQ(a.seen(), events);
    EXPECT_EQ(a.errorCount, 1) << a.errors;
    EXPECT_NE(a.errors.find("one error in a hook"), std::string::npos) << a.errors;
    EXPECT_EQ(a.console, "quillfen: the host's LuaHost::call let a Lua error of an event's hook functions out (it must "
                         "be a protected call, as lua_pcall): the event pump goes on\n");
    a.close();
    expectClosedClean(a, "a");
}

// stateHandle answers a coroutine (gmod_open run inside one). Calls from a
// coroutine of another state are served by that state, the one made where
// the first's coroutine lay included; the first state's Think hook on its
// real main thread says what is wrong.
TEST_F(Seams, AStateHandleThatIsACoroutine) {
    SeamHost a, b;
    b.open();
    a.handleIsOpeningThread = true;
    ASSERT_TRUE(a.run("co = coroutine.create(function() OpenModuleNow() return quillfen.GetName() end) "
                      "inCo = select(2, coroutine.resume(co))"));
    EXPECT_EQ(a.eval("inCo"), "Alice");
    const void* co = a.handle();
    ASSERT_NE(co, a.state());
    ASSERT_TRUE(b.run(R"lua(
      meta = getmetatable(quillfen.LocalCSteamID())
      function work() return getmetatable(quillfen.LocalCSteamID()) == meta and quillfen.GetName() end
      function spawn() local c = coroutine.create(work); return c, coroutine.resume(c) end)lua"));
    // The first's coroutine collected and its block handed to the next
    // coroutine the second state makes.
    recycler.watch(co, Recycler::Mode::reuse);
    ASSERT_TRUE(a.run("co = nil collectgarbage() collectgarbage()"));
    const bool collected = recycler.kept != nullptr;
    const long before = a.operations;
    lua_State* B = b.state();
    lua_getglobal(B, "spawn");
    ASSERT_EQ(lua_pcall(B, 0, 3, 0), 0) << lua_tostring(B, -1);
    const bool landed = lua_tothread(B, -3) == co;
    EXPECT_TRUE(lua_toboolean(B, -2));
    EXPECT_STREQ(lua_tostring(B, -1), "Alice");
    lua_pop(B, 3);
    EXPECT_EQ(b.eval("(function() local wrong = 0 for i = 1, 200 do local _, ok, name = spawn() "
                     "if not ok or name ~= 'Alice' then wrong = wrong + 1 end end return wrong end)()"),
              "0");
    EXPECT_EQ(a.operations, before) << "the first state's host was asked for the second's calls";
    a.think();
    EXPECT_EQ(a.console.rfind("quillfen: the state's Think hook runs on the thread " + address(a.state()) + ", not on " +
                                  address(co) + ", the thread the host's HostEntry::stateHandle answered",
                              0),
              0u)
        << a.console;
    EXPECT_EQ(a.eval(kWhoAmI), kAliceWithTwoFriends);
    b.close();
    a.close();
    expectClosedClean(a, "a");
    expectClosedClean(b, "b");
    EXPECT_EQ(a.errors + b.errors, "");
    if (!collected || !landed)
        GTEST_SKIP() << "the second state's coroutine was not made where the first's lay ("
                     << (!ownAllocator ? "lua_newstate takes no allocator here"
                                       : collected ? "another allocation took the block" : "it was not collected")
                     << "): only coroutines at other addresses were served";
}

// ---- start-up -------------------------------------------------------------

// The console raising during start-up's lines about the client (the user is
// offline): the connection is made whole all the same, for the next state,
// whether the first is still open or not.
TEST_F(Seams, AConsoleThatRaisesDuringStartUpsSteamLines) {
    for (const bool firstOpen : {true, false}) {
        SCOPED_TRACE(firstOpen ? "the first state open" : "the first state closed");
        load(world(R"({"loggedOn": false})"));
        SeamHost a, b;
        a.printRaises = true;
        a.open();
        a.printRaises = false;
        EXPECT_EQ(a.console, "The current user is offline.\n");
        EXPECT_NE(a.errors.find("the console raised"), std::string::npos) << a.errors;
        if (!firstOpen) a.close();
        b.open();
        EXPECT_EQ(b.eval(kWhoAmI), kAliceWithTwoFriends) << b.errors;
        b.close();
        if (firstOpen) a.close();
        expectClosedClean(a, "a");
        expectClosedClean(b, "b");
    }
}

// A Lua error (not enough memory) in a newTable or a class's first
// metaTable cuts start-up short: said, every quillfen function there raises
// an error that says so, no event is raised, and gmod_close gives every
// reference back.
TEST_F(Seams, AStartUpCutShortByAMemoryError) {
    const struct {
        const char* what;
        int newTable;
        int metaTable;
    } cases[] = {
        {"the first class's metatable", 0, 1}, {"the first class's methods", 1, 0},
        {"the second class's metatable", 0, 2}, {"the second class's methods", 2, 0},
        {"the third class's metatable", 0, 3}, {"the third class's methods", 3, 0},
        {"the pump's function", 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(world());
        SeamHost a;
        a.failNewTableAt = c.newTable;
        a.failMetaTableAt = c.metaTable;
        a.open();
        EXPECT_EQ(a.console, "quillfen: start-up in this Lua state was cut short by a Lua error (above): quillfen's "
                             "functions raise an error in it\n");
        EXPECT_EQ(a.errors, "not enough memory\n");
        EXPECT_EQ(a.eval(R"lua((function()
          local q, wrong = rawget(_G, "quillfen"), {}
          if q == nil then return "none" end
          for name, f in pairs(q) do
            local ok, e = pcall(f)
            if ok or not tostring(e):find("quillfen did not start in this Lua state: its start-up was cut short by a Lua error (see the console)", 1, true) then
              wrong[#wrong + 1] = name .. ": " .. tostring(e)
            end
          end
          return table.concat(wrong, "; ")
        end)())lua"),
                  c.newTable == 4 ? "" : "none");
        ASSERT_TRUE(a.run("LogEvents()"));
        steamsim::queueOverlay(true);
        frame({&a});
        EXPECT_EQ(a.seen(), 0);
        a.close();
        expectClosedClean(a, "a");
    }
}

// ---- the connection -----------------------------------------------------------

// The last state closed and another opened, five times: the last gmod_close
// gives the user and then the pipe back each time, so the client has as many
// back as it made. With another state open throughout, nothing is given back
// until it closes.
TEST_F(Seams, ClosingTheLastStateGivesTheConnectionBack) {
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another state open throughout" : "the last state each time");
        load(world());
        const steamsim::Connections before = steamsim::connections();
        auto keeper = another ? std::make_unique<SeamHost>() : nullptr;
        if (keeper) keeper->open();
        steamsim::setTranscriptEnabled(true);
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            SeamHost a;
            a.open();
            ASSERT_TRUE(a.run("LogEvents()"));
            steamsim::queueOverlay(true);
            frame({&a, keeper.get()});
            EXPECT_EQ(a.seen(), 1);
            EXPECT_EQ(a.eval(kWhoAmI), kAliceWithTwoFriends);
            steamsim::clearTranscript();
            a.close();
            expectClosedClean(a, "a");
            const std::vector<std::string> given = {"ReleaseUser", "BReleaseSteamPipe"};
            EXPECT_EQ(ops(), keeper ? std::vector<std::string>{} : given);
        }
        if (keeper) {
            steamsim::clearTranscript();
            keeper->close();
            EXPECT_EQ(ops(), (std::vector<std::string>{"ReleaseUser", "BReleaseSteamPipe"}));
        }
        const steamsim::Connections after = steamsim::connections();
        EXPECT_EQ(after.pipesMade - before.pipesMade, another ? 1 : 5);
        EXPECT_EQ(after.pipesReleased - before.pipesReleased, after.pipesMade - before.pipesMade);
        EXPECT_EQ(after.usersConnected - before.usersConnected, another ? 1 : 5);
        EXPECT_EQ(after.usersReleased - before.usersReleased, after.usersConnected - before.usersConnected);
    }
}

// Without a pipe no callback is asked for and no event raised, however many
// the client has queued.
TEST_F(Seams, NoCallbackIsFetchedWithoutAPipe) {
    load(world(R"({"pipe": false})"));
    steamsim::setTranscriptEnabled(true);
    SeamHost a;
    a.open();
    EXPECT_EQ(a.console, "Unable to connect to steam instance.\n");
    ASSERT_TRUE(a.run("LogEvents()"));
    steamsim::clearTranscript();
    for (int i = 0; i < 4; ++i) steamsim::queueOverlay(i % 2 == 0);
    steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x2);
    for (int i = 0; i < 6; ++i) frame({&a});
    for (const std::string& op : ops()) EXPECT_NE(op, "Steam_BGetCallback");
    EXPECT_EQ(a.seen(), 0);
    a.close();
    expectClosedClean(a, "a");
}

}  // namespace
}  // namespace quillfen
