// Loading scenario files: what is accepted, and that every fault is refused
// with the file, the place and the fault named, leaving the world as it was.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <steamsim/scenario.h>

#include "sim_test_support.h"

namespace steamsim::testing {
namespace {

struct Refusal {
    const char* json;
    const char* message;
};

class ScenarioRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ScenarioRefusal, NamesFilePlaceAndFault) {
    std::string error;
    EXPECT_FALSE(loadScenario(GetParam().json, "test.json", &error));
    EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ScenarioRefusal,
    ::testing::Values(
        Refusal{"{\n  \"self\": {\n    \"name\": \"Ada\",\n  }\n}",
                "test.json: 4:3: syntax error while parsing object key - unexpected '}'; expected string literal"},
        Refusal{"", "test.json: 1:1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        Refusal{"{\"self\": {\"name\": \"\xff\"}}",
                "test.json: 1:20: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\\xFF'"},
        Refusal{"{\"self\": {\"name\": \"a\", \"name\": \"b\"}}", "test.json: /self/name: duplicate key 'name'"}));

INSTANTIATE_TEST_SUITE_P(
    Shape, ScenarioRefusal,
    ::testing::Values(
        Refusal{"[]", "test.json: (top level): expected an object, got array"},
        Refusal{R"({"accounts": [{"steamid": "5", "name": 5}]})", "test.json: /accounts/0/name: expected a string, got number 5"},
        Refusal{R"({"client": {"pipe": "no"}})", "test.json: /client/pipe: expected true or false, got string 'no'"},
        Refusal{R"({"groups": {}})", "test.json: /groups: expected an array, got object"},
        Refusal{R"({"self": {"nmae": "Ada"}})",
                "test.json: /self/nmae: unknown key 'nmae' (expected one of steamid, name, state, nameHistory, game)"},
        Refusal{R"({"timelines": []})",
                "test.json: /timelines: unknown key 'timelines' (expected one of client, self, accounts, groups, timeline)"},
        Refusal{R"({"accounts": [{"name": "Ada"}]})", "test.json: /accounts/0: missing key 'steamid'"},
        Refusal{R"({"timeline": [{"overlay": true}]})", "test.json: /timeline/0: missing key 'frame'"}));

INSTANTIATE_TEST_SUITE_P(
    Values, ScenarioRefusal,
    ::testing::Values(
        Refusal{R"({"accounts": [{"steamid": "1"}, {"steamid": "2"}, {"steamid": "3", "state": "k_EPersonaStateOnlin"}]})",
                "test.json: /accounts/2/state: unknown persona state name 'k_EPersonaStateOnlin'; did you mean 'k_EPersonaStateOnline'?"},
        Refusal{R"({"accounts": [{"steamid": "1", "relationship": "Friend"}]})",
                "test.json: /accounts/0/relationship: unknown friend relationship name 'Friend'; did you mean 'k_EFriendRelationshipFriend'?"},
        Refusal{R"({"accounts": [{"steamid": "1", "state": true}]})",
                "test.json: /accounts/0/state: expected a k_EPersonaState name or a number, got boolean true"},
        Refusal{R"({"accounts": [{"steamid": "1"}], "timeline": [{"frame": 1, "persona": "1", "changes": ["k_EPersonaChangeNames"]}]})",
                "test.json: /timeline/0/changes/0: unknown persona change name 'k_EPersonaChangeNames'; did you mean 'k_EPersonaChangeName'?"},
        Refusal{R"({"self": {"steamid": "7656119796026a"}})",
                "test.json: /self/steamid: bad identifier '7656119796026a': expected the decimal digits of an unsigned 64-bit value"},
        Refusal{R"({"self": {"steamid": "18446744073709551616"}})",
                "test.json: /self/steamid: bad identifier '18446744073709551616': expected the decimal digits of an unsigned 64-bit value"},
        Refusal{R"({"self": {"steamid": 9007199254740992}})",
                "test.json: /self/steamid: bad identifier 9007199254740992: identifiers given as numbers must be whole numbers from 0 "
                "below 2^53; give larger ones as decimal strings"},
        Refusal{R"({"self": {"steamid": -1}})",
                "test.json: /self/steamid: bad identifier -1: identifiers given as numbers must be whole numbers from 0 below 2^53; "
                "give larger ones as decimal strings"},
        Refusal{R"({"timeline": [{"frame": 2, "callback": 305, "data": "0g"}]})",
                "test.json: /timeline/0/data: bad hex data '0g': expected pairs of hex digits"},
        Refusal{R"({"timeline": [{"frame": 2, "callback": 305, "data": "012"}]})",
                "test.json: /timeline/0/data: bad hex data '012': expected pairs of hex digits"},
        Refusal{R"({"timeline": [{"frame": 0, "overlay": true}]})", "test.json: /timeline/0/frame: frames count from 1, got 0"},
        Refusal{R"({"timeline": [{"frame": 1}, {"frame": -2}]})", "test.json: /timeline/1/frame: frames count from 1, got -2"},
        Refusal{R"({"accounts": [{"steamid": "1", "game": {"ip": "192.168.1"}}]})",
                "test.json: /accounts/0/game/ip: bad IPv4 address '192.168.1': expected four numbers 0 to 255 joined by dots"},
        Refusal{R"({"accounts": [{"steamid": "1", "game": {"ip": "192.168.1.256"}}]})",
                "test.json: /accounts/0/game/ip: bad IPv4 address '192.168.1.256': expected four numbers 0 to 255 joined by dots"},
        Refusal{R"({"accounts": [{"steamid": "1", "game": {"port": 65536}}]})",
                "test.json: /accounts/0/game/port: expected an integer from 0 to 65535, got number 65536"},
        Refusal{R"({"accounts": [{"steamid": "1", "game": {"gameid": "4000", "appID": 4000}}]})",
                "test.json: /accounts/0/game/gameid: give either 'gameid' or 'appID', 'kind' and 'modID', not both"},
        Refusal{R"({"accounts": [{"steamid": "1", "name": "a\u0001'b"}], "self": {"state": "x\n"}})",
                "test.json: /self/state: unknown persona state name 'x\\x0A'"}));

INSTANTIATE_TEST_SUITE_P(
    Consistency, ScenarioRefusal,
    ::testing::Values(
        Refusal{R"({"accounts": [{"steamid": "7"}, {"steamid": 7}]})",
                "test.json: /accounts/1/steamid: account 7 is already listed at /accounts/0"},
        Refusal{R"({"accounts": [{"steamid": "7", "accountName": "ada"}, {"steamid": "8", "accountName": "ada"}]})",
                "test.json: /accounts/1/accountName: account name 'ada' is already used at /accounts/0"},
        Refusal{R"({"groups": [{"steamid": "9"}, {"steamid": "9"}]})", "test.json: /groups/1/steamid: group 9 is already listed at /groups/0"},
        Refusal{R"({"timeline": [{"frame": 1, "persona": "8", "set": {"name": "x"}}]})",
                "test.json: /timeline/0/persona: no account or local user has the steamid 8"},
        Refusal{R"({"accounts": [{"steamid": "7"}], "timeline": [{"frame": 1, "persona": "8", "changes": ["k_EPersonaChangeName"]}]})",
                "test.json: /timeline/0/persona: no account or local user has the steamid 8"},
        Refusal{R"({"timeline": [{"frame": 1, "changes": ["k_EPersonaChangeName"]}]})",
                "test.json: /timeline/0: 'changes' needs 'persona', the account it is about"},
        Refusal{R"({"timeline": [{"frame": 1, "data": "00"}]})", "test.json: /timeline/0: 'data' needs 'callback', the callback it belongs to"},
        Refusal{R"({"self": {"steamid": "7"}, "timeline": [{"frame": 1, "persona": "7", "set": {"relationship": 3}}]})",
                "test.json: /timeline/0/set/relationship: the local user has no relationship to itself"},
        // What no real client's world holds.
        Refusal{R"({"self": {"steamid": "7"}, "accounts": [{"steamid": "7", "relationship": 3}]})",
                "test.json: /accounts/0/steamid: the local user's steamid: the local user is not one of its own accounts"},
        Refusal{R"({"self": {"steamid": "7"}, "accounts": [{"steamid": "0", "relationship": 3}]})",
                "test.json: /accounts/0/steamid: steamid 0 is no account"},
        Refusal{R"({"accounts": [{"steamid": "8"}], "groups": [{"steamid": "8"}]})",
                "test.json: /groups/0/steamid: steamid 8 is an account's, not a group's"},
        Refusal{R"({"self": {"steamid": "7"}, "groups": [{"steamid": "7"}]})",
                "test.json: /groups/0/steamid: steamid 7 is an account's, not a group's"},
        Refusal{R"({"groups": [{"steamid": "9", "members": ["8", "7", "8"]}]})",
                "test.json: /groups/0/members/2: member 8 is already listed at /groups/0/members/0"},
        Refusal{R"({"accounts": [{"steamid": "8", "name": "Ali\u0000ce"}]})",
                "test.json: /accounts/0/name: a name cannot hold a zero byte (\\u0000)"},
        Refusal{R"({"self": {"nameHistory": ["ok", "x\u0000"]}})",
                "test.json: /self/nameHistory/1: a name cannot hold a zero byte (\\u0000)"},
        Refusal{R"({"accounts": [{"steamid": "8"}], "timeline": [{"frame": 1, "persona": "8", "set": {"name": "\u0000"}}]})",
                "test.json: /timeline/0/set/name: a name cannot hold a zero byte (\\u0000)"},
        // Group entries.
        Refusal{R"({"timeline": [{"frame": 1, "group": "9", "set": {"name": "x"}}]})",
                "test.json: /timeline/0/group: no group has the steamid 9"},
        Refusal{R"({"groups": [{"steamid": "9"}], "timeline": [{"frame": 1, "group": "9"}]})",
                "test.json: /timeline/0: 'group' needs 'set', what changes in the group"},
        Refusal{R"({"groups": [{"steamid": "9"}], "timeline": [{"frame": 1, "group": "9", "persona": "8", "set": {}}]})",
                "test.json: /timeline/0: an entry is about a 'persona' or a 'group', not both: give each its own entry"},
        Refusal{R"({"groups": [{"steamid": "9"}], "timeline": [{"frame": 1, "group": "9", "set": {}, "changes": [1]}]})",
                "test.json: /timeline/0/changes: 'changes' reports a persona change: it needs 'persona', not 'group'"},
        Refusal{R"({"groups": [{"steamid": "9"}], "timeline": [{"frame": 1, "group": "9", "set": {"state": 1}}]})",
                "test.json: /timeline/0/set/state: unknown key 'state' (expected one of name, members, join, leave)"},
        Refusal{R"({"groups": [{"steamid": "9"}], "timeline": [{"frame": 1, "group": "9", "set": {"join": ["8", "8"]}}]})",
                "test.json: /timeline/0/set/join/1: member 8 is already listed at /timeline/0/set/join/0"}));

// A file's mistakes are said together, one a line in the order they are read,
// up to ten; what has a mistake of its own is still known to the rest of the
// file (an account with a bad state to the timeline), and what cannot be
// read at all adds no mistake of its own elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Several, ScenarioRefusal,
    ::testing::Values(
        Refusal{R"({"accounts": [{"steamid": "1", "state": "Online"}, {"steamid": "2", "relationship": "Friend"}],
                    "timeline": [{"frame": 0, "persona": "1", "changes": ["k_EPersonaChangeStatus"]}]})",
                "test.json: /accounts/0/state: unknown persona state name 'Online'; did you mean 'k_EPersonaStateOnline'?\n"
                "test.json: /accounts/1/relationship: unknown friend relationship name 'Friend'; did you mean "
                "'k_EFriendRelationshipFriend'?\n"
                "test.json: /timeline/0/frame: frames count from 1, got 0"},
        Refusal{R"({"self": {"nmae": "Ada", "state": true, "nameHistory": ["ok", 5, "x\u0000"]}})",
                "test.json: /self/nmae: unknown key 'nmae' (expected one of steamid, name, state, nameHistory, game)\n"
                "test.json: /self/state: expected a k_EPersonaState name or a number, got boolean true\n"
                "test.json: /self/nameHistory/1: expected a string, got number 5\n"
                "test.json: /self/nameHistory/2: a name cannot hold a zero byte (\\u0000)"},
        Refusal{R"({"accounts": [{"steamid": "1", "state": "x", "game": {"port": -1, "ip": "1.2.3"}}],
                    "groups": [{"name": 3}, {"steamid": "1"}],
                    "timeline": [{"frame": 1, "persona": "1", "set": {"relationship": "y"}}, {"overlay": 1}]})",
                "test.json: /accounts/0/state: unknown persona state name 'x'\n"
                "test.json: /accounts/0/game/ip: bad IPv4 address '1.2.3': expected four numbers 0 to 255 joined by dots\n"
                "test.json: /accounts/0/game/port: expected an integer from 0 to 65535, got number -1\n"
                "test.json: /groups/0: missing key 'steamid'\n"
                "test.json: /groups/0/name: expected a string, got number 3\n"
                "test.json: /groups/1/steamid: steamid 1 is an account's, not a group's\n"
                "test.json: /timeline/0/set/relationship: unknown friend relationship name 'y'\n"
                "test.json: /timeline/1: missing key 'frame'\n"
                "test.json: /timeline/1/overlay: expected true or false, got number 1"},
        Refusal{R"({"accounts": [{"steamid": "x"}, {"steamid": "x"}, {"steamid": "7"}, {"steamid": "7"}],
                    "timeline": [{"frame": 1, "persona": "8", "set": {"name": 1}}]})",
                "test.json: /accounts/0/steamid: bad identifier 'x': expected the decimal digits of an unsigned 64-bit value\n"
                "test.json: /accounts/1/steamid: bad identifier 'x': expected the decimal digits of an unsigned 64-bit value\n"
                "test.json: /accounts/3/steamid: account 7 is already listed at /accounts/2\n"
                "test.json: /timeline/0/persona: no account or local user has the steamid 8\n"
                "test.json: /timeline/0/set/name: expected a string, got number 1"},
        Refusal{R"({"accounts": [{"steamid": "1", "state": 1.5}, {"steamid": "2", "state": 1.5}, {"steamid": "3", "state": 1.5},
                                 {"steamid": "4", "state": 1.5}, {"steamid": "5", "state": 1.5}, {"steamid": "6", "state": 1.5},
                                 {"steamid": "7", "state": 1.5}, {"steamid": "8", "state": 1.5}, {"steamid": "9", "state": 1.5},
                                 {"steamid": "10", "state": 1.5}, {"steamid": "11", "state": 1.5}]})",
                "test.json: /accounts/0/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: /accounts/1/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: /accounts/2/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: /accounts/3/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: /accounts/4/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: /accounts/5/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: /accounts/6/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: /accounts/7/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: /accounts/8/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: /accounts/9/state: expected a k_EPersonaState name or a number, got number 1.5\n"
                "test.json: the first 10 mistakes only; there may be more after them"}));

