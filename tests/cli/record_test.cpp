// quillfen-host's command line as a user runs it (harness.h): --record.

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace quillfen::cli {
namespace {

// Prints each event the module raises with what the module then answers
// about its account: "EVENT <frame> <name> <account number> <name> <state>
// <relationship> <game>", or "EVENT <frame> <name> <true|false>".
const std::string kEventRecorder = kEightEvents + R"lua(
for _, name in ipairs(events) do
  hook.Add(name, "cli-test-record", function(v)
    if type(v) == "boolean" then return print("EVENT", FrameNumber(), name, tostring(v)) end
    local game = v:GameInfo()
    print("EVENT", FrameNumber(), name, v:AccountID(), v:FriendName(), v:AccountStatus(),
          v:FriendRelationship(), game:AppInfo():AppID() .. "@" .. game:ServerIP() .. ":" .. game:ServerPort())
  end)
end
)lua";

// A world with every kind of timeline entry: persona changes with and
// without `set`, `set` alone, several bits at once, bits that raise nothing,
// the local user, an account the client does not know (a raw report of
// the client: a scenario entry names known accounts only), group changes, the
// overlay, raw callbacks, and a burst of entries on one frame.
std::string everyKindOfEntry() {
    return worldWith(R"json(
    { "frame": 1, "persona": "76561197960265731", "changes": ["k_EPersonaChangeName"], "set": { "name": "Bobby" } },
    { "frame": 2, "persona": "76561197960265732", "changes": ["k_EPersonaChangeRelationshipChanged"],
      "set": { "relationship": "k_EFriendRelationshipFriend", "state": "k_EPersonaStateBusy" } },
    { "frame": 3, "persona": "76561197960265731", "changes": ["k_EPersonaChangeGamePlayed"], "set": { "game": null } },
    { "frame": 4, "persona": "76561197960265732", "changes": ["k_EPersonaChangeGamePlayed", "k_EPersonaChangeGameServer"],
      "set": { "game": { "gameid": "10320608895348768983", "ip": "10.0.0.5", "port": 27020 } } },
    { "frame": 5, "persona": "76561197960265733", "set": { "name": "Quiet Dave", "state": 7 } },
    { "frame": 5, "persona": "76561197960265733", "changes": ["k_EPersonaChangeAvatar"] },
    { "frame": 6, "persona": "76561197960287930", "changes": ["k_EPersonaChangeStatus", "k_EPersonaChangeName"],
      "set": { "name": "Alicia", "state": "k_EPersonaStateAway" } },
    { "frame": 7, "persona": "76561197960265731", "changes": ["k_EPersonaChangeComeOnline"] },
    { "frame": 7, "callback": 304, "data": "df850000010010012000000000000000" },
    { "frame": 8, "group": "103582791429521412", "set": { "name": "Lua Sages", "join": ["76561197960265732"] } },
    { "frame": 8, "overlay": true },
    { "frame": 8, "overlay": false },
    { "frame": 8, "callback": 331, "data": "ff" },
    { "frame": 9, "callback": 305, "data": "0102" },
    { "frame": 9, "callback": 304, "data": "030000000100100110000000" },
    { "frame": 10, "persona": "76561197960265732", "changes": [512], "set": { "relationship": "k_EFriendRelationshipNone" } }
  )json");
}

// The lines of `out` that begin with "EVENT".
std::vector<std::string> eventLines(const std::string& out) { return linesStarting(out, "EVENT"); }

// Recording a run and replaying the recording gives the same events on the
// same frames, with the same answers about their accounts: on the demo
// world and on a world with every kind of entry, with a script that acts
// (its actions' reports are recorded; the replay's script only listens).
// Recording changes nothing in the run (its transcript is the same), and
// recording the replay gives the same file again.
TEST_F(CliTest, ARecordingReplaysTheSameEventsOnTheSameFrames) {
    const std::string actions = R"lua(
      quillfen.SetName("Renamed")
      quillfen.ActivateGameOverlay("Friends")
      for i = 0, quillfen.FriendCount(0xFFFF) - 1 do
        local id = quillfen.FriendByIndex(i, 0xFFFF)
        if id and id:FriendRelationship() == "k_EFriendRelationshipRequestRecipient" then id:RemoveFriend() end
      end
    )lua";
    const struct {
        const char* what;
        std::vector<std::string> world;
    } cases[] = {
        {"the demo world", {}},
        {"every kind of entry", {"--scenario", dir.write("every.json", everyKindOfEntry())}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string recording = dir / "recording.json", again = dir / "again.json";
        std::vector<std::string> run = c.world;
        run.insert(run.end(), {"--transcript", dir / "plain.jsonl", "-e", kEventRecorder, "-e", actions});
        Outcome plain = runHost(run);
        ASSERT_EQ(plain.status, 0) << plain;
        run[run.size() - 5] = dir / "recorded.jsonl";
        run.insert(run.begin(), {"--record", recording});
        Outcome recorded = runHost(run);
        ASSERT_EQ(recorded.status, 0) << recorded;
        EXPECT_EQ(recorded.out, plain.out) << recorded;
        EXPECT_EQ(dir.read("recorded.jsonl"), dir.read("plain.jsonl"));
        ASSERT_GE(eventLines(recorded.out).size(), 8u) << recorded;

        Outcome replayed = runHost({"--scenario", recording, "--record", again, "-e", kEventRecorder});
        EXPECT_EQ(replayed.status, 0) << replayed << "\n" << dir.read("recording.json");
        EXPECT_EQ(eventLines(replayed.out), eventLines(recorded.out)) << dir.read("recording.json");
        EXPECT_EQ(dir.read("again.json"), dir.read("recording.json"));
    }
}

// Each state hears every event: a run with two states records each event
// once, as one state's run does, and replays to the same lines in both.
TEST_F(CliTest, ARecordingOfSeveralStatesHasEachEventOnce) {
    const std::string first = dir.write("first.lua", std::string(kEventRecorder) + "\nprint('first')");
    const std::string second = dir.write("second.lua", std::string(kEventRecorder) + "\nprint('second')");
    Outcome one = runHost({"--record", dir / "one.json", "-e", kEventRecorder});
    Outcome two = runHost({"--record", dir / "two.json", "--state", first, "--state", second});
    ASSERT_EQ(one.status, 0) << one;
    ASSERT_EQ(two.status, 0) << two;
    EXPECT_EQ(dir.read("two.json"), dir.read("one.json"));
    Outcome replayed = runHost({"--scenario", dir / "two.json", "--state", first, "--state", second});
    EXPECT_EQ(replayed.out, two.out) << replayed;
}

// What the file holds: the local user, every account the client lists
// (histories, games), accounts it does not list but answers for (a group
// member, an account first heard of in an event) in no friend list, the
// groups with their members, and one entry per event, its values after it.
TEST_F(CliTest, ARecordingHoldsTheWorldAndOneEntryPerEvent) {
    Outcome r = runHost({"--scenario", dir.write("every.json", everyKindOfEntry()), "--record", dir / "r.json"});
    ASSERT_EQ(r.status, 0) << r;
    const json doc = json::parse(dir.read("r.json"));
    EXPECT_FALSE(doc.contains("client"));
    EXPECT_EQ(doc["self"], json::parse(R"({"steamid":"76561197960287930","name":"Alice","state":"k_EPersonaStateOnline"})"));
    ASSERT_EQ(doc["accounts"].size(), 4u) << doc.dump(1);
    EXPECT_EQ(doc["accounts"][0], json::parse(R"({"steamid":"76561197960265731","name":"Bob","state":"k_EPersonaStateAway",
        "relationship":"k_EFriendRelationshipFriend","game":{"appID":4000,"ip":"192.168.1.10","port":27015,"queryPort":27016}})"));
    EXPECT_EQ(doc["accounts"][1]["relationship"], "k_EFriendRelationshipRequestRecipient");
    // Dave is no one's friend but in the group; the last one only in an event.
    EXPECT_EQ(doc["accounts"][2], json::parse(R"({"steamid":"76561197960265733","name":"Dave","state":"k_EPersonaStateOnline",
        "relationship":"k_EFriendRelationshipNone"})"));
    EXPECT_EQ(doc["accounts"][3]["steamid"], "76561197960299999");
    EXPECT_EQ(doc["groups"], json::parse(R"([{"steamid":"103582791429521412","name":"Lua Hackers",
        "members":["76561197960265731","76561197960265733"]}])"));
    const json& timeline = doc["timeline"];
    ASSERT_EQ(timeline.size(), 12u) << timeline.dump(1);
    // `set` holds what changed, not every field again.
    EXPECT_EQ(timeline[0], json::parse(R"({"frame":1,"persona":"76561197960265731","changes":["k_EPersonaChangeName"],
        "set":{"name":"Bobby"}})"));
    EXPECT_EQ(timeline[3]["set"]["game"], json::parse(R"({"gameid":"10320608895348768983","ip":"10.0.0.5","port":27020,"queryPort":0})"));
    // A state without a name stays a number; the local user has no relationship.
    EXPECT_EQ(timeline[4]["set"]["state"], 7);
    // The simulated client shows the report's every bit, the one that chose
    // the event among them.
    EXPECT_EQ(timeline[5], json::parse(R"({"frame":6,"persona":"76561197960287930","changes":["k_EPersonaChangeName","k_EPersonaChangeStatus"],
        "set":{"name":"Alicia","state":"k_EPersonaStateAway"}})"));
    // One event a frame: the burst of frame 8 comes out over the frames after.
    EXPECT_EQ(timeline[6]["frame"], 8);
    EXPECT_EQ(timeline[7], json::parse(R"({"frame":9,"overlay":true})"));
    EXPECT_EQ(timeline[3]["changes"], json::parse(R"(["k_EPersonaChangeGamePlayed","k_EPersonaChangeGameServer"])"));
    EXPECT_EQ(timeline[10]["changes"], json::parse(R"(["k_EPersonaChangeGamePlayed"])"));

    // An event the script raised itself, on frame 0, is replayed on frame 1,
    // the first a timeline has.
    Outcome early = runHost({"--record", dir / "early.json", "--frames", "0", "-e",
                             "quillfen.SetName('Early') hook.Call('Think')"});
    ASSERT_EQ(early.status, 0) << early;
    EXPECT_EQ(json::parse(dir.read("early.json"))["timeline"][0]["frame"], 1);
    Outcome earlyReplayed = runHost({"--scenario", dir / "early.json", "-e", kEventRecorder});
    EXPECT_EQ(eventLines(earlyReplayed.out), std::vector<std::string>{"EVENT\t1\tQuillfenFriendNameChanged\t4242\tEarly\t"
                                                                         "k_EPersonaStateOnline\tk_EFriendRelationshipNone\t0@0.0.0.0:0"})
        << earlyReplayed;

    // A client with a problem at start-up: the switches as the recorder
    // found them, and the replay's start-up says the same.
    const struct {
        const char* client;
        const char* recorded;
        const char* says;  // a part of the start-up lines
    } problems[] = {
        {R"({ "pipe": false, "loggedOn": false })",
         R"({"interface":true,"pipe":false,"user":true,"userInterface":true,"friendsInterfaces":true,"friends002":true,
             "friends005":true,"loggedOn":false})",
         "Unable to connect to steam instance."},
        {R"({ "friends002": false })",
         R"({"interface":true,"pipe":true,"user":true,"userInterface":true,"friendsInterfaces":true,"friends002":false,
             "friends005":true,"loggedOn":true})",
         ""},
    };
    // The local user plays: without SteamFriends002 its game is still recorded.
    const std::string self = R"("self": { "steamid": "76561197960287930", "game": { "appID": 440, "ip": "10.0.0.5", "port": 27015 } })";
    for (const auto& problem : problems) {
        SCOPED_TRACE(problem.client);
        const std::string world = dir.write("problem.json", std::string(R"({ "client": )") + problem.client + ", " + self + " }");
        Outcome original = runHost({"--scenario", world, "--record", dir / "problem-r.json"});
        Outcome replayed = runHost({"--scenario", dir / "problem-r.json"});
        const json recording = json::parse(dir.read("problem-r.json"));
        EXPECT_EQ(recording["client"], json::parse(problem.recorded));
        EXPECT_EQ(recording["self"]["game"], json::parse(R"({"appID":440,"ip":"10.0.0.5","port":27015,"queryPort":0})")) << recording.dump();
        EXPECT_TRUE(contains(original.out, problem.says)) << original;
        EXPECT_EQ(replayed.out, original.out) << replayed;
    }
}

