// The LuaHost operations as a module sees them.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "support/values.h"

// Counts the C++ heap allocations of this program, to show which host
// operations allocate nothing. Not inlined, so that tools which replace
// these functions (valgrind) replace every use.
static std::atomic<long> g_allocations{0};
// Frees of non-null pointers. g_allocations minus g_deletions is the number of C++ blocks alive,
// which HostLifetime compares before and after a host's life; the first counter alone serves tests
// that allow no allocation at all.
static std::atomic<long> g_deletions{0};
// The standard array and nothrow forms of new forward here by default, so they are counted too.
// Memory taken straight from malloc is not.
__attribute__((noinline)) void* operator new(std::size_t size) {
    ++g_allocations;
    // malloc(0) may return null, which would be read here as running out of memory, so an empty
    // request asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    // Deleting null is legal and matches no allocation; counting it would make the number of live
    // blocks come out too low.
    if (p != nullptr) ++g_deletions;
    std::free(p);
}
// The compiler may choose this sized form for a delete expression, so it has to count and free
// exactly as the unsized one does. The size is not needed by free.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    if (p != nullptr) ++g_deletions;
    std::free(p);
}

namespace luahost::testing {
namespace {

using quillfen::LuaRef;

// ---- argument errors ---------------------------------------------------------

TEST_F(HostTest, ArgumentErrorsUseLuaWording) {
    // Near misses for a CSteamID argument: file is a userdata of Lua's io library, app a userdata
    // of another class, and fake a plain table that merely carries the function, so that it can be
    // called as a method.
    run("file = io.tmpfile() id = NewSteamID(5) app = NewAppInfo(5) fake = { FriendName = FriendName }");
    // The message is written without its position; the loop puts "t:1: " in front of it, the chunk
    // name and line that errorOf's code runs under.
    struct Case {
        const char* code;
        const char* message;  // "" when the call goes through
    } cases[] = {
        {"FriendByIndex()", "bad argument #1 to 'FriendByIndex' (number expected, got no value)"},
        {"FriendByIndex(1)", "bad argument #2 to 'FriendByIndex' (number expected, got no value)"},
        {"FriendByIndex(1, nil)", "bad argument #2 to 'FriendByIndex' (number expected, got nil)"},
        // Strict: no coercion between strings and numbers.
        {"FriendByIndex('1', 2)", "bad argument #1 to 'FriendByIndex' (number expected, got string)"},
        {"Concat('a', 2)", "bad argument #2 to 'Concat' (string expected, got number)"},
        {"Concat('a', 'b')", ""},
        {"FriendByIndex(1, 2)", ""},
        // Class arguments: only a userdata with the class's metatable.
        {"id:FriendName()", ""},
        {"FriendName(id)", ""},
        {"FriendName(5)", "bad argument #1 to 'FriendName' (CSteamID expected, got number)"},
        {"FriendName(file)", "bad argument #1 to 'FriendName' (CSteamID expected, got userdata)"},
        {"FriendName(app)", "bad argument #1 to 'FriendName' (CSteamID expected, got userdata)"},
        {"FriendName(setmetatable({}, getmetatable(id)))",
         "bad argument #1 to 'FriendName' (CSteamID expected, got table)"},
        // A method call on a bad self says so.
        {"fake:FriendName()", "calling 'FriendName' on bad self (CSteamID expected, got table)"},
        {"getmetatable(id).__index.FriendName(file)",
         "bad argument #1 to 'FriendName' (CSteamID expected, got userdata)"},
        {"TypeError(1)", "bad argument #2 to 'TypeError' (CSteamID expected, got no value)"},
        {"InvalidOption('k_EBogus')", "bad argument #1 to 'InvalidOption' (invalid option 'k_EBogus')"},
        {"InvalidOption(12)", "bad argument #1 to 'InvalidOption' (invalid option '12')"},
    };
    for (const Case& c : cases) {
        // An empty message must stay empty and get no position, because errorOf gives an empty
        // string for a call that raised nothing.
        std::string expected = *c.message != '\0' ? std::string("t:1: ") + c.message : "";
        EXPECT_EQ(errorOf(c.code), expected) << c.code;
    }
    // The refused calls left the good record readable, and errors caught by errorOf never reached
    // the error report.
    EXPECT_EQ(eval("FriendName(id)"), "5");
    EXPECT_EQ(errors, "");
    run("file:close()");
}

TEST_F(HostTest, LightUserDataIsNeverTakenForARecord) {
    // A light userdata shares one metatable for its whole type; even when a
    // script gives that type the class metatable, it is not a record.
    lua_pushlightuserdata(L(), this);
    // The fixture's own address serves as the pointer. Its value does not matter, since the
    // argument has to be refused by its type before anything is read through it.
    lua_setglobal(L(), "light");
    run("id = NewSteamID(1) debug.setmetatable(light, getmetatable(id))");
    EXPECT_EQ(errorOf("FriendName(light)"), "t:1: bad argument #1 to 'FriendName' (CSteamID expected, got userdata)");
    // The metatable belongs to the type and not to this one value, so it would otherwise stay on
    // every light userdata of the state.
    run("debug.setmetatable(light, nil)");
}

// ---- reading arguments -------------------------------------------------------

TEST_F(HostTest, GetIntegerTruncatesSaturatesAndNeverRaises) {
    // Each case pairs a number as Lua source with the integer that must be read from it; both
    // sides are compared as decimal text.
    for (const quillfen::testing::IntegerCase& c : quillfen::testing::kIntegerCases)
        EXPECT_EQ(eval(std::string("Integer(") + c.lua + ")"), std::to_string(c.read)) << c.lua;
    // Strings convert as Lua converts them; other values are 0.
    const struct {
        const char* value;
        const char* integer;
    } others[] = {
        {"'12'", "12"}, {"' 0x10 '", "16"}, {"'1e3'", "1000"}, {"'abc'", "0"},
        {"nil", "0"},   {"true", "0"},      {"{}", "0"},
    };
    // Reading is lenient where the type check is strict: '12' reads as 12 here, while
    // FriendByIndex('1', 2) raises an error.
    for (const auto& c : others) EXPECT_EQ(eval(std::string("Integer(") + c.value + ")"), c.integer) << c.value;
    EXPECT_EQ(eval("Integer()"), "0");
    EXPECT_EQ(errors, "");
}

TEST_F(HostTest, GetStringTakesStringsAndNumbersOnly) {
    // The doubled backslash leaves \0 for Lua to interpret, so the string has three bytes: a, NUL,
    // b. Read up to the NUL it is "a", yet the length must still be 3.
    run("a, n = Text('a\\0b')");  // the text is NUL-terminated, its length is all of it
    EXPECT_EQ(eval("a"), "a");
    EXPECT_EQ(eval("n"), "3");
    run("a, n = Text(12)");
    EXPECT_EQ(eval("a"), "12");
    EXPECT_EQ(eval("n"), "2");
    // The empty entry makes the call Text() with no argument. Both globals are assigned again on
    // every pass, so a result left from an earlier value cannot pass for this one.
    for (const char* value : {"", "nil", "{}", "true", "print"}) {
        run(std::string("a, n = Text(") + value + ")");
        EXPECT_EQ(eval("a"), "nil") << value;
        EXPECT_EQ(eval("n"), "0") << value;
    }
}

// ---- class metatables and records --------------------------------------------

TEST_F(HostTest, MetaTableHoldsExactlyTheModulesEntries) {
    // metaTable answers a reference number that the host keeps; lent wraps it without taking it
    // over. Asking twice must give the same number, or records of one class would end up with
    // different metatables.
    LuaRef meta = quillfen::LuaRef::lent(&lua(), lua().metaTable("CSteamID", kSteamIDClass));
    LuaRef again = quillfen::LuaRef::lent(&lua(), lua().metaTable("CSteamID", kSteamIDClass));
    EXPECT_EQ(meta.ref(), again.ref());

    // A new class starts empty; the support code set only __index on CSteamID.
    LuaRef fresh = quillfen::LuaRef::lent(&lua(), lua().metaTable("CGameInfo", quillfen::kTypeCGameInfo));
    // eval sees only globals, so the table is put into one first. next gives nil for a table
    // without any key.
    lua().pushRef(fresh.ref());
    lua_setglobal(L(), "fresh");
    EXPECT_EQ(eval("next(fresh)"), "nil");
    EXPECT_NE(fresh.ref(), meta.ref());

    // The count and the first key are checked as one string, "1 __index", so an extra entry fails
    // the test whatever its name is.
    run("id = NewSteamID(1) keys = {} for k in pairs(getmetatable(id)) do keys[#keys + 1] = k end");
    EXPECT_EQ(eval("#keys .. ' ' .. keys[1]"), "1 __index");

    // Releasing a lent reference leaves the table in place.
    meta.release();
    // Both wrappers are now released. A record made afterwards must still get the metatable that
    // the earlier id has, and find its method through it.
    again.release();
    EXPECT_EQ(eval("getmetatable(NewSteamID(2)) == getmetatable(id)"), "true");
    EXPECT_EQ(eval("NewSteamID(2):FriendName()"), "2");
}

TEST_F(HostTest, PerCallOperationsAllocateNothing) {
    run("id = NewSteamID(7)");
    // Asked for once before the counter is read, so that anything set up by a first request stays
    // outside the measured part.
    quillfen::LuaRef::lent(&lua(), lua().metaTable("CSteamID", kSteamIDClass));
    const long before = g_allocations.load();
    // Each pass makes one lent and two owned references and drops them at its end, so both taking
    // and releasing are measured. The counter must not move at all, so one allocation in any pass
    // is enough to fail.
    for (int i = 0; i < 100; ++i) {
        LuaRef meta = quillfen::LuaRef::lent(&lua(), lua().metaTable("CSteamID", kSteamIDClass));
        LuaRef hook = quillfen::LuaRef::owned(&lua(), lua().getGlobal("hook"));
        LuaRef call = hook.getMember("Call");
    }
    // Handing the chunk to run lies inside the measured part as well, so a change that makes run
    // copy its text into a heap string fails this test too.
    run("for i = 1, 100 do local n = id:FriendName() .. FriendByIndex(i, 2) end");
    EXPECT_EQ(g_allocations.load(), before);
}

TEST_F(HostTest, RecordsReadAfterANestedCallAreTheFunctionsOwn) {
    // callback reads a different record while OuterName is still at work. The answer must be 1 for
    // mine and seen must be 2; a record remembered across the nested call would mix them up.
    run("mine, other = NewSteamID(1), NewSteamID(2) function callback() seen = FriendName(other) end");
    EXPECT_EQ(eval("OuterName(mine)"), "1");
    EXPECT_EQ(eval("seen"), "2");
    // The same again, with the inner read on a coroutine, which has a stack of its own where index
    // 1 names another value.
    run("function callback() coroutine.wrap(function(x) seen = FriendName(x) end)(NewSteamID(3)) end");
    EXPECT_EQ(eval("OuterName(mine)"), "1");
    EXPECT_EQ(eval("seen"), "3");

    // A relative index names another value after a push.
    run("id = NewSteamID(4)");
    lua_getglobal(L(), "id");
    lua().checkType(-1, kSteamIDClass);
    lua().pushNil();
    // Index -1 was id when it was checked and is the nil now. A record remembered under the bare
    // index -1 would wrongly be answered here.
    EXPECT_EQ(lua().getUserData(-1), nullptr);
    lua_settop(L(), 0);
}

// References held in the registry: integer keys whose values are not the
// numbers of luaL_ref's free list.
int liveReferences(lua_State* L) {
    int live = 0;
    // A nil key starts the walk. From then on lua_next takes the last key off the stack and leaves
    // the next key and its value.
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        // luaL_unref stores the next free slot's number in the slot it frees, so a number as value
        // marks a slot not in use. Keys from 1 up leave out the head of that list at 0. The key's
        // type is tested first because lua_tonumber also accepts numeric strings, which other
        // registry users may have as keys.
        if (lua_type(L, -2) == LUA_TNUMBER && lua_tonumber(L, -2) >= 1 && lua_type(L, -1) != LUA_TNUMBER) ++live;
        // Only the value is popped; the key must stay for the next lua_next.
        lua_pop(L, 1);
    }
    return live;
}

TEST_F(HostTest, ConstantStringsAreLentOncePerText) {
    // The registry may already hold references, so the test looks at the change in the count and
    // not at the count itself.
    const int referencesBefore = liveReferences(L());
    LuaRef first = quillfen::LuaRef::lent(&lua(), lua().constantString("k_EPersonaStateOnline"));
    EXPECT_EQ(liveReferences(L()), referencesBefore + 1) << "one reference per text";
    const long before = g_allocations.load();
    LuaRef again = quillfen::LuaRef::lent(&lua(), lua().constantString("k_EPersonaStateOnline"));
    EXPECT_EQ(g_allocations.load(), before) << "the second request allocates nothing";
    EXPECT_EQ(liveReferences(L()), referencesBefore + 1) << "and takes no reference";
    EXPECT_EQ(again.ref(), first.ref());
    LuaRef other = quillfen::LuaRef::lent(&lua(), lua().constantString("k_EPersonaStateAway"));
    EXPECT_NE(other.ref(), first.ref());
    again.release();  // lent: releasing it leaves the string to the host
    lua().pushRef(first.ref());
    lua().pushRef(other.ref());
    EXPECT_STREQ(lua_tostring(L(), -2), "k_EPersonaStateOnline");
    EXPECT_STREQ(lua_tostring(L(), -1), "k_EPersonaStateAway");
    lua_settop(L(), 0);
    // The stack was cleared just before and first is only lent, so nothing on this side keeps the
    // string alive; the host's own reference has to bring it through the collections.
    run("collectgarbage() collectgarbage()");
    lua().pushRef(lua().constantString("k_EPersonaStateOnline"));
    EXPECT_STREQ(lua_tostring(L(), -1), "k_EPersonaStateOnline");
    lua_settop(L(), 0);
}

TEST_F(HostTest, CheckTypeAnswersTheRecordOfAClassAndNullForTheCodes) {
    run("id, n, s = NewSteamID(7), 1, 'x'");
    lua_getglobal(L(), "id");
    lua_getglobal(L(), "n");
    lua_getglobal(L(), "s");
    // With three values on the stack, index 1 and index -3 name the same one, so both checks must
    // answer the same address.
    void* record = lua().checkType(1, kSteamIDClass);
    // Stops the test here on null, because the record is read through this pointer below.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, lua().getUserData(1));
    EXPECT_EQ(*static_cast<uint64_t*>(record), 7u);
    EXPECT_EQ(lua().checkType(-3, kSteamIDClass), record);
    // Null is the normal answer for a plain type, which has no record. It does not signal failure:
    // a failed check raises a Lua error and does not return.
    EXPECT_EQ(lua().checkType(2, quillfen::kTypeNumber), nullptr);
    EXPECT_EQ(lua().checkType(3, quillfen::kTypeString), nullptr);
    EXPECT_EQ(lua_gettop(L()), 3) << "a check leaves the stack as it was";
    lua_settop(L(), 0);
}

TEST_F(HostTest, NewUserDataGivesAlignedMemoryThatLuaKeeps) {
    LuaRef meta = quillfen::LuaRef::lent(&lua(), lua().metaTable("CSteamID", kSteamIDClass));
    // An odd size, to show that the alignment does not depend on what was asked for. The new
    // userdata stays on the stack, which keeps it from being collected.
    void* memory = lua().newUserData(meta.ref(), 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 8, 0u);
    void* record = lua().newUserData(meta.ref(), sizeof(uint64_t));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % 8, 0u);
    *static_cast<uint64_t*>(record) = 76561197960287930ull;
    // The second userdata is on top and becomes id; the pop after it drops the 3-byte one. From
    // here on only the global keeps the record alive.
    lua_setglobal(L(), "id");
    lua_pop(L(), 1);
    run("collectgarbage() collectgarbage()");
    // The number must come back digit for digit. Doubles of this size are 16 apart, so a trip
    // through a Lua number would have turned it into 76561197960287936.
    EXPECT_EQ(eval("id:FriendName()"), "76561197960287930");
    lua_getglobal(L(), "id");
    // Lua does not move a userdata while it lives, so the address given at creation is still the
    // right one.
    EXPECT_EQ(lua().getUserData(-1), record);
    lua_pop(L(), 1);
}