class ScenarioTest : public SimTest {};

TEST_F(ScenarioTest, RefusedFileLeavesTheWorldAsItWas) {
    load(R"({"self": {"steamid": "7", "name": "Ada"},
             "accounts": [{"steamid": "8", "name": "Bob", "relationship": 3}],
             "timeline": [{"frame": 1, "overlay": true}, {"frame": 3, "overlay": false}]})");
    setTranscriptEnabled(true);
    beginFrame();
    c.friends005->friendCount(4);
    std::string error;
    ASSERT_FALSE(loadScenario(R"({"self": {"name": "Eve"}, "accounts": [{"steamid": "9", "state": "nope"}]})", "bad.json", &error));
    EXPECT_EQ(frameNumber(), 1);
    EXPECT_STREQ(c.friends005->personaName(), "Ada");
    EXPECT_EQ(c.friends005->friendCount(4), 1);
    EXPECT_EQ(pendingCallbacks(), 1u);
    EXPECT_FALSE(timelineDone());
    EXPECT_EQ(transcript().size(), 3u);
}

TEST_F(ScenarioTest, LoadingResetsFrameQueueCurrentCallbackAndTranscript) {
    load(R"({"timeline": [{"frame": 1, "overlay": true}, {"frame": 1, "overlay": false}]})");
    setTranscriptEnabled(true);
    beginFrame();
    quillfen::CallbackMessage message{};
    int32_t handle = 0;
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    ASSERT_EQ(unreleasedCallbacks(), 1u);
    c.friends005->activateGameOverlay("friends");

    load("{}");
    EXPECT_EQ(frameNumber(), 0);
    EXPECT_EQ(pendingCallbacks(), 0u);
    EXPECT_EQ(unreleasedCallbacks(), 0u);
    EXPECT_TRUE(transcript().empty());
    EXPECT_TRUE(timelineDone());  // the overlay closing went with the old world
    beginFrame();
    EXPECT_FALSE(Steam_BGetCallback(c.pipe, &message, &handle));
}

