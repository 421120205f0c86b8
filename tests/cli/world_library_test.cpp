// quillfen-host's command line as a user runs it (harness.h): require("quillfen.world").

#include <filesystem>

#include "harness.h"

namespace quillfen::cli {
namespace {

// A script moves the world frame by frame: changes made now arrive as the
// module sees them, events on the frames run, calls in the transcript.
TEST_F(CliTest, TheWorldLibraryMovesTheWorldFrameByFrame) {
    const std::string world = dir.write("world.json", worldWith(R"({ "frame": 3, "overlay": true })"));
    const std::string other = dir.write("other.json", R"({
      "self": { "steamid": "76561197960287931", "name": "Zed" },
      "timeline": [{ "frame": 1, "overlay": false }] })");
    const std::string script = dir.write("drive.lua", R"lua(
      local world = require("quillfen.world")
      local bob = quillfen.FriendByIndex(0, 4)
      local group = quillfen.GroupByIndex(0)
      print("start", FrameNumber(), world.IsPaused())
      world.SetAccount(bob, { state = "k_EPersonaStateBusy", game = false })
      world.PersonaChange(bob, { "k_EPersonaChangeStatus" })
      world.SetAccount("76561197960265732", { relationship = "k_EFriendRelationshipFriend", name = "Caroline" })
      world.PersonaChange("76561197960265732", 0x0001)
      print("ran", world.RunFrames(2), FrameNumber())
      world.SetGroup(group, { join = { quillfen.FriendByIndex(1, 4) }, leave = { bob }, name = "Hackers" })
      print("group", group:GroupName(), group:GroupMemberCount(), quillfen.FriendCount(4), bob:IsInGroup(group))
      local mark = world.Mark()
      bob:SendMessage("hi")
      world.Overlay(false)
      world.Callback(331, "\1")
      world.Apply({ persona = bob, set = { name = "Robert" }, changes = { "k_EPersonaChangeName" } })
      print("ran", world.RunFrames())
      for _, line in ipairs(world.Transcript(mark)) do
        if line.interface ~= "exports" then print("call", line.frame, line.op, line.args[1], line.args[3], line.result) end
      end
      print("later", #world.Transcript(world.Mark()), world.RunFrames(0), world.RunFrames(3))
      world.Pause()
      print("paused", world.IsPaused())
      world.Resume()
      world.Load(arg[1])
      print("loaded", FrameNumber(), quillfen.GetName(), quillfen.FriendCount(4), #world.Transcript())
    )lua");
    Outcome r = runHost({"--scenario", world, "--frames", "1", "-e", kEventPrinter, script, other});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "start\t0\tfalse\n"
              "EVENT QuillfenFriendStatusChanged 1 Bob Busy Friend\n"
              "EVENT QuillfenFriendNameChanged 2 Caroline Online Friend\n"
              "ran\t2\t2\n"
              "group\tHackers\t2\t2\tfalse\n"
              "EVENT QuillfenGameOverlayToggled 3 false\n"
              "ran\t3\n"
              "call\t2\tsendMessage\t76561197960265731\thi\ttrue\n"
              "EVENT QuillfenGameOverlayToggled 4 true\n"
              "EVENT QuillfenFriendNameChanged 5 Robert Busy Friend\n"
              "EVENT QuillfenGameOverlayToggled 6 true\n"
              "later\t0\t3\t6\n"
              "paused\ttrue\n"
              "loaded\t6\tZed\t0\t2\n"
              "EVENT QuillfenGameOverlayToggled 1 false\n")
        << r;
}

// A wrong argument is a Lua error naming the argument and the place in it,
// with the scenario loader's words; nothing of the call happens.
TEST_F(CliTest, TheWorldLibraryRefusesBadArgumentsAndChangesNothing) {
    const std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("bad.lua", R"lua(
      local world = require("quillfen.world")
      local bob = quillfen.FriendByIndex(0, 4)
      local calls = {
        function() world.SetAccount(bob, { state = "k_EPersonaStateAwya" }) end,
        function() world.SetAccount(bob, { name = "Robert", game = { appID = "x" } }) end,
        function() world.SetAccount(bob, { nmae = "Robert" }) end,
        function() world.SetAccount("12", { name = "x" }) end,
        function() world.SetAccount({}, { name = "x" }) end,
        function() world.SetAccount(bob, "Robert") end,
        function() world.SetAccount(bob, { name = function() end }) end,
        function() world.SetAccount(bob, { [1] = "a", name = "b" }) end,
        function() world.SetAccount(quillfen.LocalCSteamID(), { relationship = 3 }) end,
        function() world.SetGroup(quillfen.GroupByIndex(0), { members = { bob, "x" } }) end,
        function() world.SetGroup(bob, { name = "x" }) end,
        function() world.PersonaChange(bob, { "k_EPersonaChangeNmae" }) end,
        function() world.PersonaChange(bob) end,
        function() world.Overlay("yes") end,
        function() world.Callback(1.5) end,
        function() world.Apply({ frame = 3, overlay = true }) end,
        function() world.Apply({ changes = { 1 } }) end,
        function() world.RunFrames(-1) end,
        function() world.RunFrames(100001) end,
        function() world.RunFrames(0.5) end,
        function() world.Transcript(-1) end,
        function() world.Load(arg[1] .. ".missing") end,
        function() world.SetAccount(bob, { name = "\255\254" }) end,
        function() world.PersonaChange(0/0, 1) end,
        function() world.SetAccount(bob, { game = { appID = 1/0 } }) end,
        function() world.PersonaChange(bob, { 2^53 }) end,
        function() world.PersonaChange("12", { "k_EPersonaChangeName" }) end,
      }
      -- NaN and infinity as this engine writes them (C libraries differ).
      local function plain(text) return (text:gsub("%p", "%%%0")) end
      local nan, inf = plain(tostring(0/0)), plain(tostring(1/0))
      for i, f in ipairs(calls) do
        local ok, err = pcall(f)
        print(i, ok, (tostring(err):gsub("^[^:]*:%d+: ", ""):gsub(nan, "nan"):gsub(inf, "inf")))
      end
      print(select(2, pcall(world.RunFrames, -1)))
      print(bob:FriendName(), bob:AccountStatus(), quillfen.GroupByIndex(0):GroupMemberCount(), FrameNumber())
    )lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script, world});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    const std::string path = world + ".missing";
    EXPECT_EQ(r.out,
              "1\tfalse\tbad argument #2 to 'SetAccount' (state: unknown persona state name 'k_EPersonaStateAwya'; did "
              "you mean 'k_EPersonaStateAway'?)\n"
              "2\tfalse\tbad argument #2 to 'SetAccount' (game.appID: expected an integer from 0 to 16777215, got string 'x')\n"
              "3\tfalse\tbad argument #2 to 'SetAccount' (nmae: unknown key 'nmae' (expected one of name, state, relationship, game))\n"
              "4\tfalse\tbad argument #1 to 'SetAccount' (no account or local user has the steamid 12)\n"
              "5\tfalse\tbad argument #1 to 'SetAccount' (CSteamID expected, got table)\n"
              "6\tfalse\tbad argument #2 to 'SetAccount' (table expected, got string)\n"
              "7\tfalse\tbad argument #2 to 'SetAccount' (name: unexpected function)\n"
              "8\tfalse\tbad argument #2 to 'SetAccount' (a list or a table with string keys expected)\n"
              "9\tfalse\tbad argument #2 to 'SetAccount' (relationship: the local user has no relationship to itself)\n"
              "10\tfalse\tbad argument #2 to 'SetGroup' (members[2]: bad identifier 'x': expected the decimal digits of an unsigned 64-bit value)\n"
              "11\tfalse\tbad argument #1 to 'SetGroup' (no group has the steamid 76561197960265731)\n"
              "12\tfalse\tbad argument #2 to 'PersonaChange' ([1]: unknown persona change name 'k_EPersonaChangeNmae'; "
              "did you mean 'k_EPersonaChangeName'?)\n"
              "13\tfalse\tbad argument #2 to 'PersonaChange' (table of change names or number expected, got no value)\n"
              "14\tfalse\tbad argument #1 to 'Overlay' (boolean expected, got string)\n"
              "15\tfalse\tbad argument #1 to 'Callback' (a callback number expected)\n"
              "16\tfalse\tbad argument #1 to 'Apply' (frame: unknown key 'frame' (expected one of persona, group, changes, set, overlay, callback, data))\n"
              "17\tfalse\tbad argument #1 to 'Apply' ('changes' needs 'persona', the account it is about)\n"
              "18\tfalse\tbad argument #1 to 'RunFrames' (a count of frames from 0 to 100000 expected)\n"
              "19\tfalse\tbad argument #1 to 'RunFrames' (a count of frames from 0 to 100000 expected)\n"
              "20\tfalse\tbad argument #1 to 'RunFrames' (a count of frames from 0 to 100000 expected)\n"
              "21\tfalse\tbad argument #1 to 'Transcript' (a mark from Mark() expected)\n"
              "22\tfalse\tquillfen.world: " + path + ": cannot read the file: No such file or directory\n"
              "23\tfalse\tbad argument #2 to 'SetAccount' (text that is not UTF-8)\n"
              "24\tfalse\tbad argument #1 to 'PersonaChange' (a number expected, got nan)\n"
              "25\tfalse\tbad argument #2 to 'SetAccount' (game.appID: a number expected, got inf)\n"
              "26\tfalse\tbad argument #2 to 'PersonaChange' ([1]: a whole number below 2^53 expected, got "
              "9.007199254741e+15)\n"
              "27\tfalse\tbad argument #1 to 'PersonaChange' (no account or local user has the steamid 12)\n"
              "bad argument #1 to 'quillfen.world.RunFrames' (a count of frames from 0 to 100000 expected)\n"
              "Bob\tk_EPersonaStateAway\t2\t0\n")
        << r;
}

