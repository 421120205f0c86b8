// quillfen-host's command line as a user runs it (harness.h): the files a run writes.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace quillfen::cli {
namespace {

// The program's own files, copied to `to`: the host, the module, the client
// library and the simulator (and, on Windows, Lua), as a user's bin folder
// holds them. Answers the host's copy.
std::string copyProgram(const std::string& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    const fs::path from = fs::path(kHost).parent_path();
    const std::vector<std::string> names =
        kWindows ? std::vector<std::string>{fs::path(kHost).filename().string(), "gm_quillfen.dll", kClientLibrary,
                                            "steamsim.dll", "lua51.dll"}
                 : std::vector<std::string>{fs::path(kHost).filename().string(), "gm_quillfen.so", "steamclient.so",
                                            "libsteamsim.so"};
    for (const std::string& name : names) {
        std::error_code ignored;
        fs::copy_file(from / name, fs::path(to) / name, fs::copy_options::overwrite_existing, ignored);
    }
    return (fs::path(to) / fs::path(kHost).filename()).string();
}

// One rule: --record and --transcript refuse, before any Lua runs, a file
// the run has opened or will open however it is named: STEAMSIM_SCENARIO's
// scenario, the script read from standard input, an -l library as require
// finds it, and the module, client library, simulator and program beside
// the host; and each other, through a dangling link too.
TEST_F(CliTest, AnOutputIsNeverAFileTheRunOpens) {
    dir.write("w.json", kWorld);
    const std::string script = "print('ran')\n";
    dir.write("s.lua", script);
    dir.write("mylib.lua", "return {x = 1}\n");
    const struct {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string input;  // a file given as the host's standard input
        std::string said;
    } cases[] = {
        {{"--transcript", "w.json", "-e", "print(quillfen.GetName())"}, {{"STEAMSIM_SCENARIO", "w.json"}}, "",
         "--transcript w.json is STEAMSIM_SCENARIO's scenario w.json, which the run reads"},
        {{"--record", "./w.json", "-e", "x = 1"}, {{"STEAMSIM_SCENARIO", dir / "w.json"}}, "",
         "--record ./w.json is STEAMSIM_SCENARIO's scenario"},
        {{"--transcript", "s.lua", "-"}, {}, "s.lua", "--transcript s.lua is the script's standard input, which the run reads"},
        {{"--record", "s.lua", "-"}, {}, "s.lua", "--record s.lua is the script's standard input"},
        {{"--transcript", "mylib.lua", "-l", "mylib"}, {{"LUA_PATH", "./?.lua"}}, "",
         "--transcript mylib.lua is the library mylib's file ./mylib.lua, which the run reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::string line = shellLine(hostCommand(kHost, c.args));
        if (!c.input.empty()) line += " < " + c.input;
        Outcome r = runShell(line, dir.path(), c.env);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: " + c.said)) << r;
        EXPECT_EQ(dir.read("w.json"), kWorld);
        EXPECT_EQ(dir.read("s.lua"), script);
        EXPECT_EQ(dir.read("mylib.lua"), "return {x = 1}\n");
    }

    // The files beside the host (a copy of them), each refused as an output.
    const std::string host = copyProgram(dir / "bin");
    const struct {
        std::string file;
        std::string what;
    } own[] = {
        {"gm_quillfen" + kLibrarySuffix, "the module"},
        {kClientLibrary, "the client library"},
        {kWindows ? "steamsim.dll" : "libsteamsim.so", "the simulator"},
        {std::filesystem::path(kHost).filename().string(), "the program"},
    };
    for (const auto& o : own) {
        SCOPED_TRACE(o.file);
        const std::string before = fileBytes(dir / ("bin/" + o.file));
        ASSERT_FALSE(before.empty());
        for (const std::string option : {"--record", "--transcript"}) {
            Outcome r = runShell(shellLine(hostCommand(host, {option, "bin/" + o.file, "-e", "print(quillfen.GetName())"})),
                                 dir.path());
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_TRUE(contains(r.err, "quillfen-host: " + option + " bin/" + o.file + " is " + o.what)) << r;
            EXPECT_EQ(fileBytes(dir / ("bin/" + o.file)), before);
        }
    }

    // A transcript that is a dangling link to the recording is the recording.
    if (!kWindows) {
        std::filesystem::create_symlink("rec.json", dir / "t.txt");
        Outcome r = runHost(Launch{{"--record", "rec.json", "--transcript", "t.txt", "-e", "x = 1"}, dir.path(), {}});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: --record and --transcript need two files")) << r;
        EXPECT_FALSE(std::filesystem::exists(dir / "rec.json"));
    }
}

// The transcript is written as the recording is: beside its file, which it
// replaces once whole when the run ends (os.exit and a signal included).
// A refused run, or a transcript that cannot be written whole (a full
// disk), leaves the old file as it was and no temporary file behind.
TEST_F(CliTest, ATranscriptReplacesItsFileOnlyWhenWhole) {
    const std::string t = dir / "t.txt";
    auto whole = [&](const std::string& text) {
        const std::vector<json> lines = transcriptOf(text);
        return !lines.empty() && lines.front().value("op", "") == "CreateInterface";
    };
    // The old file is there while the run goes on.
    dir.write("t.txt", "OLD");
    Outcome during = runHost({"--transcript", t, "-e", "local f = io.open(... or '" + t + "', 'rb') print(f:read('*a')) f:close()"});
    EXPECT_EQ(during.status, 0) << during;
    EXPECT_EQ(during.out, "OLD\n") << during;
    EXPECT_TRUE(whole(dir.read("t.txt"))) << dir.read("t.txt");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});

