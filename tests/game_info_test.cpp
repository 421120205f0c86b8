// CSteamID:GameInfo, CGameInfo and CAppInfo: what is asked of the client, the
// address text and ports, the game identifier taken apart, values that keep
// what they were made with, and the argument errors.
#include "support/module_fixture.h"
#include "support/values.h"

namespace quillfen::testing {
namespace {

using nlohmann::json;

constexpr uint64_t kFirst = 76561197960265731u;

// A world of friends, one for each `game` (a JSON object, or "" for none),
// in order: FriendByIndex(i, 4) plays games[i]; `client` the scenario's
// client object.
std::string worldOf(const std::vector<std::string>& games, const std::string& timeline = "[]",
                    const std::string& client = "{}") {
    std::string accounts;
    for (size_t i = 0; i < games.size(); ++i) {
        accounts += std::string(i == 0 ? "" : ",\n") + R"({"steamid": ")" + std::to_string(kFirst + i) +
                    R"(", "relationship": "k_EFriendRelationshipFriend")" +
                    (games[i].empty() ? "" : R"(, "game": )" + games[i]) + "}";
    }
    return R"({"client": )" + client + R"(, "accounts": [)" + accounts + R"(], "timeline": )" + timeline + "}";
}

// The clients GameInfo asks differently: SteamFriends002's gamePlayed, or
// without it SteamFriends005's FriendGameInfo_t.
const struct GameClient {
    const char* client;
    const char* interfaceName;
    const char* op;
} kGameClients[] = {
    {"{}", "SteamFriends002", "gamePlayed"},
    {R"({"friends002": false})", "SteamFriends005", "friendGamePlayed"},
};

// Every value a CGameInfo gives, and every value of its CAppInfo.
const char* const kDescribe = R"lua(
    function describe(g)
      local a = g:AppInfo()
      return table.concat({g:ServerIP(), g:ServerPort(), g:QueryPort(), a:AppID(), string.format('%.0f', a:ModID()),
                           tostring(a:IsValid()), tostring(a:IsSteamApp()), tostring(a:IsMod()),
                           tostring(a:IsShortcut()), tostring(a:IsP2PFile())}, ' ')
    end)lua";
const char* const kNothingPlayed = "0.0.0.0 0 0 0 0 false true false false false";

class GameInfoTest : public ModuleFixture {
protected:
    void startWith(const std::string& world) {
        start(world);
        ASSERT_TRUE(run(kDescribe));
        clearTranscript();
    }
};

TEST_F(GameInfoTest, GameInfoAsksGamePlayedOnFriends002AndGivesOneValue) {
    startWith(kSmallWorld);
    run("bob = quillfen.FriendByIndex(0, 4)");
    clearTranscript();
    EXPECT_EQ(count("bob:GameInfo()"), 1);
    const std::vector<json> lines = transcript();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value("interface", ""), "SteamFriends002");
    EXPECT_EQ(lines[0].value("op", ""), "gamePlayed");
    EXPECT_EQ(lines[0]["args"], json::array({"76561197960265731"}));
    EXPECT_EQ(lines[0]["result"], true);

    run("game = bob:GameInfo()");
    clearTranscript();
    EXPECT_EQ(eval("describe(game)"), "192.168.1.10 27015 27016 4000 0 true true false false false");
    EXPECT_EQ(count("game:ServerIP(), game:ServerPort(), game:QueryPort(), game:AppInfo()"), 4);
    EXPECT_EQ(ops(), std::vector<std::string>{});  // the values answer from their records
    EXPECT_EQ(eval("type(game:ServerIP()), type(game:ServerPort()), type(game:AppInfo():AppID())"), "string\tnumber\tnumber");
}

// Each friends interface alone serves GameInfo: SteamFriends002 as ever,
// SteamFriends005 when the client has no SteamFriends002; the one asked is
// asked once, the other not at all.
TEST_F(GameInfoTest, GameInfoAsksTheFriendsInterfaceTheClientHas) {
    const struct {
        const char* client;
        const char* asked;  // interface.op
    } cases[] = {
        {"{}", "SteamFriends002.gamePlayed"},
        {R"({"friends005": false})", "SteamFriends002.gamePlayed"},
        {R"({"friends002": false})", "SteamFriends005.friendGamePlayed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        startWith(std::string(R"({"client": )") + c.client + R"(, "self": {"steamid": "76561197960287930",
                  "game": {"appID": 4000, "modID": 7, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016}}})");
        run("me = quillfen.LocalCSteamID()");
        clearTranscript();
        EXPECT_EQ(eval("describe(me:GameInfo())"), "192.168.1.10 27015 27016 4000 7 true true false false false");
        const std::vector<json> lines = transcript();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].value("interface", "") + "." + lines[0].value("op", ""), c.asked);
        EXPECT_EQ(lines[0]["args"], json::array({"76561197960287930"}));
        EXPECT_EQ(lines[0]["result"], true);
        host.reset();
    }
}

