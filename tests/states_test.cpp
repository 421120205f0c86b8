// Several Lua states in one process, as a game host runs them: two reference
// hosts, each with the module opened in it. Each state answers in itself,
// from coroutines too, and each receives every event once, in the client's
// order; one that stops pumping stays bounded; Lua that runs inside the
// module (finalizers, a `hook` proxy) loses at most one event.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <luahost/reference_host.h>
#include <quillfen/steam.h>
#include <steamsim/control.h>

#include "support/module_fixture.h"

namespace quillfen::testing {
namespace {

constexpr uint64_t kBob = 76561197960265731u;  // the small world's first friend

// One Lua state with the module opened in it, its console and errors kept.
struct State {
    std::string console;
    std::string errors;
    std::unique_ptr<luahost::ReferenceHost> host;

    void open() {
        luahost::Output output;
        output.console = [this](std::string_view text) { console.append(text); };
        output.error = [this](std::string_view text) { errors.append(text); };
        host = std::make_unique<luahost::ReferenceHost>(output);
        std::string error;
        ASSERT_TRUE(host->loadModule(QUILLFEN_MODULE_PATH, &error)) << error;
        ASSERT_EQ(host->openModule(), 0);
    }
    bool run(const std::string& code) {
        const int top = lua_gettop(host->state());
        const bool ok = host->runString(code, "=test");
        EXPECT_EQ(lua_gettop(host->state()), top) << "the stack changed: " << code;
        return ok;
    }
    // The values of an expression list, through tostring, joined by tabs.
    std::string eval(const std::string& expression) {
        EXPECT_TRUE(run("local function pack(...) local t = {} for i = 1, select('#', ...) do "
                        "t[i] = tostring((select(i, ...))) end return table.concat(t, '\\t') end "
                        "__result = pack(" + expression + ")"))
            << expression << "\n" << errors;
        lua_getglobal(host->state(), "__result");
        std::string result = lua_isstring(host->state(), -1) ? lua_tostring(host->state(), -1) : "";
        lua_pop(host->state(), 1);
        return result;
    }
    // Logs every event as "<frame> <event> <value>" in the global `seen`.
    void logEvents() {
        ASSERT_TRUE(run(R"lua(
          seen = {}
          for _, e in ipairs({"QuillfenGameOverlayToggled", "QuillfenFriendNameChanged",
                              "QuillfenFriendStatusChanged", "QuillfenFriendRelationshipChanged"}) do
            hook.Add(e, "log", function(v)
              local shown = type(v) == "boolean" and tostring(v) or v:FriendName()
              seen[#seen + 1] = FrameNumber() .. " " .. e .. " " .. shown
            end)
          end)lua"));
    }
    std::vector<std::string> seen() {
        std::vector<std::string> lines;
        const int n = std::stoi(eval("#seen"));
        for (int i = 1; i <= n; ++i) lines.push_back(eval("seen[" + std::to_string(i) + "]"));
        return lines;
    }
};

class StatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(steamsim::loadScenario(kSmallWorld, "test", &error)) << error;
        a.open();
        b.open();
    }
    void TearDown() override { EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u); }

    // A frame as a game host with two states runs it: each state's Think.
    void frame(std::initializer_list<State*> states) {
        steamsim::beginFrame();
        for (State* s : states) s->host->think(steamsim::frameNumber());
    }
    void frame() { frame({&a, &b}); }