    // A refused run: a module that cannot be loaded.
    dir.write("t.txt", "OLD");
    Outcome refused = runHost({"--transcript", t, "--module", dir / "no-such-module" + kLibrarySuffix, "-e", "x = 1"});
    EXPECT_EQ(refused.status, 2) << refused;
    EXPECT_EQ(dir.read("t.txt"), "OLD");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});

    // os.exit, and the first signal.
    dir.write("t.txt", "OLD");
    Outcome exited = runHost({"--transcript", t, "-e", "quillfen.GetName() os.exit(3)"});
    EXPECT_EQ(exited.status, 3) << exited;
    EXPECT_TRUE(whole(dir.read("t.txt"))) << dir.read("t.txt");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});
    dir.write("t.txt", "OLD");
    {
        Child child(Launch{{"--transcript", t, "-e", "print('READY') io.stdout:flush() if jit then jit.off() end while true do end"}, {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(SIGINT);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 130) << r;
        EXPECT_TRUE(whole(dir.read("t.txt"))) << dir.read("t.txt");
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});
    }

    if (!kRunner.empty()) return;  // Wine writes files of its own, which a file size limit breaks
    // A write that fails: the size limit (SIGXFSZ, as a full disk).
    dir.write("t.txt", "OLD");
    Launch full{{"--transcript", t, "-e", "for i = 1, 100 do quillfen.GetName() end print('ran')"}, {}, {}};
    full.fileSizeLimit = 1000;
    full.keepFileSizeSignal = true;
    Outcome r = runHost(full);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "ran\n") << r;
    EXPECT_EQ(r.err, "quillfen-host: the transcript " + t + " was not written whole: " + std::strerror(EFBIG) +
                         "; the file there is as it was\n")
        << r;
    EXPECT_EQ(dir.read("t.txt"), "OLD");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});
}

