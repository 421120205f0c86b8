// quillfen-host's command line as a user runs it (harness.h): exit status and Lua errors.

#include "harness.h"

namespace quillfen::cli {
namespace {

// 0 when no Lua error happened, 1 when any did: in the script, in a hook (the
// frames go on), in ShutDown. Each error is on standard error with its
// traceback, a hook's after its event and identifier; ShutDown always runs.
TEST_F(CliTest, ExitStatusSaysWhetherALuaErrorHappened) {
    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string error;  // a part of standard error ("": it is empty)
        std::vector<std::string> out;
        std::string place = {};  // what comes before it on its line: a hook's event and identifier
    };
    const std::string shutDown = "hook.Add('ShutDown', 's', function() print('shutdown ' .. FrameNumber()) end)\n";
    const Case cases[] = {
        {"clean", shutDown + "print('ok')", 0, "", {"ok", "shutdown 3"}},
        {"an error in the script", shutDown + "print('before')\nerror('boom in script')\nprint('after')", 1,
         "script.lua:3: boom in script", {"before", "shutdown 3"}},
        {"a syntax error in the script", shutDown + "print(", 1, "script.lua:2:", {}},
        {"an error in a Think hook, the frames go on",
         shutDown + "hook.Add('Think', 't', function()\n  print('think ' .. FrameNumber())\n"
                    "  if FrameNumber() == 2 then error('boom in think') end\nend)",
         1, "script.lua:4: boom in think", {"think 1", "think 2", "think 3", "shutdown 3"},
         "hook 'Think', identifier 't': "},
        {"an error in an event's hook, later events arrive",
         shutDown + "hook.Add('QuillfenGameOverlayToggled', 'o', function(active)\n"
                    "  print('overlay ' .. tostring(active) .. ' ' .. FrameNumber())\n"
                    "  if active then error('boom in event') end\nend)\n"
                    "quillfen.ActivateGameOverlay('Friends')",
         1, "script.lua:4: boom in event", {"overlay true 1", "overlay false 2", "shutdown 3"},
         "hook 'QuillfenGameOverlayToggled', identifier 'o': "},
        {"an error in ShutDown",
         "hook.Add('ShutDown', 's', function() print('shutdown') error('boom in shutdown') end)", 1,
         "script.lua:1: boom in shutdown", {"shutdown"}, "hook 'ShutDown', identifier 's': "},
        {"an error caught by pcall", shutDown + "print(pcall(error, 'caught'))", 0, "", {"false\tcaught", "shutdown 3"}},
        // As lua: a nil error value is counted and not written.
        {"a nil error in the script", shutDown + "print('before')\nerror()", 1, "", {"before", "shutdown 3"}},
        {"a nil error in a hook, named", shutDown + "hook.Add('Think', 't', function() if FrameNumber() == 2 then error(nil) end end)", 1,
         "(error object is a nil value)", {"shutdown 3"}, "hook 'Think', identifier 't': "},
    };
    std::string world = dir.write("world.json", kWorld);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = dir.write("script.lua", c.script);
        Outcome r = runHost({"--scenario", world, "--frames", "3", script});
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(linesOf(r.out), c.out) << r;
        if (c.error.empty()) {
            EXPECT_EQ(r.err, "") << r;
        } else {
            EXPECT_TRUE(contains(r.err, c.error)) << r;
            EXPECT_EQ(occurrences(r.err, c.error), 1u) << r;
            // Its line begins with the hook's place, or with the script's name.
            const size_t start = r.err.rfind('\n', r.err.find(c.error)) + 1;  // npos + 1: the first line
            EXPECT_EQ(r.err.compare(start, c.place.size(), c.place), 0) << r;
            EXPECT_EQ(r.err.find("hook '") != std::string::npos, !c.place.empty()) << r;
            // A run-time error comes with its traceback.
            if (c.error.find("boom") != std::string::npos) {
                EXPECT_TRUE(contains(r.err, "stack traceback:")) << r;
            }
        }
    }