TEST_F(ScenarioTest, AWorldReadOnceLoadsAsItsTextEveryTime) {
    const char* text = R"({"self": {"steamid": "7", "name": "Ada"},
             "accounts": [{"steamid": "8", "name": "Bob", "relationship": 3}],
             "timeline": [{"frame": 1, "overlay": true}]})";
    std::string error;
    const std::shared_ptr<const ParsedScenario> world = readScenario(text, "once.json", &error);
    ASSERT_NE(world, nullptr) << error;
    for (int round = 0; round < 2; ++round) {
        loadScenario(*world);
        c = connect();
        EXPECT_EQ(frameNumber(), 0);
        EXPECT_EQ(pendingCallbacks(), 0u);
        EXPECT_STREQ(c.friends005->personaName(), "Ada") << "round " << round;
        EXPECT_EQ(c.friends005->friendCount(4), 1);
        EXPECT_FALSE(timelineDone());
        // What the round changes is gone at the next load.
        c.friends005->setPersonaName("Eve");
        beginFrame();
        EXPECT_EQ(pendingCallbacks(), 2u);
    }

    std::string loadError;
    EXPECT_EQ(readScenario(R"({"accounts": [{"steamid": "9", "state": "nope"}]})", "bad.json", &error), nullptr);
    EXPECT_FALSE(loadScenario(R"({"accounts": [{"steamid": "9", "state": "nope"}]})", "bad.json", &loadError));
    EXPECT_EQ(error, loadError);

    clearWorld();
    c = connect();
    EXPECT_EQ(frameNumber(), 0);
    EXPECT_EQ(pendingCallbacks(), 0u);
    EXPECT_STREQ(c.friends005->personaName(), "");
    EXPECT_EQ(c.friends005->friendCount(0xFFFF), 0);
    EXPECT_TRUE(timelineDone());
}

