// quillfen-host's command line as a user runs it (harness.h): --scenario.

#include "harness.h"

namespace quillfen::cli {
namespace {

TEST_F(CliTest, ScenarioGivesTheWorldAndTheDemoWorldIsTheDefault) {
    const std::string script = std::string("print(quillfen.GetName(), quillfen.FriendCount(0x04), ") +
                               "quillfen.FriendCount(0x02), quillfen.GroupCount())";
    Outcome own = runHost({"--scenario", dir.write("world.json", kWorld), "-e", script});
    EXPECT_EQ(own.status, 0) << own;
    EXPECT_EQ(own.out, "Alice\t1\t1\t1\n") << own;

    Outcome demo = runHost({"-e", script});
    EXPECT_EQ(demo.status, 0) << demo;
    EXPECT_EQ(demo.out, "Quill\t6\t1\t2\n") << demo;  // examples/demo.json

    Outcome attached = runHost({"--scenario=" + (dir / "world.json"), "-e", script});
    EXPECT_EQ(attached.out, own.out) << attached;

    // STEAMSIM_SCENARIO is the default; --scenario is taken before it, and a
    // file it names that cannot be used is refused as --scenario's.
    Outcome named = runHost(Launch{{"-e", script}, {}, {{"STEAMSIM_SCENARIO", dir / "world.json"}}});
    EXPECT_EQ(named.status, 0) << named;
    EXPECT_EQ(named.out, own.out) << named;
    EXPECT_EQ(named.err, "") << named;
    const std::string missing = dir / "missing.json";
    Outcome given = runHost(Launch{{"--scenario", dir / "world.json", "-e", script}, {}, {{"STEAMSIM_SCENARIO", missing}}});
    EXPECT_EQ(given.status, 0) << given;
    EXPECT_EQ(given.out, own.out) << given;
    // The variable is read once, by the host, and only when its world is
    // the one used: nothing said of it when --scenario decides.
    EXPECT_EQ(given.err, "") << given;
    Outcome unusable = runHost(Launch{{"-e", script}, {}, {{"STEAMSIM_SCENARIO", missing}}});
    EXPECT_EQ(unusable.status, 2) << unusable;
    EXPECT_EQ(unusable.out, "") << unusable;
    EXPECT_EQ(unusable.err, "quillfen-host: " + missing + ": cannot read the file: No such file or directory\n") << unusable;
    // Read once: a pipe gives its world (it would be empty the second time).
    if (kRunner.empty()) {
        Outcome piped = runShell(shellLine(hostCommand(kHost, {"-e", script})) + " 3< " + shellLine({dir / "world.json"}),
                                 dir.path(), {{"STEAMSIM_SCENARIO", "/dev/fd/3"}});
        EXPECT_EQ(piped.status, 0) << piped;
        EXPECT_EQ(piped.out, own.out) << piped;
        Outcome fromPipe = runShell("cat " + shellLine({dir / "world.json"}) + " | " + shellLine(hostCommand(kHost, {"-e", script})),
                                    dir.path(), {{"STEAMSIM_SCENARIO", "/dev/stdin"}});
        EXPECT_EQ(fromPipe.status, 0) << fromPipe;
        EXPECT_EQ(fromPipe.out, own.out) << fromPipe;
    }
}

// A file that cannot be used ends the host with status 2 before any Lua runs;
// the message names the file, the place and the fault.
TEST_F(CliTest, UnusableScenariosAreRefusedWithFilePlaceAndFault) {
    struct Case {
        const char* name;
        const char* text;
        const char* fault;  // after "<file>: "
    };
    const Case cases[] = {
        {"syntax", "{\n  \"self\": {\n    \"name\": \"A\",\n  }\n}\n",
         "4:3: syntax error while parsing object key - unexpected '}'; expected string literal"},
        {"wrong-type", R"({ "self": { "name": 5 } })", "/self/name: expected a string, got number 5"},
        {"unknown-enum",
         R"({ "accounts": [ { "steamid": "76561197960265731", "state": "k_EPersonaStateAwya" } ] })",
         "/accounts/0/state: unknown persona state name 'k_EPersonaStateAwya'; did you mean 'k_EPersonaStateAway'?"},
        {"unknown-key", R"({ "self": { "nmae": "A" } })",
         "/self/nmae: unknown key 'nmae' (expected one of steamid, name, state, nameHistory, game)"},
        {"frame-0", R"({ "timeline": [ { "frame": 0, "overlay": true } ] })",
         "/timeline/0/frame: frames count from 1, got 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.write(std::string(c.name) + ".json", c.text);
        Outcome r = runHost({"--scenario", file, "-e", "print('ran')"});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err, "quillfen-host: " + file + ": " + c.fault + "\n") << r;
    }

    Outcome missing = runHost({"--scenario", dir / "missing.json", "-e", "print('ran')"});
    EXPECT_EQ(missing.status, 2) << missing;
    EXPECT_EQ(missing.out, "") << missing;
    EXPECT_EQ(missing.err, "quillfen-host: " + (dir / "missing.json") + ": cannot read the file: No such file or directory\n")
        << missing;

    Outcome folder = runHost({"--scenario", dir.path(), "-e", "print('ran')"});
    EXPECT_EQ(folder.status, 2) << folder;
    EXPECT_EQ(folder.err, "quillfen-host: " + dir.path() + ": cannot read the file: Is a directory\n") << folder;
}

// Every mistake of a file is said, one a line, by --scenario and by
// world.Load, of a file or of a table (at its Lua places there).
TEST_F(CliTest, AScenarioWithSeveralMistakesHasEachSaid) {
    const std::string file = dir.write("two.json", R"({ "self": { "nmae": "A" },
  "accounts": [ { "steamid": "76561197960265731", "state": "k_EPersonaStateAwya" } ] })");
    const std::string said = file + ": /self/nmae: unknown key 'nmae' (expected one of steamid, name, state, nameHistory, game)\n" +
                             file + ": /accounts/0/state: unknown persona state name 'k_EPersonaStateAwya'; did you mean "
                             "'k_EPersonaStateAway'?";
    Outcome r = runHost({"--scenario", file, "-e", "print('ran')"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, "quillfen-host: " + said + "\n") << r;

    const std::string script = dir.write("load.lua", R"lua(local world = require("quillfen.world")
print(select(2, pcall(world.Load, arg[1])))
print(select(2, pcall(function()
  world.Load({ accounts = { { steamid = "1", state = "x" }, { steamid = "2", relationship = "y" } }, groups = 5 })
end)))
)lua");
    r = runHost({"--frames", "0", script, file});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "quillfen.world: " + said + "\n" + script +
                         ":4: bad argument #1 to 'Load' (accounts[1].state: unknown persona state name 'x'\n"
                         "accounts[2].relationship: unknown friend relationship name 'y'\n"
                         "groups: expected an array, got number 5)\n")
        << r;
}

}  // namespace
}  // namespace quillfen::cli