    // A script that cannot be read stops the host at once, as a scenario
    // does: nothing runs, no frame, no ShutDown.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-e", "print('ran')", dir / "missing.lua"},
          std::vector<std::string>{"-e", "print('ran')", "--state", dir / "missing.lua"},
          std::vector<std::string>{"-e", "print('ran')", dir.path()}}) {
        Outcome missing = runHost(args);
        EXPECT_EQ(missing.status, 2) << missing;
        EXPECT_EQ(missing.out, "") << missing;
        EXPECT_TRUE(contains(missing.err, "quillfen-host: cannot read the script ")) << missing;
    }
}

// Tracebacks name the host's own functions (hook.Call, the frame, the
// module's event pump as the Think hook entry it is), never by an address;
// a deep one keeps its first and last levels, as Lua's.
TEST_F(CliTest, TracebacksNameTheHostsFunctions) {
    const std::string script = dir.write("hooks.lua", R"lua(hook.Add("QuillfenGameOverlayToggled", "o", function()
  local x = nil
  return x.y
end)
local function deep(n) if n == 0 then error("deep") end return 1 + deep(n - 1) end
hook.Add("ShutDown", "s", function() deep(40) end)
quillfen.ActivateGameOverlay("Friends")
)lua");
    Outcome r = runHost({"--frames", "1", script});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err.substr(0, r.err.find("hook 'ShutDown'")),
              "hook 'QuillfenGameOverlayToggled', identifier 'o': " + script + ":3: attempt to index local 'x' (a nil value)\n"
              "stack traceback:\n"
              "\t" + script + ":3: in function <" + script + ":1>\n"
              "\t[C]: in function 'hook.Call'\n"
              "\t[C]: in a function of the module\n"
              "\t[C]: in the module's function for hook 'Think', identifier 'QuillfenListenForEvents'\n"
              "\t[C]: in function 'hook.Call'\n"
              "\t[C]: in the host's frame, hook.Call(\"Think\")\n")
        << r;
    const std::string shutDown = r.err.substr(r.err.find("hook 'ShutDown'"));
    const std::vector<std::string> lines = linesOf(shutDown);
    ASSERT_GT(lines.size(), 24u) << r;
    EXPECT_EQ(lines[1], "stack traceback:") << r;
    EXPECT_EQ(lines[2], "\t[C]: in function 'error'") << r;
    EXPECT_EQ(lines[14], "\t...") << r;
    EXPECT_EQ(lines[lines.size() - 3], "\t" + script + ":6: in function <" + script + ":6>") << r;
    EXPECT_EQ(lines[lines.size() - 2], "\t[C]: in function 'hook.Call'") << r;
    EXPECT_EQ(lines[lines.size() - 1], "\t[C]: in the host's hook.Call(\"ShutDown\")") << r;
    EXPECT_EQ(lines.size(), 25u) << r;  // the message, the heading, 12 levels, "...", 10 levels
    EXPECT_FALSE(contains(r.err, "0x")) << r;
}

// A timeline entry past the frames the host runs would never happen: refused.
TEST_F(CliTest, ATimelinePastTheFrameLimitIsRefused) {
    const std::string world = dir.write("late.json", worldWith(R"({ "frame": 100001, "overlay": true })"));
    Outcome late = runHost({"--scenario", world, "-e", "print('ran')"});
    EXPECT_EQ(late.status, 2) << late;
    EXPECT_EQ(late.out, "") << late;
    EXPECT_TRUE(contains(late.err, "frame 100001, past the 100000 frames the host runs")) << late;
    // With --frames the host runs what it is told.
    Outcome told = runHost({"--scenario", world, "--frames", "1", "-e", "print('ran')"});
    EXPECT_EQ(told.status, 0) << told;
}

}  // namespace
}  // namespace quillfen::cli