TEST_F(ScenarioTest, EveryKeyIsOptional) {
    load("{}");
    const ClientFlags flags = clientFlags();
    EXPECT_TRUE(flags.interface && flags.pipe && flags.user && flags.userInterface && flags.friendsInterfaces && flags.friends002 &&
                flags.friends005 && flags.loggedOn);
    EXPECT_EQ(quillfen::steamIDFrom(c.user012, &quillfen::ISteamUser012::localSteamID).value(), 0u);
    EXPECT_STREQ(c.friends005->personaName(), "");
    EXPECT_EQ(c.friends005->friendCount(0xFFFF), 0);
    EXPECT_EQ(c.friends005->groupCount(), 0);
    EXPECT_TRUE(timelineDone());
}

TEST_F(ScenarioTest, AlternativeSpellingsMeanTheSame) {
    // Names or numbers, dotted or numeric addresses, gameid or its fields.
    load(R"({"self": {"steamid": 4503599627370495, "state": 3},
             "accounts": [
               {"steamid": "100", "state": "k_EPersonaStateAway", "relationship": "k_EFriendRelationshipFriend",
                "game": {"appID": 215, "kind": 1, "modID": 2402954012, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016}},
               {"steamid": 101, "state": 3, "relationship": 3,
                "game": {"gameid": "10320608895348768983", "ip": 3232235786, "port": 27015, "queryPort": 27016}},
               {"steamid": "102", "state": 9, "relationship": 42}],
             "timeline": [{"frame": 1, "persona": "100", "changes": ["k_EPersonaChangeName", 64, "k_EPersonaChangeRelationshipChanged"]}]})");
    EXPECT_EQ(quillfen::steamIDFrom(c.user012, &quillfen::ISteamUser012::localSteamID).value(), 4503599627370495u);
    EXPECT_EQ(c.friends005->personaState(), 3);
    for (uint64_t id : {100u, 101u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(c.friends005->friendPersonaState(sid(id)), 3);
        EXPECT_EQ(c.friends005->friendRelationship(sid(id)), 3);
        quillfen::CGameID game;
        uint32_t ip = 0;
        uint16_t port = 0, queryPort = 0;
        ASSERT_TRUE(c.friends002->gamePlayed(sid(id), &game, &ip, &port, &queryPort));
        EXPECT_EQ(game.value(), 10320608895348768983u);
        EXPECT_EQ(game.appID(), 215u);
        EXPECT_EQ(game.kind(), 1u);
        EXPECT_EQ(game.modID(), 2402954012u);
        EXPECT_EQ(ip, 0xC0A8010Au);
        EXPECT_EQ(port, 27015);
        EXPECT_EQ(queryPort, 27016);
    }
    // Values without a name are kept as they are.
    EXPECT_EQ(c.friends005->friendPersonaState(sid(102)), 9);
    EXPECT_EQ(c.friends005->friendRelationship(sid(102)), 42);
    EXPECT_EQ(c.friends005->friendCount(0xFFFF), 2);

    beginFrame();
    auto fetched = drain();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].data, personaChangeBytes(100, 0x1 | 0x40 | 0x200));
}