// Against a client library that is not the simulator, the recording holds
// what that client answered, and the simulator replays its events.
TEST_F(CliTest, ARecordingOfAnotherClientReplaysItsEvents) {
    const std::string other = kOtherClientDir + "/" + kClientLibrary;
    Outcome recorded = runHost({"--client", other, "--record", dir / "r.json", "--frames", "3", "-e", kEventRecorder});
    ASSERT_EQ(recorded.status, 0) << recorded;
    ASSERT_EQ(eventLines(recorded.out).size(), 2u) << recorded;
    const json doc = json::parse(dir.read("r.json"));
    EXPECT_EQ(doc["self"], json::parse(R"({"steamid":"76561197960265739","name":"Outsider","state":"k_EPersonaStateOnline"})"));
    EXPECT_EQ(doc["accounts"], json::parse(R"([{"steamid":"76561197960265740","name":"Pal","state":"k_EPersonaStateAway",
        "relationship":"k_EFriendRelationshipFriend"}])"));
    EXPECT_EQ(doc["groups"], json::parse(R"([{"steamid":"103582791429521499","name":"Outer Circle","members":["76561197960265740"]}])"));
    Outcome replayed = runHost({"--scenario", dir / "r.json", "--frames", "3", "-e", kEventRecorder});
    EXPECT_EQ(replayed.status, 0) << replayed;
    EXPECT_EQ(eventLines(replayed.out), eventLines(recorded.out)) << replayed;
}

