// A fuzzer of everything a script can reach: the input decides a sequence of
// start-ups (with any of the client's start-up failures), calls of every
// quillfen function, every method of the three classes, "__eq" and the pump,
// each with any count of arguments of any kind, frames, callbacks of any id
// and any bytes, hook functions that fail, remove themselves, add others or
// run the frame again, collections, finalizers on the class metatables that
// call the module, calls made inside coroutines, calls of quillfen-host's
// world-control library from the script, hooks and finalizers, and a Lua
// allocator that fails now and then; in one Lua state or in two at once, as
// a game host with several states has them, the calls and frames of the two
// interleaved, and both closed at the end with their finalizers still to run.
//
// After every call the Lua stack must hold what the call promised: on
// success exactly its documented results, of the documented kind (and the
// zero answer when the interface it needs is missing); on failure exactly
// the argument error that the argument checks call for. After every frame
// and at the end no fetched callback may be left unreleased. Any other
// outcome aborts with a description, so libFuzzer keeps the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <luahost/reference_host.h>
#include <quillfen/steam.h>
#include <steamsim/control.h>

#include "client_library.h"
#include "function_rows.h"
#include "kinds.h"
#include "messages.h"
#include "world_library.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

[[noreturn]] void fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("surface_fuzzer: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

// QUILLFEN_FUZZ_TRACE=1 in the environment: each operation on standard
// error, to read what a kept input does.
bool g_trace = false;

// QUILLFEN_FUZZ_LAST=<file>: each input is written there before it runs, for
// a fault that ends the process before libFuzzer can keep the input (a
// crash inside the Lua engine's own unwinder, for one). A "%p" in it is the
// process id, so that each worker of libFuzzer's fork mode keeps its own; a
// process that ends normally removes its file, so what stays is the input
// of a process that did not.
std::string g_lastPath;
const char* g_last = nullptr;
void removeLastInput() {
    if (g_last != nullptr) std::remove(g_last);
}

void trace(const char* format, ...) {
    if (!g_trace) return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

#define CHECK(condition, ...)                  \
    do {                                       \
        if (!(condition)) fail(__VA_ARGS__);   \
    } while (0)

// ---------------------------------------------------------------- the surface

using quillfen::FunctionRow;
using quillfen::Gives;
using quillfen::Needs;
using quillfen::Place;
using quillfen::Without;

// Every function the module registers, from its rows (function_rows.h):
// where it is, what its argument checks are, what it answers, and what
// without the interface it needs.
const std::vector<const FunctionRow*> kFunctions = [] {
    std::vector<const FunctionRow*> functions;
    for (const quillfen::FunctionRows* rows : quillfen::everyFunctionTable)
        for (const FunctionRow& row : *rows) functions.push_back(&row);
    return functions;
}();
const int kFunctionCount = int(kFunctions.size());

// Every enumeration name the client knows (steam.h's tables), and texts
// it knows besides: dialogs and account names.
template <size_t N>
void appendNames(std::vector<const char*>& names, const quillfen::SteamEnumName (&table)[N]) {
    for (const quillfen::SteamEnumName& entry : table) names.push_back(entry.name);
}

const std::vector<const char*> kEnumNames = [] {
    std::vector<const char*> names;
    appendNames(names, quillfen::kEUniverseNames);
    appendNames(names, quillfen::kEAccountTypeNames);
    appendNames(names, quillfen::kEChatEntryTypeNames);
    appendNames(names, quillfen::kEFriendRelationshipNames);
    appendNames(names, quillfen::kEPersonaStateNames);
    appendNames(names, quillfen::kEPersonaChangeNames);
    for (const char* text : {"Friends", "Community", "Players", "bob", "carol", "nobody"}) names.push_back(text);
    return names;
}();
const int kEnumNameCount = int(kEnumNames.size());

const char* const kNumericTexts[] = {"0", "-0", "0x10", " 12 ", "1e400", "-1e400", "nan", "inf",
                                     "4", "65535", "2147483648", "1.5", "  ", "0x"};


// The host's two events and the module's.
const std::vector<const char*> kEvents = [] {
    std::vector<const char*> events = {"Think", "ShutDown"};
    for (const quillfen::ModuleEventKind& kind : quillfen::kModuleEvents) events.push_back(kind.name);
    return events;
}();
const int kEventCount = int(kEvents.size());

// Identifiers the world knows, and some it does not.
const uint64_t kIdentifiers[] = {
    76561197960265731u,  // Bob, plays a game
    76561197960265732u,  // Carol
    76561197960287930u,  // the local user
    103582791429521412u, // a group
    0u, 1u, 0xFFFFFFFFFFFFFFFFu, 0x0110000100000000u,
};

const char kWorld[] = R"json({
  "self": { "steamid": "76561197960287930", "name": "Alice", "state": "k_EPersonaStateOnline" },
  "accounts": [
    { "steamid": "76561197960265731", "name": "Bob", "accountName": "bob",
      "state": "k_EPersonaStateAway", "relationship": "k_EFriendRelationshipFriend",
      "nameHistory": ["Bobby", "B0b"],
      "game": { "appID": 4000, "kind": 0, "modID": 0, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016 } },
    { "steamid": "76561197960265732", "name": "Carol", "accountName": "carol",
      "state": "k_EPersonaStateOnline", "relationship": "k_EFriendRelationshipNone" },
    { "steamid": "76561197960265733", "name": "Dave", "accountName": "dave",
      "state": "k_EPersonaStateBusy", "relationship": "k_EFriendRelationshipBlocked",
      "game": { "gameid": "18446744073709551615", "ip": 4294967295, "port": 65535, "queryPort": 65535 } }
  ],
  "groups": [
    { "steamid": "103582791429521412", "name": "Lua Hackers", "members": ["76561197960265731", "76561197960287930"] }
  ],
  "timeline": [
    { "frame": 2, "persona": "76561197960265731", "changes": ["k_EPersonaChangeGamePlayed"], "set": { "game": null } },
    { "frame": 3, "overlay": true },
    { "frame": 4, "callback": 304, "data": "0b" },
    { "frame": 5, "persona": "76561197960265733", "changes": ["k_EPersonaChangeName", "k_EPersonaChangeStatus"],
      "set": { "name": "Dee" } }
  ]
})json";

// The Lua side of a start-up: the values the input picks from, the hook
// functions it adds, and the pool of kept values of the three classes.
const char kSetup[] = R"lua(
local raising, closing, paths, events = ...
local env = {}
-- LuaJIT 2.1.0-beta3 as Debian ships it leaves the Lua stack one frame off
-- when an allocation fails while it records a trace stitched around a call
-- of a C function (mended in LuaJIT later): the interpreter then takes a Lua
-- function for a C one and calls address 0. A fault of the engine that no
-- module can avoid; the fuzzer fails allocations on purpose, so its states
-- record no stitched traces.
if jit then jit.opt.start("minstitch=100000") end
local world = require("quillfen.world")
local id = quillfen.LocalCSteamID()
local game = id:GameInfo()
local app = game:AppInfo()
env.meta = { getmetatable(id), getmetatable(game), getmetatable(app) }
env.size = {}
env.pool = { id, nil, nil, nil, nil, nil, nil, nil, game, nil, nil, nil, nil, nil, nil, nil, app }
env.impostors = setmetatable({}, { __mode = "k" })
-- A long text (64 KiB), made at its first use: most inputs never pass it.
-- Doubled up, not string.rep, which PUC Lua builds a byte at a time.
function env.makeBig()
  if env.big == nil then
    local big = "x"
    for _ = 1, 16 do big = big .. big end
    env.big = big
  end
  return env.big
end
env.table = {}
env.tricky = setmetatable({}, { __index = function() error("index") end,
                                __tostring = function() error("tostring") end })