    State a;
    State b;
};

TEST_F(StatesTest, EachStateAnswersInItselfWhateverTheOrderOfCalls) {
    const std::string query = "quillfen.GetName(), type(quillfen.LocalCSteamID()), quillfen.GetStatus(), "
                              "quillfen.FriendByIndex(0, 4):AccountType(), quillfen.FriendByIndex(0, 4):FriendName()";
    const std::string expected = "Alice\tuserdata\tk_EPersonaStateOnline\tk_EAccountTypeIndividual\tBob";
    // From the main threads, then from coroutines, interleaved.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(a.eval(query), expected);
        EXPECT_EQ(b.eval(query), expected);
        EXPECT_EQ(b.eval("coroutine.wrap(function() return " + query + " end)()"), expected);
        EXPECT_EQ(a.eval("coroutine.wrap(function() return " + query + " end)()"), expected);
    }
    // A coroutine of one state left suspended in the middle, the other state
    // called meanwhile.
    ASSERT_TRUE(a.run("co = coroutine.create(function() local n = quillfen.GetName() coroutine.yield(n) "
                      "return quillfen.LocalCSteamID():AccountType() end)"));
    EXPECT_EQ(a.eval("coroutine.resume(co)"), "true\tAlice");
    EXPECT_EQ(b.eval("quillfen.GetStatus()"), "k_EPersonaStateOnline");
    EXPECT_EQ(a.eval("coroutine.resume(co)"), "true\tk_EAccountTypeIndividual");
    // Values of each state are the classes of that state.
    EXPECT_EQ(a.eval("getmetatable(quillfen.LocalCSteamID()) == getmetatable(quillfen.FriendByIndex(0, 4))"),
              "true");
    EXPECT_EQ(a.errors + b.errors, "");
}

TEST_F(StatesTest, EveryEventReachesEachStateOnceInTheClientsOrder) {
    a.logEvents();
    b.logEvents();
    steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x2);
    steamsim::queueOverlay(true);
    steamsim::queuePersonaChange(CSteamID::fromValue(kBob + 1), 0x1);
    steamsim::queueCallback(305, {1, 2});  // not an event: raises nothing anywhere
    steamsim::queueOverlay(false);
    for (int i = 0; i < 6; ++i) frame();
    // On frame 4 a's pump fetched the 305, so b's, finding nothing waiting,
    // fetched the next callback itself: the same events in the same order,
    // at most one a frame in each.
    EXPECT_EQ(a.seen(), (std::vector<std::string>{"1 QuillfenFriendStatusChanged Bob", "2 QuillfenGameOverlayToggled true",
                                                 "3 QuillfenFriendNameChanged Carol",
                                                 "5 QuillfenGameOverlayToggled false"}));
    EXPECT_EQ(b.seen(), (std::vector<std::string>{"1 QuillfenFriendStatusChanged Bob", "2 QuillfenGameOverlayToggled true",
                                                 "3 QuillfenFriendNameChanged Carol",
                                                 "4 QuillfenGameOverlayToggled false"}));
    EXPECT_EQ(steamsim::pendingCallbacks(), 0u);

    // Whichever state pumps first fetches; the other gets its copy in order.
    steamsim::queueOverlay(true);
    steamsim::queueOverlay(false);
    frame({&b, &a});
    frame({&a, &b});
    EXPECT_EQ(a.seen().back(), "8 QuillfenGameOverlayToggled false");
    EXPECT_EQ(b.seen().back(), "8 QuillfenGameOverlayToggled false");
    EXPECT_EQ(a.seen().size(), 6u);
    EXPECT_EQ(b.seen().size(), 6u);
}

// A state whose Think does not run keeps the newest 1024 events, said once
// on the console of the state that fetched them (the waiting one may be a
// state its host freed without gmod_close), and receives them in order when
// it pumps again.
TEST_F(StatesTest, AStateThatStopsPumpingKeepsABoundedQueue) {
    a.logEvents();
    b.logEvents();
    const int queued = 1100;
    for (int i = 0; i < queued; ++i) steamsim::queueOverlay(i % 2 == 0);
    for (int i = 0; i < queued; ++i) frame({&a});
    EXPECT_EQ(a.seen().size(), size_t(queued));
    EXPECT_EQ(b.seen().size(), 0u);
    char said[256];
    std::snprintf(said, sizeof said,
                  "quillfen: events are waiting for the Lua state of the handle %p and its \"Think\" hook does not "
                  "run: only the newest 1024 are kept\n",
                  static_cast<void*>(b.host->state()));
    EXPECT_EQ(a.console, said);
    EXPECT_EQ(b.console, "");
    for (int i = 0; i < 1030; ++i) frame({&b});
    const std::vector<std::string> seen = b.seen();
    ASSERT_EQ(seen.size(), 1024u);
    // The first kept is event 77 (0-based 76: even, the overlay opening).
    EXPECT_EQ(seen.front(), std::to_string(queued + 1) + " QuillfenGameOverlayToggled true");
    EXPECT_EQ(a.console, said);
    EXPECT_EQ(b.console, "");
}

