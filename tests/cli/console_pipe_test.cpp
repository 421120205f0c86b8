// quillfen-host's command line as a user runs it (harness.h): the console, from a pipe.

#include "harness.h"

namespace quillfen::cli {
namespace {

// Lines run as Lua in order; an expression's values are printed as the lua
// console prints them; a chunk may span lines; an error in a line is
// reported and the console goes on; 'exit' ends it; ShutDown comes after.
TEST_F(CliTest, ConsoleRunsPipedLines) {
    const std::string input =
        "print(1+1)\n"
        "1+2\n"
        "=3+4\n"
        "'a', nil, 5\n"
        "for i = 1, 2 do\n"
        "  print('i', i)\n"
        "end\n"
        "answer + 1\n"
        "error('typo')\n"
        "print('still here')\n"
        "\n"
        "exit\n"
        "print('after exit')\n";
    std::string script = dir.write("script.lua", "answer = 41\nhook.Add('ShutDown', 's', function() print('shutdown') end)");
    Outcome r = runHost({"--scenario", dir.write("world.json", kWorld), "-i", script}, input);
    EXPECT_EQ(r.status, 0) << r;  // the console's errors are the user's typing
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{"2", "3", "7", "a\tnil\t5", "i\t1", "i\t2", "42",
                                                        "still here", "shutdown"}))
        << r;
    EXPECT_TRUE(contains(r.err, "typo")) << r;
    EXPECT_FALSE(contains(r.out, "> ")) << "no prompt on a pipe\n" << r;
}

// The end of input ends the console like 'exit'; ShutDown runs after it. A
// chunk cut short by the end is reported.
TEST_F(CliTest, ConsoleEndsAtEndOfInput) {
    const std::string shutDown = "hook.Add('ShutDown', 's', function() print('shutdown') end)";
    Outcome r = runHost({"-i", "-e", shutDown}, "print('last line')");  // no line break at the end
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "last line\nshutdown\n") << r;

    Outcome cut = runHost({"-i", "-e", shutDown}, "for i = 1, 2 do\n");
    EXPECT_EQ(cut.out, "shutdown\n") << cut;
    EXPECT_TRUE(contains(cut.err, "unfinished chunk")) << cut;
}

// While the console waits for a line, frames run and events arrive.
TEST_F(CliTest, ConsoleRunsFramesWhileItWaits) {
    std::string world = dir.write("world.json", worldWith(R"({ "frame": 3, "overlay": true })"));
    Child host(Launch{{"--scenario", world, "--fps", "50", "-i", "-e", kEventPrinter}, {}, {}});
    ASSERT_TRUE(host.waitFor("EVENT QuillfenGameOverlayToggled 3 true\n")) << host.out << host.err;
    host.write("print('frame', FrameNumber() >= 3)\n");
    ASSERT_TRUE(host.waitFor("frame\ttrue\n")) << host.out << host.err;
    Outcome r = host.finish();
    EXPECT_EQ(r.status, 0) << r;
}

}  // namespace
}  // namespace quillfen::cli