// Load takes a world as a table as well as a file, and either without its
// timeline ({timeline = false}): the world then holds still. A world that
// does not load is refused with the place in the table, and the world
// before stays.
TEST_F(CliTest, TheWorldLibraryLoadsAWorldThatHoldsStill) {
    const std::string world = dir.write("world.json", worldWith(R"({ "frame": 2, "persona": "76561197960265731",
      "changes": ["k_EPersonaChangeStatus"], "set": { "state": "k_EPersonaStateBusy" } })"));
    const std::string script = dir.write("still.lua", R"lua(local world = require("quillfen.world")
hook.Add("QuillfenFriendStatusChanged", "t", function(id) print("event", FrameNumber(), id:FriendName()) end)
local bob = quillfen.FriendByIndex(0, 4)
world.Load(arg[1], { timeline = false })
print("file, still", world.RunFrames(3), bob:AccountStatus())
world.Load(arg[1], { timeline = true })
print("file, whole", world.RunFrames(3), bob:AccountStatus())
world.Load({
  self = { steamid = "76561197960287930", name = "Zed" },
  accounts = { { steamid = bob, name = "Robert", relationship = "k_EFriendRelationshipFriend" } },
  groups = {},
  timeline = { { frame = 1, overlay = true } },
}, { timeline = false })
print("table", quillfen.GetName(), quillfen.FriendCount(4), bob:FriendName(), world.RunFrames(2))
world.Load({ accounts = { { steamid = bob } }, timeline = { { frame = 1, persona = bob, changes = { 2 } } } })
print("table, whole", quillfen.FriendCount(4), world.RunFrames(1))
world.Load({})
print("empty", quillfen.GetName(), quillfen.FriendCount(4))
local bad = {
  { { accounts = { { steamid = bob, state = "Online" } } } },
  { { accounts = { { steamid = bob, relationship = "friend" } } } },
  { { timeline = { { frame = 1, persona = bob } } } },
  { { self = { name = "\255" } } },
  { { frames = 2 } },
  { arg[1], { timeline = "no" } },
  { arg[1], { still = true } },
  { arg[1] .. ".missing" },
  { 42 },
}
world.Load(arg[1])
for i, args in ipairs(bad) do
  print(i, select(2, pcall(world.Load, unpack(args))))
end
print("kept", quillfen.GetName(), quillfen.FriendCount(4), world.RunFrames(0))
)lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script, world});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    const std::string load = "bad argument #1 to 'quillfen.world.Load' (";
    EXPECT_EQ(r.out,
              "file, still\t3\tk_EPersonaStateAway\n"
              "event\t2\tBob\n"
              "file, whole\t3\tk_EPersonaStateBusy\n"
              "table\tZed\t1\tRobert\t2\n"
              "event\t1\t\n"
              "table, whole\t0\t1\n"
              "empty\t\t0\n"
              "1\t" + load + "accounts[1].state: unknown persona state name 'Online'; did you mean 'k_EPersonaStateOnline'?)\n"
              "2\t" + load + "accounts[1].relationship: unknown friend relationship name 'friend'; did you mean "
              "'k_EFriendRelationshipFriend'?)\n"
              "3\t" + load + "timeline[1].persona: no account or local user has the steamid 76561197960265731)\n"
              "4\t" + load + "text that is not UTF-8)\n"
              "5\t" + load + "frames: unknown key 'frames' (expected one of client, self, accounts, groups, timeline))\n"
              "6\tbad argument #2 to 'quillfen.world.Load' (timeline: boolean expected, got string)\n"
              "7\tbad argument #2 to 'quillfen.world.Load' (unknown key 'still' (expected timeline))\n"
              "8\tquillfen.world: " + world + ".missing: cannot read the file: No such file or directory\n"
              "9\tbad argument #1 to '?' (scenario path or world table expected, got number)\n"
              "kept\tAlice\t1\t0\n")
        << r;
}

