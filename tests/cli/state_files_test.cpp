// quillfen-host's command line as a user runs it (harness.h): --state.

#include "harness.h"

namespace quillfen::cli {
namespace {

// Each file runs in a Lua state of its own with the module opened in it; the
// -e chunks run in each; every frame runs each state's Think in order, and
// each state receives every event once, in the timeline's order.
// Once shut-down has begun no frame runs: a finalizer of the second state
// that asks for frames (or a world) while the states close is refused, and
// the first state, already gone, is never touched. A ShutDown hook likewise.
TEST_F(CliTest, FramesAndLoadAreRefusedOnceTheHostShutsDown) {
    const std::string first = dir.write("a.lua", "print('state 1')");
    const std::string second = dir.write("b.lua", R"lua(
      local w = require("quillfen.world")
      local p = newproxy(true)
      getmetatable(p).__gc = function()
        print(pcall(w.RunFrames, 1))
        print(pcall(w.Load, "examples/demo.json"))
      end
      keep = p
      hook.Add("ShutDown", "frames", function() print(pcall(w.RunFrames, 1)) end)
    )lua");
    Outcome r = runHost(Launch{{"--state", first, "--state", second, "--frames", "1"}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out,
              "state 1\n"
              "false\tquillfen.world: RunFrames cannot run once the host shuts down\n"
              "false\tquillfen.world: RunFrames cannot run once the host shuts down\n"
              "false\tquillfen.world: Load cannot run once the host shuts down\n")
        << r;
}

// Finalizers that add hooks, and so copy an event's entries, while a frame
// walks them: LuaJIT of early 2022 left a compiled `next` loop in the hook
// library spinning for ever when the same loop ran again from a finalizer.
// The first script is the hostile one as it was found (it calls the module
// from the finalizer of every CSteamID), the second the same with the hook
// library alone.
TEST_F(CliTest, FinalizersThatAddHooksDuringFramesEnd) {
    const char* const scripts[] = {
        R"lua(
          math.randomseed(1 + #tostring(hook))
          local depth, budget = 0, 4000
          local actions = {
            function() return quillfen.FriendByIndex(math.random(0, 5), 0xFFFF) end,
            function() hook.Add("QuillfenFriendStatusChanged", math.random(1, 5), function(id) return id:FriendName() end) end,
            function() collectgarbage() end,
          }
          local function act()
            if depth > 3 or budget <= 0 then return end
            budget = budget - 1; depth = depth + 1
            pcall(actions[math.random(#actions)])
            depth = depth - 1
          end
          local me = quillfen.LocalCSteamID()
          getmetatable(me).__gc = function(self) act(); pcall(self.FriendName, self) end
          hook.Add("Think", "x", function() for i = 1, 5 do act() end end)
          hook.Add("QuillfenFriendStatusChanged", "y", function() act(); if math.random() < 0.05 then error("boom") end end)
          for i = 1, 200 do act() end
        )lua",
        R"lua(
          local budget = 4000
          local proto = newproxy(true)
          local actions = {
            function() return newproxy(proto) end,
            function() hook.Add("Event", math.random(1, 5), print) end,
            function() collectgarbage() end,
          }
          local function act()
            if budget <= 0 then return end
            budget = budget - 1
            pcall(actions[math.random(#actions)])
          end
          getmetatable(proto).__gc = act
          hook.Add("Event", "first", print)
          hook.Add("Think", "walk", function() for i = 1, 5 do act() end end)
          for i = 1, 200 do act() end
        )lua",
    };
    for (const char* source : scripts) {
        const std::string script = dir.write("finalizers.lua", source);
        Outcome r = runHost({"--frames", "300", script});
        EXPECT_FALSE(r.hung) << source;
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r;  // 1: a hook raised on its way
    }
}

// A text the client hands out is the client's until its next call: a
// finalizer that runs while the module pushes it, and renames the account
// or loads another world, must not leave the module reading freed memory
// (the sanitizer build sees it). Names long enough to live apart from their
// record, short and long texts alike.
TEST_F(CliTest, AClientTextIsCopiedBeforeAFinalizerCanFreeIt) {
    const std::string script = dir.write("texts.lua", R"lua(
      local w = require("quillfen.world")
      local fenna = "76561197960266729"
      local n = 0
      local proto = newproxy(true)
      getmetatable(proto).__gc = function()
        n = n + 1
        if n % 50 == 0 then w.Load("examples/demo.json") end
        w.SetAccount(fenna, { name = string.rep(n % 2 == 0 and "N" or "L", n % 3 == 0 and 600 or 40) .. n })
      end
      local id = quillfen.FriendByIndex(0, 4)
      assert(id:FriendName() == "Fenna Brightwick")
      local bad = 0
      for i = 1, 20000 do
        local _ = newproxy(proto)
        local name = id:FriendName()
        if not (name == "Fenna Brightwick" or name:match("^N+%d+$") or name:match("^L+%d+$")) then bad = bad + 1 end
      end
      print("finalizers ran", n > 100, "bad names", bad)
    )lua");
    Outcome r = runHost(Launch{{"--frames", "0", script}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "finalizers ran\ttrue\tbad names\t0\n") << r;
}

// A script that asks for frames from inside a module call (here: from the
// lookup of hook.Call the pump makes) runs the other state's calls in the
// middle of its own; the module's call goes on in its own state after them,
// also when one of them ended by an argument error (under PUC Lua a longjmp
// past the module's own bookkeeping).
TEST_F(CliTest, FramesAskedForInsideAModuleCallLeaveItInItsOwnState) {
    const std::string first = dir.write("first.lua", R"lua(
      hook.Add("Think", "b", function()
        print("first state's frame", quillfen.GetName(), pcall(quillfen.FriendByIndex))
      end)
    )lua");
    const std::string second = dir.write("second.lua", R"lua(
      local w = require("quillfen.world")
      local pump = hook.GetTable().Think.QuillfenListenForEvents
      hook.Remove("Think", "QuillfenListenForEvents")
      local realHook, ran = hook, false
      hook = setmetatable({}, { __index = function(_, k)
        if k == "Call" and not ran then ran = true print("frames", pcall(w.RunFrames, 1)) end
        return realHook[k]
      end })
      realHook.Add("QuillfenFriendStatusChanged", "a", function(id) print("second state heard", id:FriendName()) end)
      w.PersonaChange("76561197960266729", { "k_EPersonaChangeStatus" })
      pump()
    )lua");
    Outcome r = runHost(Launch{{"--state", first, "--state", second, "--frames", "0"}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(contains(r.out, "first state's frame\tQuill\tfalse\tbad argument #1 to '?' (number expected, got no value)\n"
                                "frames\ttrue\t1\nsecond state heard\tFenna Brightwick\n"))
        << r;
    EXPECT_EQ(r.err, "") << r;
}

TEST_F(CliTest, EachStateFileRunsInAStateOfItsOwnAndHearsEveryEvent) {
    const std::string world = dir.write("world.json", worldWith(R"(
      { "frame": 1, "persona": "76561197960265731", "changes": ["k_EPersonaChangeStatus"],
        "set": { "state": "k_EPersonaStateBusy" } },
      { "frame": 2, "overlay": true },
      { "frame": 3, "persona": "76561197960265732", "changes": ["k_EPersonaChangeName"],
        "set": { "name": "Caroline" } })"));
    const char* const body = R"lua(
      mine = (mine or 0) + 1
      for _, e in ipairs({"QuillfenFriendStatusChanged", "QuillfenGameOverlayToggled", "QuillfenFriendNameChanged"}) do
        hook.Add(e, "t", function(v)
          print(NAME, FrameNumber(), e, type(v) == "boolean" and tostring(v) or v:FriendName())
        end)
      end
      print(NAME, mine, quillfen.GetName(), quillfen.FriendByIndex(0, 4):AccountType())
    )lua";
    const std::string first = dir.write("menu.lua", std::string("NAME = 'menu'\n") + body);
    const std::string second = dir.write("game.lua", std::string("NAME = 'game'\n") + body);
    Outcome r = runHost({"--scenario", world, "-e", "print('chunk', quillfen ~= nil)", "--state", first, "--state", second});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "chunk\ttrue\n"
              "menu\t1\tAlice\tk_EAccountTypeIndividual\n"
              "chunk\ttrue\n"
              "game\t1\tAlice\tk_EAccountTypeIndividual\n"
              "menu\t1\tQuillfenFriendStatusChanged\tBob\n"
              "game\t1\tQuillfenFriendStatusChanged\tBob\n"
              "menu\t2\tQuillfenGameOverlayToggled\ttrue\n"
              "game\t2\tQuillfenGameOverlayToggled\ttrue\n"
              "menu\t3\tQuillfenFriendNameChanged\tCaroline\n"
              "game\t3\tQuillfenFriendNameChanged\tCaroline\n")
        << r;

    Outcome both = runHost({"--state", first, second});
    EXPECT_EQ(both.status, 2) << both;
    EXPECT_TRUE(contains(both.err, "a script and --state")) << both;
}

// hook.Call runs an event's entries in the order they were added, so runs of
// one script print one output: Think entries keyed by strings, numbers and
// tables (whose table order would follow their addresses), one replaced in
// its place, one removed and added again last, in two states.
TEST_F(CliTest, HookEntriesRunInTheOrderAddedSoEveryRunPrintsTheSame) {
    const char* const body = R"lua(
      local ids = {"zeta", 7, {}, "alpha", 0.5, {}, "mid", -3}
      for i, id in ipairs(ids) do
        hook.Add("Think", id, function() print(NAME, FrameNumber(), "entry " .. i) end)
      end
      hook.Add("Think", "alpha", function() print(NAME, FrameNumber(), "alpha replaced", quillfen.GetName()) end)
      hook.Remove("Think", 7)
      hook.Add("Think", 7, function() print(NAME, FrameNumber(), "7 again") end)
    )lua";
    const std::string first = dir.write("first.lua", std::string("NAME = 1\n") + body);
    const std::string second = dir.write("second.lua", std::string("NAME = 2\n") + body);
    std::string expected;
    for (int frame = 1; frame <= 2; ++frame)
        for (int state = 1; state <= 2; ++state)
            for (const char* line : {"entry 1", "entry 3", "alpha replaced\tQuill", "entry 5", "entry 6", "entry 7",
                                     "entry 8", "7 again"})
                expected += std::to_string(state) + "\t" + std::to_string(frame) + "\t" + line + "\n";
    for (int run = 1; run <= 4; ++run) {
        Outcome r = runHost({"--frames", "2", "--state", first, "--state", second});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, expected) << "run " << run << "\n" << r;
    }
}

}  // namespace
}  // namespace quillfen::cli
