// quillfen-host's command line as a user runs it (harness.h): --help and the command line.

#include <cstring>
#include <utility>

#include <options.h>

#include "harness.h"

namespace quillfen::cli {
namespace {

TEST_F(CliTest, HelpListsEveryOptionAndRunsNothing) {
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        Outcome r = runHost({"-e", "print('CHUNK RAN')", help, "-e", "print('CHUNK RAN TOO')"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out.rfind("usage: quillfen-host [options] [script.lua [args...]]\n", 0), 0u) << r;
        for (const char* option : {"--scenario FILE", "--frames N", "--transcript FILE", "--record FILE", "--anonymise",
                                   "--module PATH", "-e CODE", "-l NAME", "-v, --version", "LUA_INIT", "named '-'",
                                   "-i ", "--fps N", "--help", "exit status", "-j CMD", "-O[OPT]", "-E "})
            EXPECT_TRUE(contains(r.out, option)) << option << "\n" << r;
        // Every option of quillfen-host's table that has help begins a line
        // of the options, as it and its alias are spelt.
        for (size_t i = 0; i < quillfen_host::kOptionRowCount; ++i) {
            const quillfen_host::OptionRow& row = quillfen_host::kOptionRows[i];
            if (row.help == nullptr) continue;
            std::string label = std::string("\n  ") + row.name + (row.aliasShown ? std::string(", ") + row.alias : "");
            if (row.value != nullptr) label += (row.value[0] == '[' ? "" : " ") + std::string(row.value);
            EXPECT_TRUE(contains(r.out, label + " ")) << label << "\n" << r;
        }
        EXPECT_FALSE(contains(r.out, "CHUNK RAN")) << r;
        EXPECT_EQ(r.err, "");
    }
}

// A bad command line is refused with status 2 before anything runs: the -e
// chunk in front never prints, and the message says what is wrong.
TEST_F(CliTest, BadCommandLinesAreRefusedWithStatus2) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-i=1"}, "unknown option '-i=1'"},
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "-1"}, "--frames needs a count, not '-1'"},
        {{"--frames", "3x"}, "--frames needs a count, not '3x'"},
        {{"--frames=abc"}, "--frames needs a count, not 'abc'"},
        {{"--frames", "99999999999"}, "--frames needs a count, not '99999999999'"},
        {{"--scenario"}, "--scenario needs a value"},
        {{"--scenario="}, "--scenario needs a value"},
        {{"--transcript"}, "--transcript needs a value"},
        {{"--module"}, "--module needs a value"},
        {{"--module="}, "--module needs a value"},
        {{"-e"}, "-e needs a value"},
        {{"-l"}, "-l needs a value"},
        {{"--fps", "0"}, "--fps needs a rate from 1e-9 to 1000, not '0'"},
        {{"--fps", "fast"}, "--fps needs a rate from 1e-9 to 1000, not 'fast'"},
    };
    // And from quillfen-host's table: every option (LuaJIT's aside) that
    // takes a value refuses to go without one, an empty one too where it is
    // no value, and every long one without a value refuses one attached.
    for (size_t i = 0; i < quillfen_host::kOptionRowCount; ++i) {
        const quillfen_host::OptionRow& row = quillfen_host::kOptionRows[i];
        const std::string name = row.name;
        const bool isLong = name.size() > 2 && name.compare(0, 2, "--") == 0;
        if (row.engine || row.id == quillfen_host::OptionRow::Id::help) continue;
        if (row.value != nullptr && row.value[0] != '[') {
            cases.push_back({{name}, name + " needs a value"});
            if (isLong && !row.mayBeEmpty) cases.push_back({{name + "="}, name + " needs a value"});
        } else if (row.value == nullptr && isLong && row.id != quillfen_host::OptionRow::Id::version) {
            cases.push_back({{name + "=1"}, name + " takes no value"});
        }
    }
    for (const Case& c : cases) {
        std::vector<std::string> args{"-e", "print('ran')"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front());
        Outcome r = runHost(args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err, "quillfen-host: " + c.message + "\ntry 'quillfen-host --help'\n") << r;
    }
}