TEST_F(ScenarioTest, FileIsReadAndNamedByItsPath) {
    const std::string path = ::testing::TempDir() + "steamsim_scenario.json";
    {
        std::ofstream out(path, std::ios::binary);
        out << "{\"self\": {\"name\": \"From a file\"}}";
    }
    std::string error;
    ASSERT_TRUE(loadScenarioFile(path, &error)) << error;
    EXPECT_STREQ(connect().friends005->personaName(), "From a file");
    {
        std::ofstream out(path, std::ios::binary);
        out << "{\"self\": {\"name\": 1}}";
    }
    EXPECT_FALSE(loadScenarioFile(path, &error));
    EXPECT_EQ(error, path + ": /self/name: expected a string, got number 1");
    std::remove(path.c_str());
    EXPECT_FALSE(loadScenarioFile(path, &error));
    EXPECT_EQ(error, path + ": cannot read the file: No such file or directory");
}

// What follows a zero byte is not read past: the byte itself is refused, at
// its place, in a text and in a file; so is a number no double holds,
// named by its first digits; and a file past the limit, or without end.
TEST_F(ScenarioTest, TheWholeTextIsCheckedAndFilesAreReadWithinALimit) {
    std::string error;
    const std::string zero = std::string("{\"self\": {\"name\": \"Zed\"}}") + '\0' + "this is not json {{{";
    EXPECT_FALSE(loadScenario(zero, "test.json", &error));
    EXPECT_EQ(error, "test.json: 1:26: a zero byte: a scenario is JSON text, and nothing may follow its value");
    EXPECT_FALSE(loadScenario(std::string("{\n \"self\"") + '\0' + ": {}}", "test.json", &error));
    EXPECT_EQ(error, "test.json: 2:8: a zero byte: a scenario is JSON text, and nothing may follow its value");
    EXPECT_FALSE(loadScenario("{\"self\": {\"state\": " + std::string(400, '9') + "}}", "test.json", &error));
    EXPECT_EQ(error, "test.json: 1:419: a number too large to hold: 99999999999999999999...");

    const std::string path = ::testing::TempDir() + "steamsim_large.json";
    {
        std::ofstream out(path, std::ios::binary);
        out << "{}";
    }
    std::filesystem::resize_file(path, kMostScenarioBytes + 1);
    EXPECT_FALSE(loadScenarioFile(path, &error));
    EXPECT_EQ(error, path + ": the file is larger than 64 MiB, the most a scenario may be");
    std::filesystem::resize_file(path, 2);
    EXPECT_TRUE(loadScenarioFile(path, &error)) << error;
    std::remove(path.c_str());
#if !defined(_WIN32)
    EXPECT_FALSE(loadScenarioFile("/dev/zero", &error));
    EXPECT_EQ(error, "/dev/zero: the file is larger than 64 MiB, the most a scenario may be");
#endif
}