// The steam side is one per process: a state opened while another lives
// shares its connection; a state that closed receives nothing more.
TEST_F(StatesTest, StatesShareOneConnectionAndAClosedStateIsForgotten) {
    steamsim::setTranscriptEnabled(true);
    steamsim::clearTranscript();
    State c;
    c.open();
    c.logEvents();
    b.logEvents();
    EXPECT_EQ(steamsim::transcript().size(), 0u) << "a second connection was made";
    a.host.reset();  // gmod_close, then the state closes
    steamsim::queueOverlay(true);
    frame({&b, &c});
    EXPECT_EQ(b.seen(), std::vector<std::string>{"1 QuillfenGameOverlayToggled true"});
    EXPECT_EQ(c.seen(), std::vector<std::string>{"1 QuillfenGameOverlayToggled true"});
    EXPECT_EQ(c.eval("quillfen.GetName()"), "Alice");
    steamsim::setTranscriptEnabled(false);
}

// Lua that runs inside the pump's own work loses at most the event it was
// raising, and the pump works on: a finalizer that raises, a `hook` that is
// a proxy, a proxy whose lookup raises.
TEST_F(StatesTest, LuaRaisingInsideThePumpLosesAtMostThatEvent) {
    const int queued = 300;
    for (State* s : {&a, &b}) {
        s->logEvents();
        // Collect at nearly every allocation, so the pump's own pushes run
        // finalizers; the first finalizer raises.
        ASSERT_TRUE(s->run(R"lua(
          getmetatable(quillfen.LocalCSteamID()).__gc = function()
            if not raised then raised = true; error("boom from a finalizer") end
          end
          collectgarbage("setpause", 1)
          collectgarbage("setstepmul", 1000)
          hook.Add("Think", "garbage", function() for i = 1, 20 do quillfen.LocalCSteamID() end end)
        )lua"));
    }
    for (int i = 0; i < queued; ++i) steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x2);
    for (int i = 0; i < queued + 5; ++i) frame();
    for (State* s : {&a, &b}) {
        EXPECT_GE(s->seen().size(), size_t(queued - 1));
        EXPECT_NE(s->errors.find("boom from a finalizer"), std::string::npos) << s->errors;
        EXPECT_EQ(s->eval("raised"), "true");
    }
    EXPECT_EQ(steamsim::pendingCallbacks(), 0u);
}

