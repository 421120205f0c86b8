// Start-up: the console lines for each problem with the client, and the
// module registered whatever the client did.
#include "support/module_fixture.h"

namespace quillfen::testing {
namespace {

class StartupTest : public ModuleFixture {};

struct ClientCase {
    const char* client;  // the scenario's "client" object
    std::string console;
};

// The line for a client that handed out some interfaces and not others.
#define NO_002_ACTIONS "AddFriendByName, SetStatus, SendMessage, AddFriend, RemoveFriend and InviteToGroup"
#define NO_005_QUERIES                                                                                    \
    "FriendCount, FriendByIndex, GroupCount, GroupByIndex, GetName, GetStatus, AccountStatus, "           \
    "FriendRelationship, FriendName, FriendNameHistory, GroupName, GroupMemberCount, GroupMemberByIndex, " \
    "IsInGroup and IsFriend"
#define NO_FRIENDS_QUERIES                                                                                \
    "FriendCount, FriendByIndex, GroupCount, GroupByIndex, GetName, GetStatus, GameInfo, AccountStatus, " \
    "FriendRelationship, FriendName, FriendNameHistory, GroupName, GroupMemberCount, GroupMemberByIndex, " \
    "IsInGroup and IsFriend"
#define NO_FRIENDS_ACTIONS \
    "ActivateGameOverlay, AddFriendByName, SetName, SetStatus, SendMessage, AddFriend, RemoveFriend and InviteToGroup"
const char* const kNo002 = "quillfen: the client has no SteamFriends002: " NO_002_ACTIONS " do nothing\n";
const char* const kNo005 = "quillfen: the client has no SteamFriends005: " NO_005_QUERIES
                           " give empty answers; ActivateGameOverlay and SetName do nothing\n";
const char* const kNoUser012 = "quillfen: the client has no SteamUser012: LocalCSteamID gives an empty answer\n";
const char* const kNoFriends = "quillfen: the client has no SteamFriends002 or SteamFriends005: " NO_FRIENDS_QUERIES
                               " give empty answers; " NO_FRIENDS_ACTIONS " do nothing\n";
const char* const kNoUser012Or005 = "quillfen: the client has no SteamUser012 or SteamFriends005: LocalCSteamID, " NO_005_QUERIES
                                    " give empty answers; ActivateGameOverlay and SetName do nothing\n";
const char* const kNoInterface = "quillfen: the client has no SteamUser012, SteamFriends002 or SteamFriends005: LocalCSteamID, "
                                 NO_FRIENDS_QUERIES " give empty answers; " NO_FRIENDS_ACTIONS " do nothing\n";

// Each problem's line, and the line about missing interfaces exactly when
// the client, reached with a pipe and a user, left one out: after the
// other lines. Without a pipe or a user the line before it says already
// that the client cannot serve.
const ClientCase kClientCases[] = {
    {R"({})", ""},
    {R"({"interface": false})", "Unable to get ISteamClient.\n"},
    {R"({"pipe": false})", "Unable to connect to steam instance.\n"},
    {R"({"pipe": false, "user": false})",
     "Unable to connect to steam instance.\n"
     "Unable to connect to global user, please ensure you are logged into steam.\n"},
    {R"({"user": false})", "Unable to connect to global user, please ensure you are logged into steam.\n"},
    {R"({"loggedOn": false})", "The current user is offline.\n"},
    {R"({"userInterface": false, "loggedOn": false})", kNoUser012},
    {R"({"friendsInterfaces": false})", kNoFriends},
    {R"({"friends002": false})", kNo002},
    {R"({"friends005": false})", kNo005},
    {R"({"friends002": false, "friends005": false})", kNoFriends},
    {R"({"friendsInterfaces": true, "friends002": false, "friends005": true})", kNo002},
    {R"({"userInterface": false, "friends005": false})", kNoUser012Or005},
    {R"({"userInterface": false, "friendsInterfaces": false})", kNoInterface},
    {R"({"friends002": false, "loggedOn": false})", std::string("The current user is offline.\n") + kNo002},
    {R"({"friends002": false, "pipe": false})", "Unable to connect to steam instance.\n"},
    {R"({"friends002": false, "user": false})",
     "Unable to connect to global user, please ensure you are logged into steam.\n"},
    {R"({"interface": false, "friendsInterfaces": false})", "Unable to get ISteamClient.\n"},
    {R"({"interface": false, "pipe": false, "user": false, "loggedOn": false})", "Unable to get ISteamClient.\n"},
};

TEST_F(StartupTest, PrintsALineForEachProblemAndRegistersEverything) {
    for (const ClientCase& c : kClientCases) {
        SCOPED_TRACE(c.client);
        start(std::string(R"({"client": )") + c.client + "}");
        EXPECT_EQ(console, c.console);
        EXPECT_EQ(eval("type(quillfen), type(quillfen.FriendCount)"), "table\tfunction");
        EXPECT_EQ(eval("hook.GetTable().Think.QuillfenListenForEvents ~= nil"), "true");
        EXPECT_EQ(eval("quillfen.LocalCSteamID():AccountType()").empty(), false);
        EXPECT_EQ(errors, "");
        host.reset();
    }
}

TEST_F(StartupTest, AsksTheClientInOrderAndGoesOnWithZeroHandles) {
    start(R"({"client": {"pipe": false}})", true);
    std::vector<std::string> asked;
    for (const auto& line : transcript()) asked.push_back(line["interface"].get<std::string>() + "." + line["op"].get<std::string>());
    const std::vector<std::string> expected = {
        "exports.CreateInterface",
        "SteamClient007.createPipe",
        "SteamClient007.connectToGlobalUser",
        "SteamClient007.userInterface",
        "SteamUser012.isLoggedOn",
        "SteamClient007.friendsInterface",
        "SteamClient007.friendsInterface",
    };
    EXPECT_EQ(asked, expected);
    const auto lines = transcript();
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_EQ(lines[0]["args"][0], "SteamClient007");
    EXPECT_EQ(lines[2]["args"], nlohmann::json::array({0}));  // the pipe handle as stored
    EXPECT_EQ(lines[5]["args"][2], "SteamFriends002");
    EXPECT_EQ(lines[6]["args"][2], "SteamFriends005");
}

TEST_F(StartupTest, WithoutTheClientInterfaceNothingElseIsAsked) {
    start(R"({"client": {"interface": false}})", true);
    EXPECT_EQ(ops(), std::vector<std::string>{"CreateInterface"});
}

TEST_F(StartupTest, WithoutAUserInterfaceLoggedOnIsNotAsked) {
    start(R"({"client": {"userInterface": false}})", true);
    const std::vector<std::string> expected = {"CreateInterface",  "createPipe",       "connectToGlobalUser",
                                               "userInterface",    "friendsInterface", "friendsInterface"};
    EXPECT_EQ(ops(), expected);
}

// The last state's close gives the pipe and the user back; the tables and
// the hook entry stay in Lua, and a call made after it (a finalizer's while
// the state closes) answers as without a client.
TEST_F(StartupTest, CloseGivesTheConnectionBackAndKeepsTheTables) {
    const steamsim::Connections before = steamsim::connections();
    start();
    EXPECT_EQ(eval("quillfen.GetName(), quillfen.LocalCSteamID():AccountID()"), "Alice\t22202");
    clearTranscript();
    EXPECT_EQ(host->closeModule(), 0);
    EXPECT_EQ(ops(), (std::vector<std::string>{"ReleaseUser", "BReleaseSteamPipe"}));
    const steamsim::Connections after = steamsim::connections();
    EXPECT_EQ(after.pipesMade - before.pipesMade, 1);
    EXPECT_EQ(after.pipesReleased - before.pipesReleased, 1);
    EXPECT_EQ(after.usersConnected - before.usersConnected, 1);
    EXPECT_EQ(after.usersReleased - before.usersReleased, 1);
    EXPECT_EQ(eval("quillfen.GetName(), quillfen.LocalCSteamID():AccountID()"), "\t0");
    EXPECT_EQ(eval("hook.GetTable().Think.QuillfenListenForEvents ~= nil"), "true");
}

TEST_F(StartupTest, ASecondOpenInANewStateWorksThere) {
    start();
    host.reset();
    start();
    EXPECT_EQ(eval("quillfen.GetName()"), "Alice");
    EXPECT_EQ(console, "");
}

}  // namespace
}  // namespace quillfen::testing
