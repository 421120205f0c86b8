// Every slot of the four interfaces, called through the module's header
// against the client's face, lands on the method of the same slot: a slot
// moved in either shows here as another operation in the transcript.
#include <functional>

#include <nlohmann/json.hpp>

#include "sim_test_support.h"

namespace steamsim::testing {
namespace {

using quillfen::CGameID;
using quillfen::CSteamID;

struct SlotCase {
    const char* interfaceName;
    const char* op;
    int slot;  // the client's slot number, for slots the module has no operation for; -1 otherwise
    std::function<void(Client&)> call;
};

class SlotTest : public SimTest {
protected:
    void SetUp() override {
        loadDemoWorld();
        setTranscriptEnabled(false);
        setTranscriptSink(nullptr);
        c = connect();
        ASSERT_NE(c.friends002, nullptr);
        ASSERT_NE(c.friends005, nullptr);
        ASSERT_NE(c.user012, nullptr);
        setTranscriptEnabled(true);
    }
    void TearDown() override { setTranscriptEnabled(false); }
};

TEST_F(SlotTest, EachSlotReachesItsMethod) {
    const CSteamID id = sid(kIndividual + 3);
    const CSteamID group = sid(kClan + 4);
    CGameID game;
    uint32_t ip = 0;
    uint16_t port = 0, queryPort = 0;
    int32_t entry = 0;
    quillfen::HSteamPipe pipe = 0;
    char buffer[4];
    alignas(8) uint8_t gameInfo[quillfen::kFriendGameInfoBytes] = {};
    using quillfen::ISteamFriends002;
    using quillfen::ISteamFriends005;
    using quillfen::ISteamUser012;
    using quillfen::steamIDFrom;
    const std::vector<SlotCase> cases = {
        {"SteamClient007", "createPipe", -1, [](Client& k) { k.client->createPipe(); }},
        {"SteamClient007", "BReleaseSteamPipe", -1, [](Client& k) { k.client->BReleaseSteamPipe(k.pipe); }},
        {"SteamClient007", "connectToGlobalUser", -1, [](Client& k) { k.client->connectToGlobalUser(k.pipe); }},
        {"SteamClient007", "CreateLocalUser", 3, [&](Client& k) { k.client->CreateLocalUser(&pipe); }},
        {"SteamClient007", "ReleaseUser", -1, [](Client& k) { k.client->ReleaseUser(k.pipe, k.user); }},
        {"SteamClient007", "userInterface", -1, [](Client& k) { k.client->userInterface(k.user, k.pipe, QUILLFEN_STEAMUSER012); }},
        {"SteamClient007", "GetISteamGameServer", 6, [](Client& k) { k.client->GetISteamGameServer(k.user, k.pipe, "x"); }},
        {"SteamClient007", "SetLocalIPBinding", 7, [](Client& k) { k.client->SetLocalIPBinding(0, 0); }},
        {"SteamClient007", "friendsInterface", -1, [](Client& k) { k.client->friendsInterface(k.user, k.pipe, QUILLFEN_STEAMFRIENDS005); }},

        {"SteamUser012", "GetHSteamUser", 0, [](Client& k) { k.user012->GetHSteamUser(); }},
        {"SteamUser012", "isLoggedOn", -1, [](Client& k) { k.user012->isLoggedOn(); }},
        {"SteamUser012", "localSteamID", -1, [](Client& k) { steamIDFrom(k.user012, &ISteamUser012::localSteamID); }},

        {"SteamFriends005", "personaName", -1, [](Client& k) { k.friends005->personaName(); }},
        {"SteamFriends005", "setPersonaName", -1, [](Client& k) { k.friends005->setPersonaName("Quill"); }},
        {"SteamFriends005", "personaState", -1, [](Client& k) { k.friends005->personaState(); }},
        {"SteamFriends005", "friendCount", -1, [](Client& k) { k.friends005->friendCount(4); }},
        {"SteamFriends005", "friendByIndex", -1, [](Client& k) { steamIDFrom(k.friends005, &ISteamFriends005::friendByIndex, 0, 4); }},
        {"SteamFriends005", "friendRelationship", -1, [&](Client& k) { k.friends005->friendRelationship(id); }},
        {"SteamFriends005", "friendPersonaState", -1, [&](Client& k) { k.friends005->friendPersonaState(id); }},
        {"SteamFriends005", "friendName", -1, [&](Client& k) { k.friends005->friendName(id); }},
        {"SteamFriends005", "GetFriendAvatar", 8, [&](Client& k) { k.friends005->GetFriendAvatar(id, 0); }},
        {"SteamFriends005", "friendGamePlayed", -1, [&](Client& k) { k.friends005->friendGamePlayed(id, gameInfo); }},
        {"SteamFriends005", "friendNameHistory", -1, [&](Client& k) { k.friends005->friendNameHistory(id, 0); }},
        {"SteamFriends005", "isFriend", -1, [&](Client& k) { k.friends005->isFriend(id, 4); }},
        {"SteamFriends005", "groupCount", -1, [](Client& k) { k.friends005->groupCount(); }},
        {"SteamFriends005", "groupByIndex", -1, [](Client& k) { steamIDFrom(k.friends005, &ISteamFriends005::groupByIndex, 0); }},
        {"SteamFriends005", "groupName", -1, [&](Client& k) { k.friends005->groupName(group); }},
        {"SteamFriends005", "groupMemberCount", -1, [&](Client& k) { k.friends005->groupMemberCount(group); }},
        {"SteamFriends005", "groupMemberByIndex", -1,
         [&](Client& k) { steamIDFrom(k.friends005, &ISteamFriends005::groupMemberByIndex, group, 0); }},
        {"SteamFriends005", "isInGroup", -1, [&](Client& k) { k.friends005->isInGroup(id, group); }},
        {"SteamFriends005", "SetInGameVoiceSpeaking", 18, [&](Client& k) { k.friends005->SetInGameVoiceSpeaking(id, true); }},
        {"SteamFriends005", "activateGameOverlay", -1, [](Client& k) { k.friends005->activateGameOverlay("Friends"); }},

        {"SteamFriends002", "GetPersonaName", 0, [](Client& k) { k.friends002->GetPersonaName(); }},
        {"SteamFriends002", "SetPersonaName", 1, [](Client& k) { k.friends002->SetPersonaName("x"); }},
        {"SteamFriends002", "GetPersonaState", 2, [](Client& k) { k.friends002->GetPersonaState(); }},
        {"SteamFriends002", "setPersonaState", -1, [](Client& k) { k.friends002->setPersonaState(1); }},
        {"SteamFriends002", "GetFriendCount", 4, [](Client& k) { k.friends002->GetFriendCount(4); }},
        {"SteamFriends002", "GetFriendByIndex", 5, [](Client& k) { steamIDFrom(k.friends002, &ISteamFriends002::GetFriendByIndex, 0, 4); }},
        {"SteamFriends002", "GetFriendRelationship", 6, [&](Client& k) { k.friends002->GetFriendRelationship(id); }},
        {"SteamFriends002", "GetFriendPersonaState", 7, [&](Client& k) { k.friends002->GetFriendPersonaState(id); }},
        {"SteamFriends002", "GetFriendPersonaName", 8, [&](Client& k) { k.friends002->GetFriendPersonaName(id); }},
        {"SteamFriends002", "SetFriendRegValue", 9, [&](Client& k) { k.friends002->SetFriendRegValue(id, "k", "v"); }},
        {"SteamFriends002", "GetFriendRegValue", 10, [&](Client& k) { k.friends002->GetFriendRegValue(id, "k"); }},
        {"SteamFriends002", "gamePlayed", -1, [&](Client& k) { k.friends002->gamePlayed(id, &game, &ip, &port, &queryPort); }},
        {"SteamFriends002", "GetFriendPersonaNameHistory", 12, [&](Client& k) { k.friends002->GetFriendPersonaNameHistory(id, 0); }},
        {"SteamFriends002", "addFriend", -1, [&](Client& k) { k.friends002->addFriend(id); }},
        {"SteamFriends002", "removeFriend", -1, [&](Client& k) { k.friends002->removeFriend(id); }},
        {"SteamFriends002", "HasFriend", 15, [&](Client& k) { k.friends002->HasFriend(id, 4); }},
        {"SteamFriends002", "addFriendByName", -1, [](Client& k) { k.friends002->addFriendByName("nobody"); }},
        {"SteamFriends002", "InviteFriendByEmail", 17, [](Client& k) { k.friends002->InviteFriendByEmail("a@b"); }},
        {"SteamFriends002", "GetChatMessage", 18, [&](Client& k) { k.friends002->GetChatMessage(id, 0, buffer, 4, &entry); }},
        {"SteamFriends002", "sendMessage", -1, [&](Client& k) { k.friends002->sendMessage(id, 1, "hi", 3); }},
        {"SteamFriends002", "GetChatIDOfChatHistoryStart", 20, [&](Client& k) { k.friends002->GetChatIDOfChatHistoryStart(id); }},
        {"SteamFriends002", "SetChatHistoryStart", 21, [&](Client& k) { k.friends002->SetChatHistoryStart(id, 0); }},
        {"SteamFriends002", "ClearChatHistory", 22, [&](Client& k) { k.friends002->ClearChatHistory(id); }},
        {"SteamFriends002", "GetClanCount", 23, [](Client& k) { k.friends002->GetClanCount(); }},
        {"SteamFriends002", "GetClanByIndex", 24, [](Client& k) { steamIDFrom(k.friends002, &ISteamFriends002::GetClanByIndex, 0); }},
        {"SteamFriends002", "GetClanName", 25, [&](Client& k) { k.friends002->GetClanName(group); }},
        {"SteamFriends002", "inviteToGroup", -1, [&](Client& k) { k.friends002->inviteToGroup(id, group); }},
    };
    for (const SlotCase& slot : cases) {
        clearTranscript();
        slot.call(c);
        ASSERT_FALSE(transcript().empty()) << slot.op << " left no line";
        const nlohmann::json line = nlohmann::json::parse(transcript().front());
        EXPECT_EQ(line["interface"], slot.interfaceName) << slot.op;
        EXPECT_EQ(line["op"], slot.op);
        if (slot.slot >= 0) {
            EXPECT_EQ(line["slot"], slot.slot) << slot.op;
        } else {
            EXPECT_FALSE(line.contains("slot")) << slot.op;
        }
    }
}

// A slot the module never calls answers zero (null, false, the identifier 0).
TEST_F(SlotTest, SlotsWithoutAnOperationAnswerZero) {
    using quillfen::ISteamFriends002;
    const CSteamID bob = steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, 0, 4);
    ASSERT_NE(bob.value(), 0u);
    EXPECT_EQ(c.client->GetISteamGameServer(c.user, c.pipe, "SteamGameServer001"), nullptr);
    EXPECT_EQ(c.user012->GetHSteamUser(), 0);
    EXPECT_EQ(c.friends002->GetFriendCount(0xFFFF), 0);
    EXPECT_EQ(quillfen::steamIDFrom(c.friends002, &ISteamFriends002::GetFriendByIndex, 0, 0xFFFF).value(), 0u);
    EXPECT_EQ(c.friends002->GetFriendPersonaName(bob), nullptr);
    EXPECT_FALSE(c.friends002->HasFriend(bob, 0xFFFF));
    EXPECT_EQ(c.friends005->GetFriendAvatar(bob, 0), 0);
}

// The client counts the pipes and users it hands out and gets back, so that
// a test sees one that is never given back; a released pipe delivers no
// callback, and one released twice is refused.
TEST_F(SlotTest, PipesAndUsersAreCountedAndGivenBack) {
    while (c.client->BReleaseSteamPipe(c.pipe)) {
    }  // every pipe given back: none is open
    const Connections before = connections();
    quillfen::CallbackMessage message{};
    int32_t handle = 0;
    queueOverlay(true);
    EXPECT_FALSE(Steam_BGetCallback(c.pipe, &message, &handle)) << "a callback with no pipe open";

    const quillfen::HSteamPipe pipe = c.client->createPipe();
    const quillfen::HSteamUser user = c.client->connectToGlobalUser(pipe);
    EXPECT_TRUE(Steam_BGetCallback(pipe, &message, &handle));
    Steam_FreeLastCallback(pipe);
    c.client->ReleaseUser(pipe, user);
    EXPECT_TRUE(c.client->BReleaseSteamPipe(pipe));
    EXPECT_FALSE(c.client->BReleaseSteamPipe(pipe)) << "released twice";
    const Connections now = connections();
    EXPECT_EQ(now.pipesMade - before.pipesMade, 1);
    EXPECT_EQ(now.pipesReleased - before.pipesReleased, 1);
    EXPECT_EQ(now.usersConnected - before.usersConnected, 1);
    EXPECT_EQ(now.usersReleased - before.usersReleased, 1);

    queueOverlay(true);
    EXPECT_FALSE(Steam_BGetCallback(pipe, &message, &handle)) << "a callback through a released pipe";
    EXPECT_EQ(pendingCallbacks(), 1u);
}

}  // namespace
}  // namespace steamsim::testing