// Parsing is bounded: arrays and objects nested more than 64 deep, or more
// values than a scenario of 64 MiB holds, are refused in the first pass,
// with the file and the place, before a document is built (a 64 MiB file of
// '[' took gigabytes); a key holding a zero byte is named whole.
TEST_F(ScenarioTest, ParsingIsBoundedInDepthAndValues) {
    std::string error;
    const std::string deep = std::string(64 * 1024 * 1024 / 2, '[') + std::string(64 * 1024 * 1024 / 2, ']');
    EXPECT_FALSE(loadScenario(deep, "deep.json", &error));
    std::string pointer;
    for (int i = 0; i < 64; ++i) pointer += "/0";
    EXPECT_EQ(error, "deep.json: " + pointer + ": arrays and objects nested more than 64 deep (a scenario nests a few levels)");
    const std::string nested64 = std::string(63, '[') + std::string(63, ']');
    EXPECT_FALSE(loadScenario("{\"timeline\": " + nested64 + "}", "ok.json", &error));
    EXPECT_EQ(error.find("nested"), std::string::npos) << error;

    std::string flat = "[0";
    for (size_t i = 0; i < (size_t(8) << 20); ++i) flat += ",0";
    flat += "]";
    EXPECT_FALSE(loadScenario(flat, "flat.json", &error));
    EXPECT_EQ(error, "flat.json: /8388607: more than 8388608 values (texts, numbers, arrays, objects): more than a "
                     "scenario of 64 MiB holds");

    EXPECT_FALSE(loadScenario(R"({"self": {"na\u0000me": "x"}})", "nul-key.json", &error));
    EXPECT_EQ(error, "nul-key.json: /self/na\\x00me: unknown key 'na\\x00me' (expected one of steamid, name, state, nameHistory, game)");
    EXPECT_EQ(error.find('\0'), std::string::npos);
}

// ---------------------------------------------------------------- demo world

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ScenarioTest, DemoWorldIsExamplesDemoJson) {
    const std::string file = readFile(QUILLFEN_DEMO_WORLD);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(demoWorldJson(), file);
}

