// The hook library and the frame loop's pieces.

#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace luahost::testing {
namespace {

TEST_F(HostTest, HookCallPassesTheArgumentsAfterGm) {
    run(R"(
        hook.Add("E", "a", function(...) got = select('#', ...) .. ':' .. table.concat({...}, ',') end)
        hook.Call("E", { gm = true }, 1, 2, 3)
    )");
    EXPECT_EQ(eval("got"), "3:1,2,3");
    run("hook.Call('E')");
    EXPECT_EQ(eval("got"), "0:");
}

TEST_F(HostTest, HookCallAnswersTheFirstNonNilResult) {
    // The first answering entry ends the call, and the entries answering nil
    // do not.
    run(R"(
        calls = 0
        for i = 1, 4 do hook.Add("Quiet", i, function() calls = calls + 1 end) end
        hook.Add("Loud", "one", function() calls = calls + 1; return "one", nil, 3 end)
        hook.Add("Loud", "two", function() calls = calls + 1; return "two", nil, 3 end)
        hook.Add("Loud", "none", function() calls = calls + 1 end)
        hook.Add("False", "f", function() return false end)
    )");
    EXPECT_EQ(eval("select('#', hook.Call('Quiet'))"), "0");
    EXPECT_EQ(eval("calls"), "4");
    run("calls = 0 n = select('#', hook.Call('Loud')) a, b, c = hook.Call('Loud')");
    EXPECT_EQ(eval("n"), "3");  // every value of the answer, nil in the middle included
    EXPECT_EQ(eval("a"), "one");
    EXPECT_EQ(eval("tostring(b) .. c"), "nil3");
    EXPECT_EQ(eval("calls"), "2");
    EXPECT_EQ(eval("select('#', hook.Call('False')) .. tostring(hook.Call('False'))"), "1false");
    EXPECT_EQ(eval("select('#', hook.Call('Nobody'))"), "0");
}

TEST_F(HostTest, HookCallFallsBackToTheGamemode) {
    run(R"(
        gm = { name = "gm" }
        function gm:E(x) return self.name .. x end
        hook.Add("Other", "x", function() end)
    )");
    EXPECT_EQ(eval("hook.Call('E', gm, '!')"), "gm!");
    run("hook.Add('E', 'first', function(x) return 'hook' .. x end)");
    EXPECT_EQ(eval("hook.Call('E', gm, '!')"), "hook!");
    EXPECT_EQ(eval("select('#', hook.Call('Other', gm))"), "0");  // gm has no Other
    run("GAMEMODE = gm hook.Remove('E', 'first')");
    EXPECT_EQ(eval("hook.Run('E', '?')"), "gm?");
}

TEST_F(HostTest, HookErrorsPropagateToTheCaller) {
    run("hook.Add('E', 'bad', function() error('hook failed') end)");
    EXPECT_EQ(errorOf("hook.Call('E')"), "t:1: hook failed");
    EXPECT_EQ(host->errorCount(), 0);
}

// The host's report of an error raised inside a hook.Call begins with the
// event and the identifier of the entry that ran (the innermost Call's),
// then the error's own message and its traceback. The error itself is as it
// was raised: a pcall sees the message alone, and an error after the Call
// ended is reported plainly.
TEST_F(HostTest, HookErrorReportsNameTheEventAndTheIdentifier) {
    struct Case {
        const char* what;
        std::string code;
        std::string report;  // how the report begins ("": it matches `pattern`)
        std::string pattern = {};
    };
    const Case cases[] = {
        {"a string identifier", "hook.Add('E', 'bad', function() error('boom') end) hook.Call('E')",
         "hook 'E', identifier 'bad': t:1: boom\nstack traceback:\n"},
        {"a number identifier, an argument error",
         "hook.Add('E', 42, function() string.rep() end) hook.Call('E')",
         "hook 'E', identifier 42: t:1: bad argument #1 to 'rep' (string expected, got no value)\nstack traceback:\n"},
        {"a table identifier", "hook.Add('E', {}, function() error('boom') end) hook.Call('E')", "",
         "^hook 'E', identifier table: [0-9A-Fa-fx]+: t:1: boom\nstack traceback:\n"},
        {"an error object", "hook.Add('E', 'obj', function() error({}) end) hook.Call('E')",
         "hook 'E', identifier 'obj': (error object is a table value)\nstack traceback:\n"},
        {"the innermost Call",
         "hook.Add('Inner', 'in', function() error('deep') end)\n"
         "hook.Add('Outer', 'out', function() hook.Call('Inner') end)\nhook.Call('Outer')",
         "hook 'Inner', identifier 'in': t:1: deep\nstack traceback:\n"},
        {"an entry's error that the outer entry raises again",
         "hook.Add('Inner', 'in', function() error('deep', 0) end)\n"
         "hook.Add('Outer', 'out', function() local ok, e = pcall(hook.Call, 'Inner') error(e, 0) end)\n"
         "hook.Call('Outer')",
         "hook 'Outer', identifier 'out': deep\nstack traceback:\n"},
        {"the gamemode's function", "gm = { G = function() error('gm fails') end } hook.Call('G', gm)",
         "hook 'G', the gamemode's function: t:1: gm fails\nstack traceback:\n"},
        {"after the Call", "hook.Add('E', 'quiet', function() end) hook.Call('E') error('later')",
         "t:1: later\nstack traceback:\n"},
        {"after a Call that failed inside pcall",
         "hook.Add('E', 'bad', function() error('boom') end) pcall(hook.Call, 'E') error('later')",
         "t:1: later\nstack traceback:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run("for event in pairs(hook.GetTable()) do hook.GetTable()[event] = nil end");
        errors.clear();
        EXPECT_FALSE(run(c.code));
        if (c.report.empty()) EXPECT_TRUE(std::regex_search(errors, std::regex(c.pattern))) << errors;
        else EXPECT_EQ(errors.rfind(c.report, 0), 0u) << errors;
    }

    // A frame's Think entry, as the host runs it; the error is counted once.
    run("hook.Add('Think', 'frame-two', function() if FrameNumber() == 2 then error('frame two') end end)");
    errors.clear();
    const int before = host->errorCount();
    host->think(1);
    host->think(2);
    EXPECT_EQ(host->errorCount() - before, 1);
    EXPECT_EQ(errors.rfind("hook 'Think', identifier 'frame-two': t:1: frame two\nstack traceback:\n", 0), 0u)
        << errors;
    EXPECT_EQ(lua_gettop(L()), 0);
}

// hook.Add offers the check each string event that has no entries yet,
// before adding it, on a thread where luaL_where(L, 2) is the place of the
// hook.Add; a second Add of the event, an event that is no string, and
// Remove are not offered. The entry is added whatever the check does, and a
// check that throws is reported.
TEST_F(HostTest, HookAddOffersEachNewEventToTheCheck) {
    std::vector<std::string> offered;
    host->checkHookAdds([&](lua_State* L, std::string_view event) {
        luaL_where(L, 2);
        offered.push_back(lua_tostring(L, -1) + std::string(event));
        if (event == "Throw") throw std::runtime_error("no room");
    });
    run(R"(hook.Add("E", "a", print)
hook.Add("E", "b", print)
hook.Add(1, "a", print)
hook.Remove("F", "a")
hook.Add("F", "a", print)
hook.Add("Throw", "a", print)
hook.Add("a\0b", "a", print))");
    EXPECT_EQ(offered, (std::vector<std::string>{"t:1: E", "t:5: F", "t:6: Throw", std::string("t:7: a\0b", 8)}));
    EXPECT_EQ(eval("hook.GetTable().Throw.a == print and hook.GetTable().E.b == print"), "true");
    EXPECT_NE(errors.find("the hook.Add check failed: no room"), std::string::npos) << errors;
    EXPECT_EQ(host->errorCount(), 0);
    host->checkHookAdds({});
    run("hook.Add('G', 'a', print)");
    EXPECT_EQ(offered.size(), 4u);
}

TEST_F(HostTest, HooksChangingTheTableWhileACallRuns) {
    // Each call runs the entries there were when it began.
    run(R"(
        runs = {}
        local function note(name) runs[#runs + 1] = name end
        hook.Add("E", "once", function() note("once") hook.Remove("E", "once") end)
        hook.Add("E", "adder", function() note("adder") hook.Add("E", "added", function() note("added") end) end)
        hook.Add("E", "remover", function() note("remover") hook.Remove("E", "victim") end)
        hook.Add("E", "victim", function() note("victim") end)
        hook.Call("E")
        first = table.concat(runs, " ") runs = {}
        hook.Call("E")
        second = table.concat(runs, " ")
    )");
    EXPECT_EQ(eval("first"), "once adder remover victim");
    EXPECT_EQ(eval("second"), "adder remover added");
    EXPECT_EQ(errors, "");
}

// Entries run in the order they were added, whatever their identifiers: a
// replaced function keeps its entry's place, an entry removed and added
// again goes last, and the order outlives many removals and the copies made
// while Calls run.
TEST_F(HostTest, HookEntriesRunInTheOrderTheyWereAdded) {
    run(R"(
        runs = {}
        local function note(name) return function() runs[#runs + 1] = name end end
        function order(event) runs = {} hook.Call(event) return table.concat(runs, " ") end
        local key = {}
        for _, id in ipairs({"z", 3, key, "a", 1.5, true, "m"}) do hook.Add("E", id, note(tostring(id == key and "key" or id))) end
        hook.Add("E", "a", note("a2"))
        hook.Remove("E", 3)
        hook.Add("E", 3, note("3again"))
        hook.Remove("E", "missing")
        plain = order("E")

        for i = 1, 100 do hook.Add("Many", i, note(i)) end
        for i = 1, 100 do if i % 10 ~= 0 then hook.Remove("Many", i) end end
        hook.Add("Many", 5, note(5))
        many = order("Many")

        hook.Add("W", "first", function() note("first")() hook.Remove("W", "first") hook.Add("W", "first", note("first2")) end)
        hook.Add("W", "second", note("second"))
        during = order("W")
        after = order("W")

        hook.GetTable().ByHand = {only = note("only")}
        byHand = order("ByHand")
        hook.Add("ByHand", "next", note("next"))
        byHandAdded = order("ByHand")
    )");
    EXPECT_EQ(eval("plain"), "z key a2 1.5 true m 3again");
    EXPECT_EQ(eval("many"), "10 20 30 40 50 60 70 80 90 100 5");
    EXPECT_EQ(eval("during"), "first second");
    EXPECT_EQ(eval("after"), "second first2");
    EXPECT_EQ(eval("byHand .. ' / ' .. byHandAdded"), "only / only next");
    EXPECT_EQ(errors, "");
}

// Outside a Call, Add and Remove change the event's table in place (adding
// many entries costs no copies); during a Call they replace it, so the Call
// walks what it began with; a Call ended by an error leaves them copying
// until the host's own call returns.
TEST_F(HostTest, HookTablesChangeInPlaceUnlessACallWalksThem) {
    run(R"(
        hook.Add("E", "a", function() end)
        first = hook.GetTable().E
        for i = 1, 20000 do hook.Add("E", i, function() end) end
        for i = 1, 20000 do hook.Remove("E", i) end
        inPlace = hook.GetTable().E == first and next(first) == "a" and next(first, "a") == nil
        hook.Add("E", "b", function() during = hook.GetTable().E end)
        hook.Add("E", "c", function() hook.Add("E", "d", function() end) end)
        hook.Call("E")
        copied = hook.GetTable().E ~= first and first.d == nil and hook.GetTable().E.d ~= nil
        hook.Add("Boom", "x", function() error("boom") end)
        pcall(hook.Call, "Boom")
        before = hook.GetTable().E
        hook.Add("E", "e", function() end)
        copiedAfterError = hook.GetTable().E ~= before
    )");
    EXPECT_EQ(eval("tostring(inPlace) .. tostring(copied) .. tostring(copiedAfterError)"), "truetruetrue");
    run("before = hook.GetTable().E; hook.Add('E', 'f', function() end); again = hook.GetTable().E == before");
    EXPECT_EQ(eval("again"), "true");
}

TEST_F(HostTest, HookTableAndIdentifiers) {
    run(R"(
        key = {}
        f = function() end
        hook.Add("E", key, f)
        hook.Add("E", 12, f)
        hook.Add("E", "name", f)
        hook.Add("E", "name", print)   -- replaces
        hook.Remove("E", 12)
        hook.Remove("E", "missing")
        hook.Remove("Missing", "x")
        hook.Remove(nil, nil)
        t = hook.GetTable()
    )");
    EXPECT_EQ(eval("t.E[key] == f and t.E.name == print and t.E[12] == nil"), "true");
    EXPECT_EQ(eval("t.Missing"), "nil");
    EXPECT_EQ(errorOf("hook.Add('E', 'x', 5)"), "t:1: bad argument #3 to 'Add' (function expected, got number)");
    EXPECT_EQ(errorOf("hook.Add('E', nil, f)"), "t:1: bad argument #2 to 'Add' (identifier expected, got nil)");
    EXPECT_EQ(errorOf("hook.Add(nil, 'x', f)"), "t:1: bad argument #1 to 'Add' (event name expected, got nil)");
}

TEST_F(HostTest, ThinkSetsTheFrameAndKeepsGoingAfterErrors) {
    EXPECT_EQ(eval("FrameNumber()"), "0");
    run(R"(
        frames = {}
        hook.Add("Think", "log", function() frames[#frames + 1] = FrameNumber() end)
        hook.Add("Think", "bad", function() if FrameNumber() == 2 then error("frame two") end end)
        hook.Add("ShutDown", "bye", function() bye = FrameNumber() end)
    )");
    for (int frame = 1; frame <= 3; ++frame) host->think(frame);
    host->shutDown();
    EXPECT_EQ(host->frameNumber(), 3);
    EXPECT_EQ(eval("bye"), "3");
    EXPECT_EQ(eval("table.concat(frames, ' ')"), "1 2 3");
    EXPECT_EQ(host->errorCount(), 1);
    EXPECT_NE(errors.find("t:4: frame two\nstack traceback:"), std::string::npos) << errors;
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(HostTest, ScriptsMayCallThinkThemselves) {
    run(R"(
        depth, count = 0, 0
        hook.Add("Think", "again", function()
          count = count + 1
          depth = depth + 1
          if depth < 3 then hook.Call("Think") end
          depth = depth - 1
        end)
    )");
    host->think(1);
    EXPECT_EQ(eval("count"), "3");
    run("hook.Add('Think', 'forever', function() hook.Call('Think') end)");
    host->think(2);  // runs out of stack: an error, reported
    EXPECT_EQ(host->errorCount(), 1);
    run("hook.Remove('Think', 'forever')");
    host->think(3);
    EXPECT_EQ(host->errorCount(), 1);
}

TEST_F(HostTest, AMissingHookLibraryIsAnErrorNotACrash) {
    run("hook = nil");
    host->think(1);
    host->shutDown();
    EXPECT_EQ(host->errorCount(), 2);
}

// Lua's allocator, counting the calls that get memory.
struct CountingAllocator {
    lua_Alloc inner;
    void* innerData;
    long allocations = 0;
    static void* alloc(void* data, void* block, size_t oldSize, size_t newSize) {
        auto* self = static_cast<CountingAllocator*>(data);
        if (newSize > oldSize) ++self->allocations;
        return self->inner(self->innerData, block, oldSize, newSize);
    }
};

TEST_F(HostTest, AFrameLooksUpHookCallAfreshAndAllocatesNothing) {
    // A host function as the only Think entry, as the module's pump is.
    run("hook.Add('Think', 'pump', Integer)");
    CountingAllocator counter;
    counter.inner = lua_getallocf(L(), &counter.innerData);
    lua_setallocf(L(), CountingAllocator::alloc, &counter);
    for (int frame = 1; frame <= 100; ++frame) host->think(frame);
    host->shutDown();
    lua_setallocf(L(), counter.inner, counter.innerData);
    EXPECT_EQ(counter.allocations, 0);
    // hook.Call as it is now, found through metamethods as a script finds it.
    run(R"(
        calls = {}
        local realHook = hook
        hook = setmetatable({}, { __index = function(_, k)
          if k == "Call" then return function(event, gm) calls[#calls + 1] = event end end
          return realHook[k]
        end })
    )");
    host->think(101);
    host->shutDown();
    EXPECT_EQ(eval("table.concat(calls, ' ')"), "Think ShutDown");
    EXPECT_EQ(host->errorCount(), 0) << errors;
}

}  // namespace
}  // namespace luahost::testing