TEST_F(GameInfoTest, TheAddressIsDottedMostSignificantByteFirstAndPortsAreUnsigned) {
    const struct {
        const char* game;
        const char* values;  // ServerIP ServerPort QueryPort
    } cases[] = {
        {R"({"appID": 10, "ip": 0, "port": 0, "queryPort": 0})", "0.0.0.0 0 0"},
        {R"({"appID": 10, "ip": 2130706433, "port": 27015, "queryPort": 27016})", "127.0.0.1 27015 27016"},
        {R"({"appID": 10, "ip": 3232235777, "port": 1, "queryPort": 2})", "192.168.1.1 1 2"},
        {R"({"appID": 10, "ip": 4294967295, "port": 65535, "queryPort": 65535})", "255.255.255.255 65535 65535"},
        {R"({"appID": 10, "ip": 16909060, "port": 32768, "queryPort": 32767})", "1.2.3.4 32768 32767"},
        {R"({"appID": 10, "ip": "10.0.100.9", "port": 65534, "queryPort": 0})", "10.0.100.9 65534 0"},
        {R"({"appID": 10, "ip": "100.20.3.250"})", "100.20.3.250 0 0"},
        {R"({"appID": 10, "ip": "0.0.0.1", "port": 80})", "0.0.0.1 80 0"},
        {R"({"appID": 10, "ip": "128.0.0.0", "queryPort": 40000})", "128.0.0.0 0 40000"},
    };
    std::vector<std::string> games;
    for (const auto& c : cases) games.push_back(c.game);
    for (const GameClient& client : kGameClients) {
        SCOPED_TRACE(client.client);
        startWith(worldOf(games, "[]", client.client));
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].game);
            const std::string g = "quillfen.FriendByIndex(" + std::to_string(i) + ", 4):GameInfo()";
            EXPECT_EQ(eval("(function(g) return g:ServerIP() .. ' ' .. g:ServerPort() .. ' ' .. g:QueryPort() end)(" + g + ")"),
                      cases[i].values);
        }
        EXPECT_EQ(calls(client.op).size(), std::size(cases));
        host.reset();
    }
}

TEST_F(GameInfoTest, AnAccountThatPlaysNothingGivesAnAllZeroGame) {
    for (const GameClient& client : kGameClients) {
        SCOPED_TRACE(client.client);
        // The first account plays, so the outputs of an earlier call would be
        // at hand if they were not cleared.
        startWith(worldOf({R"({"gameid": "18446744073709551615", "ip": 4294967295, "port": 65535, "queryPort": 65535})", ""},
                          "[]", client.client));
        run("playing, idle = quillfen.FriendByIndex(0, 4), quillfen.FriendByIndex(1, 4); group = nil");
        EXPECT_EQ(eval("describe(playing:GameInfo())"), "255.255.255.255 65535 65535 16777215 4294967295 false false false false false");
        clearTranscript();
        EXPECT_EQ(eval("describe(idle:GameInfo())"), kNothingPlayed);
        const std::vector<json> lines = calls(client.op);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["result"], false);
        EXPECT_EQ(eval("describe(playing:GameInfo()), describe(idle:GameInfo())"),
                  std::string("255.255.255.255 65535 65535 16777215 4294967295 false false false false false\t") + kNothingPlayed);
        host.reset();
    }
    // An identifier the client does not know plays nothing either.
    startWith(kSmallWorld);
    EXPECT_EQ(eval("describe(quillfen.GroupByIndex(0):GameInfo())"), kNothingPlayed);
}