env.lua = function() return 1 end
env.cfunction = print
env.co = coroutine.create(function() coroutine.yield() end)
env.dead = coroutine.create(function() end)
coroutine.resume(env.dead)
env.file = io.stdin
env.quillfen = quillfen
env.pump = hook.GetTable().Think.QuillfenListenForEvents
-- What the module registered, as "<where> <name>": every one must have a
-- row of the fuzzer's, so that the fuzzer calls it.
env.registered = {}
for name in pairs(quillfen) do env.registered[#env.registered + 1] = "0 " .. name end
for where, meta in ipairs(env.meta) do
  for name in pairs(meta.__index) do env.registered[#env.registered + 1] = where .. " " .. name end
  for name in pairs(meta) do
    if name ~= "__index" then env.registered[#env.registered + 1] = where .. " " .. name end
  end
end
env.run = function(f, ...) return f(...) end
env.world = world
-- What the world library's functions are given besides the fuzzer's own
-- arguments: the world's identifiers, the fields of a `set`, change lists,
-- timeline entries, callback data and scenario files (one that loads, one
-- that is refused, one missing), with near misses of each.
env.worldValues = {
  0, 1, 3, -1, 0.5, 100001, 0/0, 2^53,
  "76561197960265731", "76561197960265733", "76561197960287930", "103582791429521412", "1", "x",
  id,
  { name = "Zed" }, { state = "k_EPersonaStateBusy", name = "B\0b" }, { game = false },
  { game = { appID = 10, ip = "1.2.3.4", port = 1 } }, { relationship = "k_EFriendRelationshipFriend" },
  { state = "k_EPersonaStateNope" }, { nameHistory = { "A", "B" } },
  { name = "Lua Hackers 2", members = { "76561197960265731" } }, { join = { "76561197960265733" } },
  { leave = { "76561197960287930" } },
  { "k_EPersonaChangeName", "k_EPersonaChangeStatus" }, { "k_EPersonaChangeNope" }, { 1, 2, 4096 },
  { overlay = true },
  { persona = "76561197960265731", changes = { "k_EPersonaChangeGamePlayed" }, set = { game = false } },
  { callback = 304, data = "0b" }, { callback = 331, data = "01" }, { frame = 1, overlay = false },
  { group = "103582791429521412", set = { members = {} } },
  true, false, "0b", "",
  paths[1], paths[2], paths[3],
}

local pool, keepNext = env.pool, 0
local classOf = { [env.meta[1]] = 0, [env.meta[2]] = 1, [env.meta[3]] = 2 }
local function keep(v)
  local c = classOf[getmetatable(v)]
  if c ~= nil then
    keepNext = (keepNext + 1) % 8
    pool[c * 8 + keepNext + 1] = v
  end
end

local depth = 0
local makers = {
  [0] = function(ev, id) return function() error("hook fails") end end,
  function(ev, id) return function() error({}) end end,
  function(ev, id) return function() error(setmetatable({}, { __tostring = function() error("again") end })) end end,
  function(ev, id) return function() hook.Remove(ev, id) end end,
  function(ev, id) return function() hook.Add(ev, id .. "+", function(v) keep(v) end) end end,
  function(ev, id) return function() hook.Remove(ev, "1") hook.Remove(ev, "2") end end,
  function(ev, id) return function(v)
    keep(v)
    if type(v) == "userdata" then
      local g = v:GameInfo()
      keep(g) keep(g:AppInfo())
      v:FriendName() v:AccountStatus() v:IsFriend(4)
    end
  end end,
  function(ev, id) return function() hook.Call("Think") end end,
  function(ev, id) return function()
    if depth < 3 then depth = depth + 1 hook.Call("Think") depth = depth - 1 end
  end end,
  function(ev, id) return function() collectgarbage() end end,
  function(ev, id) return function() coroutine.yield(1) end end,
  function(ev, id) return function() return true end end,
  function(ev, id) return function() quillfen.ActivateGameOverlay("Friends") end end,
  function(ev, id) return function() quillfen.SetName("renamed") quillfen.SetStatus("k_EPersonaStateAway") end end,
  function(ev, id) return function()
    if depth >= 3 then return end
    depth = depth + 1
    local co = coroutine.create(function() hook.Call("Think") keep(quillfen.FriendByIndex(0, 4)) end)
    coroutine.resume(co)
    depth = depth - 1
  end end,
  function(ev, id) return function() hook.Remove("Think", "QuillfenListenForEvents") end end,
  function(ev, id) return function() hook.Add("Think", "QuillfenListenForEvents", env.pump) end end,
  function(ev, id) return function(v) if v ~= nil then error(v) end end end,
  -- The world moved from a hook: frames (refused inside the host's own
  -- frame, run from a script's hook.Call), changes, events, another world.
  function(ev, id) return function() pcall(world.RunFrames, 1) end end,
  function(ev, id) return function()
    world.PersonaChange("76561197960265731", { "k_EPersonaChangeName", "k_EPersonaChangeStatus" })
  end end,
  function(ev, id) return function() world.Overlay(true) world.Callback(304, "") end end,
  function(ev, id) return function() world.Load(paths[1]) end end,
  function(ev, id) return function() world.SetGroup("103582791429521412", { leave = { "76561197960287930" } }) end end,
}
env.behaviours = #makers + 1

-- The references the host holds in the registry (World::liveReferences),
-- counted here: a Lua loop is many times faster than a walk through the C API.
do
  local registry, next, type = debug.getregistry(), next, type
  function env.references()
    local values, texts = 0, 0
    for k, v in next, registry do
      if type(k) == "number" and k >= 1 then
        local t = type(v)
        if t == "string" then texts = texts + 1
        elseif t ~= "number" and t ~= "boolean" then values = values + 1 end
      end
    end
    return values, texts
  end
  -- Interpreted: compiling its loop would cost a start more than it saves.
  if jit then jit.off(env.references) end
end

-- A script can break the hook library the pump calls through; the fuzzer's
-- own hook.Add and hook.Remove keep working.
local realHook, realCall, realAdd, realRemove = hook, hook.Call, hook.Add, hook.Remove
local sabotages = {
  [0] = function() hook = nil end,
  function() hook = {} end,
  function() hook = 42 end,
  function() hook = realHook realHook.Call = 42 end,
  function() hook = realHook realHook.Call = env.pump end,
  function() hook = realHook realHook.Call = function() error("hook.Call fails") end end,
  function() hook = setmetatable({}, { __index = realHook }) end,
  function() hook = realHook realHook.Call = quillfen.GetName end,
}
env.sabotages = #sabotages + 1
function env.sabotage(k) sabotages[k]() end

-- Finalizers a script may put on the module's class metatables: they call
-- the module (on the value being collected too, in a coroutine as well)
-- from wherever a collection happens to run, inside the module's own calls
-- included. Those that raise do so only while a module call, a frame or a
-- script's hook.Call runs (raising() says when): anywhere else their error
-- would come out of the fuzzer's own unprotected stack work, which no
-- script has. The error goes on from whatever step of the collector ran
-- them, the middle of a module call included.
local stepping = false
-- A finalizer that makes values of the classes makes more of them to
-- finalize: two for one doubles them at every cycle, without end. The ones
-- that make values make a few hundred in a state's life, then no more.
local made = 0
local function making()
  made = made + 1
  return made <= 256
end
local finalizers = {
  function() quillfen.GetName() quillfen.FriendCount(4) end,
  function(v) pcall(function() return v:AccountID(), v:FriendName(), v == v end) end,
  function(v) pcall(function() return v:ServerIP(), making() and v:AppInfo():AppID() end) end,
  function(v) keep(v) end,
  function()
    if making() then keep(quillfen.FriendByIndex(0, 4)) keep(quillfen.LocalCSteamID():GameInfo()) end
  end,
  function()
    if not making() then return end
    local co = coroutine.create(function()
      keep(quillfen.FriendByIndex(1, 4)) coroutine.yield() quillfen.GetStatus()
    end)
    coroutine.resume(co) coroutine.resume(co)
  end,
  -- A step of the collector runs the next finalizer, which steps it again:
  -- unguarded, as many C levels deep as there are values to finalize (PUC
  -- Lua's "C stack overflow", raised wherever the first collection ran).
  -- LuaJIT's lua_close runs the last finalizers with its collector in no
  -- state to step (a step from one of them crashes it now and then, with
  -- no module code on the stack): under LuaJIT it is not stepped then.
  function()
    if stepping or (jit and closing()) then return end
    stepping = true
    pcall(collectgarbage, "step")
    stepping = false
  end,
  -- The world moved from a finalizer: frames of every state (from inside
  -- a module call, a frame, or a state closing), a change, another world.
  -- A frame's hooks make values, so frames too stop after a few hundred.
  function() if making() then pcall(world.RunFrames, 1) end end,
  function() pcall(world.SetAccount, "76561197960265731", { name = "Fin" }) pcall(world.Overlay, false) end,
  function() if making() then pcall(world.Load, paths[1]) end end,
  function() if raising() then error("finalizer fails") end end,
  function(v)
    quillfen.GetName() keep(v)
    if raising() then error("finalizer fails") end
  end,
}
env.finalizers = #finalizers + 1
-- k 0 takes the finalizer away. LuaJIT 2.1.0-beta3 as Debian ships it
-- crashes unwinding an error that a finalizer raises when the collector
-- runs at the exit of a compiled trace (mended in LuaJIT in 2023), a fault
-- of the engine that no module can avoid. Any finalizer can raise here: one
-- that raises on purpose, and every other one when an allocation inside it
-- fails (the failing allocator, a state's memory bound), which the engine
-- raises again from the collector. So a state given a finalizer runs
-- without the compiler.
function env.setFinalizer(class, k)
  if jit and k > 0 then
    jit.off()
    jit.flush()
  end
  env.meta[class + 1].__gc = finalizers[k]
end
function env.restore() hook = realHook realHook.Call = realCall end

function env.addHook(ev, id, b)
  -- A Think function that runs Think again without end is the script's own
  -- endless recursion: Lua stops it with "stack overflow", slowly. (Through
  -- coroutines LuaJIT does not stop it: a pure Lua function that resumes a
  -- new coroutine of itself without end overflows LuaJIT's C stack, so the
  -- coroutine behaviour is bounded.)
  if ev == "Think" and b == 7 then b = 8 end
  realAdd(ev, id, makers[b](ev, id))
end
function env.removeHook(ev, id) realRemove(ev, id) end
function env.think() hook.Call("Think") end

for _, ev in ipairs(events) do realAdd(ev, "keep", keep) end
return env
)lua";

int appendChunk(lua_State*, const void* bytes, size_t size, void* chunk) {
    static_cast<std::string*>(chunk)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// The set-up compiled once, as the engine's binary chunk: every start loads
// it without compiling it again.
const std::string& setupChunk() {
    static const std::string chunk = [] {
        std::string bytes;
        lua_State* L = luaL_newstate();
        CHECK(L != nullptr, "no Lua state to compile the set-up in");
        CHECK(luaL_loadbuffer(L, kSetup, sizeof kSetup - 1, "=setup") == 0, "setup: %s", lua_tostring(L, -1));
        lua_dump(L, appendChunk, &bytes);
        lua_close(L);
        return bytes;
    }();
    return chunk;
}

// The window in which the raising finalizers raise: the fuzzer's own calls
// into Lua around it are protected. g_raised counts the errors raised.
bool g_raising = false;
int g_raised = 0;

bool g_closing = false;

int closingNow(lua_State* L) {
    lua_pushboolean(L, g_closing);
    return 1;
}

int raisingNow(lua_State* L) {
    if (g_raising) ++g_raised;
    lua_pushboolean(L, g_raising);
    return 1;
}

struct RaisingWindow {
    RaisingWindow() : was_(g_raising) { g_raising = true; }
    ~RaisingWindow() { g_raising = was_; }
    RaisingWindow(const RaisingWindow&) = delete;
    RaisingWindow& operator=(const RaisingWindow&) = delete;

private:
    bool was_;
};

// The fuzzer's own frames run: their states' stacks are theirs to check.
// A frame that a finalizer or a script asks for (quillfen.world's
// RunFrames) runs inside something else, whose stack is not the frame's:
// what asked is judged when it is over.
bool g_ownFrame = false;

// ---------------------------------------------------------------- memory

// Every state's memory comes through `allocate`, which fails now and then
// once the input asks for it: the next protected operation sees its Nth
// allocation that grows a block fail, and with `every` set each one after
// `every` more. Lua then raises "not enough memory" wherever it was, the
// module and the host inside it; the fuzzer's own unprotected stack work
// never runs with the allocator armed.
//
// And each state holds at most kStateMemoryLimit bytes, as a game's memory
// is bounded: a script that grows without end (a finalizer that runs frames
// whose hooks make values to finalize...) meets Lua's memory error inside
// a protected operation, never the process's limit.
struct Memory {
    long pending = 0;   // the countdown for the next window, 0 for none
    long pendingEvery = 0;
    bool armed = false;
    long countdown = 0;
    long every = 0;     // 0: one failure, then the allocator works again
    long failures = 0;  // allocations refused so far, for either reason
};
Memory g_memory;

constexpr size_t kStateMemoryLimit = size_t(256) << 20;

// The bytes a state's allocator has handed out and not had back.
struct StateMemory {
    size_t live = 0;
};

void* allocate(void* data, void* block, size_t oldSize, size_t newSize) {
    StateMemory& state = *static_cast<StateMemory*>(data);
    if (block == nullptr) oldSize = 0;
    if (newSize == 0) {
        state.live -= oldSize;
        std::free(block);
        return nullptr;
    }
    const bool grows = newSize > oldSize;
    if (g_memory.armed && grows && --g_memory.countdown <= 0) {
        ++g_memory.failures;
        if (g_memory.every > 0) g_memory.countdown = g_memory.every;
        else g_memory.armed = false;
        return nullptr;
    }
    if (g_raising && grows && state.live + (newSize - oldSize) > kStateMemoryLimit) {
        ++g_memory.failures;
        return nullptr;
    }
    void* moved = std::realloc(block, newSize);
    if (moved != nullptr) state.live = state.live - oldSize + newSize;
    return moved;
}

struct MemoryWindow {
    MemoryWindow() {
        if (g_memory.pending == 0 || g_memory.armed) return;
        g_memory.armed = owner_ = true;
        g_memory.countdown = g_memory.pending;
        g_memory.every = g_memory.pendingEvery;
        g_memory.pending = 0;
    }
    ~MemoryWindow() {
        if (owner_) g_memory.armed = false;
    }
    MemoryWindow(const MemoryWindow&) = delete;
    MemoryWindow& operator=(const MemoryWindow&) = delete;

private:
    bool owner_ = false;
};

// Scenario files for quillfen.world's Load: the fuzzer's world, one that
// is refused, and a path where there is none.
std::string g_scenarioPaths[3];

// ---------------------------------------------------------------- one world

struct Flags {
    bool interface, pipe, user, userInterface, friendsInterfaces, loggedOn, friends002, friends005;
};

Flags flagsFrom(unsigned bits) {  // a set bit is a failure
    return Flags{!(bits & 1), !(bits & 2), !(bits & 4), !(bits & 8), !(bits & 16), !(bits & 32), !(bits & 64), !(bits & 128)};
}

std::string expectedConsole(const Flags& f) {
    namespace messages = quillfen::messages;
    if (!f.interface) return messages::kNoSteamClient;
    std::string lines;
    if (!f.pipe) lines += messages::kNoPipe;
    if (!f.user) lines += messages::kNoUser;
    if (f.userInterface && !f.loggedOn) lines += messages::kOffline;
    return lines;
}

class World {
public:
    World(FuzzedDataProvider& in, quillfen_host::WorldControl& control) : in_(in), control_(control) {}
    ~World() { stop(); }

    // A state opened while `other` runs shares its connection to the client:
    // its failures, and no start-up lines of its own.
    void start(unsigned failureBits, const World* other = nullptr) {
        stop();
        const bool shared = other != nullptr && other->running();
        flags_ = shared ? other->flags_ : flagsFrom(failureBits);
        trace("start%s, failures %02x", shared ? " beside the other state" : "", failureBits);
        if (!shared)
            steamsim::setClientFlags(steamsim::ClientFlags{flags_.interface, flags_.pipe, flags_.user,
                                                           flags_.userInterface, flags_.friendsInterfaces,
                                                           flags_.friends002, flags_.friends005, flags_.loggedOn});
        console_.clear();
        luahost::Output output;
        output.console = [this](std::string_view text) {
            if (console_.size() < 4096) console_.append(text);
        };
        output.error = [](std::string_view) {};
        memory_ = StateMemory{};
        host_ = std::make_unique<luahost::ReferenceHost>(output, allocate, &memory_);
        quillfen_host::openWorldLibrary(*host_, control_);
        closing_ = false;
        std::string error;
        CHECK(host_->loadModule(QUILLFEN_MODULE_PATH, &error), "cannot load the module: %s", error.c_str());
        CHECK(host_->openModule() == 0, "gmod_open did not answer 0");
        const std::string expected = shared ? std::string() : expectedConsole(flags_);
        CHECK(console_.compare(0, expected.size(), expected) == 0 &&
                  (shared ? console_.size() == expected.size() : missingLineRight(console_.substr(expected.size()))),
              "start-up %02x printed [%s], not [%s] and the line about missing interfaces", failureBits,
              console_.c_str(), expected.c_str());
        L_ = host_->state();
        CHECK(lua_gettop(L_) == 0, "start-up left %d values on the stack", lua_gettop(L_));

        const std::string& setup = setupChunk();
        CHECK(luaL_loadbuffer(L_, setup.data(), setup.size(), "=setup") == 0, "setup: %s", lua_tostring(L_, -1));
        lua_pushcfunction(L_, raisingNow);
        lua_pushcfunction(L_, closingNow);
        lua_createtable(L_, 3, 0);
        for (int i = 0; i < 3; ++i) {
            lua_pushstring(L_, g_scenarioPaths[i].c_str());
            lua_rawseti(L_, -2, i + 1);
        }
        lua_createtable(L_, int(quillfen::kModuleEventCount), 0);
        for (size_t i = 0; i < quillfen::kModuleEventCount; ++i) {
            lua_pushstring(L_, quillfen::kModuleEvents[i].name);
            lua_rawseti(L_, -2, int(i + 1));
        }
        CHECK(lua_pcall(L_, 4, 1, 0) == 0, "setup: %s", lua_tostring(L_, -1));
        const int env = lua_gettop(L_);
        // The functions, looked up where a script finds them.
        lua_createtable(L_, kFunctionCount, 0);
        for (int i = 0; i < kFunctionCount; ++i) {
            const FunctionRow& f = *kFunctions[i];
            switch (f.place) {
            case Place::quillfenTable:
                lua_getglobal(L_, "quillfen");
                lua_getfield(L_, -1, f.name);
                lua_remove(L_, -2);
                break;
            case Place::steamID:
            case Place::gameInfo:
            case Place::appInfo:
                lua_getfield(L_, env, "meta");
                lua_rawgeti(L_, -1, classOfPlace(f.place) + 1);
                lua_getfield(L_, -1, "__index");
                lua_getfield(L_, -1, f.name);
                lua_replace(L_, -4);
                lua_pop(L_, 2);
                break;
            case Place::steamIDMetamethod:
                lua_getfield(L_, env, "meta");
                lua_rawgeti(L_, -1, 1);
                lua_getfield(L_, -1, f.name);
                lua_replace(L_, -3);
                lua_pop(L_, 1);
                break;
            case Place::thinkHook: lua_getfield(L_, env, "pump"); break;
            }
            CHECK(lua_isfunction(L_, -1), "%s is not registered", f.name);
            lua_rawseti(L_, -2, i + 1);
        }
        lua_setfield(L_, env, "fn");
        checkEveryFunctionHasARow(env);
        // The record size of each class, from the values the module made.
        lua_getfield(L_, env, "pool");
        for (int c = 0; c < 3; ++c) {
            lua_rawgeti(L_, -1, c * 8 + 1);
            recordSize_[c] = lua_objlen(L_, -1);
            lua_pop(L_, 1);
        }
        lua_pop(L_, 1);
        lua_getfield(L_, env, "behaviours");
        behaviours_ = int(lua_tointeger(L_, -1));
        lua_getfield(L_, env, "sabotages");
        sabotages_ = int(lua_tointeger(L_, -1));
        lua_getfield(L_, env, "finalizers");
        finalizers_ = int(lua_tointeger(L_, -1));
        lua_pop(L_, 3);
        lua_getfield(L_, env, "references");
        referencesRef_ = luaL_ref(L_, LUA_REGISTRYINDEX);
        envRef_ = luaL_ref(L_, LUA_REGISTRYINDEX);
        CHECK(lua_gettop(L_) == 0, "setup left the stack changed");
        atStart_ = liveReferences();
    }

    // The registry holds what it held at the start, but for texts the
    // module may keep (each call was checked through the host's count).
    void stop() {
        if (!host_) return;
        const References refs = liveReferences();
        CHECK(refs.values == atStart_.values, "the state holds %d references more than at its start",
              refs.values - atStart_.values);
        CHECK(refs.texts <= atStart_.texts + kConstantTexts, "%d references to texts, %d at the start", refs.texts,
              atStart_.texts);
        // Its finalizers may ask for frames while it closes: the other
        // state has them, this one no more.
        closing_ = true;
        host_->shutDown();
        checkReleased("ShutDown");
        g_closing = true;
        host_.reset();
        g_closing = false;
        L_ = nullptr;
    }

    bool running() const { return host_ != nullptr; }
    bool thinking() const { return host_ != nullptr && !closing_; }

    // ---- operations chosen by the input

    // This state's part of a frame: its Think.
    void think() {
        {
            RaisingWindow window;
            MemoryWindow memory;
            host_->think(steamsim::frameNumber());
        }
        if (!g_ownFrame) return;
        CHECK(lua_gettop(L_) == 0, "a frame left %d values on the stack", lua_gettop(L_));
        checkReleased("a frame");
    }

    void queueCallback() {
        std::vector<uint8_t> data;
        int32_t id;
        switch (in_.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
        case 1: {  // a persona change: an identifier, change flags, maybe more or fewer bytes
            id = 304;
            const uint64_t who = in_.ConsumeBool()
                                     ? kIdentifiers[in_.ConsumeIntegralInRange<size_t>(0, std::size(kIdentifiers) - 1)]
                                     : in_.ConsumeIntegral<uint64_t>();
            const uint32_t changes = in_.ConsumeBool() ? 1u << in_.ConsumeIntegralInRange<int>(0, 31)
                                                       : in_.ConsumeIntegral<uint32_t>();
            data.resize(12);
            std::memcpy(data.data(), &who, 8);
            std::memcpy(data.data() + 8, &changes, 4);
            if (in_.ConsumeBool()) data.resize(in_.ConsumeIntegralInRange<size_t>(0, 16));
            break;
        }
        case 2:  // the overlay, with zero, one or more bytes
            id = 331;
            data = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange<size_t>(0, 3));
            break;
        case 3:
            id = in_.PickValueInArray({305, 0, -1, 303, 332, 1, 0x7FFFFFFF});
            data = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange<size_t>(0, 16));
            break;
        default:
            id = in_.ConsumeIntegral<int32_t>();
            data = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange<size_t>(0, 24));
            break;
        }
        trace("callback %d, %zu bytes", id, data.size());
        steamsim::queueCallback(id, data);
    }

    void addHook() {
        pushEnvField("addHook");
        const char* event = kEvents[in_.ConsumeIntegralInRange<int>(0, kEventCount - 1)];
        const char* id = in_.PickValueInArray({"1", "2", "3", "QuillfenListenForEvents"});
        const int behaviour = in_.ConsumeIntegralInRange<int>(0, behaviours_ - 1);
        trace("hook.Add %s %s, behaviour %d", event, id, behaviour);
        lua_pushstring(L_, event);
        lua_pushstring(L_, id);
        lua_pushinteger(L_, behaviour);
        CHECK(lua_pcall(L_, 3, 0, 0) == 0, "addHook: %s", lua_tostring(L_, -1));
    }

    void removeHook() {
        pushEnvField("removeHook");
        const char* event = kEvents[in_.ConsumeIntegralInRange<int>(0, kEventCount - 1)];
        const char* id = in_.PickValueInArray({"1", "2", "3", "keep", "QuillfenListenForEvents"});
        trace("hook.Remove %s %s", event, id);
        lua_pushstring(L_, event);
        lua_pushstring(L_, id);
        CHECK(lua_pcall(L_, 2, 0, 0) == 0, "removeHook: %s", lua_tostring(L_, -1));
    }

    // A script's own hook.Call("Think"), on the main thread or in a coroutine.
    // hook.Call passes on the errors of the hook functions, so it may fail;
    // the pump inside must still release what it fetched.
    void scriptThink() {
        trace("script hook.Call('Think')");
        if (in_.ConsumeBool()) {
            pushEnvField("think");
            RaisingWindow window;
            MemoryWindow memory;
            lua_pcall(L_, 0, 0, 0);
        } else {
            lua_State* co = lua_newthread(L_);
            pushEnvField("think");
            lua_xmove(L_, co, 1);
            RaisingWindow window;
            MemoryWindow memory;
            lua_resume(co, 0);
        }
        lua_settop(L_, 0);
        checkReleased("hook.Call('Think')");
    }

    // Breaks the hook library (hook missing, not a table, hook.Call not a
    // function or one that fails, the pump itself), or mends it.
    void sabotage() {
        if (in_.ConsumeIntegralInRange<int>(0, 2) == 0) {
            trace("hook library restored");
            pushEnvField("restore");
            CHECK(lua_pcall(L_, 0, 0, 0) == 0, "restore: %s", lua_tostring(L_, -1));
            return;
        }
        const int k = in_.ConsumeIntegralInRange<int>(0, sabotages_ - 1);
        trace("hook library broken, way %d", k);
        pushEnvField("sabotage");
        lua_pushinteger(L_, k);
        CHECK(lua_pcall(L_, 1, 0, 0) == 0, "sabotage: %s", lua_tostring(L_, -1));
    }

    // As a script asks for it, protected: what the finalizers raise (their
    // own errors, a memory error at the state's bound) is the script's.
    void collect() {
        lua_getglobal(L_, "collectgarbage");
        lua_pushstring(L_, in_.ConsumeBool() ? "collect" : "step");
        {
            RaisingWindow window;
            lua_pcall(L_, 1, 0, 0);
        }
        lua_settop(L_, 0);
    }

    // A finalizer on one of the three class metatables, or none.
    void setFinalizer() {
        const int c = in_.ConsumeIntegralInRange<int>(0, 2);
        const int k = in_.ConsumeIntegralInRange<int>(0, finalizers_ - 1);
        trace("finalizer %d on class %d", k, c);
        pushEnvField("setFinalizer");
        lua_pushinteger(L_, c);
        lua_pushinteger(L_, k);
        CHECK(lua_pcall(L_, 2, 0, 0) == 0, "setFinalizer: %s", lua_tostring(L_, -1));
    }

    // One call: the function, its arguments, where it runs; then the check.
    void call() {
        const int which = in_.ConsumeIntegralInRange<int>(0, kFunctionCount - 1);
        const FunctionRow& f = *kFunctions[which];
        int nargs = in_.ConsumeIntegralInRange<int>(0, 4);
        if (nargs == 4) nargs = in_.ConsumeIntegralInRange<int>(3, 8);
        if (nargs == 8 && in_.ConsumeBool()) nargs = 60;
        const bool inCoroutine = in_.ConsumeIntegralInRange<int>(0, 7) == 0;
        const bool keepResult = in_.ConsumeBool();
        const int receiverClass = classOfPlace(f.place);

        lua_State* co = beginCall(inCoroutine, nargs);
        const int base = lua_gettop(L_);
        pushFunction(which);
        for (int i = 1; i <= nargs; ++i) {
            if (i == 1 && receiverClass >= 0 && in_.ConsumeIntegralInRange<int>(0, 3) != 0)
                pushPoolValue(receiverClass, in_.ConsumeIntegralInRange<int>(0, 7));
            else
                pushArgument();
        }
        const Expectation expect = expectationFor(f, base + 2, nargs);
        if (g_trace) {
            std::string args;
            for (int i = 0; i < nargs; ++i) {
                args += i == 0 ? "" : ", ";
                args += luaL_typename(L_, base + 2 + i);
            }
            trace("call %s(%s)%s -> %s", f.name, args.c_str(), inCoroutine ? " in a coroutine" : "",
                  expect.failsAt != 0 ? expect.what.c_str() : "ok");
        }
        const bool impostor = nargs >= 1 && isImpostor(base + 2);
        const size_t heldBefore = host_->heldReferences();

        lua_State* T = L_;
        int status;
        int results;
        const int raisedBefore = g_raised;
        const long failuresBefore = g_memory.failures;
        {
                RaisingWindow window;
            MemoryWindow memory;
            if (inCoroutine) {
                lua_xmove(L_, co, nargs + 2);  // run, the function, the arguments
                status = lua_resume(co, nargs + 1);
                T = co;
                results = lua_gettop(co);
            } else {
                status = lua_pcall(L_, nargs, LUA_MULTRET, 0);
                results = lua_gettop(L_) - base;
            }
        }
        const int first = lua_gettop(T) - results + 1;

        if (status != 0 && status != LUA_YIELD && g_raised != raisedBefore && lua_type(T, -1) == LUA_TSTRING &&
            std::strstr(lua_tostring(T, -1), "finalizer fails") != nullptr) {
            // A finalizer raised inside the call: its error is the call's.
            trace("  a finalizer raised");
        } else if (status != 0 && status != LUA_YIELD && g_memory.failures != failuresBefore &&
                   lua_type(T, -1) == LUA_TSTRING && std::strstr(lua_tostring(T, -1), "not enough memory") != nullptr) {
            // The allocator failed inside the call: Lua's memory error is its answer.
            trace("  out of memory");
        } else if (expect.failsAt == 0) {
            CHECK(status == 0, "%s with %d arguments raised: %s", f.name, nargs,
                  lua_isstring(T, -1) ? lua_tostring(T, -1) : "(no message)");
            checkResults(f, T, first, results, nargs, impostor);
            if (keepResult && results == 1) keep(T, first);
        } else {
            CHECK(status != 0 && status != LUA_YIELD, "%s: argument %d should have been refused %s", f.name,
                  expect.failsAt, expect.what.c_str());
            // A coroutine that failed keeps its stack; a pcall leaves the message alone.
            CHECK((inCoroutine || results == 1) && lua_type(T, -1) == LUA_TSTRING, "%s: the error is not one message",
                  f.name);
            const char* message = lua_tostring(T, -1);
            CHECK(std::strstr(message, expect.where.c_str()) != nullptr &&
                      std::strstr(message, expect.what.c_str()) != nullptr,
                  "%s: error [%.200s] is not [%s...%s]", f.name, message, expect.where.c_str(), expect.what.c_str());
        }
        lua_settop(L_, 0);
        if (f.place == Place::thinkHook || f.gives == Gives::nothing) checkReleased(f.name);
        const size_t heldAfter = host_->heldReferences();
        CHECK(heldAfter == heldBefore, "%s left %d references taken", f.name, int(heldAfter - heldBefore));
        CHECK(!control_.inFrame(), "%s left the world library inside a frame", f.name);
    }

    // A call of quillfen.world, from the script: any function, with the
    // world's own values or any argument, on the main thread or in a
    // coroutine. Its errors are the script's; it must leave no reference
    // taken, no callback fetched and the library out of its frame.
    void worldCall() {
        static const char* const kWorldFunctions[] = {"RunFrames", "Pause",         "Resume",  "IsPaused", "Apply",
                                                      "SetAccount", "SetGroup",     "PersonaChange", "Overlay",
                                                      "Callback",  "Mark",          "Transcript", "Load"};
        const char* name = in_.PickValueInArray(kWorldFunctions);
        const bool frames = std::strcmp(name, "RunFrames") == 0;
        const int nargs = in_.ConsumeIntegralInRange<int>(0, 3);
        const bool inCoroutine = in_.ConsumeIntegralInRange<int>(0, 7) == 0;
        lua_State* co = beginCall(inCoroutine, nargs);
        pushEnvField("world");
        lua_getfield(L_, -1, name);
        lua_remove(L_, -2);
        // RunFrames takes the world's values only: any number of frames
        // up to 100000 would be allowed, and slow.
        for (int i = 0; i < nargs; ++i) {
            if (frames || in_.ConsumeBool()) pushWorldValue();
            else pushArgument();
        }
        trace("world.%s, %d arguments%s", name, nargs, inCoroutine ? ", in a coroutine" : "");
        const size_t heldBefore = host_->heldReferences();
        {
                RaisingWindow window;
            MemoryWindow memory;
            if (inCoroutine) {
                lua_xmove(L_, co, nargs + 2);
                lua_resume(co, nargs + 1);
            } else {
                lua_pcall(L_, nargs, LUA_MULTRET, 0);
            }
        }
        lua_settop(L_, 0);
        checkReleased(name);
        CHECK(host_->heldReferences() == heldBefore, "world.%s left %d references taken", name,
              int(host_->heldReferences() - heldBefore));
        CHECK(!control_.inFrame(), "world.%s left the library inside a frame", name);
    }

private:
    struct Expectation {
        int failsAt = 0;    // the argument that is refused, 0 for none
        std::string where;  // "bad argument #<n> "
        std::string what;   // "(<expected> expected, got <type>)" or "(invalid option '<text>')"
    };

    FuzzedDataProvider& in_;
    quillfen_host::WorldControl& control_;
    bool closing_ = false;
    StateMemory memory_;  // outlives the state
    std::unique_ptr<luahost::ReferenceHost> host_;
    lua_State* L_ = nullptr;
    Flags flags_{};
    std::string console_;
    int envRef_ = LUA_NOREF;
    int referencesRef_ = LUA_NOREF;  // env.references
    int behaviours_ = 1;
    struct References {
        int values = 0;
        int texts = 0;
    };
    References atStart_;
    int sabotages_ = 1;
    int finalizers_ = 1;
    size_t recordSize_[3] = {};

    static int classOfPlace(Place place) {
        switch (place) {
        case Place::steamID:
        case Place::steamIDMetamethod: return 0;
        case Place::gameInfo: return 1;
        case Place::appInfo: return 2;
        default: return -1;
        }
    }

    void checkReleased(const char* after) {
        CHECK(steamsim::unreleasedCallbacks() == 0, "a fetched callback is unreleased after %s", after);
    }

    bool isImpostor(int index) {
        pushEnvField("impostors");
        lua_pushvalue(L_, index);
        lua_rawget(L_, -2);
        const bool known = lua_toboolean(L_, -1);
        lua_pop(L_, 2);
        return known;
    }

    // References the host holds in the registry: its integer keys whose
    // values are not the numbers of the free list (nor booleans, which the
    // host may keep in slots it holds ready). A call that takes one and does
    // not release it leaves one more. References to texts are apart: the
    // module may keep one per constant text it pushes (the enumeration
    // names) for the life of the state, no more than there are names.
    static constexpr int kConstantTexts = 128;

    References liveReferences() {
        lua_rawgeti(L_, LUA_REGISTRYINDEX, referencesRef_);
        CHECK(lua_pcall(L_, 0, 2, 0) == 0, "references: %s", lua_tostring(L_, -1));
        const References live{int(lua_tointeger(L_, -2)), int(lua_tointeger(L_, -1))};
        lua_pop(L_, 2);
        return live;
    }

    void pushEnvField(const char* name) {
        lua_rawgeti(L_, LUA_REGISTRYINDEX, envRef_);
        lua_getfield(L_, -1, name);
        lua_remove(L_, -2);
    }

    void pushFunction(int which) {
        pushEnvField("fn");
        lua_rawgeti(L_, -1, which + 1);
        lua_remove(L_, -2);
    }

    // Each name the module registered (where: 0 the quillfen table, 1 to 3 the
    // classes) is one of its rows: nothing is registered but from them.
    void checkEveryFunctionHasARow(int env) {
        static const Place kWhere[] = {Place::quillfenTable, Place::steamID, Place::gameInfo, Place::appInfo};
        lua_getfield(L_, env, "registered");
        const int count = int(lua_objlen(L_, -1));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L_, -1, i);
            const std::string entry = lua_tostring(L_, -1);
            lua_pop(L_, 1);
            const Place where = kWhere[entry[0] - '0'];
            const std::string name = entry.substr(2);
            bool found = false;
            for (const FunctionRow* f : kFunctions)
                found = found || (name == f->name && (f->place == where || (f->place == Place::steamIDMetamethod && where == Place::steamID)));
            CHECK(found, "%s is registered but has no row", entry.c_str());
        }
        lua_pop(L_, 1);
    }

    // Room for a call with `nargs` arguments and, for one in a coroutine,
    // the coroutine with env.run pushed (it calls the function with the
    // arguments the coroutine is then given); null for a call on the main
    // thread.
    lua_State* beginCall(bool inCoroutine, int nargs) {
        CHECK(lua_checkstack(L_, nargs + 8), "no stack for %d arguments", nargs);
        if (!inCoroutine) return nullptr;
        lua_State* co = lua_newthread(L_);
        CHECK(lua_checkstack(co, nargs + 8), "no coroutine stack for %d arguments", nargs);
        pushEnvField("run");
        return co;
    }

    void pushWorldValue() {
        pushEnvField("worldValues");
        const int count = int(lua_objlen(L_, -1));
        lua_rawgeti(L_, -1, in_.ConsumeIntegralInRange<int>(1, count));
        lua_remove(L_, -2);
    }

    void pushPoolValue(int cls, int slot) {
        pushEnvField("pool");
        lua_rawgeti(L_, -1, cls * 8 + slot + 1);
        lua_remove(L_, -2);
    }

    void keep(lua_State* T, int index) {
        const int cls = classOfValue(T, index);
        if (cls < 0) return;
        lua_pushvalue(T, index);
        if (T != L_) lua_xmove(T, L_, 1);
        pushEnvField("pool");
        lua_insert(L_, -2);
        lua_rawseti(L_, -2, cls * 8 + in_.ConsumeIntegralInRange<int>(0, 7) + 1);
        lua_pop(L_, 1);
    }

    // The class of the value: it wears the class's metatable, is a record
    // of the class's size and holds the class's seal 8 bytes before its end
    // (anything else is an impostor, which the module refuses).
    int classOfValue(lua_State* T, int index) {
        if (lua_type(T, index) != LUA_TUSERDATA || !lua_getmetatable(T, index)) return -1;
        lua_rawgeti(T, LUA_REGISTRYINDEX, envRef_);
        lua_getfield(T, -1, "meta");
        int cls = -1;
        for (int c = 0; c < 3 && cls < 0; ++c) {
            lua_rawgeti(T, -1, c + 1);
            if (lua_rawequal(T, -1, -4)) cls = c;
            lua_pop(T, 1);
        }
        lua_pop(T, 3);
        if (cls >= 0 && lua_objlen(T, index) != recordSize_[cls]) return -1;
        if (cls >= 0) {
            static constexpr uint32_t kSeals[3] = {quillfen::kClassSeal<quillfen::kTypeCSteamID>,
                                                   quillfen::kClassSeal<quillfen::kTypeCGameInfo>,
                                                   quillfen::kClassSeal<quillfen::kTypeCAppInfo>};
            uint32_t seal;
            std::memcpy(&seal, static_cast<const uint8_t*>(lua_touserdata(T, index)) + recordSize_[cls] - 8, sizeof seal);
            if (seal != kSeals[cls]) return -1;
        }
        return cls;
    }

    void pushArgument() {
        lua_State* L = L_;
        switch (in_.ConsumeIntegralInRange<int>(0, 39)) {
        case 0: lua_pushnil(L); break;
        case 1: lua_pushboolean(L, 1); break;
        case 2: lua_pushboolean(L, 0); break;
        case 3: lua_pushnumber(L, 0.0); break;
        case 4: lua_pushnumber(L, -0.0); break;
        case 5: lua_pushnumber(L, in_.PickValueInArray({0.5, -1.5, 2.75, -0.25})); break;
        case 6: lua_pushnumber(L, std::numeric_limits<double>::quiet_NaN()); break;
        case 7: lua_pushnumber(L, std::numeric_limits<double>::infinity()); break;
        case 8: lua_pushnumber(L, -std::numeric_limits<double>::infinity()); break;
        case 9: lua_pushnumber(L, 2147483648.0); break;
        case 10: lua_pushnumber(L, -2147483649.0); break;
        case 11: lua_pushnumber(L, 9007199254740992.0); break;
        case 12: lua_pushnumber(L, 18446744073709551616.0); break;
        case 13: lua_pushnumber(L, in_.ConsumeIntegralInRange<int>(-2, 16)); break;
        case 14: lua_pushnumber(L, in_.ConsumeIntegral<int32_t>()); break;
        case 15: {
            const uint64_t bits = in_.ConsumeIntegral<uint64_t>();
            double x;
            std::memcpy(&x, &bits, sizeof x);
            lua_pushnumber(L, x);
            break;
        }
        case 16: lua_pushnumber(L, in_.PickValueInArray({4.0, 65535.0, 1.0, 2.0, 128.0, 512.0})); break;
        case 17: lua_pushliteral(L, ""); break;
        case 18: lua_pushlstring(L, "a\0b", 3); break;
        case 19: {
            pushEnvField("makeBig");
            CHECK(lua_pcall(L, 0, 1, 0) == 0, "makeBig: %s", lua_tostring(L, -1));
            break;
        }
        case 20:
        case 21: lua_pushstring(L, kEnumNames[in_.ConsumeIntegralInRange<int>(0, kEnumNameCount - 1)]); break;
        case 22: pushNearMiss(); break;
        case 23: lua_pushstring(L, kNumericTexts[in_.ConsumeIntegralInRange<size_t>(0, std::size(kNumericTexts) - 1)]); break;
        case 24: {
            const std::string text = in_.ConsumeRandomLengthString(48);
            lua_pushlstring(L, text.data(), text.size());
            break;
        }
        case 25: pushEnvField("table"); break;
        case 26: pushEnvField("tricky"); break;
        case 27: pushEnvField("lua"); break;
        case 28: pushEnvField("cfunction"); break;
        case 29: pushEnvField("co"); break;
        case 30: pushEnvField("dead"); break;
        case 31: pushEnvField("file"); break;
        case 32: lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(in_.ConsumeIntegral<uint32_t>()))); break;
        case 33: lua_newuserdata(L, in_.ConsumeIntegralInRange<size_t>(0, 40)); break;  // no metatable
        case 34:
        case 35:
        case 36: pushPoolValue(in_.ConsumeIntegralInRange<int>(0, 2), in_.ConsumeIntegralInRange<int>(0, 7)); break;
        case 37: pushImpostor(); break;
        case 38: {  // a class's metatable itself
            pushEnvField("meta");
            lua_rawgeti(L, -1, in_.ConsumeIntegralInRange<int>(1, 3));
            lua_remove(L, -2);
            break;
        }
        default: pushEnvField("quillfen"); break;
        }
    }

    // A userdata of any size and bytes wearing a class's metatable, as
    // debug.setmetatable or another module's userdata makes one.
    void pushImpostor() {
        const int cls = in_.ConsumeIntegralInRange<int>(1, 3);
        const size_t size = in_.ConsumeBool() ? recordSize_[cls - 1] : in_.PickValueInArray<size_t>({0, 1, 4, 7, 8, 9, 16, 24, 31, 32, 33, 64});
        auto* memory = static_cast<uint8_t*>(lua_newuserdata(L_, size));
        const std::vector<uint8_t> bytes = in_.ConsumeBytes<uint8_t>(size);
        std::memset(memory, in_.ConsumeBool() ? 0xFF : 0, size);
        if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
        pushEnvField("meta");
        lua_rawgeti(L_, -1, cls);
        lua_remove(L_, -2);
        lua_setmetatable(L_, -2);
        pushEnvField("impostors");  // known by identity, for the checks of answers
        lua_pushvalue(L_, -2);
        lua_pushboolean(L_, 1);
        lua_rawset(L_, -3);
        lua_pop(L_, 1);
    }

    void pushNearMiss() {
        std::string name = kEnumNames[in_.ConsumeIntegralInRange<int>(0, kEnumNameCount - 1)];
        switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            break;
        case 1: name.erase(0, 1); break;
        case 2: name.pop_back(); break;
        case 3: name += ' '; break;
        case 4: name += '\0'; break;
        case 5:
            if (name.rfind("k_E", 0) == 0) name.erase(0, 3);
            break;
        case 6: name = " " + name; break;
        default: {
            const size_t at = in_.ConsumeIntegralInRange<size_t>(0, name.size() - 1);
            name[at] = char(name[at] ^ 0x20);
            break;
        }
        }
        lua_pushlstring(L_, name.data(), name.size());
    }

    // What the argument checks make of the arguments at `first`.
    Expectation expectationFor(const FunctionRow& f, int first, int nargs) {
        Expectation e;
        const char* const classNames[] = {"CSteamID", "CGameInfo", "CAppInfo"};
        for (int i = 0; f.takes[i] != '\0'; ++i) {
            const int arg = i + 1;
            const int index = first + i;
            const int type = arg <= nargs ? lua_type(L_, index) : LUA_TNONE;
            const char* got = arg <= nargs ? lua_typename(L_, type) : "no value";
            const char p = f.takes[i];
            std::string expected;
            switch (p) {
            case 'S':
            case 'G':
            case 'A': {
                const int cls = p == 'S' ? 0 : p == 'G' ? 1 : 2;
                if (arg <= nargs && classOfValue(L_, index) == cls) continue;
                expected = classNames[cls];
                break;
            }
            case 'n':
                if (type == LUA_TNUMBER) continue;
                expected = "number";
                break;
            case 's':
            case 't':
                if (type == LUA_TSTRING || (p == 't' && type == LUA_TNUMBER)) continue;
                expected = "string";
                break;
            case 'e': {
                if (type != LUA_TSTRING && type != LUA_TNUMBER) continue;
                size_t len = 0;
                lua_pushvalue(L_, index);
                const char* text = lua_tolstring(L_, -1, &len);
                // The name is read up to its first zero byte.
                const std::string whole(text, len);
                const std::string name = whole.substr(0, whole.find('\0'));
                lua_pop(L_, 1);
                bool known = false;
                for (const quillfen::SteamEnumName& chat : quillfen::kEChatEntryTypeNames) known = known || name == chat.name;
                if (known) continue;
                e.failsAt = arg;
                e.where = "bad argument #" + std::to_string(arg) + " ";
                e.what = "(invalid option '" + name + "')";
                return e;
            }
            default: continue;
            }
            e.failsAt = arg;
            e.where = "bad argument #" + std::to_string(arg) + " ";
            e.what = "(" + expected + " expected, got " + got + ")";
            return e;
        }
        return e;
    }

    // The line start-up prints after the others when the client, reached
    // with a pipe and a user, left an interface out: it names each missing
    // interface and, as whole words, exactly the functions that need one.
    // None otherwise.
    bool missingLineRight(const std::string& line) const {
        const struct {
            const char* name;
            Needs needs;
        } interfaces[] = {{QUILLFEN_STEAMUSER012, Needs::user}, {QUILLFEN_STEAMFRIENDS002, Needs::friends002},
                          {QUILLFEN_STEAMFRIENDS005, Needs::friends005}};
        bool missing = false;
        for (const auto& i : interfaces) missing = missing || !interfacePresent(i.needs);
        if (!(flags_.interface && flags_.pipe && flags_.user && missing)) return line.empty();
        if (line.rfind(quillfen::messages::kMissingInterfaces, 0) != 0 || line.find('\n') != line.size() - 1) return false;
        const auto says = [&line](const char* word) {
            const size_t n = std::strlen(word);
            for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
                const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(line[at - 1]));
                const bool after = at + n == line.size() || !std::isalnum(static_cast<unsigned char>(line[at + n]));
                if (before && after) return true;
            }
            return false;
        };
        for (const auto& i : interfaces)
            if (says(i.name) == interfacePresent(i.needs)) return false;
        for (const FunctionRow* f : kFunctions)
            if (says(f->name) == interfacePresent(f->needs)) return false;
        return true;
    }

    bool interfacePresent(Needs needs) const {
        switch (needs) {
        case Needs::user: return flags_.interface && flags_.userInterface;
        case Needs::friends002: return flags_.interface && flags_.friendsInterfaces && flags_.friends002;
        case Needs::friends005: return flags_.interface && flags_.friendsInterfaces && flags_.friends005;
        case Needs::eitherFriends:
            return flags_.interface && flags_.friendsInterfaces && (flags_.friends002 || flags_.friends005);
        default: return true;
        }
    }

    static bool validSteamID(uint64_t v) {
        const uint32_t high = uint32_t(v >> 32), low = uint32_t(v);
        const uint32_t type = (high >> 20) & 0xF, universe = high >> 24, instance = high & 0xFFFFF;
        if (type < 1 || type > 10 || universe < 1 || universe > 5) return false;
        if (type == 1) return low != 0 && instance == 1;
        if (type == 7) return low != 0 && instance == 0;
        return true;
    }

    static uint64_t record64(lua_State* T, int index) {
        uint64_t v;
        std::memcpy(&v, lua_touserdata(T, index), sizeof v);
        return v;
    }

    void checkResults(const FunctionRow& f, lua_State* T, int first, int results, int nargs, bool impostor) {
        const int expected = f.gives == Gives::nothing ? 0 : 1;
        CHECK(results == expected, "%s answered %d values, not %d", f.name, results, expected);
        if (expected == 0) return;
        const int type = lua_type(T, first);
        switch (f.gives) {
        case Gives::number: {
            CHECK(type == LUA_TNUMBER, "%s answered a %s", f.name, lua_typename(T, type));
            const double x = lua_tonumber(T, first);
            CHECK(std::isfinite(x) && x == std::floor(x), "%s answered %g", f.name, x);
            break;
        }
        case Gives::text: CHECK(type == LUA_TSTRING, "%s answered a %s", f.name, lua_typename(T, type)); break;
        case Gives::boolean: CHECK(type == LUA_TBOOLEAN, "%s answered a %s", f.name, lua_typename(T, type)); break;
        case Gives::steamID:
        case Gives::steamIDOrNil:
            if (f.gives == Gives::steamIDOrNil && type == LUA_TNIL) break;
            CHECK(classOfValue(T, first) == 0, "%s answered a %s that is no CSteamID", f.name, lua_typename(T, type));
            if (f.gives == Gives::steamIDOrNil)
                CHECK(validSteamID(record64(T, first)), "%s answered an invalid identifier", f.name);
            break;
        case Gives::gameInfo: CHECK(classOfValue(T, first) == 1, "%s answered no CGameInfo", f.name); break;
        case Gives::appInfo: CHECK(classOfValue(T, first) == 2, "%s answered no CAppInfo", f.name); break;
        default: break;
        }
        checkValue(f, T, first, nargs, impostor);

        if (interfacePresent(f.needs)) return;
        bool zero = true;
        switch (f.without) {
        case Without::emptyText: zero = lua_objlen(T, first) == 0; break;
        case Without::zero: zero = lua_tonumber(T, first) == 0; break;
        case Without::falseAnswer: zero = !lua_toboolean(T, first); break;
        case Without::nil: zero = type == LUA_TNIL; break;
        case Without::offline: zero = std::strcmp(lua_tostring(T, first), "k_EPersonaStateOffline") == 0; break;
        case Without::noRelationship: zero = std::strcmp(lua_tostring(T, first), "k_EFriendRelationshipNone") == 0; break;
        case Without::zeroID: zero = record64(T, first) == 0; break;
        case Without::zeroGame: {
            uint8_t record[32];
            std::memcpy(record, lua_touserdata(T, first), sizeof record);
            uint8_t zeros[8] = {};
            zero = std::memcmp(record, zeros, 8) == 0 && std::strcmp(reinterpret_cast<char*>(record + 8), "0.0.0.0") == 0 &&
                   std::memcmp(record + 24, zeros, 8) == 0;
            break;
        }
        default: break;
        }
        CHECK(zero, "%s without its interface did not answer zero", f.name);
    }

    // Answers that follow from the receiver's record alone. A record the
    // module did not make may answer anything, but its text stays inside
    // the record.
    void checkValue(const FunctionRow& f, lua_State* T, int first, int nargs, bool impostor) {
        if (nargs < 1) return;
        if (impostor) {
            if (std::strcmp(f.name, "ServerIP") == 0)
                CHECK(lua_objlen(T, first) <= 15, "ServerIP of a foreign record answered %zu bytes",
                      size_t(lua_objlen(T, first)));
            return;
        }
        const double x = lua_type(T, first) == LUA_TNUMBER ? lua_tonumber(T, first) : 0;
        const std::string name = f.name;
        if (name == "AccountID" || name == "ModID") CHECK(x >= 0 && x <= 4294967295.0, "%s answered %g", f.name, x);
        if (name == "AccountInstance") CHECK(x >= 0 && x <= 0xFFFFF, "%s answered %g", f.name, x);
        if (name == "AccountID64") CHECK(x >= 0 && x <= 18446744073709551616.0, "%s answered %g", f.name, x);
        if (name == "AppID") CHECK(x >= 0 && x <= 0xFFFFFF, "%s answered %g", f.name, x);
        if (name == "ServerPort" || name == "QueryPort") CHECK(x >= 0 && x <= 65535, "%s answered %g", f.name, x);
        if (name == "ServerIP") {
            size_t len = 0;
            const char* text = lua_tolstring(T, first, &len);
            unsigned a, b, c, d;
            char end;
            CHECK(len >= 7 && len <= 15 && std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) == 4 && a < 256 &&
                      b < 256 && c < 256 && d < 256,
                  "ServerIP answered [%s]", text);
        }
    }
};