// ---- references ----------------------------------------------------------------

TEST_F(HostTest, ReferencesReachGlobalsAndTables) {
    lua().newGlobalTable("lib");
    LuaRef lib = quillfen::LuaRef::owned(&lua(), lua().getGlobal("lib"));
    LuaRef inner = quillfen::LuaRef::owned(&lua(), lua().newTable());
    lib.setRef("inner", inner);
    lib.setFunction("Sum", [](quillfen::LuaThread*) {
        g_host->checkType(1, quillfen::kTypeNumber);
        g_host->pushNumber(g_host->getInteger(1) + 1);
        return 1;
    });
    EXPECT_EQ(eval("type(lib.inner)"), "table");
    EXPECT_EQ(eval("lib.Sum(41)"), "42");
    run("lib.inner.x = 'set from Lua'");
    LuaRef x = inner.getMember("x");
    lua().pushRef(x.ref());
    EXPECT_STREQ(lua_tostring(L(), -1), "set from Lua");
    lua_pop(L(), 1);

    // Missing names and members of non-tables are references to nil.
    LuaRef missing = quillfen::LuaRef::owned(&lua(), lua().getGlobal("no_such_global"));
    LuaRef deeper = missing.getMember("field");
    for (const LuaRef* r : {&missing, &deeper}) {
        lua().pushRef(r->ref());
        EXPECT_TRUE(lua_isnil(L(), -1));
        lua_pop(L(), 1);
    }
    // Setting a field of a non-table is a Lua error.
    EXPECT_EQ(errorOf("SetOnNil()"), "t:1: cannot set field 'x' of a nil value");
}