TEST_F(GameInfoTest, TwoAppInfosOfOneGameAnswerAlike) {
    startWith(worldOf({R"({"appID": 220, "kind": 1, "modID": 2147483653, "ip": "10.1.2.3"})"}));
    run("game = quillfen.FriendByIndex(0, 4):GameInfo(); a, b = game:AppInfo(), game:AppInfo()");
    EXPECT_EQ(eval("rawequal(a, b), a == b, getmetatable(a) == getmetatable(b)"), "false\tfalse\ttrue");
    for (const char* method : {"AppID", "ModID", "IsValid", "IsMod", "IsSteamApp", "IsP2PFile", "IsShortcut"}) {
        SCOPED_TRACE(method);
        const std::string m = method;
        EXPECT_EQ(eval("a:" + m + "() == b:" + m + "()"), "true");
    }
    EXPECT_EQ(eval("a:AppID(), a:ModID(), a:IsValid(), a:IsMod()"), "220\t2147483653\ttrue\ttrue");
}

TEST_F(GameInfoTest, EachGameInfoKeepsTheGameItWasMadeWith) {
    const std::string timeline = R"([
      {"frame": 1, "persona": "76561197960265731", "changes": ["k_EPersonaChangeGamePlayed"],
       "set": {"game": {"appID": 570, "ip": "10.0.0.2", "port": 27020, "queryPort": 27021}}},
      {"frame": 2, "persona": "76561197960265731", "changes": ["k_EPersonaChangeGamePlayed"], "set": {"game": null}}
    ])";
    startWith(worldOf({R"({"appID": 4000, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016})"}, timeline));
    run("bob = quillfen.FriendByIndex(0, 4); first = bob:GameInfo(); firstApp = first:AppInfo(); again = bob:GameInfo()");
    EXPECT_EQ(eval("rawequal(first, again), rawequal(first:AppInfo(), again:AppInfo())"), "false\tfalse");
    frame();
    run("second = bob:GameInfo()");
    frame();
    run("third = bob:GameInfo()");
    EXPECT_EQ(eval("describe(first), firstApp:AppID(), describe(again)"),
              "192.168.1.10 27015 27016 4000 0 true true false false false\t4000\t"
              "192.168.1.10 27015 27016 4000 0 true true false false false");
    EXPECT_EQ(eval("describe(second)"), "10.0.0.2 27020 27021 570 0 true true false false false");
    EXPECT_EQ(eval("describe(third)"), kNothingPlayed);
}

TEST_F(GameInfoTest, TheGameIdentifierTakenApart) {
    const struct {
        uint64_t id;
        const char* values;  // AppID ModID IsValid IsSteamApp IsMod IsShortcut IsP2PFile
    } cases[] = {
        {0, "0 0 false true false false false"},
        {gameID(4000, 0, 0), "4000 0 true true false false false"},
        {gameID(4000, 0, 0x80000001), "4000 2147483649 true true false false false"},  // modID not looked at
        {gameID(0, 0, 0x80000000), "0 2147483648 false true false false false"},
        {gameID(0, 1, 0x80000000), "0 2147483648 false false true false false"},
        {gameID(220, 1, 0x7FFFFFFF), "220 2147483647 false false true false false"},
        {gameID(220, 1, 0x80000000), "220 2147483648 true false true false false"},
        {gameID(220, 1, 0xFFFFFFFF), "220 4294967295 true false true false false"},
        {gameID(0, 2, 0x80000000), "0 2147483648 true false false true false"},
        {gameID(5, 2, 0x80001234), "5 2147488308 true false false true false"},
        {gameID(5, 2, 0x7FFFFFFF), "5 2147483647 false false false true false"},
        {gameID(0, 2, 0), "0 0 false false false true false"},
        {gameID(0, 3, 0x80000000), "0 2147483648 true false false false true"},
        {gameID(1, 3, 0x80000000), "1 2147483648 false false false false true"},
        {gameID(1, 3, 0), "1 0 false false false false true"},
        {gameID(0, 3, 0x12345678), "0 305419896 false false false false true"},
        {gameID(7, 4, 0x80000000), "7 2147483648 false false false false false"},
        {gameID(0, 4, 0x80000000), "0 2147483648 false false false false false"},
        {gameID(0xFFFFFF, 255, 0xFFFFFFFF), "16777215 4294967295 false false false false false"},
        {gameID(0xFFFFFF, 0, 0), "16777215 0 true true false false false"},
        {gameID(1, 128, 0), "1 0 false false false false false"},
    };
    std::vector<std::string> games;
    for (const auto& c : cases) games.push_back(R"({"gameid": ")" + std::to_string(c.id) + R"("})");
    startWith(worldOf(games));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(cases[i].id));
        run("a = quillfen.FriendByIndex(" + std::to_string(i) + ", 4):GameInfo():AppInfo()");
        EXPECT_EQ(eval("table.concat({a:AppID(), string.format('%.0f', a:ModID()), tostring(a:IsValid()), "
                       "tostring(a:IsSteamApp()), tostring(a:IsMod()), tostring(a:IsShortcut()), tostring(a:IsP2PFile())}, ' ')"),
                  cases[i].values);
        EXPECT_EQ(eval("a:ModID() >= 0, a:AppID() >= 0"), "true\ttrue");
    }
}

