// A heap that is truly full, as a long 32-bit game with many addons meets
// it: Lua's memory and then malloc's are taken until nothing more is given,
// and with nothing left the module starts in a second state, a call of each
// kind runs in a Think hook and the frame's pump fetches an event. Nothing
// crashes, every error is Lua's "not enough memory", and once the memory
// comes back the game goes on and both states close with every reference
// given back. No allocation is faked: the C++ runtime meets the same full
// heap as Lua does. The address space of 32-bit Windows fills in moments;
// on 64-bit Windows CTest caps the process's (ulimit -v under Wine) and says
// so in QUILLFEN_HEAP_CAPPED, without which the test does not fill.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <luahost/reference_host.h>
#include <quillfen/steam.h>
#include <steamsim/control.h>

#include "support/module_fixture.h"

namespace quillfen::testing {
namespace {

// Every block malloc still gives, largest first down to 16 bytes; the
// blocks themselves hold the list.
struct Block {
    Block* next;
};

Block* takeTheHeap(long* count) {
    Block* head = nullptr;
    for (std::size_t size = std::size_t(1) << 24; size >= 16; size /= 2) {
        while (void* p = std::malloc(size)) {
            head = new (p) Block{head};
            ++*count;
        }
    }
    return head;
}

void giveBack(Block* head) {
    while (head != nullptr) {
        Block* next = head->next;
        std::free(head);
        head = next;
    }
}

// Made while memory lasts: the values, one call of each kind (a query, a
// value made, an action, a method with an argument, an argument error, an
// identifier's text, __eq), their results' slots and the event's hook.
// runCalls takes what Lua's allocator still has (strings kept until no more
// fit, as oom_fill.lua does: LuaJIT's allocator is not malloc), then makes
// the calls; giveLuaBack gives that memory back.
constexpr const char* kPrepare = R"(
local n = 0
local function grow(size) n = n + 1 hog[n] = string.rep("x", size - 24) .. n end
local sizes = {2^24, 2^20, 2^16, 2^12, 2^8, 2^6, 16}
local function fill()
  for _, size in ipairs(sizes) do
    while pcall(grow, size) do end
  end
end
-- LuaJIT on 32-bit Windows does not unwind an error raised inside a
-- compiled trace (errors from JIT-compiled code unwind on every target but
-- Windows/x86 and 32-bit ARM): the memory error of a hot fill loop compiled
-- into a trace leaves the Lua stack broken. Nothing a module does is in
-- those traces, so the fill runs interpreted.
if jit then jit.off(fill, true) jit.off(grow, true) end
hog = {}
me = quillfen.LocalCSteamID() bob = quillfen.FriendByIndex(0, 4) group = quillfen.GroupByIndex(0)
game = bob:GameInfo() app = game:AppInfo()
calls = {
  function() return quillfen.FriendCount(4) end,
  function() return quillfen.FriendByIndex(0, 4) end,
  function() return quillfen.GetName() end,
  function() return quillfen.GetStatus() end,
  function() quillfen.SetName('Alicia') end,
  function() quillfen.ActivateGameOverlay('friends') end,
  function() return bob:FriendName() end,
  function() return bob:FriendNameHistory(0) end,
  function() return bob:FriendRelationship() end,
  function() return bob:GameInfo() end,
  function() return bob:IsInGroup(group) end,
  function() bob:SendMessage('hello', 'k_EChatEntryTypeEmote') end,
  function() return bob:AccountID64() end,
  function() return bob:AccountType() end,
  function() return group:GroupMemberByIndex(0) end,
  function() return game:ServerIP() end,
  function() return app:AppID() end,
  function() return bob == me end,
  function() return bob:IsFriend() end,  -- the argument error
  function() return tostring(bob) end,
}
results = {}
for i = 1, #calls do results[i] = false end
event = false
function runCalls()
  fill()
  for i = 1, #calls do
    local ok, e = pcall(calls[i])
    results[i] = ok and 'ok' or e
  end
end
function giveLuaBack() hog = nil collectgarbage() end
hook.Add('QuillfenFriendStatusChanged', 'name', function(id)
  local ok, e = pcall(id.FriendName, id)
  event = ok and 'ok' or e
end)
)";

// With the memory back: each call worked or ran short of memory (none
// raised anything else; the argument error, its own when its text fitted),
// and some did run short, so the heap was full.
constexpr const char* kCheck = R"(
local short = 0
for i, r in ipairs(results) do
  assert(r, 'call ' .. i .. ' did not run')
  if r ~= 'ok' then
    local argumentError = i == #calls - 1 and type(r) == 'string' and r:find('bad argument #2', 1, true)
    assert(argumentError or type(r) == 'string' and r:find('not enough memory', 1, true), 'call ' .. i .. ': ' .. tostring(r))
    short = short + 1
  end
end
assert(short > 0, 'every call found memory: the heap was not full')
assert(event == false or event == 'ok' or event:find('not enough memory', 1, true), tostring(event))
event = false
)";