TEST_F(HostTest, ReleasedReferencesAreReused) {
    int first;
    {
        // Leaving the block releases the reference, which frees its number for the next one taken.
        // Without reuse, a module that keeps making references would make the registry grow.
        LuaRef t = quillfen::LuaRef::owned(&lua(), lua().newTable());
        first = t.ref();
    }
    LuaRef again = quillfen::LuaRef::owned(&lua(), lua().newTable());
    EXPECT_EQ(again.ref(), first);
}

TEST_F(HostTest, ModuleManagerAnswersForItsOwnState) {
    quillfen::HostEntry& entry = host->entry();
    EXPECT_EQ(entry.stateHandle(), static_cast<void*>(L()));
    EXPECT_EQ(entry.moduleManager()->luaHostFor(entry.stateHandle()), &lua());
    EXPECT_EQ(entry.moduleManager()->luaHostFor(nullptr), nullptr);
    // A coroutine has a lua_State pointer of its own, so the lookup must refuse it even though it
    // belongs to the same Lua.
    lua_State* thread = lua_newthread(L());
    EXPECT_EQ(entry.moduleManager()->luaHostFor(thread), nullptr);
    lua_pop(L(), 1);
}

// ---- host functions ----------------------------------------------------------

// Many distinct host functions, each answering its own number.
template <int N>
int numbered(quillfen::LuaThread*) {
    g_host->checkType(1, quillfen::kTypeNumber);
    g_host->pushNumber(N * 1000 + g_host->getInteger(1));
    return 1;
}
template <int... N>
std::vector<quillfen::HostFunction> numberedFunctions(std::integer_sequence<int, N...>) {
    return {&numbered<N>...};
}