// --frames and --fps take numbers written one way, and refuse the rest alike:
// no space on either side, no sign, for the rate no hexadecimal, infinity or
// NaN, and no rate whose period (1/rate seconds) the clock cannot wait.
TEST_F(CliTest, FramesAndFpsTakeTheSameFormsAndRefuseTheRest) {
    const std::string rate = "--fps needs a rate from 1e-9 to 1000, not '";
    const std::string count = "--frames needs a count, not '";
    struct Case {
        std::string option, value;
        bool taken;
    };
    const Case cases[] = {
        {"--frames", "05", true},   {"--frames", " 5", false}, {"--frames", "5 ", false},  {"--frames", "+5", false},
        {"--frames", "1e2", false}, {"--fps", "2.5", true},    {"--fps", ".5", true},      {"--fps", "1e3", true},
        {"--fps", "1e-9", true},    {"--fps", " 5", false},    {"--fps", "5 ", false},     {"--fps", "+5", false},
        {"--fps", "0x10", false},   {"--fps", "inf", false},   {"--fps", "nan", false},    {"--fps", "1e-300", false},
        {"--fps", "1e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " '" + c.value + "'");
        std::vector<std::string> args{c.option, c.value, "-e", "print('ran')"};
        if (c.option == "--fps") args.insert(args.end(), {"--frames", "0"});
        Outcome r = runHost(args);
        if (c.taken) {
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_EQ(r.out, "ran\n") << r;
        } else {
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_EQ(r.err, "quillfen-host: " + (c.option == "--fps" ? rate : count) + c.value +
                                 "'\ntry 'quillfen-host --help'\n")
                << r;
        }
    }
}

// The LuaJIT build takes luajit's own -j CMD and -O[OPT] as luajit does, in
// order with -e, and -E leaves LUA_INIT and LUA_PATH unread; it refuses -b.
// A build on PUC Lua refuses all four, saying whose they are.
TEST_F(CliTest, LuaJITsOwnOptionsAreTheLuaJITBuilds) {
    const bool luajit = contains(runHost({"-v"}).out, "LuaJIT");
    const std::string status = "print((jit.status()), (select(2, jit.status()) and table.concat({ select(2, jit.status()) }, ' ') or ''))";
    if (!luajit) {
        for (const char* option : {"-joff", "-j", "-O3", "-O", "-E", "-b"}) {
            SCOPED_TRACE(option);
            Outcome r = runHost({"-e", "print('ran')", option, "x.lua"});
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_EQ(r.out, "") << r;
            EXPECT_TRUE(contains(r.err, "quillfen-host: " + std::string(option, 2) +
                                            " is an option of LuaJIT's, and this quillfen-host runs PUC Lua 5.1"))
                << r;
        }
        return;
    }
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;  // a part of standard output
        std::string absent;  // not in it; empty: nothing
    };
    const Case cases[] = {
        {"-joff", {"-joff", "-e", status}, "false\t", ""},
        {"-j off", {"-j", "off", "-e", status}, "false\t", ""},
        {"in order with -e", {"-e", "jit.off()", "-jon", "-e", status}, "true\t", ""},
        {"-jflush", {"-jflush", "-e", status}, "true\t", ""},
        {"-O-fold", {"-O-fold", "-e", status}, " cse", " fold"},
        {"-O with arguments", {"-Ohotloop=10,-loop,-dce", "-e", status}, " fold", " loop"},
        {"-O3", {"-O-fold", "-O3", "-e", status}, " fold", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = runHost(c.args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(contains(r.out, c.out)) << r;
        if (!c.absent.empty()) EXPECT_FALSE(contains(r.out, c.absent)) << r;
    }
    // A module's command with its argument: -jv=FILE writes jit.v's report there.
    const std::string report = dir / "v.txt";
    Outcome v = runHost({"-jv=" + report, "-e", "local n = 0 for i = 1, 1000 do n = n + i end"});
    EXPECT_EQ(v.status, 0) << v;
    EXPECT_TRUE(contains(dir.read("v.txt"), "TRACE")) << dir.read("v.txt");
    // An unknown command is the command line's Lua error: the rest does not run.
    Outcome unknown = runHost({"-jnope", "-e", "print('ran')"});
    EXPECT_EQ(unknown.status, 1) << unknown;
    EXPECT_EQ(unknown.out, "") << unknown;
    EXPECT_TRUE(contains(unknown.err, "-j nope: no such LuaJIT command")) << unknown;
    // -E: neither LUA_INIT nor LUA_PATH; without it, both.
    const std::vector<std::pair<std::string, std::string>> env{{"LUA_PATH", "/nowhere/?.lua"}, {"LUA_INIT", "print('LUA_INIT ran')"}};
    Outcome ignored = runHost(Launch{{"-E", "-e", "print(package.path)"}, {}, env});
    EXPECT_EQ(ignored.status, 0) << ignored;
    EXPECT_FALSE(contains(ignored.out, "LUA_INIT ran")) << ignored;
    EXPECT_FALSE(contains(ignored.out, "/nowhere/")) << ignored;
    EXPECT_TRUE(contains(ignored.out, "?.lua")) << ignored;
    Outcome read = runHost(Launch{{"-e", "print(package.path)"}, {}, env});
    EXPECT_EQ(read.out, "LUA_INIT ran\n/nowhere/?.lua\n") << read;

    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-b", "x.lua", "x.out"}, "-b is LuaJIT's bytecode tool, which quillfen-host does not run: use luajit -b"},
             {{"-Ex"}, "-E takes no value"},
             {{"-j"}, "-j needs a value"}}) {
        SCOPED_TRACE(args.front());
        Outcome r = runHost(args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.err, "quillfen-host: " + message + "\ntry 'quillfen-host --help'\n") << r;
    }
}

}  // namespace
}  // namespace quillfen::cli