TEST_F(ScenarioTest, DemoWorldCoversEveryRelationshipAndState) {
    loadDemoWorld();
    c = connect();
    std::set<int32_t> relationships;
    std::set<int32_t> states;
    std::set<uint64_t> accounts;
    int friends = 0, playing = 0, playingWithoutServer = 0;
    // All flag bits together list every account that has a relationship.
    for (int32_t i = 0; i < c.friends005->friendCount(0xFFFF); ++i) {
        const quillfen::CSteamID id = quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, i, 0xFFFF);
        EXPECT_EQ(id.accountUniverse(), 1u);
        EXPECT_EQ(id.accountType(), 1u);
        EXPECT_EQ(id.accountInstance(), 1u);
        accounts.insert(id.value());
        relationships.insert(c.friends005->friendRelationship(id));
        states.insert(c.friends005->friendPersonaState(id));
        friends += c.friends005->friendRelationship(id) == 3 ? 1 : 0;
        EXPECT_STRNE(c.friends005->friendName(id), "");
        quillfen::CGameID game;
        uint32_t ip = 0;
        uint16_t port = 0, queryPort = 0;
        if (c.friends002->gamePlayed(id, &game, &ip, &port, &queryPort)) {
            ++playing;
            playingWithoutServer += ip == 0 && port == 0 ? 1 : 0;
        }
    }
    EXPECT_GE(accounts.size(), 6u);
    EXPECT_EQ(relationships, (std::set<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(states, (std::set<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_GE(friends, 3);
    EXPECT_GE(playing, 2);
    EXPECT_GE(playingWithoutServer, 1);
    EXPECT_LT(playingWithoutServer, playing);

    // An account with relationship None is known too (a friend request target).
    EXPECT_NE(c.friends002->addFriendByName("tansy"), 0);

    ASSERT_EQ(c.friends005->groupCount(), 2);
    for (int32_t g = 0; g < 2; ++g) {
        const quillfen::CSteamID group = quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::groupByIndex, g);
        EXPECT_EQ(group.accountType(), 7u);
        EXPECT_EQ(group.accountInstance(), 0u);
        EXPECT_STRNE(c.friends005->groupName(group), "");
        EXPECT_GE(c.friends005->groupMemberCount(group), 2);
    }
    EXPECT_STRNE(c.friends005->friendNameHistory(quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, 0, 4), 0), "");
}

// What the module raises for a callback, by its order of change bits.
std::string eventOf(const quillfen::ISteamFriends002& friends, int32_t id, const std::vector<uint8_t>& data) {
    if (id == 331) return data.at(0) ? "overlay on" : "overlay off";
    if (id != 304) return "";
    uint64_t steamId = 0;
    uint32_t flags = 0;
    std::memcpy(&steamId, data.data(), 8);
    std::memcpy(&flags, data.data() + 8, 4);
    if (flags & 0x1) return "name";
    if (flags & 0x200) return "relationship";
    if (flags & 0x40) return "avatar";
    if (flags & 0x2) return "status";
    if (flags & 0x10) {
        quillfen::CGameID game;
        uint32_t ip = 0;
        uint16_t port = 0, queryPort = 0;
        const bool playing = const_cast<quillfen::ISteamFriends002&>(friends).gamePlayed(sid(steamId), &game, &ip, &port, &queryPort);
        return playing ? "game launched" : "game closed";
    }
    if (flags & 0x20) return "server";
    return "";
}

TEST_F(ScenarioTest, DemoTimelineRaisesEveryEvent) {
    loadDemoWorld();
    c = connect();
    std::set<std::string> events;
    int frames = 0;
    while (!timelineDone() || pendingCallbacks() > 0) {
        beginFrame();
        ASSERT_LE(++frames, 20);
        quillfen::CallbackMessage message{};
        int32_t handle = 0;
        if (Steam_BGetCallback(c.pipe, &message, &handle)) {
            events.insert(eventOf(*c.friends002, message.callbackId, std::vector<uint8_t>(message.data, message.data + message.size)));
            Steam_FreeLastCallback(c.pipe);
        }
    }
    EXPECT_EQ(events, (std::set<std::string>{"overlay on", "overlay off", "name", "relationship", "avatar", "status",
                                             "game launched", "game closed", "server"}));
    EXPECT_GE(frames, 8);
    EXPECT_LE(frames, 12);
}

}  // namespace
}  // namespace steamsim::testing