// An output named through a dangling link makes the file the link names;
// one that replaces a file keeps its owner (where the process may give it);
// a name as long as a file's may be is written (the temporary name is cut
// to fit); and a script that changes the current folder changes nothing.
TEST_F(CliTest, OutputsFollowLinksKeepOwnersFitTheirNamesAndIgnoreChdir) {
    namespace fs = std::filesystem;
    if (!kWindows) {
        fs::create_symlink("evening.json", dir / "link.json");
        Outcome r = runHost(Launch{{"--record", "link.json", "-e", "x = 1"}, dir.path(), {}});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.json")));
        EXPECT_TRUE(json::parse(dir.read("evening.json"), nullptr, false).is_object()) << dir.read("evening.json");
        fs::create_symlink("trail.txt", dir / "tlink.txt");
        Outcome t = runHost(Launch{{"--transcript", "tlink.txt", "-e", "quillfen.GetName()"}, dir.path(), {}});
        EXPECT_EQ(t.status, 0) << t;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "tlink.txt")));
        EXPECT_FALSE(transcriptOf(dir.read("trail.txt")).empty()) << dir.read("trail.txt");
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"evening.json", "link.json", "trail.txt", "tlink.txt"}));
    }
    if (!kWindows && geteuid() == 0) {
        const std::string mine = dir.write("mine.json", "OLD");
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
        for (const char* option : {"--record", "--transcript"}) {
            Outcome r = runHost({option, mine, "-e", "quillfen.GetName()"});
            EXPECT_EQ(r.status, 0) << r;
            struct stat st {};
            ASSERT_EQ(stat(mine.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, uid_t(65534)) << option;
            EXPECT_EQ(st.st_gid, gid_t(65534)) << option;
        }
        fs::remove(mine);
    }
    // 250 bytes: a name the file system takes, too long with the suffix.
    // (Windows paths end at 260 characters, a name's folder included.)
    fs::create_directories(dir / "long");
    const std::string name = std::string(245, 'a') + ".json";
    for (const char* option : {"--record", "--transcript"}) {
        if (kWindows) break;
        Outcome r = runHost({option, dir / ("long/" + name), "-e", "quillfen.GetName()"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(filesIn(dir / "long"), std::set<std::string>{name});
        fs::remove(dir / ("long/" + name));
    }
    // A script that changes the current folder (LuaJIT's FFI).
    const std::string chdir = kWindows ? "ffi.cdef('int SetCurrentDirectoryA(const char*);') ffi.C.SetCurrentDirectoryA('../b')"
                                       : "ffi.cdef('int chdir(const char*);') ffi.C.chdir('../b')";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    dir.write("a/out.json", "OLD");
    dir.write("a/t.txt", "OLD");
    Outcome moved = runHost(Launch{{"--record", "out.json", "--transcript", "t.txt", "-e",
                                    "if not jit then return end local ffi = require('ffi') " + chdir},
                                   dir / "a", {}});
    EXPECT_EQ(moved.status, 0) << moved;
    EXPECT_TRUE(json::parse(dir.read("a/out.json"), nullptr, false).is_object()) << dir.read("a/out.json");
    EXPECT_FALSE(transcriptOf(dir.read("a/t.txt")).empty()) << dir.read("a/t.txt");
    EXPECT_EQ(filesIn(dir / "a"), (std::set<std::string>{"out.json", "t.txt"}));
    EXPECT_EQ(filesIn(dir / "b"), std::set<std::string>{});
}

// The first signal stops the run for good: Lua that catches the error (a
// pcall in a loop), world.RunFrames, a loop in a coroutine (PUC Lua keeps a
// hook for each), a state past the 256th, and the wait for a slow frame
// with --client all end within a moment, and the recording is written.
TEST_F(CliTest, TheFirstSignalStopsTheRunForGood) {
    const std::string ready = "print('READY') io.stdout:flush() if jit then jit.off() end ";
    dir.write("s.lua", "x = 1\n");
    dir.write("coloop.lua", ready + "coroutine.resume(coroutine.create(function() while true do end end))\n");
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"a pcall loop", {"-e", ready + "while true do pcall(function() while true do end end) end"}},
        {"an xpcall loop", {"-e", ready + "while true do xpcall(function() while true do end end, function(e) return e end) end"}},
        {"RunFrames", {"-e", "local world = require('quillfen.world') "
                             "hook.Add('Think', 'slow', function() local t = os.clock() while os.clock() - t < 0.001 do end end) " +
                                 ready + "world.RunFrames(1000000)"}},
        {"a coroutine", {dir / "coloop.lua"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("r.json", "OLD");
        std::vector<std::string> args{"--record", dir / "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(Launch{args, {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(SIGINT);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 130) << r;
        EXPECT_FALSE(r.hung);
        EXPECT_TRUE(json::parse(dir.read("r.json"), nullptr, false).is_object()) << dir.read("r.json");
    }
    {
        SCOPED_TRACE("the 301st state");
        dir.write("r.json", "OLD");
        std::vector<std::string> args{"--record", dir / "r.json"};
        for (int i = 0; i < 300; ++i) args.insert(args.end(), {"--state", dir / "s.lua"});
        args.insert(args.end(), {"--state", dir / "coloop.lua"});
        Child child(Launch{args, {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        // (Wine hands a Windows program SIGINT as Ctrl-C; Windows has no others.)
        const int number = kRunner.empty() ? SIGTERM : SIGINT;
        child.sendSignal(number);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 128 + number) << r;
        EXPECT_TRUE(json::parse(dir.read("r.json"), nullptr, false).is_object()) << dir.read("r.json");
    }
    {
        SCOPED_TRACE("--client at --fps 0.01");
        Child child(Launch{{"--client", kOtherClientDir + "/" + kClientLibrary, "--record", dir / "c.json", "--frames", "5",
                            "--fps", "0.01", "-e", "hook.Add('Think', 't', function() print('READY') io.stdout:flush() end)"},
                           {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(SIGINT);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 130) << r;
        EXPECT_TRUE(json::parse(dir.read("c.json"), nullptr, false).is_object()) << dir.read("c.json");
    }
}

// The other signals whose default would end the program with a file half
// written end the run the orderly way; a file past the size limit is a
// write that fails, as on a full disk: no temporary file stays.
TEST_F(CliTest, OtherEndingSignalsAndTheFileSizeLimitLeaveNoPartialFile) {
    if (!kRunner.empty()) GTEST_SKIP() << "POSIX signals";
    for (int number : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
        SCOPED_TRACE(strsignal(number));
        dir.write("r.json", "OLD");
        Child child(Launch{{"--record", dir / "r.json", "--transcript", dir / "t.txt", "-e",
                            "print('READY') io.stdout:flush() if jit then jit.off() end while true do end"},
                           {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(number);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 128 + number) << r;
        EXPECT_TRUE(json::parse(dir.read("r.json"), nullptr, false).is_object()) << dir.read("r.json");
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"r.json", "t.txt"}));
    }
    dir.write("r.json", "OLD");
    Launch full{{"--record", dir / "r.json", "-e", "print('ran')"}, {}, {}};
    full.fileSizeLimit = 1000;
    full.keepFileSizeSignal = true;  // SIGXFSZ as the shell leaves it: it would end the program
    Outcome r = runHost(full);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.err, "quillfen-host: the recording " + (dir / "r.json") + " was not written whole: " + std::strerror(EFBIG) +
                         "; the file there is as it was\n")
        << r;
    EXPECT_EQ(dir.read("r.json"), "OLD");
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"r.json", "t.txt"}));
}

// The recorder listens in every state: when the first state raises no
// events (it removed the module's listener), the others' are recorded, once.
TEST_F(CliTest, ARecordingHearsTheEventsOfEveryState) {
    const std::string world = dir.write("w.json", worldWith(R"({"frame": 2, "overlay": true},
        {"frame": 3, "persona": "76561197960265731", "changes": ["k_EPersonaChangeName"], "set": {"name": "Robert"}})"));
    dir.write("quiet.lua", "hook.Remove('Think', 'QuillfenListenForEvents')\n");
    dir.write("listen.lua", kEventPrinter);
    for (const auto& order : {std::vector<std::string>{"quiet.lua", "listen.lua"}, std::vector<std::string>{"listen.lua", "quiet.lua"},
                              std::vector<std::string>{"listen.lua", "listen.lua"}}) {
        SCOPED_TRACE(order[0] + " then " + order[1]);
        Outcome r = runHost({"--scenario", world, "--record", dir / "r.json", "--state", dir / order[0], "--state", dir / order[1]});
        EXPECT_EQ(r.status, 0) << r;
        const json doc = json::parse(dir.read("r.json"), nullptr, false);
        ASSERT_TRUE(doc.is_object()) << dir.read("r.json");
        ASSERT_EQ(doc["timeline"].size(), 2u) << doc.dump();
        EXPECT_EQ(doc["timeline"][0]["overlay"], true);
        EXPECT_EQ(doc["timeline"][1]["set"]["name"], "Robert");
    }
}

// world.Load refuses what it would load wrong: a proxy table (its fields
// behind __index), a path with a zero byte or an empty one, and tables that
// share subtables until they expand past a bound (quickly); a shared
// subtable within the bound is read once and loads. Whole numbers too large
// are hinted at as identifiers only where identifiers go.
TEST_F(CliTest, WorldLoadRefusesProxiesZeroBytesAndExpandingTables) {
    dir.write("w.json", kWorld);
    const std::string script = R"lua(
local world = require("quillfen.world")
local function try(...) local ok, e = pcall(world.Load, ...) print(ok, e) end
try(setmetatable({}, {__index = {self = {steamid = "76561197960287930", name = "Proxied"}}}))
try(")lua" + dir / "w.json" + R"lua(\0.bak")
try("")
local t = {0}
for level = 1, 7 do local n = {} for i = 1, 8 do n[i] = t end t = n end
local clock = os.clock()
try({accounts = t})
print("quick", os.clock() - clock < 2)
local game = {appID = 4000, ip = "10.0.0.1", port = 27015, queryPort = 27016}
try({accounts = {{steamid = "76561197960265731", name = "A", game = game}, {steamid = "76561197960265732", name = "B", game = game}}})
print("B")
try({timeline = {{frame = 2^63}}})
try({self = {steamid = 2^60}})
)lua";
    Outcome r = runHost({"-e", script});
    EXPECT_EQ(r.status, 0) << r;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 9u) << r;
    EXPECT_EQ(lines[0], "false\tbad argument #1 to 'quillfen.world.Load' (a table with __index in its metatable (a proxy): "
                        "Load reads a table's own fields, give a plain table)");
    EXPECT_EQ(lines[1], "false\tbad argument #1 to 'quillfen.world.Load' (a path with a zero byte in it: no file has such a name)");
    EXPECT_EQ(lines[2], "false\tbad argument #1 to 'quillfen.world.Load' (an empty path: give a scenario file's path)");
    EXPECT_TRUE(contains(lines[3], "more than 1048576 values, a table used in several places counting at each")) << lines[3];
    EXPECT_EQ(lines[4], "quick\ttrue");
    EXPECT_EQ(lines[5], "true\tnil");
    EXPECT_EQ(lines[6], "B");
    EXPECT_EQ(lines[7], "false\tbad argument #1 to 'quillfen.world.Load' (timeline[1].frame: a whole number below 2^53 "
                        "expected, got 9.2233720368548e+18)");
    EXPECT_TRUE(contains(lines[8], "self.steamid: a whole number below 2^53 expected (give a larger identifier as a decimal string)"))
        << lines[8];
}

// A signal while the transcript waits for a FIFO's reader ends the run as
// a signal does (status 128 + its number), not as a file that cannot be
// written; the recording is written.
TEST_F(CliTest, ASignalWhileAFifoTranscriptOpensEndsTheRun) {
    if (!kRunner.empty()) GTEST_SKIP() << "a FIFO of the Linux side";
    const std::string fifo = dir / "t.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child child(Launch{{"--record", dir / "r.json", "--transcript", fifo, "-e", "print('ran')"}, {}, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.sendSignal(SIGINT);
    Outcome r = child.finish();
    EXPECT_EQ(r.status, 130) << r;
    EXPECT_FALSE(contains(r.err, "Interrupted system call")) << r;
    EXPECT_FALSE(contains(r.out, "ran")) << r;
}

// The simulated client's bounded queue says what it drops: once on
// standard error as it begins, a transcript line for each, and the count
// when the run ends.
TEST_F(CliTest, DroppedCallbacksAreSaidAndCounted) {
    Outcome r = runHost({"--frames", "0", "--transcript", dir / "t.txt", "-e",
                         "local w = require('quillfen.world') for i = 1, 65546 do w.Callback(999) end"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(contains(r.err, "steamclient: more than 65536 callbacks are waiting to be fetched: the oldest are dropped")) << r;
    EXPECT_TRUE(contains(r.err, "quillfen-host: the simulated client dropped 10 callbacks, the oldest, when more than 65536 "
                                "waited to be fetched (the transcript names each)\n"))
        << r;
    const std::vector<json> dropped = callsOf(transcriptOf(dir.read("t.txt")), "callbackDropped");
    ASSERT_EQ(dropped.size(), 10u);
    EXPECT_EQ(dropped.back()["interface"], "client");
    EXPECT_EQ(dropped.back()["args"], json::parse("[999]"));
    EXPECT_EQ(dropped.back()["result"], 10);
}

// A --state file and LUA_INIT's file read after a script changed the
// current folder (LuaJIT's FFI) are the ones the command line named.
TEST_F(CliTest, FilesReadLaterAreTheOnesNamedAtTheStart) {
    const std::string chdir = kWindows ? "ffi.cdef('int SetCurrentDirectoryA(const char*);') ffi.C.SetCurrentDirectoryA('../b')"
                                       : "ffi.cdef('int chdir(const char*);') ffi.C.chdir('../b')";
    std::filesystem::create_directories(dir / "b");
    dir.write("a/one.lua", "if jit then local ffi = require('ffi') " + chdir + " end\n");
    dir.write("a/two.lua", "print('two ran')\n");
    dir.write("a/init.lua", "print('init ran')\n");
    Outcome r = runHost(Launch{{"--state", "one.lua", "--state", "two.lua"}, dir / "a", {{"LUA_INIT", "@init.lua"}}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "init ran\ninit ran\ntwo ran\n") << r;
}

}  // namespace
}  // namespace quillfen::cli