// --anonymise: no name, identifier or server address of the world is left;
// the made-up identifiers keep universe, type and instance, the same account
// is the same made-up one wherever it is named, and the shape is the same:
// as many accounts, groups, members and entries, the same events.
TEST_F(CliTest, AnAnonymisedRecordingKeepsTheShapeAndNothingElse) {
    const std::string world = dir.write("every.json", everyKindOfEntry());
    Outcome real = runHost({"--scenario", world, "--record", dir / "real.json", "-e", kEventRecorder});
    Outcome made = runHost({"--scenario", world, "--record", dir / "made.json", "--anonymise", "-e", kEventRecorder});
    ASSERT_EQ(real.status, 0) << real;
    ASSERT_EQ(made.status, 0) << made;
    Outcome again = runHost({"--scenario", world, "--record", dir / "again.json", "--anonymise"});
    EXPECT_EQ(dir.read("again.json"), dir.read("made.json")) << "made up the same way every time";
    const std::string file = dir.read("made.json");
    for (const char* secret : {"Alice", "Alicia", "Bob", "Carol", "Dave", "Lua Hackers", "76561197960265731", "76561197960265732",
                               "76561197960265733", "76561197960287930", "76561197960299999", "103582791429521412",
                               "192.168.1.10", "10.0.0.5"})
        EXPECT_FALSE(contains(file, secret)) << secret << "\n" << file;
    const json r = json::parse(dir.read("real.json")), m = json::parse(file);
    auto high = [](const json& id) { return std::stoull(id.get<std::string>()) >> 32; };
    ASSERT_EQ(m["accounts"].size(), r["accounts"].size());
    for (size_t i = 0; i < r["accounts"].size(); ++i) {
        EXPECT_EQ(high(m["accounts"][i]["steamid"]), high(r["accounts"][i]["steamid"]));
        EXPECT_EQ(m["accounts"][i]["relationship"], r["accounts"][i]["relationship"]);
        EXPECT_EQ(m["accounts"][i].value("name", "").empty(), r["accounts"][i].value("name", "").empty());
    }
    EXPECT_EQ(high(m["self"]["steamid"]), high(r["self"]["steamid"]));
    ASSERT_EQ(m["groups"].size(), 1u);
    EXPECT_EQ(high(m["groups"][0]["steamid"]), high(r["groups"][0]["steamid"]));
    EXPECT_EQ(m["groups"][0]["members"].size(), r["groups"][0]["members"].size());
    EXPECT_EQ(m["groups"][0]["members"][0], m["accounts"][0]["steamid"]);
    ASSERT_EQ(m["timeline"].size(), r["timeline"].size());
    EXPECT_EQ(m["timeline"][0]["persona"], m["accounts"][0]["steamid"]);
    EXPECT_EQ(m["timeline"][0]["set"]["name"], m["accounts"][0]["name"].get<std::string>() + " (2)");
    // The replay raises the same events on the same frames.
    Outcome replayed = runHost({"--scenario", dir / "made.json", "-e", kEventRecorder});
    EXPECT_EQ(replayed.status, 0) << replayed;
    const auto eventOnly = [](const std::vector<std::string>& lines) {
        std::vector<std::string> picked;
        for (const std::string& line : lines) picked.push_back(line.substr(0, line.find('\t', line.find('\t', 6) + 1)));
        return picked;
    };
    EXPECT_EQ(eventOnly(eventLines(replayed.out)), eventOnly(eventLines(made.out))) << replayed;
}