TEST_F(HostTest, AnyNumberOfHostFunctionsInHostAfterHost) {
    // More functions than the host has fast trampolines: the rest are served
    // another way, alike. A closed host's trampolines serve the next host.
    const std::vector<quillfen::HostFunction> functions = numberedFunctions(std::make_integer_sequence<int, 600>{});
    for (int round = 0; round < 2; ++round) {
        LuaRef table = quillfen::LuaRef::owned(&lua(), lua().newTable());
        for (size_t i = 0; i < functions.size(); ++i) table.setFunction(("f" + std::to_string(i)).c_str(), functions[i]);
        lua().pushRef(table.ref());
        lua_setglobal(L(), "numbered");
        // Lua counts the wrong answers itself, so one evaluation covers all 600 functions.
        run("bad = 0 for i = 0, 599 do if numbered['f' .. i](7) ~= i * 1000 + 7 then bad = bad + 1 end end");
        EXPECT_EQ(eval("bad"), "0");
        // The last function registered and the first must both report errors under the field name
        // they were called by, so the wording cannot depend on how a function is served.
        EXPECT_EQ(errorOf("numbered.f599('x')"), "t:1: bad argument #1 to 'f599' (number expected, got string)");
        EXPECT_EQ(errorOf("numbered.f0()"), "t:1: bad argument #1 to 'f0' (number expected, got no value)");
        // Released before SetUp replaces the host, so this reference does not outlive the host it
        // came from.
        table.release();
        SetUp();
    }
}