// Frames as the game host runs them: the client starts the frame, then each
// open state's Think in turn.
void frames(FuzzedDataProvider& in, quillfen_host::WorldControl& control) {
    const int n = in.ConsumeIntegralInRange<int>(1, 4);
    trace("frames %d", n);
    for (int i = 0; i < n; ++i) {
        g_ownFrame = true;
        control.runFrame();
        g_ownFrame = false;
    }
}

// The next protected operation runs with the allocator failing.
void memoryPressure(FuzzedDataProvider& in) {
    g_memory.pending = in.ConsumeIntegralInRange<long>(1, 400);
    g_memory.pendingEvery = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<long>(1, 16);
    trace("memory fails at allocation %ld, then every %ld", g_memory.pending, g_memory.pendingEvery);
}

// Starts of a state in one input, the first included: a start costs as
// much as some hundred calls, and the start-ups an input can choose are as
// many with a few as with more.
constexpr int kStartsPerInput = 4;

// The world, read once: every input starts from it.
std::shared_ptr<const steamsim::ParsedScenario> g_world;

void runInput(FuzzedDataProvider& in) {
    steamsim::loadScenario(*g_world);
    steamsim::setTranscriptEnabled(false);
    g_memory = Memory{};
    // The world library's control outlives the states, whose finalizers
    // may still ask for frames while they close.
    quillfen_host::WorldControl control(true);
    World first(in, control);
    World second(in, control);
    World* const worlds[2] = {&first, &second};
    control.setFrame([&worlds] {
        steamsim::beginFrame();
        for (World* w : worlds)
            if (w->thinking()) w->think();
    });
    first.start(in.ConsumeIntegral<uint8_t>());
    int starts = 1;
    for (int step = 0; step < 3000 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange<int>(0, 19);
        // With two states open, each operation is one state's.
        const bool both = first.running() && second.running();
        World& world = both && in.ConsumeBool() ? second : !first.running() ? second : first;
        World& other = &world == &first ? second : first;
        switch (op) {
        case 0:
        case 1: frames(in, control); break;
        case 12: world.worldCall(); break;
        case 13: memoryPressure(in); break;
        case 2:
        case 3: world.queueCallback(); break;
        case 4: world.addHook(); break;
        case 5: world.removeHook(); break;
        case 6: world.scriptThink(); break;
        case 7: world.collect(); break;
        case 9: world.sabotage(); break;
        case 11:
            if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
                world.setFinalizer();
                break;
            }
            world.call();
            break;
        case 10:  // the second state opens, or closes while the first goes on
            if (in.ConsumeIntegralInRange<int>(0, 3) == 0 && (second.running() || starts < kStartsPerInput)) {
                if (second.running()) {
                    second.stop();
                } else {
                    second.start(in.ConsumeIntegral<uint8_t>(), &first);
                    ++starts;
                }
                break;
            }
            [[fallthrough]];
        case 8:
            if (op == 8 && in.ConsumeIntegralInRange<int>(0, 3) == 0 && starts < kStartsPerInput) {
                world.start(in.ConsumeIntegral<uint8_t>(), &other);
                ++starts;
                break;
            }
            [[fallthrough]];
        default: world.call(); break;
        }
    }
    // The host shuts down: no frame runs any more, while both states close
    // with their finalizers still to run.
    control.beginShutDown();
    second.stop();
    first.stop();
    CHECK(steamsim::unreleasedCallbacks() == 0, "a fetched callback is unreleased at the end");
    steamsim::clearTranscript();
    // The input ends holding no more memory than it began with: the leak
    // check after each input looks for an input that does.
    steamsim::clearWorld();
}