// A file that cannot be written is refused before anything runs, with status
// 2; --anonymise needs --record.
TEST_F(CliTest, ARecordingThatCannotBeWrittenIsRefusedBeforeTheRun) {
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--record", dir / "no/such/folder/r.json"}, "cannot write the recording " + (dir / "no/such/folder/r.json")},
        {{"--record", dir.path()}, "cannot write the recording " + dir.path()},
        {{"--record"}, "--record needs a value"},
        {{"--record="}, "--record needs a value"},
        {{"--record", "-"}, "--record needs a file, not '-'"},
        {{"--anonymise"}, "--anonymise needs --record"},
        {{"--record", dir / "same", "--transcript", dir / "same"}, "--record and --transcript need two files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args{"-e", "print('ran')"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = runHost(args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: " + c.said)) << r;
    }
}

// --record and --transcript never name a file the run reads, nor each
// other, however the path is spelt (relative or not, through a folder and
// back, a link), nor an option of the host: refused before anything runs,
// with every file as it was.
TEST_F(CliTest, ARecordingNeverOverwritesAFileTheRunReads) {
    const std::string script = "print('ran')\n";
    dir.write("mine.json", kWorld);
    dir.write("addon.lua", script);
    dir.write("init.lua", script);
    dir.write("sub/keep", "");
    const struct {
        std::vector<std::string> args;
        std::string said;
        bool needsLinks = false;
    } cases[] = {
        {{"--scenario", "mine.json", "--record", "mine.json"}, "--record mine.json is the scenario mine.json, which the run reads"},
        {{"--record", "addon.lua", "addon.lua"}, "--record addon.lua is the script addon.lua"},
        {{"--transcript", "./run.json", "--record", "run.json"}, "--record and --transcript need two files"},
        {{"--scenario", "./mine.json", "--transcript", dir / "mine.json"}, "--transcript " + (dir / "mine.json") + " is the scenario"},
        {{"--state", "addon.lua", "--record", "sub/../addon.lua"}, "--record sub/../addon.lua is the --state file addon.lua"},
        {{"--record", "init.lua", "-e", "x = 1"}, "--record init.lua is LUA_INIT's file init.lua"},
        {{"--scenario", "mine.json", "--record", "link.json"}, "--record link.json is the scenario mine.json", true},
        {{"--scenario", "mine.json", "--transcript", "hard.json"}, "--transcript hard.json is the scenario mine.json", true},
        {{"--record", "--anonymise"}, "--record needs a file, not the option '--anonymise' (for a file of that name, give ./--anonymise)"},
        {{"--transcript", "-i"}, "--transcript needs a file, not the option '-i'"},
        {{"--record", "--frames=3"}, "--record needs a file, not the option '--frames=3'"},
        {{"--record", "-joff"}, "--record needs a file, not the option '-joff'"},
        {{"--transcript", "-eprint(1)"}, "--transcript needs a file, not the option '-eprint(1)'"},
    };
    if (!kWindows) {
        std::filesystem::create_symlink("mine.json", dir / "link.json");
        std::filesystem::create_hard_link(dir / "mine.json", dir / "hard.json");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        if (c.needsLinks && kWindows) continue;
        Outcome r = runHost(Launch{c.args, dir.path(), {{"LUA_INIT", c.said.find("LUA_INIT") != std::string::npos ? "@init.lua" : ""}}});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: " + c.said)) << r;
        EXPECT_EQ(dir.read("mine.json"), kWorld);
        EXPECT_EQ(dir.read("addon.lua"), script);
        EXPECT_EQ(dir.read("init.lua"), script);
        EXPECT_FALSE(std::filesystem::exists(dir / "run.json"));
    }
    // Two paths that are not one file still run.
    Outcome fine = runHost(Launch{{"--scenario", "mine.json", "--record", "sub/mine.json", "addon.lua"}, dir.path(), {}});
    EXPECT_EQ(fine.status, 0) << fine;
    EXPECT_EQ(fine.out, "ran\n") << fine;
}