TEST_F(StatesTest, AHookProxyGetsEveryEventAndALookupThatRaisesIsAnError) {
    for (State* s : {&a, &b}) s->logEvents();
    // Addon frameworks put a proxy in `hook`, forwarding through __index.
    ASSERT_TRUE(a.run("local real = hook; hook = setmetatable({}, {__index = real})"));
    ASSERT_TRUE(b.run(R"lua(
      local real, lookups = hook, 0
      hook = setmetatable({}, {__index = function(_, k)
        lookups = lookups + 1
        if lookups == 2 then error("the proxy refuses") end
        return real[k]
      end}))lua"));
    for (int i = 0; i < 4; ++i) steamsim::queueOverlay(i % 2 == 0);
    for (int i = 0; i < 6; ++i) frame();
    // In b the proxy's second lookup is the pump's own `hook.Call` on frame
    // 1: that raises, is reported, and loses that one event; the next
    // frames' events arrive.
    EXPECT_EQ(a.seen(), (std::vector<std::string>{"1 QuillfenGameOverlayToggled true", "2 QuillfenGameOverlayToggled false",
                                                 "3 QuillfenGameOverlayToggled true",
                                                 "4 QuillfenGameOverlayToggled false"}));
    EXPECT_EQ(b.seen(), (std::vector<std::string>{"2 QuillfenGameOverlayToggled false", "3 QuillfenGameOverlayToggled true",
                                                 "4 QuillfenGameOverlayToggled false"}));
    EXPECT_EQ(a.errors, "");
    EXPECT_NE(b.errors.find("the proxy refuses"), std::string::npos) << b.errors;
}

// A finalizer that resumes a coroutine calling the module, run while the
// pump raises events and while an argument is converted: every call answers
// in its own thread, every event arrives with its value, every argument
// error is the right one.
TEST_F(StatesTest, FinalizersThatCallTheModuleFromCoroutinesLeaveEveryCallIntact) {
    for (State* s : {&a, &b}) {
        s->logEvents();
        ASSERT_TRUE(s->run(R"lua(
          getmetatable(quillfen.LocalCSteamID()).__gc = function()
            local co = coroutine.create(function() return quillfen.GetStatus(), quillfen.GetName() end)
            local ok, status = coroutine.resume(co)
            if not ok or status ~= "k_EPersonaStateOnline" then bad = (bad or 0) + 1 end
          end
          collectgarbage("setpause", 1)
          collectgarbage("setstepmul", 1000)
        )lua"));
    }
    for (int i = 0; i < 200; ++i) steamsim::queuePersonaChange(CSteamID::fromValue(kBob + (i % 2)), 0x2);
    for (int i = 0; i < 205; ++i) frame();
    for (State* s : {&a, &b}) {
        const std::vector<std::string> seen = s->seen();
        ASSERT_EQ(seen.size(), 200u);
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], std::to_string(i + 1) + " QuillfenFriendStatusChanged " + (i % 2 ? "Carol" : "Bob"));
        EXPECT_EQ(s->eval("bad"), "nil");
        EXPECT_EQ(s->errors, "");
    }
    // SendMessage converts a number entry type to text (an allocation):
    // each of the calls raises its own argument error.
    EXPECT_EQ(a.eval(R"lua((function()
      local bob, wrong = quillfen.FriendByIndex(0, 4), 0
      for i = 1, 200000 do
        local ok, e = pcall(bob.SendMessage, bob, "hi", 12345)
        if ok or not tostring(e):find("^bad argument #3 to '[^']*' %(invalid option '12345'%)$") then
          wrong = wrong + 1
        end
      end
      return wrong
    end)())lua"),
              "0");
}

// States closed one after the other, the first to close running its
// finalizers last: a finalizer's call is answered in its own state.
TEST_F(StatesTest, AFinalizerWhileItsStateClosesAnswersInThatState) {
    ASSERT_TRUE(a.run(R"(
      local p = newproxy(true)
      getmetatable(p).__gc = function() print("closing: " .. type(quillfen.LocalCSteamID())) end
      keep = p)"));
    ASSERT_EQ(a.host->closeModule(), 0);
    ASSERT_EQ(b.host->closeModule(), 0);
    a.host.reset();  // lua_close runs the finalizer after both closed
    EXPECT_EQ(a.console, "closing: userdata\n");
    EXPECT_EQ(a.errors, "");
}

// A coroutine's address, once it is collected, may be another state's new
// coroutine: calls from coroutines are answered in their own state however
// their addresses come and go.
TEST_F(StatesTest, CoroutinesWhoseAddressesAreReusedAnswerInTheirOwnState) {
    // The last call of each turn is the coroutine's, so that the module last
    // saw its thread when it is collected.
    const std::string churn = R"lua(
      wrong = 0
      local meta = getmetatable(quillfen.LocalCSteamID())
      function churn()
        local co = coroutine.create(function()
          return quillfen.GetStatus(), getmetatable(quillfen.LocalCSteamID()) == meta
        end)
        local ok, status, same = coroutine.resume(co)
        if not ok or status ~= "k_EPersonaStateOnline" or not same then wrong = wrong + 1 end
        co = nil
        collectgarbage()
      end)lua";
    ASSERT_TRUE(a.run(churn));
    ASSERT_TRUE(b.run(churn));
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(a.run("churn()"));
        ASSERT_TRUE(b.run("churn()"));
    }
    EXPECT_EQ(a.eval("wrong"), "0");
    EXPECT_EQ(b.eval("wrong"), "0");
}