// A closed host leaves nothing allocated once nothing can refer to it: at
// its close, or when the last reference it handed out that outlives it is
// released (a reference released then touches no freed memory).
TEST(HostLifetime, AClosedHostLeavesNothingAllocated) {
    { ReferenceHost warm; }  // what the process makes once, for every host
    // With 0 kept, everything must be gone at the host's close; with 1 and 3, the last release has
    // to finish the job.
    for (size_t kept : {0, 1, 3}) {
        // The number of blocks alive, not of allocations made: a host may allocate freely as long
        // as it gives everything back.
        const long before = g_allocations.load() - g_deletions.load();
        std::vector<LuaRef> refs;
        refs.reserve(kept);
        {
            ReferenceHost host;
            LuaRef released = quillfen::LuaRef::owned(&host.luaHost(), host.luaHost().newTable());
            released.release();
            for (size_t i = 0; i < kept; ++i) refs.push_back(quillfen::LuaRef::owned(&host.luaHost(), host.luaHost().newTable()));
            // A host function that is pushed and dropped again must leave nothing behind either.
            host.luaHost().pushCFunction(numbered<1>);
            lua_settop(host.state(), 0);
        }
        for (LuaRef& r : refs) {
            r.release();  // touches no freed memory, and leaves the reference empty
            EXPECT_EQ(r.host(), nullptr);
        }
        // Assigning a new vector gives the old buffer back, which clear would not do; that buffer
        // was allocated after the count was taken and would show up as a leak.
        refs = std::vector<LuaRef>();
        EXPECT_EQ(g_allocations.load() - g_deletions.load(), before) << kept << " references kept past the host";
    }
}

// ---- calls and the current state ------------------------------------------------

TEST_F(HostTest, CallReportsErrorsWithTracebackAndReturns) {
    run("function callback(text) local t = nil; return t.field end");
    // The callback's error stops at the call: it is reported and counted, and Outer still returns
    // ten times its argument.
    EXPECT_EQ(eval("Outer(5)"), "50");
    EXPECT_NE(errors.find("t:1: attempt to index local 't' (a nil value)"), std::string::npos) << errors;
    EXPECT_NE(errors.find("stack traceback:"), std::string::npos) << errors;
    EXPECT_NE(errors.find("in function 'Outer'"), std::string::npos) << errors;
    EXPECT_EQ(host->errorCount(), 1);
}

TEST_F(HostTest, ErrorValuesThatAreNotStrings) {
    run("error({})");
    run("error(setmetatable({}, { __tostring = function() return 'custom' end }))");
    run("error(nil)");
    EXPECT_NE(errors.find("(error object is a table value)"), std::string::npos) << errors;
    EXPECT_NE(errors.find("custom\nstack traceback:"), std::string::npos) << errors;
    // A nil one is counted and not written, as lua does.
    EXPECT_EQ(errors.find("(error object is a nil value)"), std::string::npos) << errors;
    // All three count, the nil one included, although only two of them are written.
    EXPECT_EQ(host->errorCount(), 3);
}