// The recording is written beside its file and takes its place once whole:
// a run replaces the file that was there (keeping its permissions), and a
// write that fails (the disk full) leaves that file as it was, or none, says
// so and ends with status 2. No partial file stays behind.
TEST_F(CliTest, ARecordingReplacesItsFileOnlyWhenWhole) {
    const std::string old = dir.write("r.json", "OLD");
    if (!kWindows) std::filesystem::permissions(old, std::filesystem::perms(0640));
    Outcome replaced = runHost({"--record", old, "-e", "print('ran')"});
    EXPECT_EQ(replaced.status, 0) << replaced;
    EXPECT_TRUE(json::parse(dir.read("r.json"), nullptr, false).is_object()) << dir.read("r.json");
    if (!kWindows)
        EXPECT_EQ(std::filesystem::status(old).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"r.json"});

    if (!kRunner.empty()) return;  // Wine writes files of its own, which a file size limit breaks
    dir.write("r.json", "OLD");
    const struct {
        std::string file;
        const char* left;
    } cases[] = {{"r.json", "the file there is as it was"}, {"new.json", "no file was made"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Launch full{{"--record", dir / c.file, "-e", "print('ran')"}, {}, {}};
        full.fileSizeLimit = 1000;  // the demo world's recording is larger
        Outcome r = runHost(full);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "ran\n") << r;
        EXPECT_EQ(r.err, "quillfen-host: the recording " + (dir / c.file) + " was not written whole: " + std::strerror(EFBIG) +
                             "; " + c.left + "\n")
            << r;
        EXPECT_EQ(dir.read("r.json"), "OLD");
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"r.json"});
    }
}

