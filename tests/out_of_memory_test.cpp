// Running out of memory anywhere: a state whose Lua allocator, and a process
// whose operator new, fail at the Nth allocation, for every N through
// gmod_open, through a call of each function and method, and through frames
// that raise an event in one state and in two. Whatever fails, nothing
// aborts, the script sees Lua's "not enough memory" (or the call works), the
// state closes, every reference the host handed out comes back and the C++
// heap holds as much as before the host was made.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <luahost/reference_host.h>
#include <quillfen/steam.h>
#include <steamsim/control.h>

#include "support/module_fixture.h"

namespace {

// One allocation fails once armed: the Nth counted after arm(N). Lua's
// allocator counts the blocks it grows (Lua never lets a shrink fail),
// operator new every block.
struct Injection {
    bool armed = false;
    long target = 0;
    long seen = 0;
    bool failed = false;

    void arm(long n) {
        target = n;
        seen = 0;
        failed = false;
        armed = true;
    }
    void disarm() { armed = false; }
    bool failNow() {
        if (!armed || ++seen != target) return false;
        failed = true;
        return true;
    }
};
Injection g_injection;
std::atomic<long> g_liveBlocks{0};  // operator new's blocks not yet deleted

void* newBlock(std::size_t size) {
    if (g_injection.failNow()) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++g_liveBlocks;
    return p;
}

void deleteBlock(void* p) {
    if (p == nullptr) return;
    --g_liveBlocks;
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = newBlock(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = newBlock(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return newBlock(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return newBlock(size); }
void operator delete(void* p) noexcept { deleteBlock(p); }
void operator delete[](void* p) noexcept { deleteBlock(p); }
void operator delete(void* p, std::size_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { deleteBlock(p); }

namespace quillfen::testing {
namespace {

void* luaAllocator(void*, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    if (newSize > oldSize && g_injection.failNow()) return nullptr;
    return std::realloc(block, newSize);
}

// Every allocation of a step gets its turn to fail, once each.
constexpr long kMostAllocations = 20000;

// What one host saw: its console and its Lua errors.
struct Seen {
    std::string console;
    std::string errors;
    // Gives the memory of both texts back.
    void forget() {
        std::string().swap(console);
        std::string().swap(errors);
    }
};

std::unique_ptr<luahost::ReferenceHost> newHost(Seen* seen) {
    luahost::Output output;
    output.console = [seen](std::string_view text) { seen->console.append(text); };
    output.error = [seen](std::string_view text) { seen->errors.append(text); };
    auto host = std::make_unique<luahost::ReferenceHost>(output, luaAllocator, nullptr);
    std::string error;
    EXPECT_TRUE(host->loadModule(QUILLFEN_MODULE_PATH, &error)) << error;
    return host;
}

// Every error reported is Lua's memory error: the message line of each
// report (the place in front, the traceback after) says "not enough memory".
void expectOnlyMemoryErrors(const std::string& errors, const std::string& what) {
    size_t at = 0;
    while (at < errors.size()) {
        const size_t end = errors.find('\n', at);
        const std::string line = errors.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const bool traceback = line.empty() || line[0] == '\t' || line.rfind("stack traceback:", 0) == 0;
        if (!traceback) {
            EXPECT_NE(line.find("not enough memory"), std::string::npos) << what << ":\n" << errors;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
}

void loadWorld() {
    std::string error;
    ASSERT_TRUE(steamsim::loadScenario(kSmallWorld, "test", &error)) << error;
}

// The module closed in the host: it gave back every reference.
void closeModule(luahost::ReferenceHost& host, const std::string& what) {
    host.closeModule();
    EXPECT_EQ(host.heldReferences(), 0u) << what;
    EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u) << what << ": a fetched callback was not released";
}

// The hosts are gone: with the world loaded again (what the module's actions
// changed in it, given back), the heap holds what it held before.
void expectHeapAsBefore(long before, const std::string& what) {
    loadWorld();
    EXPECT_EQ(g_liveBlocks.load(), before) << what;
}

int failuresSoFar() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// Runs `step` with the Nth allocation failing, for N = 1, 2, ... until a run
// in which none failed, or one that failed the test; answers how many runs
// had an allocation fail.
template <typename Step>
long everyAllocationFails(Step step) {
    long n = 1;
    for (; n < kMostAllocations; ++n) {
        const int failures = failuresSoFar();
        if (!step(n) || failuresSoFar() != failures) break;
    }
    EXPECT_LT(n, kMostAllocations);
    return n - 1;
}

// The values the calls take, made before anything fails.
constexpr const char* kValues =
    "me = quillfen.LocalCSteamID() bob = quillfen.FriendByIndex(0, 4) group = quillfen.GroupByIndex(0) "
    "game = bob:GameInfo() app = game:AppInfo()";

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator's world holds as many blocks after each load of the
        // same world only from the second load on.
        loadWorld();
        loadWorld();
        // What the process makes once, for every host and state (the Lua
        // engine's and the host's statics), made before anything is counted.
        Seen seen;
        auto host = newHost(&seen);
        host->openModule();
        host->runString(kValues, "=values");
        host->runString("local _ = me:AccountType(), me:AccountUniverse(), quillfen.GetStatus(), "
                        "bob:FriendRelationship()", "=warm");
        host->closeModule();
    }
};

TEST_F(OutOfMemory, StartUpLosesNothing) {
    const long runs = everyAllocationFails([](long n) {
        const std::string what = "allocation " + std::to_string(n) + " of start-up";
        loadWorld();
        const long before = g_liveBlocks.load();
        Seen seen;
        auto host = newHost(&seen);
        g_injection.arm(n);
        const int result = host->openModule();
        g_injection.disarm();
        const bool failed = g_injection.failed;
        if (result != 0) expectOnlyMemoryErrors(seen.errors, what);
        // The console says so when the state's record could not be made, or
        // when a memory error cut start-up short (the quillfen table's
        // functions then raise an error that says so), or kept the hook
        // entry from being added.
        // (Texts of no allocation: the heap is counted below.)
        constexpr std::string_view noRecord = "quillfen: not enough memory to start in this Lua state\n";
        constexpr std::string_view cutShort =
            "quillfen: start-up in this Lua state was cut short by a Lua error (above): quillfen's functions raise "
            "an error in it\n";
        constexpr std::string_view noHook =
            "quillfen: hook.Add(\"Think\", \"QuillfenListenForEvents\", ...) raised a Lua error (above): no events "
            "arrive in this Lua state\n";
        if (seen.console != noRecord && seen.console != cutShort && seen.console != noHook) {
            EXPECT_EQ(seen.console.find("quillfen:"), std::string::npos) << what << ": " << seen.console;
        }
        if (seen.console != cutShort) {
            // The state goes on working, with what start-up made of it.
            EXPECT_TRUE(host->runString("local _ = quillfen and quillfen.GetName and quillfen.GetName()", "=after"))
                << what << ": " << seen.errors;
        } else {
            // What start-up made of the table works as none of it: each
            // function there raises.
            EXPECT_TRUE(host->runString(
                "local q = rawget(_G, 'quillfen') if q == nil or q.GetName == nil then return end "
                "local ok, e = pcall(q.GetName) "
                "assert(not ok and e:find('quillfen did not start in this Lua state', 1, true), tostring(e))", "=after"))
                << what << ": " << seen.errors;
        }
        closeModule(*host, what);
        host.reset();
        seen.forget();
        expectHeapAsBefore(before, what);
        return failed;
    });
    EXPECT_GT(runs, 50) << "start-up allocates";
}

// One call of each function and method, on values made before the failures.
const char* const kCalls[] = {
    "quillfen.LocalCSteamID()",
    "quillfen.FriendCount(4)",
    "quillfen.FriendByIndex(0, 4)",
    "quillfen.GroupCount()",
    "quillfen.GroupByIndex(0)",
    "quillfen.ActivateGameOverlay('friends')",
    "quillfen.AddFriendByName('ivan')",
    "quillfen.SetName('Alicia')",
    "quillfen.GetName()",
    "quillfen.SetStatus('k_EPersonaStateAway')",
    "quillfen.GetStatus()",
    "bob:GameInfo()",
    "bob:AccountUniverse()",
    "bob:AccountInstance()",
    "bob:AccountID()",
    "bob:AccountID64()",
    "bob:AccountType()",
    "bob:AccountStatus()",
    "bob:FriendRelationship()",
    "bob:FriendName()",
    "bob:FriendNameHistory(0)",
    "group:GroupName()",
    "group:GroupMemberCount()",
    "group:GroupMemberByIndex(0)",
    "bob:SendMessage('hello', 'k_EChatEntryTypeEmote')",
    "bob:AddFriend()",
    "bob:RemoveFriend()",
    "bob:InviteToGroup(group)",
    "bob:IsInGroup(group)",
    "bob:IsFriend(4)",
    "bob == me",
    "game:AppInfo()",
    "game:ServerIP()",
    "game:ServerPort()",
    "game:QueryPort()",
    "app:AppID()",
    "app:ModID()",
    "app:IsValid()",
    "app:IsMod()",
    "app:IsSteamApp()",
    "app:IsP2PFile()",
    "app:IsShortcut()",
    "bob:SendMessage()",  // an argument error, when memory allows it
};


TEST_F(OutOfMemory, EveryCallRaisesLuasMemoryErrorAndLosesNothing) {
    for (const std::string call : kCalls) {
        const bool argumentError = call == "bob:SendMessage()";
        const long runs = everyAllocationFails([&](long n) {
            const std::string what = call + ", allocation " + std::to_string(n);
            const std::string chunk = "result = " + call;
            const std::string name = "=call";
            loadWorld();
            const long before = g_liveBlocks.load();
            Seen seen;
            auto host = newHost(&seen);
            EXPECT_EQ(host->openModule(), 0);
            EXPECT_TRUE(host->runString(kValues, "=values")) << seen.errors;
            const size_t errorsBefore = seen.errors.size();
            g_injection.arm(n);
            host->runString(chunk, name);
            g_injection.disarm();
            const bool failed = g_injection.failed;
            // (A failure while the argument error's traceback is made is
            // Lua's "error in error handling".)
            if (!argumentError) expectOnlyMemoryErrors(seen.errors.substr(errorsBefore), what);
            closeModule(*host, what);
            host.reset();
            seen.forget();
            expectHeapAsBefore(before, what);
            return failed;
        });
        EXPECT_GT(runs, 0) << call;
    }
}

// A frame whose pump raises a persona event into a hook function that asks
// the module for the friend's name.
constexpr const char* kEventHook =
    "hook.Add('QuillfenFriendStatusChanged', 'name', function(id) seen = id:FriendName() end)";

TEST_F(OutOfMemory, AFrameWithAnEventLosesNothing) {
    const CSteamID bob = CSteamID::fromValue(76561197960265731u);
    const long runs = everyAllocationFails([&](long n) {
        const std::string what = "an event frame, allocation " + std::to_string(n);
        loadWorld();
        const long before = g_liveBlocks.load();
        Seen seen;
        auto host = newHost(&seen);
        EXPECT_EQ(host->openModule(), 0);
        EXPECT_TRUE(host->runString(kEventHook, "=hook"));
        steamsim::queuePersonaChange(bob, kPersonaChangeStatus);
        g_injection.arm(n);
        host->think(1);
        g_injection.disarm();
        const bool failed = g_injection.failed;
        expectOnlyMemoryErrors(seen.errors, what);
        // The next frame's event arrives.
        steamsim::queuePersonaChange(bob, kPersonaChangeStatus);
        host->think(2);
        EXPECT_TRUE(host->runString("assert(seen == 'Bob')", "=seen")) << what << ": " << seen.errors;
        closeModule(*host, what);
        host.reset();
        seen.forget();
        expectHeapAsBefore(before, what);
        return failed;
    });
    EXPECT_GT(runs, 0);
}

// The host's hook library, each allocation of some hook.Add and hook.Remove
// calls failing in turn: whatever they left, hook.Call runs exactly the
// entries hook.GetTable shows, in the order they were added.
constexpr const char* kHookEntries = R"lua(
  runs = {}
  function note(id) return function() runs[#runs + 1] = tostring(id) end end
  for _, id in ipairs({"a", "b", "c"}) do hook.Add("E", id, note(id)) end
  rank = {a = 1, b = 2, c = 3, d = 4, x = 1}
  for i = 1, 20 do rank[tostring(i)] = 4 + i end
)lua";
constexpr const char* kHookChanges = R"lua(
  pcall(hook.Add, "E", "d", note("d"))
  pcall(hook.Add, "New", "x", note("x"))
  for i = 1, 20 do pcall(hook.Add, "E", i, note(i)) end
  for i = 1, 20, 2 do pcall(hook.Remove, "E", i) end
  pcall(hook.Remove, "E", "b")
)lua";
constexpr const char* kHookCheck = R"lua(
  for _, event in ipairs({"E", "New"}) do
    local shown = {}
    for id in pairs(hook.GetTable()[event] or {}) do shown[tostring(id)] = true end
    runs = {}
    hook.Call(event)
    local ran = {}
    for i, id in ipairs(runs) do
      assert(shown[id], id .. " ran but is not in the table")
      assert(i == 1 or rank[id] > rank[runs[i - 1]], "out of order: " .. table.concat(runs, " "))
      ran[id] = true
    end
    for id in pairs(shown) do assert(ran[id], id .. " is in the table but did not run") end
  end
)lua";

TEST_F(OutOfMemory, HookAddAndRemoveLeaveOnlyEntriesThatRunInOrder) {
    const long runs = everyAllocationFails([&](long n) {
        const std::string what = "hook.Add and hook.Remove, allocation " + std::to_string(n);
        Seen seen;
        auto host = newHost(&seen);
        EXPECT_TRUE(host->runString(kHookEntries, "=entries"));
        g_injection.arm(n);
        host->runString(kHookChanges, "=changes");
        g_injection.disarm();
        const bool failed = g_injection.failed;
        expectOnlyMemoryErrors(seen.errors, what);
        EXPECT_TRUE(host->runString(kHookCheck, "=check")) << what << ": " << seen.errors;
        return failed;
    });
    EXPECT_GT(runs, 20);
}

// The first event one state's pump fetches is handed to the other state,
// whose queue is made for it then: without the memory, that state loses the
// event and its console says so.
TEST_F(OutOfMemory, AnEventSharedWithASecondStateLosesNothing) {
    const CSteamID bob = CSteamID::fromValue(76561197960265731u);
    const long runs = everyAllocationFails([&](long n) {
        const std::string what = "a shared event, allocation " + std::to_string(n);
        loadWorld();
        const long before = g_liveBlocks.load();
        Seen first, second;
        auto a = newHost(&first);
        auto b = newHost(&second);
        EXPECT_EQ(a->openModule(), 0);
        EXPECT_EQ(b->openModule(), 0);
        EXPECT_TRUE(b->runString(kEventHook, "=hook"));
        steamsim::queuePersonaChange(bob, kPersonaChangeStatus);
        g_injection.arm(n);
        a->think(1);
        g_injection.disarm();
        const bool failed = g_injection.failed;
        expectOnlyMemoryErrors(first.errors, what);
        b->think(1);
        // Said on the console of the state whose pump fetched it.
        const bool lost = first.console.find("not enough memory to keep an event") != std::string::npos;
        if (!lost) {
            EXPECT_TRUE(b->runString("assert(seen == 'Bob')", "=seen")) << what << ": " << second.errors;
        }
        EXPECT_EQ(second.errors, "") << what;
        closeModule(*b, what);
        closeModule(*a, what);
        b.reset();
        a.reset();
        first.forget();
        second.forget();
        expectHeapAsBefore(before, what);
        return failed;
    });
    EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace quillfen::testing