// Frames do not nest: a hook cannot run frames. A coroutine can, and every
// state's Think runs in each frame. With --client there is no world to drive.
TEST_F(CliTest, TheWorldLibraryRunsFramesOnlyBetweenFrames) {
    const std::string world = dir.write("world.json", worldWith(R"({ "frame": 2, "overlay": true })"));
    const char* const body = R"lua(
      local world = require("quillfen.world")
      hook.Add("QuillfenGameOverlayToggled", "t", function(open) print(NAME, FrameNumber(), open) end)
      hook.Add("Think", "t", function()
        if FrameNumber() == 1 then print(NAME, select(2, pcall(world.RunFrames, 1))) end
      end)
    )lua";
    const std::string first = dir.write("a.lua", std::string("NAME = 'a'\n") + body);
    const std::string second = dir.write("b.lua", std::string("NAME = 'b'\n") + body +
                                                      "print('co', coroutine.wrap(function() return world.RunFrames(2) end)())\n");
    Outcome r = runHost({"--scenario", world, "--frames", "0", "--state", first, "--state", second});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out,
              "a\tquillfen.world: RunFrames cannot run inside a frame (from a hook)\n"
              "b\tquillfen.world: RunFrames cannot run inside a frame (from a hook)\n"
              "a\t2\ttrue\n"
              "b\t2\ttrue\n"
              "co\t2\n")
        << r;

    Outcome client = runHost({"--client", kOtherClientDir + "/" + kClientLibrary, "-e", "require('quillfen.world')"});
    EXPECT_EQ(client.status, 1) << client;
    EXPECT_TRUE(contains(client.err, "quillfen.world drives the simulated client, and --client replaces it")) << client;
}