TEST_F(HostTest, NestedCallsThroughCoroutinesLeaveNoStaleState) {
    // Outer runs on the main state; inside its call a coroutine calls module
    // functions on its own stack, and yields with one still pending. Outer
    // must then read its own argument again.
    run(R"(
        depth = 0
        function callback(text)
          depth = depth + 1
          if depth > 1 then return end
          co = coroutine.create(function(a)
            seen = Integer(a) + Outer(a)
            coroutine.yield()
            late = Integer(a)
          end)
          coroutine.resume(co, 99)
        end
    )");
    EXPECT_EQ(eval("Outer(7)"), "70");
    // Within the coroutine Integer(99) gives 99 and the nested Outer(99) gives 990, together 1089.
    // The nested call's own callback returns at once because depth is 2 by then.
    EXPECT_EQ(eval("seen"), "1089");
    EXPECT_EQ(eval("Outer(8)"), "80");
    // The coroutine goes on only after the main state has served another call, and must still read
    // its own 99 and not the 8 passed last.
    run("coroutine.resume(co)");
    EXPECT_EQ(eval("late"), "99");
    EXPECT_EQ(errors, "");
}

TEST_F(HostTest, CallWithResultsPushesNilsOnError) {
    run("function bad() error('no') end");
    LuaRef bad = quillfen::LuaRef::owned(&lua(), lua().getGlobal("bad"));
    lua().pushRef(bad.ref());
    // Two results are asked for and the function fails, so two nils take their place. The caller
    // finds the stack height it counted on either way.
    lua().call(0, 2);
    EXPECT_EQ(lua_gettop(L()), 2);
    EXPECT_TRUE(lua_isnil(L(), 1) && lua_isnil(L(), 2));
    lua_settop(L(), 0);
    EXPECT_EQ(host->errorCount(), 1);
}

// Each call the module makes reaches the observer before it runs, with the
// function's arguments on top of the thread's stack; what the observer
// leaves there is taken off, and one that throws is reported without
// stopping the call.
TEST_F(HostTest, ACallObserverIsToldOfEachCallBeforeItRuns) {
    std::vector<std::string> heard;
    host->observeCalls([&](lua_State* L, int nargs) {
        std::string line = std::to_string(nargs) + ":";
        for (int i = -nargs; i < 0; ++i)
            line += std::string(" ") + (lua_type(L, i) == LUA_TSTRING ? lua_tostring(L, i) : luaL_typename(L, i));
        lua_getglobal(L, "ran");
        heard.push_back(line + " ran " + std::to_string(lua_tointeger(L, -1)));
        if (nargs == 1) throw std::runtime_error("no room");
    });
    run("ran = 0 function f(...) ran = ran + 1 return select('#', ...) end");
    lua_getglobal(L(), "f");
    lua().pushString("E");
    lua().pushNil();
    lua().pushBool(true);
    lua().call(3, 1);
    EXPECT_EQ(lua_gettop(L()), 1);
    EXPECT_EQ(lua_tointeger(L(), 1), 3);
    lua_settop(L(), 0);
    lua_getglobal(L(), "f");
    lua().pushNumber(7);
    lua().call(1, 0);
    lua_getglobal(L(), "f");
    lua().call(0, 0);
    host->observeCalls({});
    lua_getglobal(L(), "f");
    lua().call(0, 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"3: E nil boolean ran 0", "1: number ran 1", "0: ran 2"}));
    EXPECT_EQ(eval("ran"), "4");
    EXPECT_NE(errors.find("the call observer failed: no room"), std::string::npos) << errors;
    EXPECT_EQ(lua_gettop(L()), 0);
}

// ---- output ------------------------------------------------------------------

TEST_F(HostTest, PrintAndPrintMessageGoToTheConsole) {
    run("print(1, nil, 'a', true, 2.5) print() print(setmetatable({}, { __tostring = function() return 'T' end }))");
    lua().printMessage("verbatim\n");
    lua().printMessage("no line break");
    EXPECT_EQ(console, "1\tnil\ta\ttrue\t2.5\n\nT\nverbatim\nno line break");
    EXPECT_EQ(errorOf("print(setmetatable({}, { __tostring = function() return {} end }))"),
              "t:1: 'tostring' must return a string to 'print'");
}

// ---- runs ----------------------------------------------------------------------

TEST_F(HostTest, ScriptArgumentsAsTheLuaInterpreterGivesThem) {
    // The second argument is the script's position in the list. Entry 3 becomes arg[0], those
    // before it get negative indexes and those after it start at 1, so #arg counts only the
    // script's own two.
    host->setArgs({"quillfen-host", "-e", "x=1", "script.lua", "a", "b"}, 3);
    EXPECT_EQ(eval("table.concat({arg[-3], arg[-2], arg[-1], arg[0], arg[1], arg[2]}, ' ')"),
              "quillfen-host -e x=1 script.lua a b");
    EXPECT_EQ(eval("#arg"), "2");
    // A position equal to the list's length means there is no script, and the program's name
    // becomes arg[0]. arg[-1] must be nil, so nothing of the first table may remain.
    host->setArgs({"quillfen-host", "-i"}, 2);  // no script
    EXPECT_EQ(eval("arg[0] .. ' ' .. arg[1] .. ' ' .. tostring(arg[-1])"), "quillfen-host -i nil");

    std::string path = ::testing::TempDir() + "luahost_args.lua";
    std::FILE* f = std::fopen(path.c_str(), "w");
    // The chunk records its arguments and their number, since "/0" alone tells a call without
    // arguments from one that passed an empty string.
    std::fputs("got = table.concat({...}, ',') .. '/' .. select('#', ...)\n", f);
    std::fclose(f);
    EXPECT_TRUE(host->runFile(path, {"x", "y z"}));
    EXPECT_EQ(eval("got"), "x,y z/2");
    EXPECT_TRUE(host->runFile(path));
    EXPECT_EQ(eval("got"), "/0");
    std::remove(path.c_str());

    EXPECT_FALSE(host->runFile(path));  // gone now
    EXPECT_NE(errors.find("cannot open"), std::string::npos) << errors;
    EXPECT_EQ(host->errorCount(), 1);
}

