// quillfen-host's command line as a user runs it (harness.h): --frames, FrameNumber and ShutDown.

#include <csignal>

#include "harness.h"

namespace quillfen::cli {
namespace {

// How many frames run: exactly N with --frames N; by default until the
// timeline is done and no callback is pending (which counts callbacks the
// script's own actions queued).
TEST_F(CliTest, FramesRunAsManyAsAskedOrUntilTheWorldSettles) {
    const std::string fourFrames = worldWith(R"({ "frame": 4, "overlay": true })");
    const std::string threeOnFrame2 = worldWith(R"(
        { "frame": 2, "overlay": true }, { "frame": 2, "overlay": false },
        { "frame": 2, "persona": "76561197960265731", "changes": ["k_EPersonaChangeAvatar"] })");
    struct Case {
        const char* what;
        std::vector<std::string> frames;  // the --frames option, if any
        std::string world;
        std::string script;
        int expected;  // frames run, and FrameNumber() in ShutDown
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"--frames 0", {"--frames", "0"}, fourFrames, "", 0, {}},
        {"--frames 6 beyond the timeline",
         {"--frames", "6"},
         fourFrames,
         "",
         6,
         {"EVENT QuillfenGameOverlayToggled 4 true"}},
        {"--frames=2 before the timeline's entry", {"--frames=2"}, fourFrames, "", 2, {}},
        {"default: the timeline's last frame", {}, fourFrames, "", 4, {"EVENT QuillfenGameOverlayToggled 4 true"}},
        {"default: nothing happens", {}, kWorld, "", 0, {}},
        {"default: a change the script made", {}, kWorld, "quillfen.SetStatus('k_EPersonaStateBusy')", 1,
         {"EVENT QuillfenFriendStatusChanged 1 self Busy None"}},
        {"default: the overlay's close on the next frame",
         {},
         kWorld,
         "quillfen.ActivateGameOverlay('Friends')",
         2,
         {"EVENT QuillfenGameOverlayToggled 1 true", "EVENT QuillfenGameOverlayToggled 2 false"}},
        {"default: three callbacks of one frame",
         {},
         threeOnFrame2,
         "",
         4,
         {"EVENT QuillfenGameOverlayToggled 2 true", "EVENT QuillfenGameOverlayToggled 3 false",
          "EVENT QuillfenFriendAvatarChanged 4 Bob Away Friend"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--scenario", dir.write("world.json", c.world)};
        args.insert(args.end(), c.frames.begin(), c.frames.end());
        args.insert(args.end(), {"-e", kEventPrinter, "-e", kFrameCounter, "-e", c.script});
        Outcome r = runHost(args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(linesStarting(r.out, "EVENT "), c.events) << r;
        EXPECT_EQ(linesStarting(r.out, "SHUTDOWN "),
                  std::vector<std::string>{"SHUTDOWN " + std::to_string(c.expected) + " " + std::to_string(c.expected)})
            << r;
    }
}

// A world that never settles (the script makes the client report something
// every frame) stops at the frame limit with status 3, after ShutDown; a Lua
// error still makes it 1.
TEST_F(CliTest, AWorldThatNeverSettlesStopsAtTheFrameLimitWithStatus3) {
    const char* const restless = "hook.Add('Think', 'restless', function() quillfen.SetStatus('k_EPersonaStateOnline') end)";
    Outcome r = runHost({"-e", kFrameCounter, "-e", restless});
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_EQ(r.err, "quillfen-host: stopped after 100000 frames: the world did not settle\n") << r;
    EXPECT_EQ(linesStarting(r.out, "SHUTDOWN "), std::vector<std::string>{"SHUTDOWN 100000 100000"}) << r;

    Outcome failed = runHost({"-e", restless, "-e", "hook.Add('ShutDown', 'fails', function() error('late') end)"});
    EXPECT_EQ(failed.status, 1) << failed;
}

// -i with --frames: the frames first, then the console, whose frames go on
// from there.
TEST_F(CliTest, ConsoleAfterTheFramesAsked) {
    Outcome r = runHost(Launch{{"--frames", "3", "--fps", "0.001", "-i", "-e", kFrameCounter}, {}, {}},
                        "print('console', FrameNumber())\n");
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "console\t3\nSHUTDOWN 3 3\n") << r;
}

// Ctrl-C while a typed line runs stops that Lua with "interrupted!", and the
// console goes on.
TEST_F(CliTest, ConsoleOnATerminalInterruptsTheLuaThatRuns) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    const TempDir home;
    Child term(Launch{{"-i"}, {}, {{"HOME", home.path()}}}, Child::Mode::Terminal);
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("print('spin' .. 'ning') local t = os.clock() while os.clock() - t < 60 do end\r");
    ASSERT_TRUE(term.waitFor("\r\nspinning\r\n")) << term.out;
    term.write("\x03");
    ASSERT_TRUE(term.waitFor("interrupted!\r\n")) << term.out;  // "stdin:1: " before it when the stop hit a line
    EXPECT_FALSE(contains(term.out, "compiled")) << term.out;  // it could be stopped
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("print(40 + 2)\r");
    ASSERT_TRUE(term.waitFor("\r\n42\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("\x04");
    Outcome r = term.finish();
    EXPECT_EQ(r.status, 0) << r;  // a typed line's error is not the program's
}

// Ctrl-C on compiled LuaJIT code, which runs no hooks: the console says at
// once that it cannot stop it and that a second Ctrl-C ends the host, which
// it then does.
TEST_F(CliTest, ConsoleSaysWhenCompiledCodeCannotBeStopped) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    if (!contains(runHost({"-v"}).out, "LuaJIT")) GTEST_SKIP() << "PUC Lua compiles nothing: its Ctrl-C always stops";
    const TempDir home;
    Child term(Launch{{"-i"}, {}, {{"HOME", home.path()}}}, Child::Mode::Terminal);
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("print('spin' .. 'ning') while true do end\r");
    ASSERT_TRUE(term.waitFor("\r\nspinning\r\n")) << term.out;
    term.write("\x03");
    ASSERT_TRUE(term.waitFor("the running code is compiled and cannot be stopped; Ctrl-C again ends quillfen-host"))
        << term.out;
    term.write("\x03");
    Outcome r = term.finish();
    EXPECT_EQ(r.status, 128 + SIGINT) << r;
    EXPECT_FALSE(contains(r.out, "interrupted!")) << r;
}

// FrameNumber() is 0 while the script runs, the frame's number in each
// frame's hooks, the last frame's in ShutDown; ShutDown runs once, last.
TEST_F(CliTest, FrameNumberAndShutDownComeInOrder) {
    std::string script = dir.write("frames.lua", R"lua(
print("script " .. FrameNumber())
hook.Add("Think", "t", function() print("think " .. FrameNumber()) end)
hook.Add("ShutDown", "s", function() print("shutdown " .. FrameNumber()) end)
)lua");
    Outcome r = runHost({"--scenario", dir.write("world.json", kWorld), "--frames", "3", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "script 0\nthink 1\nthink 2\nthink 3\nshutdown 3\n") << r;
    EXPECT_EQ(r.err, "") << r;
}

}  // namespace
}  // namespace quillfen::cli