// os.exit ends the run from anywhere (the script, a hook, LUA_INIT, the
// console) with the status it was given, and the recording is still written.
TEST_F(CliTest, ARecordingIsWrittenWhenLuaCallsOsExit) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string init;
        int status;
    } cases[] = {
        {"the script", {"-e", "os.exit(3)"}, "", "", 3},
        {"a hook", {"-e", "hook.Add('Think', 'x', function() if FrameNumber() == 2 then os.exit(0) end end)"}, "", "", 0},
        {"LUA_INIT", {"-e", "print('not reached')"}, "", "os.exit(1)", 1},
        {"the console", {"-i"}, "print('typed')\nos.exit(4)\nprint('not reached')\n", "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("r.json", "OLD");
        Launch launch{{"--record", dir / "r.json"}, {}, {{"LUA_INIT", c.init}}};
        launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
        Outcome r = runHost(launch, c.input);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_FALSE(contains(r.out, "not reached")) << r;
        const json doc = json::parse(dir.read("r.json"), nullptr, false);
        ASSERT_TRUE(doc.is_object()) << dir.read("r.json");
        EXPECT_EQ(doc["self"]["name"], "Quill");
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"r.json"});
    }
}

// SIGINT, SIGTERM, SIGHUP and SIGPIPE while recording: the first stops the
// script that runs (or the frames, or the console), ShutDown runs, the
// recording is written and the status is 128 + the signal's number. A
// second one while ShutDown still runs ends the program: the file that was
// there stays, no partial file is left, and standard error says so.
TEST_F(CliTest, ASignalEndsARecordedRunTheOrderlyWay) {
    // Wine hands a Windows program SIGINT as Ctrl-C; Windows has no others.
    const std::vector<int> signals = kRunner.empty() ? std::vector<int>{SIGINT, SIGTERM, SIGHUP, SIGPIPE} : std::vector<int>{SIGINT};
    const std::vector<int> twice = kRunner.empty() ? std::vector<int>{SIGINT, SIGTERM} : std::vector<int>{SIGINT};
    const std::string shutDown = "hook.Add('ShutDown', 't', function() print('SHUTDOWN') end)";
    const std::string spin = "print('READY') io.stdout:flush() if jit then jit.off() end while true do end";
    const struct {
        const char* what;
        std::vector<std::string> args;
    } phases[] = {
        {"a script", {"-e", shutDown, "-e", spin}},
        {"the console", {"-e", shutDown + " print('READY')", "-i"}},
    };
    for (int number : signals) {
        for (const auto& phase : phases) {
            SCOPED_TRACE(std::string(strsignal(number)) + " in " + phase.what);
            dir.write("r.json", "OLD");
            std::vector<std::string> args{"--record", dir / "r.json"};
            args.insert(args.end(), phase.args.begin(), phase.args.end());
            Child child(Launch{args, {}, {}});
            ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
            child.sendSignal(number);
            Outcome r = child.finish();
            EXPECT_EQ(r.status, 128 + number) << r;
            EXPECT_TRUE(contains(r.out, "SHUTDOWN\n")) << r;
            const json doc = json::parse(dir.read("r.json"), nullptr, false);
            EXPECT_TRUE(doc.is_object()) << dir.read("r.json");
            EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"r.json"});
        }
    }
    for (int number : twice) {
        SCOPED_TRACE(strsignal(number));
        dir.write("r.json", "OLD");
        dir.write("t.txt", "OLD");
        Child child(Launch{{"--record", dir / "r.json", "--transcript", dir / "t.txt", "-e",
                            "hook.Add('ShutDown', 't', function() print('SHUTDOWN') io.stdout:flush() "
                            "if jit then jit.off() end while true do end end)",
                            "-e", spin},
                           {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(number);
        ASSERT_TRUE(child.waitFor("SHUTDOWN")) << child.out << child.err;
        child.sendSignal(number);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 128 + number) << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: interrupted again: the recording " + (dir / "r.json") + " was not written\n")) << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: interrupted again: the transcript " + (dir / "t.txt") + " was not written\n")) << r;
        EXPECT_EQ(dir.read("r.json"), "OLD");
        EXPECT_EQ(dir.read("t.txt"), "OLD");
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"r.json", "t.txt"}));
    }
}