void removeScenarioFiles() {
    for (int i = 0; i < 2; ++i) std::remove(g_scenarioPaths[i].c_str());
    rmdir(g_scenarioPaths[0].substr(0, g_scenarioPaths[0].rfind('/')).c_str());
}

void writeScenarioFiles() {
    char folder[] = "/tmp/quillfen-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) fail("no folder for the scenario files");
    const std::string base = folder;
    g_scenarioPaths[0] = base + "/world.json";
    g_scenarioPaths[1] = base + "/refused.json";
    g_scenarioPaths[2] = base + "/missing.json";
    const std::string texts[2] = {kWorld, R"json({"self": {"name": 7}, "timeline": [{"frame": 1, "persona": "x"}]})json"};
    for (int i = 0; i < 2; ++i) {
        FILE* out = std::fopen(g_scenarioPaths[i].c_str(), "wb");
        if (out == nullptr || std::fwrite(texts[i].data(), 1, texts[i].size(), out) != texts[i].size())
            fail("cannot write %s", g_scenarioPaths[i].c_str());
        std::fclose(out);
    }
    std::atexit(removeScenarioFiles);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The simulated client first, as a game has its client loaded, then the
    // module, once and kept: each host's dlopen and dlclose then only count,
    // and the module's coverage counters stay where libFuzzer registered them.
    std::string clientError;
    if (!quillfen_host::loadClientLibrary(QUILLFEN_CLIENT_PATH, &clientError)) fail("%s", clientError.c_str());
    if (dlopen(QUILLFEN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) fail("cannot load %s: %s", QUILLFEN_MODULE_PATH, dlerror());
    std::string error;
    g_world = steamsim::readScenario(kWorld, "fuzz", &error);
    if (g_world == nullptr) fail("the world does not load: %s", error.c_str());
    steamsim::setTranscriptEnabled(false);
    writeScenarioFiles();
    setupChunk();
    g_trace = std::getenv("QUILLFEN_FUZZ_TRACE") != nullptr;
    if (const char* last = std::getenv("QUILLFEN_FUZZ_LAST")) {
        g_lastPath = last;
        const size_t at = g_lastPath.find("%p");
        if (at != std::string::npos) g_lastPath.replace(at, 2, std::to_string(long(getpid())));
        g_last = g_lastPath.c_str();
        std::atexit(removeLastInput);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_last != nullptr) {
        FILE* out = std::fopen(g_last, "wb");
        if (out != nullptr) {
            std::fwrite(data, 1, size, out);
            std::fclose(out);
        }
    }
    FuzzedDataProvider in(data, size);
    runInput(in);
    return 0;
}
