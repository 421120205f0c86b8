// quillfen-host's command line as a user runs it (harness.h): -e, the script and its arguments.

#include <regex>
#include <utility>

#include "harness.h"

namespace quillfen::cli {
namespace {

TEST_F(CliTest, ChunksRunInOrderBeforeTheScript) {
    std::string script = dir.write("order.lua", "order[#order + 1] = 'script' print(table.concat(order, ','))");
    Outcome r = runHost({"-e", "order = {'first'}", "-eorder[#order + 1] = 'attached'", "-e",
                     "order[#order + 1] = 'third'", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "first,attached,third,script\n") << r;
}

// An error in a -e chunk skips the chunks after it and the script; the
// frames and ShutDown still run, and the status is 1.
// As lua: LUA_INIT (code, or '@' and a file) runs first, then -e and -l in
// their order (-l NAME is require(NAME)), then the script; an error in any
// of them stops the rest, and the frames still run.
TEST_F(CliTest, LuaInitAndLibrariesRunBeforeTheScriptAsInLua) {
    dir.write("lib/greet.lua", "order[#order + 1] = 'greet:' .. ... return {}\n");
    const std::string init = dir.write("init.lua", "order = { 'init file' }\n");
    const std::string script = dir.write("order.lua", "order[#order + 1] = 'script' print(table.concat(order, ','))");
    const std::string path = dir / "lib/?.lua";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string init;  // LUA_INIT; empty: unset
        int status;
        std::string out;
        std::string error;  // a part of standard error; empty: none
    };
    const Case cases[] = {
        {"code", {"-l", "greet", "-e", "order[#order + 1] = 'e'", "-lgreet", script}, "order = { 'init' }", 0,
         "init,greet:greet,e,script\nSHUTDOWN 1 1\n", ""},
        {"a file", {"-e", "order[#order + 1] = 'e'", script}, "@" + init, 0, "init file,e,script\nSHUTDOWN 1 1\n", ""},
        // (the frame counter is an -e chunk too)
        {"an error in LUA_INIT", {"-e", "print('e')", script}, "error('no init')", 1, "", "LUA_INIT:1: no init"},
        {"a file that cannot be read", {script}, "@" + dir / "missing.lua", 1, "", "missing.lua"},
        {"a library that is not there", {"-lnope", "-e", "print('e')", script}, "order = {}", 1, "SHUTDOWN 1 1\n",
         "module 'nope' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> env{{"LUA_PATH", path}};
        if (!c.init.empty()) env.emplace_back("LUA_INIT", c.init);
        std::vector<std::string> args{"--frames", "1", "-e", kFrameCounter};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = runHost(Launch{args, {}, env});
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.out, c.out) << r;
        if (c.error.empty()) EXPECT_EQ(r.err, "") << r;
        else EXPECT_TRUE(contains(r.err, c.error)) << r;
    }
    // In every state, before its file.
    const std::string state = dir.write("state.lua", "print(table.concat(order, ','))");
    Outcome states = runHost(Launch{{"--frames", "0", "--state", state, "--state", state}, {}, {{"LUA_INIT", "order = { 'init' }"}}});
    EXPECT_EQ(states.status, 0) << states;
    EXPECT_EQ(states.out, "init\ninit\n") << states;
}

// -v and --version: the host's version and its Lua engine's; alone, nothing
// else runs (no frames, no ShutDown), else the rest runs after it.
TEST_F(CliTest, VersionNamesTheHostAndItsLuaEngine) {
    static const std::regex line(R"(quillfen-host \d+\.\d+\.\d+ \((LuaJIT 2\.\d[^)]*|Lua 5\.1\.\d)\)\n)");
    for (const char* option : {"-v", "--version"}) {
        SCOPED_TRACE(option);
        Outcome alone = runHost(Launch{{option}, {}, {{"LUA_INIT", "print('init')"}}});
        EXPECT_EQ(alone.status, 0) << alone;
        EXPECT_TRUE(std::regex_match(alone.out, line)) << alone;
        EXPECT_EQ(alone.err, "") << alone;
        Outcome more = runHost({option, "-e", "print('e')"});
        EXPECT_EQ(more.status, 0) << more;
        EXPECT_EQ(more.out, alone.out + "e\n") << more;
    }
    Outcome attached = runHost({"-v1"});
    EXPECT_EQ(attached.status, 2) << attached;
}

TEST_F(CliTest, AnErrorInAChunkSkipsTheRestButNotTheFrames) {
    std::string script = dir.write("script.lua", "print('script')");
    Outcome r = runHost({"--scenario", dir.write("world.json", kWorld), "--frames", "2", "-e", kFrameCounter, "-e",
                     "error('chunk failed')", "-e", "print('second chunk')", script});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "SHUTDOWN 2 2\n") << r;
    EXPECT_TRUE(contains(r.err, "(command line):1: chunk failed")) << r;
    EXPECT_TRUE(contains(r.err, "stack traceback:")) << r;
}

// The script's arguments reach it as `...` and in `arg`, as `lua` gives
// them: arg[0] the script, its arguments from 1, the host and its options
// below 0. Everything after the script is the script's, options included.
TEST_F(CliTest, ScriptArgumentsAreInArgAndDots) {
    std::string script = dir.write("args.lua", R"lua(
print("dots", select("#", ...), ...)
local t = {}
for i = -5, #arg do t[#t + 1] = i .. "=" .. tostring(arg[i]) end
print("arg", table.concat(t, " "))
print("frames", FrameNumber())
)lua");
    Outcome r = runHost({"--frames", "0", "-e", "x = 1", script, "one", "two words", "--frames", "9", "-e", ""});
    // The program's own name as the system gives it: Wine gives a Windows
    // program its path on the drive that holds the root folder.
    std::string program = kHost;
    if (kWindows) {
        for (char& c : program)
            if (c == '/') c = '\\';
        program = "Z:" + program;
    }
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{
                                  "dots\t6\tone\ttwo words\t--frames\t9\t-e\t",
                                  "arg\t-5=" + program + " -4=--frames -3=0 -2=-e -1=x = 1 0=" + script +
                                      " 1=one 2=two words 3=--frames 4=9 5=-e 6=",
                                  "frames\t0",
                              }))
        << r;
}

TEST_F(CliTest, ScriptFromStandardInputAndAfterDoubleDash) {
    // '-' reads the script from standard input, with its arguments.
    Outcome in = runHost({"-", "a", "b"}, "print('stdin', arg[0], ...)");
    EXPECT_EQ(in.status, 0) << in;
    EXPECT_EQ(in.out, "stdin\t-\ta\tb\n") << in;

    // After '--' a script may start with '-'.
    dir.write("-dash.lua", "print('dash', ...)");
    Outcome dash = runHost(Launch{{"--", "-dash.lua", "--help"}, dir.path(), {}});
    EXPECT_EQ(dash.status, 0) << dash;
    EXPECT_EQ(dash.out, "dash\t--help\n") << dash;
}

}  // namespace
}  // namespace quillfen::cli