// Reports no scenario entry can name (about a group, about identifier 0)
// are written as raw callbacks and replay the same events; a raw report of
// either platform's size (12 bytes on Linux, 16 on Windows) reaches the
// module at this platform's.
TEST_F(CliTest, ARecordingWritesReportsAboutGroupsAsRawCallbacks) {
    const std::string world = dir.write("raw.json", worldWith(R"json(
    { "frame": 1, "callback": 304, "data": "040000000000700101000000" },
    { "frame": 2, "callback": 304, "data": "000000000000000002000000" },
    { "frame": 3, "callback": 304, "data": "04000000000070010200000000000000" }
  )json"));
    Outcome recorded = runHost({"--scenario", world, "--record", dir / "r.json", "--transcript", dir / "t.jsonl", "-e", kEventRecorder});
    ASSERT_EQ(recorded.status, 0) << recorded;
    ASSERT_EQ(eventLines(recorded.out).size(), 3u) << recorded;
    const json doc = json::parse(dir.read("r.json"));
    EXPECT_EQ(doc["timeline"], json::parse(R"([{"frame":1,"callback":304,"data":"040000000000700101000000"},
        {"frame":2,"callback":304,"data":"000000000000000002000000"},{"frame":3,"callback":304,"data":"040000000000700102000000"}])"));
    for (const json& fetched : callsOf(transcriptOf(dir.read("t.jsonl")), "Steam_BGetCallback"))
        if (fetched.value("callbackId", 0) == 304) EXPECT_EQ(fetched["data"].get<std::string>().size(), kWindows ? 32u : 24u) << fetched;
    Outcome replayed = runHost({"--scenario", dir / "r.json", "-e", kEventRecorder});
    EXPECT_EQ(replayed.status, 0) << replayed;
    EXPECT_EQ(eventLines(replayed.out), eventLines(recorded.out)) << replayed;
}

// Events a script raised itself before the first frame, and several on one
// frame, are written one a frame from the first, as the replay raises them,
// each with the answers it had: the replay gives the same events, in the
// same order, with the same answers, on the frames the file says.
TEST_F(CliTest, EventsOfFrameZeroReplayInOrderWithTheirAnswers) {
    const std::string world = dir.write("w.json", worldWith(R"json(
    { "frame": 1, "persona": "76561197960265731", "changes": ["k_EPersonaChangeName"], "set": { "name": "Robert" } }
  )json"));
    const std::string actions = R"lua(
      local world = require("quillfen.world")
      quillfen.SetName("Early")
      world.SetAccount("76561197960265731", { name = "Bobby" })
      world.PersonaChange("76561197960265731", { "k_EPersonaChangeName" })
      hook.Call("Think") hook.Call("Think")
    )lua";
    Outcome recorded = runHost({"--scenario", world, "--record", dir / "r.json", "-e", kEventRecorder, "-e", actions});
    ASSERT_EQ(recorded.status, 0) << recorded;
    EXPECT_TRUE(contains(recorded.err, "has 3 events on a later frame than the run raised it on")) << recorded;
    Outcome replayed = runHost({"--scenario", dir / "r.json", "-e", kEventRecorder});
    ASSERT_EQ(replayed.status, 0) << replayed;
    // Each line without its frame: the same; the frames: the file's.
    const auto withoutFrame = [](const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& line : lines) out.push_back(line.substr(line.find('\t', 6)));
        return out;
    };
    const std::vector<std::string> live = eventLines(recorded.out), again = eventLines(replayed.out);
    ASSERT_EQ(live.size(), 3u) << recorded;
    EXPECT_TRUE(contains(live[1], "\tBobby\t") && contains(live[2], "\tRobert\t")) << recorded;
    EXPECT_EQ(withoutFrame(again), withoutFrame(live)) << replayed << dir.read("r.json");
    const json timeline = json::parse(dir.read("r.json"))["timeline"];
    ASSERT_EQ(timeline.size(), 3u);
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i].substr(6, again[i].find('\t', 6) - 6), std::to_string(timeline[i]["frame"].get<int>())) << again[i];
}

// An account with a long name and many events: the name is written once,
// not again with every event, and the recording loads.
TEST_F(CliTest, ARecordingWritesOnlyWhatChanged) {
    const std::string name(4096, 'N');
    std::string entries;
    for (int frame = 1; frame <= 300; ++frame)
        entries += std::string(frame > 1 ? ",\n" : "") + R"({ "frame": )" + std::to_string(frame) +
                   R"(, "persona": "76561197960265731", "changes": ["k_EPersonaChangeStatus"], "set": { "state": )" +
                   std::to_string(frame % 2 + 1) + " } }";
    std::string world = worldWith(entries);
    world.replace(world.find("\"Bob\""), 5, "\"" + name + "\"");
    Outcome recorded = runHost({"--scenario", dir.write("long.json", world), "--record", dir / "r.json", "-e", kEventRecorder});
    ASSERT_EQ(recorded.status, 0) << recorded.status << recorded.err;
    const std::string file = dir.read("r.json");
    EXPECT_EQ(occurrences(file, name), 1u);
    EXPECT_LT(file.size(), 100000u);  // with the name in every entry: 1.2 MB
    Outcome replayed = runHost({"--scenario", dir / "r.json", "-e", kEventRecorder});
    EXPECT_EQ(replayed.status, 0) << replayed.status << replayed.err;
    EXPECT_EQ(eventLines(replayed.out), eventLines(recorded.out));
}