TEST_F(HostTest, SyntaxErrorsAreReportedAndCounted) {
    // The leading = makes Lua use the rest of the chunk name as it stands, which gives the
    // "chunk:1:" looked for below.
    EXPECT_FALSE(host->runString("x = = 1", "=chunk"));
    EXPECT_NE(errors.find("chunk:1:"), std::string::npos) << errors;
    EXPECT_EQ(host->errorCount(), 1);
}

TEST_F(HostTest, ConsoleLines) {
    struct Case {
        const char* line;
        LineResult result;
        const char* console;
    } cases[] = {
        {"1 + 1", LineResult::Done, "2\n"},
        {"'a', nil, 3", LineResult::Done, "a\tnil\t3\n"},
        {"x = 5", LineResult::Done, ""},
        {"x", LineResult::Done, "5\n"},
        {"print('p')", LineResult::Done, "p\n"},
        {"for i = 1, 2 do", LineResult::Incomplete, ""},
        {"for i = 1, 2 do\nprint(i)\nend", LineResult::Done, "1\n2\n"},
        {"f(", LineResult::Incomplete, ""},
        {"1 +* 2", LineResult::Failed, ""},
        {"error('boom')", LineResult::Failed, ""},
    };
    // The cases share one state and run in order: "x" prints 5 only because "x = 5" came before
    // it. An incomplete line leaves nothing pending; the next case passes the whole text again,
    // joined by line breaks.
    for (const Case& c : cases) {
        console.clear();
        EXPECT_EQ(host->runConsoleLine(c.line), c.result) << c.line;
        EXPECT_EQ(console, c.console) << c.line;
        EXPECT_EQ(lua_gettop(L()), 0) << c.line;
    }
    EXPECT_NE(errors.find("boom"), std::string::npos);
    EXPECT_EQ(host->errorCount(), 0);  // typing mistakes are not the program's errors
}

// An expression, with '=' or without, prints all its values, and its errors
// read as the same line's would as a statement: the function's name, the
// argument's number and the place, under LuaJIT as under PUC Lua.
TEST_F(HostTest, ConsoleExpressionsAndTheirErrors) {
    // The nil in the middle shows that the results are counted, not cut off at the first nil.
    run("function three() return 1, nil, 3 end");
    struct Case {
        const char* line;
        LineResult result;
        const char* console;
        // Empty for a line that must report nothing, which the loop compares with an empty report.
        std::string error = {};  // the report's first line
    } cases[] = {
        {"three()", LineResult::Done, "1\tnil\t3\n"},
        {"=three()", LineResult::Done, "1\tnil\t3\n"},
        {"select(2, three())", LineResult::Done, "nil\t3\n"},
        {"1 -- a comment", LineResult::Done, "1\n"},
        {"=1;", LineResult::Done, "1\n"},
        {"...", LineResult::Done, ""},
        {"=(function()", LineResult::Incomplete, ""},
        {"=(function()\nreturn 7 end)()", LineResult::Done, "7\n"},
        {"=x = 1", LineResult::Failed, "", "stdin:1: '<eof>' expected near '='"},
        {"string.rep()", LineResult::Failed, "", "stdin:1: bad argument #1 to 'rep' (string expected, got no value)"},
        {"=string.rep()", LineResult::Failed, "", "stdin:1: bad argument #1 to 'rep' (string expected, got no value)"},
        {"('x'):rep()", LineResult::Failed, "", "stdin:1: bad argument #1 to 'rep' (number expected, got no value)"},
        {"1, FriendByIndex(1)", LineResult::Failed, "",
         "stdin:1: bad argument #2 to 'FriendByIndex' (number expected, got no value)"},
        {"FriendByIndex(1, 'x')", LineResult::Failed, "",
         "stdin:1: bad argument #2 to 'FriendByIndex' (number expected, got string)"},
        {"setmetatable({}, { __index = { FriendName = FriendName } }):FriendName()", LineResult::Failed, "",
         "stdin:1: calling 'FriendName' on bad self (CSteamID expected, got table)"},
    };
    for (const Case& c : cases) {
        console.clear();
        errors.clear();
        EXPECT_EQ(host->runConsoleLine(c.line), c.result) << c.line;
        EXPECT_EQ(console, c.console) << c.line;
        // Without a line break, find gives npos and substr takes the whole text, so an empty
        // report compares as empty.
        EXPECT_EQ(errors.substr(0, errors.find('\n')), c.error) << c.line << "\n" << errors;
        EXPECT_EQ(lua_gettop(L()), 0) << c.line;
    }
}