TEST_F(GameInfoTest, MethodsRejectValuesOfTheOtherClasses) {
    startWith(kSmallWorld);
    run("id = quillfen.FriendByIndex(0, 4); game = id:GameInfo(); app = game:AppInfo(); f = io.open('" QUILLFEN_SOURCE_DIR
        "/CMakeLists.txt')");
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"id.GameInfo(game)", "bad argument #1 to 'GameInfo' (CSteamID expected, got userdata)"},
        {"id.GameInfo(app)", "bad argument #1 to 'GameInfo' (CSteamID expected, got userdata)"},
        {"id.GameInfo()", "bad argument #1 to 'GameInfo' (CSteamID expected, got no value)"},
        {"id.GameInfo(76561197960265731)", "bad argument #1 to 'GameInfo' (CSteamID expected, got number)"},
        {"local t = {GameInfo = id.GameInfo}; t:GameInfo()", "calling 'GameInfo' on bad self (CSteamID expected, got table)"},
        {"game.ServerIP(app)", "bad argument #1 to 'ServerIP' (CGameInfo expected, got userdata)"},
        {"game.ServerIP(id)", "bad argument #1 to 'ServerIP' (CGameInfo expected, got userdata)"},
        {"game.ServerPort(f)", "bad argument #1 to 'ServerPort' (CGameInfo expected, got userdata)"},
        {"game.QueryPort('x')", "bad argument #1 to 'QueryPort' (CGameInfo expected, got string)"},
        {"game.AppInfo()", "bad argument #1 to 'AppInfo' (CGameInfo expected, got no value)"},
        {"game.AppInfo(app)", "bad argument #1 to 'AppInfo' (CGameInfo expected, got userdata)"},
        {"app.AppID(game)", "bad argument #1 to 'AppID' (CAppInfo expected, got userdata)"},
        {"app.AppID(id)", "bad argument #1 to 'AppID' (CAppInfo expected, got userdata)"},
        {"app.ModID(nil)", "bad argument #1 to 'ModID' (CAppInfo expected, got nil)"},
        {"app.IsValid(4000)", "bad argument #1 to 'IsValid' (CAppInfo expected, got number)"},
        {"app.IsMod({})", "bad argument #1 to 'IsMod' (CAppInfo expected, got table)"},
        {"app.IsSteamApp(f)", "bad argument #1 to 'IsSteamApp' (CAppInfo expected, got userdata)"},
        {"app.IsP2PFile(true)", "bad argument #1 to 'IsP2PFile' (CAppInfo expected, got boolean)"},
        {"app.IsShortcut()", "bad argument #1 to 'IsShortcut' (CAppInfo expected, got no value)"},
        {"local t = {ServerIP = game.ServerIP}; t:ServerIP()", "calling 'ServerIP' on bad self (CGameInfo expected, got table)"},
        {"local t = {AppID = app.AppID}; t:AppID()", "calling 'AppID' on bad self (CAppInfo expected, got table)"},
    };
    for (const auto& c : cases) {
        clearTranscript();
        EXPECT_EQ(messageOf(c.code), c.message) << c.code;
        EXPECT_EQ(ops(), std::vector<std::string>{}) << c.code;
    }
    EXPECT_EQ(eval("f:read('*l') ~= nil, describe(game)"), "true\t192.168.1.10 27015 27016 4000 0 true true false false false");
}

TEST_F(GameInfoTest, WithoutTheFriendsInterfacesGameInfoIsAllZeroAndAsksNothing) {
    for (const char* client : {R"({"friendsInterfaces": false})", R"({"interface": false})"}) {
        SCOPED_TRACE(client);
        startWith(std::string(R"({"client": )") + client + R"(, "self": {"steamid": "76561197960287930",
                  "game": {"appID": 4000, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016}}})");
        run("me = quillfen.LocalCSteamID()");
        clearTranscript();
        EXPECT_EQ(eval("describe(me:GameInfo())"), kNothingPlayed);
        EXPECT_EQ(count("me:GameInfo()"), 1);
        EXPECT_EQ(ops(), std::vector<std::string>{});
        host.reset();
    }
}

}  // namespace
}  // namespace quillfen::testing
