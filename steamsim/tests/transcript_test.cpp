// The transcript: one JSON object per line per operation, in order, kept
// while enabled and written to a sink whenever one is set.
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "sim_test_support.h"

namespace steamsim::testing {
namespace {

constexpr const char* kWorld = R"({
  "self": {"steamid": "76561197960265729", "name": "Ada"},
  "accounts": [
    {"steamid": "76561197960265730", "name": "Bob", "relationship": 3,
     "game": {"appID": 4000, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016}},
    {"steamid": "76561197960265731", "name": "Cy \"the\" Q\u0007", "relationship": 3},
    {"steamid": "76561197960265732", "name": "Di", "relationship": 3}
  ],
  "groups": [{"steamid": "103582791429521412", "name": "Lua Hackers", "members": ["76561197960265730"]}],
  "timeline": [{"frame": 2, "persona": "76561197960265730", "changes": [2]}]
})";

class TranscriptTest : public SimTest {
protected:
    void SetUp() override {
        load(kWorld);
        setTranscriptEnabled(true);
    }
    void TearDown() override { setTranscriptEnabled(false); }
};

TEST_F(TranscriptTest, LineForEachOperation) {
    const quillfen::CSteamID bob = sid(76561197960265730u);
    const quillfen::CSteamID cy = sid(76561197960265731u);
    beginFrame();
    beginFrame();
    clearTranscript();
    quillfen::CGameID game;
    uint32_t ip = 0;
    uint16_t port = 0, queryPort = 0;
    quillfen::CallbackMessage message{};
    int32_t handle = 0;

    const struct {
        std::function<void()> call;
        std::string line;
    } cases[] = {
        {[&] { c.friends005->friendCount(4); },
         R"({"frame":2,"interface":"SteamFriends005","op":"friendCount","args":[4],"result":3})"},
        {[&] { quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, 1, 4); },
         R"({"frame":2,"interface":"SteamFriends005","op":"friendByIndex","args":[1,4],"result":"76561197960265731"})"},
        {[&] { c.friends005->friendName(cy); },
         R"({"frame":2,"interface":"SteamFriends005","op":"friendName","args":["76561197960265731"],"result":"Cy \"the\" Q\u0007"})"},
        {[&] { c.friends005->friendNameHistory(bob, 0); },
         R"({"frame":2,"interface":"SteamFriends005","op":"friendNameHistory","args":["76561197960265730",0],"result":""})"},
        {[&] { c.friends005->isInGroup(bob, sid(103582791429521412u)); },
         R"({"frame":2,"interface":"SteamFriends005","op":"isInGroup","args":["76561197960265730","103582791429521412"],"result":true})"},
        {[&] { c.friends005->setPersonaName("bad \xff byte"); },
         R"({"frame":2,"interface":"SteamFriends005","op":"setPersonaName","args":["bad )" "\xEF\xBF\xBD" R"( byte"]})"},
        {[&] { c.friends005->activateGameOverlay(nullptr); },
         R"({"frame":2,"interface":"SteamFriends005","op":"activateGameOverlay","args":[null]})"},
        {[&] { c.friends002->sendMessage(bob, 4, "hi\nthere", 9); },
         R"({"frame":2,"interface":"SteamFriends002","op":"sendMessage","args":["76561197960265730",4,"hi\nthere",9],"result":true})"},
        {[&] { c.friends002->gamePlayed(bob, &game, &ip, &port, &queryPort); },
         R"({"frame":2,"interface":"SteamFriends002","op":"gamePlayed","args":["76561197960265730"],"result":true,)"
         R"("game":"4000","ip":3232235786,"port":27015,"queryPort":27016})"},
        {[&] { c.friends002->gamePlayed(cy, &game, &ip, &port, &queryPort); },
         R"({"frame":2,"interface":"SteamFriends002","op":"gamePlayed","args":["76561197960265731"],"result":false})"},
        {[&] { c.friends002->addFriendByName("nobody"); },
         R"({"frame":2,"interface":"SteamFriends002","op":"addFriendByName","args":["nobody"],"result":0})"},
        {[&] { quillfen::steamIDFrom(c.user012, &quillfen::ISteamUser012::localSteamID); },
         R"({"frame":2,"interface":"SteamUser012","op":"localSteamID","args":[],"result":"76561197960265729"})"},
        {[&] { c.client->friendsInterface(1, 1, "SteamFriends009"); },
         R"({"frame":2,"interface":"SteamClient007","op":"friendsInterface","args":[1,1,"SteamFriends009"],"result":false})"},
        {[&] { CreateInterface(QUILLFEN_STEAMCLIENT007, nullptr); },
         R"({"frame":2,"interface":"exports","op":"CreateInterface","args":["SteamClient007"],"result":true})"},
        {[&] { Steam_BGetCallback(c.pipe, &message, &handle); },
         std::string(R"({"frame":2,"interface":"exports","op":"Steam_BGetCallback","args":[1],"result":true,)"
                     R"("callbackId":304,"data":"020000000100100102000000)") +
             (kPersonaRecordBytes == 16 ? "00000000" : "") + "\"}"},
        {[&] { Steam_FreeLastCallback(c.pipe); }, R"({"frame":2,"interface":"exports","op":"Steam_FreeLastCallback","args":[1]})"},
    };
    for (const auto& test : cases) {
        clearTranscript();
        test.call();
        ASSERT_EQ(transcript().size(), 1u) << test.line;
        EXPECT_EQ(transcript()[0], test.line);
        EXPECT_TRUE(nlohmann::json::accept(transcript()[0])) << transcript()[0];
    }
}