// A `hook` that is missing, or whose lookup raises, when the module opens:
// the error is reported and the module is open all the same.
TEST_F(StatesTest, AHookThatCannotBeFoundAtStartUpIsAReportedError) {
    for (const char* setup : {"hook = nil", "hook = setmetatable({}, {__index = function() error('no hooks here') end})"}) {
        SCOPED_TRACE(setup);
        State c;
        luahost::Output output;
        output.console = [&](std::string_view text) { c.console.append(text); };
        output.error = [&](std::string_view text) { c.errors.append(text); };
        c.host = std::make_unique<luahost::ReferenceHost>(output);
        std::string error;
        ASSERT_TRUE(c.host->loadModule(QUILLFEN_MODULE_PATH, &error)) << error;
        ASSERT_TRUE(c.host->runString(setup, "=setup"));
        EXPECT_EQ(c.host->openModule(), 0);
        EXPECT_NE(c.errors, "");
        EXPECT_EQ(c.eval("quillfen.GetName()"), "Alice");
    }
}

// One OS thread calls the module. A script run on another (its state used by
// that thread alone meanwhile) gets a Lua error that says so from every
// function, the module's thread goes on as before, and a state opened on
// another OS thread gets one console line and no table.
TEST_F(StatesTest, ACallFromAnotherOSThreadIsALuaErrorThatSaysSo) {
    const std::string rule =
        "quillfen was called on another OS thread than the one it was opened on: one OS thread calls the module";
    ASSERT_TRUE(a.run("me = quillfen.LocalCSteamID() game = me:GameInfo() app = game:AppInfo()"));
    const char* const calls[] = {
        "quillfen.GetName()",       "quillfen.FriendByIndex(0, 4)", "me:FriendName()",
        "me:AccountID()",           "me == quillfen.LocalCSteamID()", "game:ServerIP()",
        "app:AppID()",              "quillfen.SetName(1)",           "hook.Call('Think')",
        "coroutine.wrap(function() return quillfen.GetStatus() end)()",
    };
    std::vector<std::string> answers;
    std::thread elsewhere([&] {
        for (const char* call : calls)
            answers.push_back(a.eval("select(2, pcall(function() local r = " + std::string(call) + " return r end))"));
    });
    elsewhere.join();
    ASSERT_EQ(answers.size(), std::size(calls));
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_NE(answers[i].find(rule), std::string::npos) << calls[i] << " gave: " << answers[i];
        // The pump's caller is hook.Call, a C function: no place to name.
        if (std::string(calls[i]) != "hook.Call('Think')")
            EXPECT_EQ(answers[i].rfind("test:1: ", 0), 0u) << "the error names the caller's place: " << answers[i];
    }
    EXPECT_EQ(a.eval("quillfen.GetName(), me:FriendName(), game:ServerIP()"), "Alice\tAlice\t0.0.0.0");

    State c;
    std::thread([&] { c.open(); }).join();
    EXPECT_EQ(c.console,
              "quillfen: gmod_open was called on another OS thread than the one the module runs on (one OS thread "
              "calls the module): quillfen does nothing in this Lua state\n");
    EXPECT_EQ(c.eval("type(quillfen)"), "nil");

    // Two OS threads at once, each in a state of its own: the module's
    // thread is served, the other's calls are errors, and nothing breaks.
    std::string otherErrors;
    std::thread busy([&] {
        otherErrors = b.eval("(function() local n = 0 for i = 1, 2000 do "
                             "if not pcall(quillfen.GetName) then n = n + 1 end end return n end)()");
    });
    std::string mine;
    for (int i = 0; i < 200 && !HasFailure(); ++i) mine = a.eval("quillfen.GetName(), quillfen.FriendCount(4)");
    busy.join();
    EXPECT_EQ(mine, "Alice\t2");
    EXPECT_EQ(otherErrors, "2000");
    EXPECT_EQ(a.errors + b.errors, "");
}

}  // namespace
}  // namespace quillfen::testing