// hook.Add of a "Quillfen..." name that is no event of the module adds it,
// and warns once on standard error, with the place and the closest event;
// the module's events, other names and a second Add of the name do not.
TEST_F(CliTest, HookAddWarnsOnceOfANameThatIsNoEventOfTheModule) {
    const std::string script = dir.write("hooks.lua", R"lua(hook.Add("QuillfenFriendNameChange", "a", print)
hook.Add("QuillfenFriendNameChange", "b", print)
hook.Add("quillfenOverlay", "a", print)
hook.Add("QuillfenGameOverlayToggle", "a", function() print("heard") end)
hook.Add("QuillfenListenForEvents", "a", print)
for _, name in ipairs({ "QuillfenGameOverlayToggled", "QuillfenFriendNameChanged",
  "QuillfenFriendRelationshipChanged", "QuillfenFriendAvatarChanged", "QuillfenFriendStatusChanged",
  "QuillfenFriendGameLaunched", "QuillfenFriendGameClosed", "QuillfenFriendServerStatusChanged", "Think" }) do
  hook.Add(name, "a", function() end)
end
print(hook.GetTable().QuillfenFriendNameChange.b == print)
hook.Call("QuillfenGameOverlayToggle")
)lua");
    Outcome r = runHost({"--frames", "0", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "true\nheard\n") << r;
    EXPECT_EQ(r.err, script + ":1: warning: hook.Add: 'QuillfenFriendNameChange' is no event of the module; did you "
                              "mean 'QuillfenFriendNameChanged'?\n" +
                         script + ":4: warning: hook.Add: 'QuillfenGameOverlayToggle' is no event of the module; did "
                                  "you mean 'QuillfenGameOverlayToggled'?\n" +
                         script + ":5: warning: hook.Add: 'QuillfenListenForEvents' is no event of the module; did "
                                  "you mean 'QuillfenFriendGameClosed'?\n")
        << r;
}

// The transcript is kept from the world's start (the module's start-up
// included) or the last Load, without a mark; a mark from before that Load,
// one whose lines fell off the bound, and one from the future are refused.
TEST_F(CliTest, TheWorldLibraryKeepsTheTranscriptFromTheStart) {
    const std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("transcript.lua", R"lua(local world = require("quillfen.world")
local all = world.Transcript()
print(#all, all[1].op, all[#all].op)
local mark = world.Mark()
quillfen.GetName()
print(#world.Transcript(mark), world.Transcript(mark)[1].op, #world.Transcript() - #all)
local function refused(m) return select(2, pcall(world.Transcript, m)) end
print(refused(world.Mark() + 1))
world.Load(arg[1])
print(#world.Transcript(), #world.Transcript(world.Mark()), refused(mark))
mark = world.Mark()
for _ = 1, 200001 do quillfen.GetStatus() end
print(#world.Transcript(world.Mark() - 3), refused(mark))
)lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script, world});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "7\tCreateInterface\tfriendsInterface\n"
              "1\tpersonaName\t1\n"
              "bad argument #1 to 'quillfen.world.Transcript' (the mark 9 lies in the future: the transcript is at 8)\n"
              "0\t0\tbad argument #1 to 'quillfen.world.Transcript' (the mark 7 was made before the last Load, whose "
              "transcript begins at 8)\n"
              "3\tbad argument #1 to 'quillfen.world.Transcript' (the mark 8 fell off the transcript: it keeps "
              "the last 100000 lines at least, and begins at 100008 now)\n")
        << r;
}

// Calls picks one operation's lines out of the transcript since a mark, in
// order, with every field Transcript gives; a mark is refused as Transcript
// refuses it, and a text that names no operation (one that is part of
// another's name, or of a line's other fields) answers nothing.
TEST_F(CliTest, TheWorldLibrarysCallsAreOneOperationsLines) {
    const std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("calls.lua", R"lua(local world = require("quillfen.world")
local print_calls = function(lines)
  local out = {}
  for _, l in ipairs(lines) do out[#out + 1] = l.frame .. " " .. l.op .. " " .. table.concat(l.args, ",") .. " " .. tostring(l.result) end
  print(#lines, table.concat(out, "; "))
end
local bob, carol = quillfen.FriendByIndex(0, 4), quillfen.FriendByIndex(0, 2)
local mark = world.Mark()
bob:SendMessage("inviteToGroup")
world.RunFrames(1)
carol:InviteToGroup(quillfen.GroupByIndex(0))
bob:SendMessage("again")
print_calls(world.Calls("sendMessage", mark))
print_calls(world.Calls("inviteToGroup", mark))
print(#world.Calls("friendByIndex"), #world.Calls("friendByIndex", mark), #world.Calls("Message", mark),
      #world.Calls('sendMessage","args', mark), #world.Calls("", mark))
local same = world.Calls("sendMessage", mark)[1]
local line = world.Transcript(mark)[1]
print(same.interface == line.interface, same.args[3] == line.args[3], same.result == line.result)
print(select(2, pcall(world.Calls, "sendMessage", world.Mark() + 1)))
print(select(2, pcall(function() local none = world.Calls(nil) return none end)))
world.Load(arg[1])
print(select(2, pcall(world.Calls, "sendMessage", mark)))
)lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script, world});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "2\t0 sendMessage 76561197960265731,1,inviteToGroup,14 true; 1 sendMessage 76561197960265731,1,again,6 true\n"
              "1\t1 inviteToGroup 76561197960265732,103582791429521412 false\n"
              "2\t0\t0\t0\t0\n"
              "true\ttrue\ttrue\n"
              "bad argument #2 to 'quillfen.world.Calls' (the mark 14 lies in the future: the transcript is at 13)\n" +
              script + ":21: bad argument #1 to 'Calls' (string expected, got nil)\n" +
              "bad argument #2 to 'quillfen.world.Calls' (the mark 9 was made before the last Load, whose "
              "transcript begins at 13)\n")
        << r;
}

// A hook's error in the frames RunFrames runs is RunFrames's own: after the
// last of them it raises the first (its frame, the hook, the message, and
// how many there were), and the host neither writes nor counts it, so a
// test catches it or fails where it drove the frames. The host's own frames
// still report each error.
TEST_F(CliTest, RunFramesRaisesTheErrorsOfHooksInItsFrames) {
    const std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("hooks.lua", R"lua(local world = require("quillfen.world")
hook.Add("Think", "boom", function()
  if FrameNumber() == 2 then error("kaput") end
end)
local ok, err = pcall(world.RunFrames, 3)
print(ok, FrameNumber(), (err:gsub("\n.*", "")))
print(err:find("stack traceback:", 1, true) ~= nil)
hook.Remove("Think", "boom")
hook.Add("QuillfenGameOverlayToggled", "overlay", function(open) error("no overlay " .. tostring(open)) end)
quillfen.ActivateGameOverlay("Friends")
print(select(2, pcall(world.RunFrames, 4)):match("^[^\n]*"))
print(world.RunFrames(1))
world.Overlay(true)
world.RunFrames(1)
print("not reached")
)lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out,
              "false\t3\tquillfen.world: RunFrames: a hook raised an error in frame 2: hook 'Think', "
              "identifier 'boom': " + script + ":3: kaput\n"
              "true\n"
              "quillfen.world: RunFrames: 2 hook errors in its frames; the first, in frame 4: hook "
              "'QuillfenGameOverlayToggled', identifier 'overlay': " + script + ":9: no overlay true\n"
              "8\n")
        << r;
    // The one that was not caught, once, as the script's error.
    EXPECT_EQ(occurrences(r.err, "kaput"), 0u) << r;
    EXPECT_EQ(occurrences(r.err, "no overlay"), 1u) << r;
    EXPECT_EQ(r.err.rfind(script + ":14: quillfen.world: RunFrames: a hook raised an error in frame 9: hook "
                          "'QuillfenGameOverlayToggled', identifier 'overlay': " + script + ":9: no overlay true\n", 0),
              0u)
        << r;

    // The same hook in the host's own frames: written, counted, and the frames go on.
    const std::string own = dir.write("own.lua", "hook.Add('Think', 'boom', function() error('kaput ' .. FrameNumber()) end)");
    Outcome frames = runHost({"--scenario", world, "--frames", "2", own});
    EXPECT_EQ(frames.status, 1) << frames;
    EXPECT_EQ(occurrences(frames.err, "hook 'Think', identifier 'boom': "), 2u) << frames;
}

// A busted test of an addon whose hook raises in the frames it drives fails,
// naming the hook, and busted's report is all that a failing run prints.
TEST_F(CliTest, ABustedTestOfABrokenAddonFails) {
    // Debian's busted needs lua-term's C module, of the machine's own
    // architecture: not in the 32-bit Linux build.
    if (kWindows || sizeof(void*) == 4 || !std::filesystem::exists("/usr/bin/busted"))
        GTEST_SKIP() << "busted runs in the 64-bit Linux builds";
    dir.write("world.json", kWorld);
    dir.write(".busted", "return { default = { ROOT = { 'tests' }, pattern = '_test', lpath = './?.lua' } }\n");
    dir.write("addon.lua", R"lua(local addon = {}
function addon.start()
  hook.Add("QuillfenGameOverlayToggled", "addon", function(open) addon.seen = open.nope end)
end
return addon
)lua");
    dir.write("tests/addon_test.lua", R"lua(local world = require("quillfen.world")
local addon = require("addon")
describe("the addon", function()
  it("hears the overlay", function()
    addon.start()
    world.Overlay(true)
    world.RunFrames(1)
  end)
  it("passes", function() assert.is_true(true) end)
end)
)lua");
    Outcome r = runHost(Launch{{"--scenario", "world.json", "/usr/bin/busted", "-o", "plainTerminal"}, dir.path(), {}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(contains(r.out, "1 success / 0 failures / 1 error")) << r;
    EXPECT_TRUE(contains(r.out, "hook 'QuillfenGameOverlayToggled', identifier 'addon': ./addon.lua:3: attempt to index")) << r;
    EXPECT_TRUE(contains(r.out, "tests/addon_test.lua:7")) << r;
    EXPECT_EQ(r.err, "") << r;
}

}  // namespace
}  // namespace quillfen::cli