TEST_F(TranscriptTest, CallbackFetchesAppearOnlyWhenSomethingIsFetched) {
    quillfen::CallbackMessage message{};
    int32_t handle = 0;
    EXPECT_FALSE(Steam_BGetCallback(c.pipe, &message, &handle));
    EXPECT_FALSE(Steam_BGetCallback(7, &message, &handle));
    EXPECT_TRUE(transcript().empty());
    c.friends005->activateGameOverlay("Friends");
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    Steam_FreeLastCallback(c.pipe);
    ASSERT_EQ(transcript().size(), 3u);
    EXPECT_EQ(transcript()[1], R"({"frame":0,"interface":"exports","op":"Steam_BGetCallback","args":[1],"result":true,"callbackId":331,"data":"01"})");
}

TEST_F(TranscriptTest, KeptOnlyWhileEnabledAndWrittenToTheSinkEitherWay) {
    setTranscriptEnabled(false);
    c.friends005->groupCount();
    EXPECT_TRUE(transcript().empty());

    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    setTranscriptSink(sink);
    c.friends005->groupCount();
    setTranscriptEnabled(true);
    c.friends005->personaName();
    setTranscriptSink(nullptr);
    c.friends005->personaState();

    ASSERT_EQ(transcript().size(), 2u);
    EXPECT_EQ(transcript()[0], R"({"frame":0,"interface":"SteamFriends005","op":"personaName","args":[],"result":"Ada"})");
    std::rewind(sink);
    char buffer[512] = {};
    const size_t read = std::fread(buffer, 1, sizeof buffer - 1, sink);
    std::fclose(sink);
    EXPECT_EQ(std::string(buffer, read),
              "{\"frame\":0,\"interface\":\"SteamFriends005\",\"op\":\"groupCount\",\"args\":[],\"result\":1}\n"
              "{\"frame\":0,\"interface\":\"SteamFriends005\",\"op\":\"personaName\",\"args\":[],\"result\":\"Ada\"}\n");
}

// The lines of the module's start-up, made by connect() in the module's
// order (the module's own start-up is checked against the same order in
// tests/startup_test.cpp).
TEST_F(TranscriptTest, ModuleStartUpSequence) {
    clearTranscript();
    connect();
    const std::vector<std::string> expected = {
        R"({"frame":0,"interface":"exports","op":"CreateInterface","args":["SteamClient007"],"result":true})",
        R"({"frame":0,"interface":"SteamClient007","op":"createPipe","args":[],"result":1})",
        R"({"frame":0,"interface":"SteamClient007","op":"connectToGlobalUser","args":[1],"result":1})",
        R"({"frame":0,"interface":"SteamClient007","op":"userInterface","args":[1,1,"SteamUser012"],"result":true})",
        R"({"frame":0,"interface":"SteamUser012","op":"isLoggedOn","args":[],"result":true})",
        R"({"frame":0,"interface":"SteamClient007","op":"friendsInterface","args":[1,1,"SteamFriends002"],"result":true})",
        R"({"frame":0,"interface":"SteamClient007","op":"friendsInterface","args":[1,1,"SteamFriends005"],"result":true})",
    };
    EXPECT_EQ(transcript(), expected);
}

}  // namespace
}  // namespace steamsim::testing
