// quillfen-host's command line as a user runs it (harness.h): the console on a terminal.

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "harness.h"

namespace quillfen::cli {
namespace {

// Typed lines are echoed, edited with the usual keys and run on Enter. An
// event that arrives while the console waits is printed above the prompt,
// which is drawn again below it with the line typed so far. Ctrl-D ends the
// console and ShutDown runs.
TEST_F(CliTest, ConsoleOnATerminal) {
    // The Windows host edits the line in a console window itself; Wine's
    // console on a terminal hands keys over too unevenly to drive it here.
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    // At 50 frames a second the overlay opens after about 60 ms and closes
    // after three seconds: time enough to type half a line in between, even
    // on a loaded machine.
    std::string world = dir.write(
        "world.json", worldWith(R"({ "frame": 3, "overlay": true }, { "frame": 150, "overlay": false })"));
    Child term(Launch{{"--scenario", world, "--fps", "50", "-i", "-e",
                       "hook.Add('QuillfenGameOverlayToggled', 'o', function(active)\n"
                       "  print('overlay ' .. (active and 'opened' or 'closed') .. ' on frame ' .. FrameNumber()) end)",
                       "-e", "hook.Add('ShutDown', 's', function() print('shut down after frame ' .. FrameNumber()) end)"},
                      {},
                      {{"HOME", dir.path()}}},
               Child::Mode::Terminal);

    // Nothing typed yet: the event comes by itself, then the prompt again.
    ASSERT_TRUE(term.waitFor("overlay opened on frame 3\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;

    // Half a line when the next event comes: the line is drawn again below
    // it, and Enter runs all of it.
    term.write("print(4");
    ASSERT_TRUE(term.waitFor("overlay closed on frame 150\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> print(4")) << term.out;
    term.write("2)\r");
    ASSERT_TRUE(term.waitFor("\r\n42\r\n")) << term.out;

    // A line: its echo, then its result.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("print(6*7+1)\r");
    ASSERT_TRUE(term.waitFor("print(6*7+1)")) << term.out;
    ASSERT_TRUE(term.waitFor("\r\n43\r\n")) << term.out;

    // Editing: Ctrl-A goes to the start of the line, Backspace deletes.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("(300+33)\x01print\r");
    ASSERT_TRUE(term.waitFor("\r\n333\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("print(100+9\x7f" "1)\r");
    ASSERT_TRUE(term.waitFor("\r\n101\r\n")) << term.out;

    // Ctrl-C drops the line being typed; editing goes on with an empty one.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("print('dropped')");
    ASSERT_TRUE(term.waitFor("print('dropped')")) << term.out;
    term.write("\x03");
    ASSERT_TRUE(term.waitFor("^C\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("print('kept')\r");
    ASSERT_TRUE(term.waitFor("\r\nkept\r\n")) << term.out;
    EXPECT_FALSE(contains(term.out, "\ndropped")) << term.out;

    // An expression, as the lua console prints it.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("'x' .. 'y'\r");
    ASSERT_TRUE(term.waitFor("\r\nxy\r\n")) << term.out;

    // Ctrl-D on an empty line.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("\x04");
    ASSERT_TRUE(term.waitFor("shut down after frame ")) << term.out;
    Outcome r = term.finish();
    EXPECT_EQ(r.status, 0) << r;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("shut down after frame (\\d+)"))) << r;
    EXPECT_GE(std::stoi(m[1]), 150) << r;
}

// The console on a terminal begins with a one-line banner. Tab completes a
// global, a field and a method (a table gets '.', a function '('), and a
// second Tab lists the names a word may become. The lines typed are kept in
// the home folder's .quillfen_history, readable by its owner alone, and the
// next run recalls them with the Up key. From a pipe nothing is kept.
// The world-control library at the console: the clock paused (the prompt
// says so, FrameNumber stands still), an account changed, a frame stepped by
// hand and its event seen, the clock running again.
TEST_F(CliTest, ConsoleOnATerminalPausesAndStepsTheWorld) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    const TempDir home;
    const std::string world = dir.write("world.json", kWorld);
    Child term(Launch{{"--scenario", world, "--fps", "50", "-i", "-e", kEventPrinter}, {}, {{"HOME", home.path()}}},
               Child::Mode::Terminal);
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("world = require('quillfen.world') world.Pause() paused = FrameNumber()\r");
    ASSERT_TRUE(term.waitFor("paused> ")) << term.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten frames, were the clock running
    term.write("bob = quillfen.FriendByIndex(0, 4) world.SetAccount(bob, { name = 'Robert' })\r");
    ASSERT_TRUE(term.waitFor("paused> ")) << term.out;
    term.write("world.PersonaChange(bob, { 'k_EPersonaChangeName' }) print('stepped', world.RunFrames() == paused + 1)\r");
    ASSERT_TRUE(term.waitFor("EVENT QuillfenFriendNameChanged ")) << term.out;
    ASSERT_TRUE(term.waitFor(" Robert Away Friend\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("stepped\ttrue\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("paused> ")) << term.out;
    term.write("world.Resume() resumed = FrameNumber()\r");
    ASSERT_TRUE(term.waitFor("\r\n> ")) << term.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    term.write("print('running', FrameNumber() > resumed)\r");
    ASSERT_TRUE(term.waitFor("running\ttrue\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("\x04");
    Outcome r = term.finish();
    EXPECT_EQ(r.status, 0) << r;
}

// Keys typed while a line runs wait for the next line, a Ctrl-D included:
// the terminal's own line discipline never gets them.
TEST_F(CliTest, ConsoleOnATerminalKeepsKeysTypedWhileALineRuns) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    const TempDir home;
    for (const char* typedAhead : {"print('next ' .. 'line')\r\x04", "\x04"}) {
        SCOPED_TRACE(typedAhead);
        Child term(Launch{{"-i"}, {}, {{"HOME", home.path()}}}, Child::Mode::Terminal);
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("print('run' .. 'ning') local t = os.clock() while os.clock() - t < 0.5 do end print('busy ' .. 'done')\r");
        ASSERT_TRUE(term.waitFor("\r\nrunning\r\n")) << term.out;  // the line runs
        term.write(typedAhead);
        Outcome r = term.finish();
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(contains(r.out, "busy done\r\n")) << r;
        if (std::string_view(typedAhead).size() > 1) {
            EXPECT_TRUE(contains(r.out, "\r\nnext line\r\n")) << r;
        }
    }
}

TEST_F(CliTest, ConsoleOnATerminalCompletesAndKeepsItsHistory) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    const TempDir home;
    const std::string history = home / ".quillfen_history";
    const Launch launch{{"-i", "-e", "zebra = { unicorn = function() return 'from the ' .. 'unicorn' end, unit = 1 }",
                         "-e", "word = 'abc'"},
                        {},
                        {{"HOME", home.path()}}};
    {
        Child term(launch, Child::Mode::Terminal);
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        EXPECT_TRUE(std::regex_search(term.out, std::regex("^quillfen-host [0-9.]+ \\((LuaJIT|Lua) [^)]+\\)\\. Tab "
                                                           "completes; Ctrl-D or 'exit' ends\\.\r\n> $")))
            << term.out;
        term.write("zeb\tunic\t)\r");  // zebra. then zebra.unicorn(
        ASSERT_TRUE(term.waitFor("\r\nfrom the unicorn\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("word:upp\t)\r");  // a string's method
        ASSERT_TRUE(term.waitFor("\r\nABC\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("zebra.\t\t");  // zebra.uni, then the two names
        ASSERT_TRUE(term.waitFor("zebra.unicorn")) << term.out;
        ASSERT_TRUE(term.waitFor("zebra.unit")) << term.out;
        term.write("\x15print('from the ' .. 'first run')\r");
        ASSERT_TRUE(term.waitFor("\r\nfrom the first run\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("\x04");
        Outcome r = term.finish();
        EXPECT_EQ(r.status, 0) << r;
    }
    std::error_code error;
    const auto mode = std::filesystem::status(history, error).permissions();
    ASSERT_FALSE(error) << history << ": " << error.message();
    EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        Child term(launch, Child::Mode::Terminal);
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("\x1b[A\r");  // Up: the last line of the first run
        ASSERT_TRUE(term.waitFor("\r\nfrom the first run\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        // Three up: the first line, as completed (the line run again was kept once).
        term.write("\x1b[A\x1b[A\x1b[A\r");
        ASSERT_TRUE(term.waitFor("\r\nfrom the unicorn\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("\x04");
        Outcome r = term.finish();
        EXPECT_EQ(r.status, 0) << r;
    }

    // From a pipe: no banner, no history read or written.
    const TempDir pipedHome;
    Outcome piped = runHost(Launch{{"-i"}, {}, {{"HOME", pipedHome.path()}}}, "print('piped')\n");
    EXPECT_EQ(piped.out, "piped\n") << piped;
    EXPECT_TRUE(std::filesystem::is_empty(pipedHome.path())) << pipedHome.path();
}

}  // namespace
}  // namespace quillfen::cli
