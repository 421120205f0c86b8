// The pump and the host's hook.Call against hook functions that misbehave:
// ones that fail on every event (with any kind of error value), ones that
// remove themselves, add others or remove the pump while an event runs, ones
// that yield, and scripts that run hook.Call("Think") themselves, at the top
// level, inside an event, inside a coroutine and recursively. Every frame
// must leave the stack as it was (the fixture checks), release what it
// fetched, and later events must arrive as usual.
#include "support/module_fixture.h"

namespace quillfen::testing {
namespace {

constexpr uint64_t kBob = 76561197960265731u;  // account number 3

class HookRobustnessTest : public ModuleFixture {
protected:
    void SetUp() override {
        start();
        ASSERT_TRUE(run(R"lua(
            log = {}
            function note(text) log[#log + 1] = text end
            function takeLog() local t = table.concat(log, "; ") log = {} return t end
            pump = hook.GetTable().Think.QuillfenListenForEvents
        )lua"));
    }

    void queueName(uint64_t id = kBob) { steamsim::queuePersonaChange(CSteamID::fromValue(id), 0x1); }

    // A frame, after which nothing fetched is left unreleased.
    void releasedFrame() {
        frame();
        EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u) << "frame " << steamsim::frameNumber();
    }

    std::string takeLog() { return eval("takeLog()"); }
};

const char* const kFriendEvents[] = {
    "QuillfenFriendNameChanged",   "QuillfenFriendRelationshipChanged", "QuillfenFriendAvatarChanged",
    "QuillfenFriendStatusChanged", "QuillfenFriendGameLaunched",        "QuillfenFriendServerStatusChanged",
};
const uint32_t kFriendEventFlags[] = {0x1, 0x200, 0x40, 0x2, 0x10, 0x20};

TEST_F(HookRobustnessTest, HookFunctionsThatFailOnEveryEventDoNotStopThePump) {
    // Every event has a function that fails, each with another kind of error
    // value: a text, a table, a table whose __tostring fails, nil, a number.
    ASSERT_TRUE(run(R"lua(
        local failures = {
          function() error("fails as text") end,
          function() error({}) end,
          function() error(setmetatable({}, { __tostring = function() error("cannot say") end })) end,
          function() error() end,
          function() error(42) end,
          function(v) v:NoSuchMethod() end,
          function() local t = nil; return t.x end,
        }
        local events = { "QuillfenGameOverlayToggled", "QuillfenFriendNameChanged",
          "QuillfenFriendRelationshipChanged", "QuillfenFriendAvatarChanged", "QuillfenFriendStatusChanged",
          "QuillfenFriendGameLaunched", "QuillfenFriendGameClosed", "QuillfenFriendServerStatusChanged" }
        for i, event in ipairs(events) do
          hook.Add(event, "fails", failures[(i - 1) % #failures + 1])
        end
    )lua"));
    const int before = host->errorCount();
    for (int round = 0; round < 3; ++round) {
        steamsim::queueOverlay(round % 2 == 0);
        for (uint32_t flags : kFriendEventFlags) steamsim::queuePersonaChange(CSteamID::fromValue(kBob), flags);
        steamsim::queuePersonaChange(CSteamID::fromValue(76561197960265732u), 0x10);  // Carol: GameClosed
        for (int i = 0; i < 8; ++i) releasedFrame();
    }
    EXPECT_EQ(steamsim::pendingCallbacks(), 0u);
    EXPECT_EQ(host->errorCount() - before, 24) << errors;  // one per event, each reported
    EXPECT_NE(errors.find("fails as text"), std::string::npos);
    EXPECT_NE(errors.find("(error object is a table value)"), std::string::npos) << errors;
    EXPECT_NE(errors.find("stack traceback:"), std::string::npos);

    // With the failing functions gone the events reach the others as before.
    ASSERT_TRUE(run(R"lua(
        for event in pairs(hook.GetTable()) do hook.Remove(event, "fails") end
        hook.Add("QuillfenFriendNameChanged", "note", function(id) note("name " .. id:AccountID()) end)
    )lua"));
    queueName();
    releasedFrame();
    EXPECT_EQ(takeLog(), "name 3");
}

TEST_F(HookRobustnessTest, HookFunctionsChangingTheHooksWhileAnEventRuns) {
    // Each event's call walks the functions there were when it began.
    ASSERT_TRUE(run(R"lua(
        local E = "QuillfenFriendNameChanged"
        hook.Add(E, "once", function() note("once") hook.Remove(E, "once") end)
        hook.Add(E, "adder", function() note("adder") hook.Add(E, "added", function() note("added") end) end)
        hook.Add(E, "remover", function() note("remover") hook.Remove(E, "victim") end)
        hook.Add(E, "victim", function() note("victim") end)
        function sortedLog() table.sort(log) return takeLog() end
    )lua"));
    queueName();
    queueName();
    releasedFrame();
    EXPECT_EQ(eval("sortedLog()"), "adder; once; remover; victim");
    releasedFrame();
    EXPECT_EQ(eval("sortedLog()"), "added; adder; remover");
    EXPECT_EQ(errors, "");
}

TEST_F(HookRobustnessTest, AHookFunctionThatRemovesThePumpAndOneThatPutsItBack) {
    ASSERT_TRUE(run(R"lua(
        hook.Add("QuillfenFriendNameChanged", "stop", function(id)
          note("stop " .. id:AccountID())
          hook.Remove("Think", "QuillfenListenForEvents")
        end)
    )lua"));
    queueName();
    queueName();
    releasedFrame();
    releasedFrame();
    EXPECT_EQ(takeLog(), "stop 3");  // the second waits in the client
    EXPECT_EQ(steamsim::pendingCallbacks(), 1u);
    ASSERT_TRUE(run("hook.Remove('QuillfenFriendNameChanged', 'stop') "
                    "hook.Add('QuillfenFriendNameChanged', 'note', function(id) note('name ' .. id:AccountID()) end) "
                    "hook.Add('Think', 'QuillfenListenForEvents', pump)"));
    releasedFrame();
    EXPECT_EQ(takeLog(), "name 3");
    EXPECT_EQ(steamsim::pendingCallbacks(), 0u);
    EXPECT_EQ(errors, "");
}

TEST_F(HookRobustnessTest, AScriptThatRunsThinkItselfBetweenFrames) {
    ASSERT_TRUE(run("hook.Add('QuillfenFriendNameChanged', 'note', function(id) note('name ' .. id:AccountID()) end)"));
    queueName();
    queueName(76561197960265732u);
    // The script's own Think fetches the next callback and releases it.
    EXPECT_TRUE(run("hook.Call('Think')"));
    EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
    EXPECT_EQ(takeLog(), "name 3");
    // Likewise inside a coroutine.
    EXPECT_TRUE(run("coroutine.wrap(function() hook.Call('Think') end)()"));
    EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
    EXPECT_EQ(takeLog(), "name 4");
    EXPECT_EQ(errors, "");
}

// Inside an event the callback being raised is not yet released: running the
// frame again there must not raise that same event again. Each event comes
// once, and the next callback on the next frame.
TEST_F(HookRobustnessTest, AnEventWhoseHookFunctionRunsThinkAgainComesOnce) {
    const char* const reentries[] = {
        "hook.Call('Think')",
        "coroutine.wrap(function() hook.Call('Think') end)()",
        "pump(1, 'x')",
        "hook.Call('Think') hook.Call('Think') hook.Call('Think')",
    };
    for (const char* again : reentries) {
        SCOPED_TRACE(again);
        ASSERT_TRUE(run(std::string("hook.Add('QuillfenFriendNameChanged', 'again', function(id) "
                                    "note('name ' .. id:AccountID()) ") +
                        again + " end)"));
        queueName();
        queueName(76561197960265732u);
        releasedFrame();
        EXPECT_EQ(takeLog(), "name 3");
        EXPECT_EQ(steamsim::pendingCallbacks(), 1u);
        releasedFrame();
        EXPECT_EQ(takeLog(), "name 4");
        EXPECT_EQ(steamsim::pendingCallbacks(), 0u);
        EXPECT_EQ(errors, "");
    }
    // The overlay event likewise, the Think of an endless loop of overlays
    // included: each activation is raised once, its close on the next frame.
    ASSERT_TRUE(run("hook.Remove('QuillfenFriendNameChanged', 'again') "
                    "hook.Add('QuillfenGameOverlayToggled', 'again', function(active) "
                    "note(tostring(active)) hook.Call('Think') end)"));
    ASSERT_TRUE(run("quillfen.ActivateGameOverlay('Friends')"));
    for (int i = 0; i < 4; ++i) releasedFrame();
    EXPECT_EQ(takeLog(), "true; false");
    EXPECT_EQ(errors, "");
}

TEST_F(HookRobustnessTest, AThinkFunctionThatRunsThinkAgainTakesACallbackEachTime) {
    // The script's choice: Think three deep in one frame pumps three times.
    ASSERT_TRUE(run(R"lua(
        depth = 0
        hook.Add("Think", "deeper", function()
          if depth < 2 then depth = depth + 1 hook.Call("Think") depth = depth - 1 end
        end)
        hook.Add("QuillfenFriendNameChanged", "note", function(id) note("name " .. id:AccountID()) end)
    )lua"));
    for (uint64_t id : {kBob, 76561197960265732u, 76561197960265733u, 76561197960265734u}) queueName(id);
    releasedFrame();
    EXPECT_EQ(takeLog(), "name 3; name 4; name 5");
    releasedFrame();
    EXPECT_EQ(takeLog(), "name 6");
    EXPECT_EQ(errors, "");

    // Without end: Lua stops it with an error; the frame goes on, releases
    // what it fetched, and the next frame works again.
    ASSERT_TRUE(run("hook.Remove('Think', 'deeper') hook.Add('Think', 'forever', function() hook.Call('Think') end)"));
    queueName();
    const int before = host->errorCount();
    releasedFrame();
    EXPECT_EQ(host->errorCount() - before, 1);
    ASSERT_TRUE(run("hook.Remove('Think', 'forever')"));
    queueName();
    releasedFrame();
    releasedFrame();
    EXPECT_EQ(steamsim::pendingCallbacks(), 0u);
}

TEST_F(HookRobustnessTest, HookFunctionsThatYield) {
    ASSERT_TRUE(run(R"lua(
        hook.Add("QuillfenFriendNameChanged", "yields", function(id) note("name " .. id:AccountID()) coroutine.yield(id) end)
    )lua"));
    // The host's frame: yielding outside a coroutine is an error.
    queueName();
    releasedFrame();
    EXPECT_EQ(takeLog(), "name 3");
    EXPECT_EQ(host->errorCount(), 1);
    // A script's Think in a coroutine: the yield cannot cross the pump.
    queueName();
    EXPECT_TRUE(run("local co = coroutine.create(function() hook.Call('Think') return 'done' end) "
                    "result = select(2, coroutine.resume(co))"));
    EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
    EXPECT_EQ(takeLog(), "name 3");
    EXPECT_EQ(eval("result"), "done");
    EXPECT_EQ(host->errorCount(), 2);
    releasedFrame();
    EXPECT_EQ(steamsim::pendingCallbacks(), 0u);
}

}  // namespace
}  // namespace quillfen::testing