// Tab completion: globals, fields along a path, methods after ':', found
// raw (no __index function runs) through __index tables, loops included.
TEST_F(HostTest, ConsoleCompletion) {
    // The non-string key 1, 'not a name' and the reserved word 'end' cannot be written after a
    // dot, so completion must leave them out. alpha is also in base, to show that the nearer table
    // wins: it must be listed once, as a number.
    run(R"(
        zeta = { alpha = 1, alps = {}, beta = print, [1] = 'one', ['not a name'] = 2, ['end'] = 3 }
        zeta.alps.deep = true
        local base = { inherited = print, alpha = 'hidden by zeta' }
        setmetatable(zeta, { __index = base })
        loop = setmetatable({}, {})
        getmetatable(loop).__index = loop
        calls = 0
        lazy = setmetatable({}, { __index = function() calls = calls + 1 return {} end })
        id = NewSteamID(5)
    )");
    using Found = std::vector<std::pair<std::string, std::string>>;
    // found holds the whole completed word with its value's type. Order matters in the comparison,
    // and after ':' only functions are expected, so alpha and alps drop out.
    struct Case {
        const char* word;
        Found found;
    } cases[] = {
        {"zet", {{"zeta", "table"}}},
        {"zeta.al", {{"zeta.alpha", "number"}, {"zeta.alps", "table"}}},
        {"zeta.", {{"zeta.alpha", "number"}, {"zeta.alps", "table"}, {"zeta.beta", "function"}, {"zeta.inherited", "function"}}},
        {"zeta:", {{"zeta:beta", "function"}, {"zeta:inherited", "function"}}},
        {"zeta.alps.d", {{"zeta.alps.deep", "boolean"}}},
        {"id:Fri", {{"id:FriendName", "function"}}},
        {"('x'):re", {}},  // not a path of names
        {"string.rep", {{"string.rep", "function"}}},
        {"Friend", {{"FriendByIndex", "function"}, {"FriendName", "function"}}},
        {"loop.x", {}},
        {"lazy.x", {}},
        {"zeta.nothing.x", {}},
        {"zeta..a", {}},
        {"zeta:beta.x", {}},
        {"1.5", {}},
        {"zeta.e", {}},  // 'end' is not a name
    };
    for (const Case& c : cases) {
        Found found;
        for (const ReferenceHost::Completion& f : host->complete(c.word)) found.emplace_back(f.text, f.type);
        EXPECT_EQ(found, c.found) << c.word;
        EXPECT_EQ(lua_gettop(L()), 0) << c.word;
    }
    // Completing "lazy.x" must not have run the __index function, which would have counted itself
    // here.
    EXPECT_EQ(eval("calls"), "0");
    EXPECT_GT(host->complete("").size(), 20u);  // every global
    EXPECT_EQ(errors, "");
}

// An error object whose __tostring recurses into tostring of itself, or
// raises: the report gives the plain description, on both engines, and the
// host goes on.
TEST_F(HostTest, AnErrorObjectWhoseToStringFailsIsDescribed) {
    // The first body calls itself through tostring until the stack runs out, the second raises
    // directly. Both must end in the same plain description.
    for (const char* body : {"return '<' .. tostring(self) .. '>'", "error('no text for you')"}) {
        SCOPED_TRACE(body);
        errors.clear();
        const int before = host->errorCount();
        EXPECT_FALSE(run(std::string("error(setmetatable({}, {__tostring = function(self) ") + body + " end}))"));
        // rfind from position 0 can match only at the start, so nothing may be written before the
        // description.
        EXPECT_EQ(errors.rfind("(error object is a table value)\nstack traceback:", 0), 0u) << errors;
        EXPECT_EQ(host->errorCount(), before + 1);
        EXPECT_EQ(eval("1 + 1"), "2");
    }
}

// Out of memory while an error is reported: the report is "not enough
// memory", and the host goes on.
TEST(HostReport, RunningOutOfMemoryWhileReportingIsSaid) {
    Output output;
    // Stands in for memory running out at the very moment the report is written.
    output.error = [](std::string_view) { throw std::bad_alloc(); };
    ReferenceHost host(output);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(host.runString("error('x')", "=t"));
    // The report's own outlet failed, so the message goes to stderr, and the exact comparison
    // shows that nothing of the first error is written there.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "not enough memory\n");
    EXPECT_EQ(host.errorCount(), 1);
    EXPECT_TRUE(host.runString("y = 1", "=t"));
}

}  // namespace
}  // namespace luahost::testing