// Against a client with SteamFriends005 and no SteamFriends002 (a client
// emulator's), the recording keeps the two switches apart, and the replay
// answers the names, states, counts and games the live run had.
TEST_F(CliTest, ARecordingOfAClientWithoutSteamFriends002ReplaysItsAnswers) {
    const std::string script = dir.write("ask.lua", std::string(kEventRecorder) + R"lua(
      print("COUNT", quillfen.FriendCount(4), quillfen.GetName())
      local friend = quillfen.FriendByIndex(0, 4)
      print("FRIEND", friend:FriendName(), friend:AccountStatus(), friend:GameInfo():AppInfo():AppID())
    )lua");
    Outcome live = runHost({"--client", kEmulatorClientDir + "/" + kClientLibrary, "--record", dir / "r.json", "--frames", "3", script});
    ASSERT_EQ(live.status, 0) << live;
    const json doc = json::parse(dir.read("r.json"));
    EXPECT_EQ(doc["client"]["friends002"], false) << doc.dump();
    EXPECT_EQ(doc["client"]["friends005"], true) << doc.dump();
    EXPECT_EQ(doc["client"]["friendsInterfaces"], true) << doc.dump();
    Outcome replayed = runHost({"--scenario", dir / "r.json", "--frames", "3", script});
    EXPECT_EQ(replayed.status, 0) << replayed;
    EXPECT_EQ(replayed.out, live.out) << replayed;
    EXPECT_TRUE(contains(live.out, "FRIEND\tPlayer\t")) << live;
}

// A client that can deliver no event (no interface, no pipe): once its
// timeline is done the world has settled, though reports wait that nothing
// fetches; so has the replay of its recording.
TEST_F(CliTest, AWorldWhoseClientCannotDeliverEventsSettles) {
    for (const char* client : {R"({ "pipe": false })", R"({ "interface": false })"}) {
        SCOPED_TRACE(client);
        const std::string world = dir.write("w.json", std::string(R"({ "client": )") + client + R"(,
          "self": { "steamid": "76561197960287930" },
          "timeline": [ { "frame": 3, "persona": "76561197960287930", "changes": ["k_EPersonaChangeName"] } ] })");
        const std::string lastFrame = "hook.Add('ShutDown', 't', function() print('LAST', FrameNumber()) end)";
        Outcome r = runHost({"--scenario", world, "--record", dir / "r.json", "-e", lastFrame});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(contains(r.out, "LAST\t3\n")) << r;
        Outcome replayed = runHost({"--scenario", dir / "r.json", "-e", lastFrame});
        EXPECT_EQ(replayed.status, 0) << replayed;
        EXPECT_TRUE(contains(replayed.out, "LAST\t0\n")) << replayed;  // no event was raised: no timeline
    }
}

// A run that ends early still writes what it saw: at the first Ctrl-C the
// frames stop, ShutDown runs and the recording is written; a console ended
// by the end of its input likewise.
TEST_F(CliTest, AnInterruptedRunStillWritesItsRecording) {
    Outcome console = runHost({"--record", dir / "c.json", "-i"}, "quillfen.SetName('Typed')\n");
    EXPECT_EQ(console.status, 0) << console;
    const json typed = json::parse(dir.read("c.json"), nullptr, false);
    ASSERT_TRUE(typed.is_object()) << dir.read("c.json");
    EXPECT_EQ(typed["self"]["name"], "Quill");

    // (Wine hands SIGINT to a Windows program as Ctrl-C.)
    const std::string other = kOtherClientDir + "/" + kClientLibrary;
    Child child(Launch{{"--client", other, "--record", dir / "r.json", "--frames", "100000", "--fps", "50", "-e",
                        "hook.Add('Think', 't', function() if FrameNumber() == 3 then print('READY') end end)"
                        "hook.Add('ShutDown', 't', function() print('SHUTDOWN', FrameNumber()) end)"},
                       {}, {}});
    ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
    child.sendSignal(SIGINT);
    Outcome r = child.finish();
    EXPECT_EQ(r.status, 130) << r;
    EXPECT_TRUE(contains(r.out, "SHUTDOWN\t")) << r;
    // A signal that lands while the Think hook runs stops it there, which
    // the host reports as that hook's error; between frames, nothing.
    EXPECT_TRUE(r.err.empty() || r.err.rfind("hook 'Think', identifier 't': interrupted!\n", 0) == 0) << r;
    const json doc = json::parse(dir.read("r.json"), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << dir.read("r.json");
    EXPECT_EQ(doc["timeline"], json::parse(R"([{"frame":1,"overlay":true},{"frame":2,"persona":"76561197960265740",
        "changes":["k_EPersonaChangeStatus"]}])"));
}

}  // namespace
}  // namespace quillfen::cli