namespace steamsim::testing {
namespace {

// The writer's text reads back as the scenario it was written from, and
// writing that again gives the same text: every key the loader knows, and
// every example scenario.
TEST(ScenarioWriterTest, WhatIsWrittenReadsBackAsTheSameScenario) {
    const std::string everyKey = R"({
  "client": {"friends002": false, "loggedOn": false},
  "self": {"steamid": "76561197960265729", "name": "Ada", "state": 7, "nameHistory": ["Ada L", "A"],
           "game": {"appID": 4000, "kind": 1, "modID": 77, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016}},
  "accounts": [
    {"steamid": "76561197960265730", "name": "B\u00e9la", "accountName": "bela", "state": "k_EPersonaStateAway",
     "relationship": 99, "game": {"appID": 440, "ip": 3232235786, "port": 1, "queryPort": 2}},
    {"steamid": 20, "name": "", "relationship": "k_EFriendRelationshipFriend"}
  ],
  "groups": [
    {"steamid": "103582791429521412", "name": "Quill", "members": ["76561197960265730", "20"]},
    {"steamid": "103582791429521413", "name": "Empty", "members": []}
  ],
  "timeline": [
    {"frame": 9, "group": "103582791429521412", "set": {"name": "Fen", "members": ["20"], "join": ["76561197960265730"], "leave": ["20"]}},
    {"frame": 2, "persona": "20", "changes": ["k_EPersonaChangeName", 2147483648], "set": {"name": "C", "state": 1, "relationship": "k_EFriendRelationshipBlocked", "game": null}},
    {"frame": 2, "persona": "76561197960265729", "set": {}},
    {"frame": 3, "overlay": true},
    {"frame": 4, "callback": 304, "data": "0a0b0c0D"},
    {"frame": 5, "callback": 331},
    {"frame": 6, "persona": "20", "set": {"game": {"gameid": "9223372036854775808"}}}
  ]
})";
    std::vector<std::pair<std::string, std::string>> texts = {{"every key", everyKey}};
    const std::filesystem::path examples = std::filesystem::path(QUILLFEN_DEMO_WORLD).parent_path();
    for (const auto& file : std::filesystem::recursive_directory_iterator(examples)) {
        if (file.path().extension() != ".json" || file.path().filename().string().front() == '.') continue;
        std::ifstream in(file.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        texts.emplace_back(file.path().string(), text.str());
    }
    ASSERT_GE(texts.size(), 4u);
    for (const auto& [name, text] : texts) {
        Scenario first, second;
        std::string error;
        ASSERT_TRUE(scenarioFromText(text, name, &first, &error)) << error;
        const std::string written = writeScenario(first);
        ASSERT_TRUE(scenarioFromText(written, name + " written", &second, &error)) << error << "\n" << written;
        EXPECT_TRUE(first == second) << name << ":\n" << written;
        EXPECT_EQ(writeScenario(second), written) << name;
    }
}

// The text itself: the keys in the loader's order, one line for each
// account, group and entry, names for the values that have one.
TEST(ScenarioWriterTest, WritesOneLineForEachAccountGroupAndEntry) {
    Scenario s;
    s.flags.loggedOn = false;
    s.self.steamId = 5;
    s.self.name = "Ada";
    s.self.state = 1;
    Account b;
    b.steamId = 6;
    b.name = "Bo\xff";  // no UTF-8
    b.relationship = 3;
    b.game = Game{uint64_t(440), 0x0A000001, 27015, 27016};
    s.accounts.push_back(b);
    TimelineEntry overlay;
    overlay.frame = 2;
    overlay.overlay = false;
    TimelineEntry change;
    change.frame = 3;
    change.hasPersona = true;
    change.persona = 6;
    change.changes = 0x1 | 0x100000;
    change.set = AccountChange{};
    change.set->changesGame = true;
    s.timeline = {overlay, change};
    EXPECT_EQ(writeScenario(s),
              "{\n"
              "  \"client\": {\"interface\":true,\"pipe\":true,\"user\":true,\"userInterface\":true,"
              "\"friendsInterfaces\":true,\"friends002\":true,\"friends005\":true,\"loggedOn\":false},\n"
              "  \"self\": {\"steamid\":\"5\",\"name\":\"Ada\",\"state\":\"k_EPersonaStateOnline\"},\n"
              "  \"accounts\": [\n"
              "    {\"steamid\":\"6\",\"name\":\"Bo\xef\xbf\xbd\",\"state\":\"k_EPersonaStateOffline\","
              "\"relationship\":\"k_EFriendRelationshipFriend\","
              "\"game\":{\"appID\":440,\"ip\":\"10.0.0.1\",\"port\":27015,\"queryPort\":27016}}\n"
              "  ],\n"
              "  \"groups\": [],\n"
              "  \"timeline\": [\n"
              "    {\"frame\":2,\"overlay\":false},\n"
              "    {\"frame\":3,\"persona\":\"6\",\"changes\":[\"k_EPersonaChangeName\",1048576],\"set\":{\"game\":null}}\n"
              "  ]\n"
              "}\n");
}

}  // namespace
}  // namespace steamsim::testing