// Every error report's message line says "not enough memory".
void expectOnlyMemoryErrors(const std::string& errors) {
    std::size_t at = 0;
    while (at < errors.size()) {
        std::size_t end = errors.find('\n', at);
        if (end == std::string::npos) end = errors.size();
        const std::string line = errors.substr(at, end - at);
        const bool traceback = line.empty() || line[0] == '\t' || line.rfind("stack traceback:", 0) == 0;
        if (!traceback) {
            EXPECT_NE(line.find("not enough memory"), std::string::npos) << errors;
        }
        at = end + 1;
    }
}

// lua_pcall of a global function: with the name interned already, nothing
// is allocated before the function runs.
int callGlobal(luahost::ReferenceHost& host, const char* name) {
    lua_State* L = host.state();
    lua_getglobal(L, name);
    return lua_pcall(L, 0, 0, 0);
}

struct Seen {
    std::string console;
    std::string errors;
};

luahost::Output outputTo(Seen* seen) {
    luahost::Output output;
    output.console = [seen](std::string_view text) { seen->console.append(text); };
    output.error = [seen](std::string_view text) { seen->errors.append(text); };
    return output;
}

TEST(HeapFull, StartUpCallsAndAFrameRunShortOfMemoryAndTheGameGoesOn) {
    if (sizeof(void*) == 8 && std::getenv("QUILLFEN_HEAP_CAPPED") == nullptr) {
        GTEST_SKIP() << "a 64-bit process fills its heap only with its address space capped";
    }
    std::string error;
    ASSERT_TRUE(steamsim::loadScenario(kSmallWorld, "test", &error)) << error;
    const CSteamID bob = CSteamID::fromValue(76561197960265731u);

    Seen seen, second;
    // Room for the reports made while the heap is full, so that what they
    // say can be read afterwards.
    seen.errors.reserve(1 << 16);
    second.console.reserve(1 << 12);
    second.errors.reserve(1 << 12);
    luahost::ReferenceHost game(outputTo(&seen));
    luahost::ReferenceHost other(outputTo(&second));
    ASSERT_TRUE(game.loadModule(QUILLFEN_MODULE_PATH, &error)) << error;
    ASSERT_TRUE(other.loadModule(QUILLFEN_MODULE_PATH, &error)) << error;
    ASSERT_EQ(game.openModule(), 0);
    ASSERT_TRUE(game.runString(kPrepare, "=prepare")) << seen.errors;
    steamsim::queuePersonaChange(bob, kPersonaChangeStatus);

    long blocks = 0;
    Block* heap = takeTheHeap(&blocks);
    const bool full = std::malloc(16) == nullptr;
    // The calls, called as a game host calls a function (no chunk to
    // compile, no frame around them), start-up in the second state, a frame
    // (its hooks and the pump), then Lua's memory back.
    const int calls = callGlobal(game, "runCalls");
    other.openModule();
    game.think(1);
    giveBack(heap);
    const int back = callGlobal(game, "giveLuaBack");

    EXPECT_TRUE(full);
    EXPECT_GT(blocks, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(back, 0);
    expectOnlyMemoryErrors(seen.errors);
    expectOnlyMemoryErrors(second.errors);
    // Start-up says so on the console when the state's record did not fit.
    if (!second.console.empty()) {
        EXPECT_EQ(second.console, "quillfen: not enough memory to start in this Lua state\n");
    }
    EXPECT_TRUE(game.runString(kCheck, "=check")) << seen.errors;

    // The game goes on: the next event reaches its hook, which gets the name.
    steamsim::queuePersonaChange(bob, kPersonaChangeStatus);
    game.think(2);
    EXPECT_TRUE(game.runString("assert(event == 'ok', tostring(event))", "=event")) << seen.errors;
    EXPECT_TRUE(other.runString("assert(quillfen == nil or quillfen.GetName == nil or type(quillfen.GetName()) == 'string')",
                                 "=other"))
        << second.errors;

    other.closeModule();
    game.closeModule();
    EXPECT_EQ(other.heldReferences(), 0u);
    EXPECT_EQ(game.heldReferences(), 0u);
    EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
}

}  // namespace
}  // namespace quillfen::testing
