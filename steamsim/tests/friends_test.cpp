// The friends and user interfaces answering from the world, the start-up
// flags, and the reactions to the module's actions.
#include <algorithm>

#include "sim_test_support.h"

namespace steamsim::testing {
namespace {

// One account per relationship, in this file order, then one unrelated
// account; the local user is 1.
constexpr const char* kWorld = R"({
  "self": {"steamid": "1", "name": "Ada", "state": "k_EPersonaStateOnline", "nameHistory": ["Ada L."]},
  "accounts": [
    {"steamid": "10", "name": "None", "accountName": "none", "relationship": "k_EFriendRelationshipNone"},
    {"steamid": "11", "name": "Blocked", "relationship": "k_EFriendRelationshipBlocked"},
    {"steamid": "12", "name": "Recipient", "relationship": "k_EFriendRelationshipRequestRecipient"},
    {"steamid": "13", "name": "Friend A", "accountName": "fa", "relationship": "k_EFriendRelationshipFriend",
     "state": "k_EPersonaStateSnooze", "nameHistory": ["Newest", "Older", "Oldest"],
     "game": {"appID": 4000, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016}},
    {"steamid": "14", "name": "Initiator", "relationship": "k_EFriendRelationshipRequestInitiator"},
    {"steamid": "15", "name": "Ignored", "relationship": "k_EFriendRelationshipIgnored"},
    {"steamid": "16", "name": "Ignored friend", "relationship": "k_EFriendRelationshipIgnoredFriend"},
    {"steamid": "17", "name": "Friend B", "relationship": "k_EFriendRelationshipFriend", "state": "k_EPersonaStateBusy"}
  ],
  "groups": [
    {"steamid": "103582791429521409", "name": "Lanterns", "members": ["13", "1", "17"]},
    {"steamid": "103582791429521410", "name": "Empty"}
  ]
})";

class FriendsTest : public SimTest {
protected:
    void SetUp() override { load(kWorld); }

    std::vector<uint64_t> listed(int32_t flags) {
        std::vector<uint64_t> out;
        const int32_t count = c.friends005->friendCount(flags);
        for (int32_t i = 0; i < count; ++i) out.push_back(quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, i, flags).value());
        EXPECT_EQ(quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, count, flags).value(), 0u) << "past the end";
        return out;
    }
};

TEST_F(FriendsTest, FriendFlagsSelectByRelationshipBitInFileOrder) {
    const struct {
        int32_t flags;
        std::vector<uint64_t> ids;
    } cases[] = {
        {0x04, {13, 17}},
        {0x01, {11}},
        {0x02, {12}},  // they sent the local user a request
        {0x80, {14}},  // the local user sent them one
        {0x200, {15}},
        {0x400, {16}},
        {0x04 | 0x02, {12, 13, 17}},
        {0xFFFF, {11, 12, 13, 14, 15, 16, 17}},
        {0x08 | 0x10 | 0x20 | 0x40 | 0x100, {}},
        {0, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.flags);
        EXPECT_EQ(listed(test.flags), test.ids);
        for (uint64_t id = 10; id <= 17; ++id) {
            const bool expected = std::find(test.ids.begin(), test.ids.end(), id) != test.ids.end();
            EXPECT_EQ(c.friends005->isFriend(sid(id), test.flags), expected) << id;
        }
    }
    EXPECT_EQ(quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, -1, 0xFFFF).value(), 0u);
    EXPECT_EQ(quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, 1000, 0xFFFF).value(), 0u);
}

TEST_F(FriendsTest, AccountsAndTheLocalUserAnswerFromTheWorld) {
    auto* f = c.friends005;
    EXPECT_EQ(quillfen::steamIDFrom(c.user012, &quillfen::ISteamUser012::localSteamID).value(), 1u);
    EXPECT_STREQ(f->personaName(), "Ada");
    EXPECT_EQ(f->personaState(), 1);
    EXPECT_STREQ(f->friendName(sid(1)), "Ada");
    EXPECT_EQ(f->friendPersonaState(sid(1)), 1);
    EXPECT_EQ(f->friendRelationship(sid(1)), 0);
    EXPECT_STREQ(f->friendNameHistory(sid(1), 0), "Ada L.");

    EXPECT_STREQ(f->friendName(sid(13)), "Friend A");
    EXPECT_EQ(f->friendPersonaState(sid(13)), 4);
    EXPECT_EQ(f->friendRelationship(sid(13)), 3);
    EXPECT_EQ(f->friendRelationship(sid(16)), 6);
    EXPECT_STREQ(f->friendNameHistory(sid(13), 0), "Newest");
    EXPECT_STREQ(f->friendNameHistory(sid(13), 2), "Oldest");
    EXPECT_STREQ(f->friendNameHistory(sid(13), 3), "");
    EXPECT_STREQ(f->friendNameHistory(sid(13), -1), "");

    // Unknown accounts: empty names, zero states and relationships, false.
    EXPECT_STREQ(f->friendName(sid(99)), "");
    EXPECT_STREQ(f->friendNameHistory(sid(99), 0), "");
    EXPECT_EQ(f->friendPersonaState(sid(99)), 0);
    EXPECT_EQ(f->friendRelationship(sid(99)), 0);
    EXPECT_FALSE(f->isFriend(sid(99), 0xFFFF));
}

TEST_F(FriendsTest, GroupsAndTheirMembers) {
    auto* f = c.friends005;
    const quillfen::CSteamID lanterns = sid(103582791429521409u);
    const quillfen::CSteamID empty = sid(103582791429521410u);
    ASSERT_EQ(f->groupCount(), 2);
    EXPECT_EQ(quillfen::steamIDFrom(f, &quillfen::ISteamFriends005::groupByIndex, 0).value(), lanterns.value());
    EXPECT_EQ(quillfen::steamIDFrom(f, &quillfen::ISteamFriends005::groupByIndex, 1).value(), empty.value());
    EXPECT_EQ(quillfen::steamIDFrom(f, &quillfen::ISteamFriends005::groupByIndex, 2).value(), 0u);
    EXPECT_EQ(quillfen::steamIDFrom(f, &quillfen::ISteamFriends005::groupByIndex, -1).value(), 0u);
    EXPECT_STREQ(f->groupName(lanterns), "Lanterns");
    EXPECT_STREQ(f->groupName(sid(5)), "");
    EXPECT_EQ(f->groupMemberCount(lanterns), 3);
    EXPECT_EQ(f->groupMemberCount(empty), 0);
    EXPECT_EQ(f->groupMemberCount(sid(5)), 0);
    EXPECT_EQ(quillfen::steamIDFrom(f, &quillfen::ISteamFriends005::groupMemberByIndex, lanterns, 0).value(), 13u);
    EXPECT_EQ(quillfen::steamIDFrom(f, &quillfen::ISteamFriends005::groupMemberByIndex, lanterns, 1).value(), 1u);
    EXPECT_EQ(quillfen::steamIDFrom(f, &quillfen::ISteamFriends005::groupMemberByIndex, lanterns, 3).value(), 0u);
    EXPECT_EQ(quillfen::steamIDFrom(f, &quillfen::ISteamFriends005::groupMemberByIndex, lanterns, -1).value(), 0u);
    EXPECT_EQ(quillfen::steamIDFrom(f, &quillfen::ISteamFriends005::groupMemberByIndex, sid(5), 0).value(), 0u);
    EXPECT_TRUE(f->isInGroup(sid(17), lanterns));
    EXPECT_TRUE(f->isInGroup(sid(1), lanterns));
    EXPECT_FALSE(f->isInGroup(sid(14), lanterns));
    EXPECT_FALSE(f->isInGroup(sid(13), empty));
    EXPECT_FALSE(f->isInGroup(lanterns, sid(13)));  // the order of the arguments matters
}

TEST_F(FriendsTest, GamePlayedWritesOnlyWhenPlaying) {
    quillfen::CGameID game = quillfen::CGameID::fromValue(0x1111);
    uint32_t ip = 0x2222;
    uint16_t port = 0x3333, queryPort = 0x4444;
    for (uint64_t id : {17u, 99u}) {
        EXPECT_FALSE(c.friends002->gamePlayed(sid(id), &game, &ip, &port, &queryPort)) << id;
        EXPECT_EQ(game.value(), 0x1111u);
        EXPECT_EQ(ip, 0x2222u);
        EXPECT_EQ(port, 0x3333);
        EXPECT_EQ(queryPort, 0x4444);
    }
    ASSERT_TRUE(c.friends002->gamePlayed(sid(13), &game, &ip, &port, &queryPort));
    EXPECT_EQ(game.value(), 4000u);
    EXPECT_EQ(ip, 0xC0A8010Au);
    EXPECT_EQ(port, 27015);
    EXPECT_EQ(queryPort, 27016);
}

// SteamFriends005 answers the same game as the client's FriendGameInfo_t:
// the game at 0, the address at 8, the ports at 12 and 14, no lobby at 16.
TEST_F(FriendsTest, FriendGameInfoIsWrittenOnlyWhenPlaying) {
    const uint64_t gameId = 4000;
    const uint32_t ip = 0xC0A8010A;
    const uint16_t port = 27015, queryPort = 27016;
    std::vector<uint8_t> expected(quillfen::kFriendGameInfoBytes, 0);
    std::memcpy(&expected[0], &gameId, 8);
    std::memcpy(&expected[8], &ip, 4);
    std::memcpy(&expected[12], &port, 2);
    std::memcpy(&expected[14], &queryPort, 2);
    const std::vector<uint8_t> untouched(quillfen::kFriendGameInfoBytes, 0xAA);
    for (uint64_t id : {17u, 99u}) {
        std::vector<uint8_t> record = untouched;
        EXPECT_FALSE(c.friends005->friendGamePlayed(sid(id), record.data())) << id;
        EXPECT_EQ(record, untouched) << id;
    }
    std::vector<uint8_t> record = untouched;
    ASSERT_TRUE(c.friends005->friendGamePlayed(sid(13), record.data()));
    EXPECT_EQ(record, expected);
}

TEST_F(FriendsTest, TextsStayValidAcrossOtherQueries) {
    const char* name = c.friends005->friendName(sid(13));
    const char* history = c.friends005->friendNameHistory(sid(13), 1);
    c.friends005->friendName(sid(17));
    c.friends005->friendNameHistory(sid(99), 0);
    c.friends005->friendCount(0xFFFF);
    EXPECT_STREQ(name, "Friend A");
    EXPECT_STREQ(history, "Older");
}

TEST(ClientFlagsTest, EachFlagWithholdsItsStep) {
    struct Case {
        const char* client;
        bool client007, pipe, user, user012, friends002, friends005, loggedOn;
    };
    const Case cases[] = {
        {R"({})", true, true, true, true, true, true, true},
        {R"({"interface": false})", false, false, false, false, false, false, false},
        {R"({"pipe": false})", true, false, true, true, true, true, true},
        {R"({"user": false})", true, true, false, true, true, true, true},
        {R"({"userInterface": false})", true, true, true, false, true, true, false},
        {R"({"friendsInterfaces": false})", true, true, true, true, false, false, true},
        {R"({"friends002": false})", true, true, true, true, false, true, true},
        {R"({"friends005": false})", true, true, true, true, true, false, true},
        {R"({"friendsInterfaces": true, "friends002": false, "friends005": false})", true, true, true, true, false, false, true},
        {R"({"friendsInterfaces": false, "friends002": true})", true, true, true, true, false, false, true},
        {R"({"loggedOn": false})", true, true, true, true, true, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.client);
        std::string error;
        ASSERT_TRUE(loadScenario(std::string(R"({"client": )") + test.client + "}", "flags.json", &error)) << error;
        int32_t code = -1;
        EXPECT_EQ(CreateInterface(QUILLFEN_STEAMCLIENT007, &code) != nullptr, test.client007);
        EXPECT_EQ(code, test.client007 ? 0 : 1);
        const Client c = connect();
        EXPECT_EQ(c.client != nullptr, test.client007);
        if (c.client == nullptr) continue;
        EXPECT_EQ(c.pipe != 0, test.pipe);
        EXPECT_EQ(c.user != 0, test.user);
        EXPECT_EQ(c.user012 != nullptr, test.user012);
        EXPECT_EQ(c.friends005 != nullptr, test.friends005);
        EXPECT_EQ(c.friends002 != nullptr, test.friends002);
        if (c.user012 != nullptr) {
            EXPECT_EQ(c.user012->isLoggedOn(), test.loggedOn);
        }
        // Versions the client does not offer.
        EXPECT_EQ(c.client->friendsInterface(c.user, c.pipe, "SteamFriends001"), nullptr);
        EXPECT_EQ(c.client->friendsInterface(c.user, c.pipe, QUILLFEN_STEAMUSER012), nullptr);
        EXPECT_EQ(c.client->userInterface(c.user, c.pipe, "SteamUser011"), nullptr);
    }
    EXPECT_EQ(CreateInterface("SteamClient006", nullptr), nullptr);
    EXPECT_EQ(CreateInterface(nullptr, nullptr), nullptr);
    // The two friends interfaces are distinct objects.
    loadDemoWorld();
    const Client c = connect();
    EXPECT_NE(static_cast<void*>(c.friends002), static_cast<void*>(c.friends005));
}

// ---------------------------------------------------------------- reactions

TEST_F(FriendsTest, SettingOwnNameAndStateNotifiesTheLocalUser) {
    c.friends005->setPersonaName("Countess");
    EXPECT_STREQ(c.friends005->personaName(), "Countess");
    EXPECT_STREQ(c.friends005->friendName(sid(1)), "Countess");
    EXPECT_STREQ(c.friends005->friendNameHistory(sid(1), 0), "Ada");
    EXPECT_STREQ(c.friends005->friendNameHistory(sid(1), 1), "Ada L.");
    c.friends002->setPersonaState(3);
    EXPECT_EQ(c.friends005->personaState(), 3);
    EXPECT_EQ(c.friends005->friendPersonaState(sid(1)), 3);
    const auto fetched = drain();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0].id, 304);
    EXPECT_EQ(fetched[0].data, personaChangeBytes(1, 0x1));
    EXPECT_EQ(fetched[1].id, 304);
    EXPECT_EQ(fetched[1].data, personaChangeBytes(1, 0x2));
}

TEST_F(FriendsTest, AddAndRemoveFriendChangeTheRelationship) {
    auto* f2 = c.friends002;
    EXPECT_TRUE(f2->addFriend(sid(10)));
    EXPECT_EQ(c.friends005->friendRelationship(sid(10)), 4);
    EXPECT_TRUE(c.friends005->isFriend(sid(10), 0x80));
    EXPECT_TRUE(f2->addFriend(sid(13)));  // already a friend: unchanged, nothing queued
    EXPECT_EQ(c.friends005->friendRelationship(sid(13)), 3);
    EXPECT_FALSE(f2->addFriend(sid(99)));
    EXPECT_FALSE(f2->addFriend(sid(1)));  // the local user is not an account

    EXPECT_TRUE(f2->removeFriend(sid(17)));
    EXPECT_EQ(c.friends005->friendRelationship(sid(17)), 0);
    EXPECT_EQ(c.friends005->friendCount(0x04), 1);
    EXPECT_TRUE(f2->removeFriend(sid(17)));  // no relationship left: nothing queued
    EXPECT_FALSE(f2->removeFriend(sid(99)));

    const auto fetched = drain();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0].data, personaChangeBytes(10, 0x200));
    EXPECT_EQ(fetched[1].data, personaChangeBytes(17, 0x200));
}

// The friend lists follow every change of a relationship at once, for
// every set of flags asked before (each list is worked out once).
TEST_F(FriendsTest, FriendListsFollowEveryRelationshipChange) {
    auto list = [&](int32_t flags) {
        std::vector<uint64_t> ids;
        const int32_t count = c.friends005->friendCount(flags);
        for (int32_t i = 0; i < count; ++i)
            ids.push_back(quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, i, flags).value());
        return ids;
    };
    EXPECT_EQ(list(0x04), (std::vector<uint64_t>{13, 17}));
    EXPECT_EQ(list(0x80), (std::vector<uint64_t>{14}));
    c.friends002->addFriend(sid(10));     // None -> RequestInitiator
    c.friends002->removeFriend(sid(13));  // Friend -> None
    EXPECT_EQ(list(0x04), (std::vector<uint64_t>{17}));
    EXPECT_EQ(list(0x80), (std::vector<uint64_t>{10, 14}));
    EXPECT_EQ(list(0x04 | 0x80), (std::vector<uint64_t>{10, 14, 17}));
    // A timeline entry's relationship too.
    std::string error;
    ASSERT_TRUE(loadScenario(R"({"accounts": [{"steamid": "5", "relationship": 3}, {"steamid": "6"}],
      "timeline": [{"frame": 1, "persona": "6", "set": {"relationship": 3}}]})", "t.json", &error)) << error;
    c = connect();
    EXPECT_EQ(list(0x04), (std::vector<uint64_t>{5}));
    beginFrame();
    EXPECT_EQ(list(0x04), (std::vector<uint64_t>{5, 6}));
}

// Earlier names are kept up to a bound: the newest 100, most recent first.
TEST_F(FriendsTest, NameHistoryKeepsTheNewestHundred) {
    for (int i = 1; i <= 150; ++i) c.friends005->setPersonaName(("Name " + std::to_string(i)).c_str());
    EXPECT_STREQ(c.friends005->personaName(), "Name 150");
    EXPECT_STREQ(c.friends005->friendNameHistory(sid(1), 0), "Name 149");
    EXPECT_STREQ(c.friends005->friendNameHistory(sid(1), 99), "Name 50");
    EXPECT_STREQ(c.friends005->friendNameHistory(sid(1), 100), "");
}

TEST_F(FriendsTest, AddFriendByNameActsOnTheAccountWithThatName) {
    const int32_t handle = c.friends002->addFriendByName("none");
    EXPECT_NE(handle, 0);
    EXPECT_EQ(c.friends005->friendRelationship(sid(10)), 4);
    EXPECT_NE(c.friends002->addFriendByName("fa"), handle);  // known, already a friend: a new handle, no change
    EXPECT_EQ(c.friends005->friendRelationship(sid(13)), 3);
    EXPECT_EQ(c.friends002->addFriendByName("nobody"), 0);
    EXPECT_EQ(c.friends002->addFriendByName("None"), 0);  // account names are matched exactly
    EXPECT_EQ(c.friends002->addFriendByName(""), 0);
    EXPECT_EQ(c.friends002->addFriendByName(nullptr), 0);
    const auto fetched = drain();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].data, personaChangeBytes(10, 0x200));
}

TEST_F(FriendsTest, OverlayOpensNowAndClosesAtTheNextFrame) {
    c.friends005->activateGameOverlay("Friends");
    EXPECT_FALSE(timelineDone());
    auto fetched = drain();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].id, 331);
    EXPECT_EQ(fetched[0].data, std::vector<uint8_t>{1});
    beginFrame();
    EXPECT_TRUE(timelineDone());
    fetched = drain();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].id, 331);
    EXPECT_EQ(fetched[0].data, std::vector<uint8_t>{0});
    beginFrame();
    EXPECT_TRUE(drain().empty());
}

// An invitation is sent to a friend only, into a known group; nobody joins
// by being invited, and nothing is reported.
TEST_F(FriendsTest, MessagesAndInvitationsChangeNothing) {
    const quillfen::CSteamID lanterns = sid(103582791429521409u);
    const quillfen::CSteamID empty = sid(103582791429521410u);
    EXPECT_TRUE(c.friends002->sendMessage(sid(13), 1, "hi", 3));
    EXPECT_FALSE(c.friends002->sendMessage(sid(99), 1, "hi", 3));
    const struct {
        uint64_t account;
        quillfen::CSteamID group;
        bool sent;
    } invitations[] = {
        {17, empty, true},       // a friend
        {13, lanterns, true},    // a friend who is a member already
        {16, empty, false},      // an ignored friend
        {14, empty, false},      // a request the local user sent
        {12, empty, false},      // a request the local user received
        {10, empty, false},      // no relationship
        {17, sid(5), false},     // not a group the client knows
        {99, empty, false},      // not an account the client knows
    };
    for (const auto& i : invitations) {
        EXPECT_EQ(c.friends002->inviteToGroup(sid(i.account), i.group), i.sent) << i.account;
        EXPECT_EQ(c.friends005->isInGroup(sid(i.account), i.group), i.account == 13 && i.group.value() == lanterns.value())
            << i.account;
    }
    EXPECT_EQ(c.friends005->groupMemberCount(empty), 0);
    EXPECT_EQ(c.friends005->friendRelationship(sid(14)), 4);
    EXPECT_TRUE(drain().empty());
}

// ---------------------------------------------------------------- timeline

class TimelineTest : public SimTest {};

TEST_F(TimelineTest, EntriesApplyAtTheirFrameSetBeforeTheCallback) {
    load(R"({
      "self": {"steamid": "1", "name": "Ada"},
      "accounts": [{"steamid": "20", "name": "Bob", "nameHistory": ["Bobby"],
                    "game": {"appID": 440}}],
      "timeline": [
        {"frame": 3, "persona": "20", "changes": ["k_EPersonaChangeGamePlayed"], "set": {"game": null}},
        {"frame": 2, "persona": "20", "changes": ["k_EPersonaChangeName"], "set": {"name": "Robert", "state": 2}},
        {"frame": 2, "callback": 305, "data": "0102"},
        {"frame": 2, "persona": "1", "set": {"name": "Ada K."}},
        {"frame": 5, "overlay": true}
      ]})");
    beginFrame();
    EXPECT_EQ(frameNumber(), 1);
    EXPECT_EQ(pendingCallbacks(), 0u);
    EXPECT_STREQ(c.friends005->friendName(sid(20)), "Bob");

    beginFrame();  // frame 2: three entries in file order
    EXPECT_EQ(pendingCallbacks(), 2u);
    EXPECT_STREQ(c.friends005->friendName(sid(20)), "Robert");
    EXPECT_STREQ(c.friends005->friendNameHistory(sid(20), 0), "Bob");
    EXPECT_STREQ(c.friends005->friendNameHistory(sid(20), 1), "Bobby");
    EXPECT_EQ(c.friends005->friendPersonaState(sid(20)), 2);
    EXPECT_STREQ(c.friends005->personaName(), "Ada K.");  // a set without changes queues nothing
    auto fetched = drain();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0].id, 304);
    EXPECT_EQ(fetched[0].data, personaChangeBytes(20, 0x1));
    EXPECT_EQ(fetched[1].id, 305);
    EXPECT_EQ(fetched[1].data, (std::vector<uint8_t>{1, 2}));

    quillfen::CGameID game;
    uint32_t ip = 0;
    uint16_t port = 0, queryPort = 0;
    EXPECT_TRUE(c.friends002->gamePlayed(sid(20), &game, &ip, &port, &queryPort));
    beginFrame();  // frame 3: the game ends before its callback is queued
    EXPECT_FALSE(c.friends002->gamePlayed(sid(20), &game, &ip, &port, &queryPort));
    EXPECT_EQ(drain().size(), 1u);

    beginFrame();
    EXPECT_FALSE(timelineDone());
    beginFrame();
    EXPECT_TRUE(timelineDone());
    fetched = drain();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].id, 331);
}

// A group's name and members change on their frame, in file order, with no
// report: the real client sends the local user none for another member.
TEST_F(TimelineTest, GroupEntriesChangeNameAndMembersSilently) {
    load(R"({
      "self": {"steamid": "1"},
      "accounts": [{"steamid": "20"}, {"steamid": "21"}, {"steamid": "22"}],
      "groups": [{"steamid": "103582791429521409", "name": "Old", "members": ["1", "20"]}],
      "timeline": [
        {"frame": 1, "group": "103582791429521409", "set": {"join": ["21", "20"], "name": "New"}},
        {"frame": 2, "group": "103582791429521409", "set": {"leave": ["1", "22"]}},
        {"frame": 3, "group": "103582791429521409", "set": {"members": ["22"], "join": ["21"], "leave": ["22"]}}
      ]})");
    const quillfen::CSteamID group = sid(103582791429521409u);
    auto members = [&] {
        std::vector<uint64_t> out;
        for (int32_t i = 0; i < c.friends005->groupMemberCount(group); ++i)
            out.push_back(quillfen::steamIDFrom(c.friends005, &quillfen::ISteamFriends005::groupMemberByIndex, group, i).value());
        return out;
    };
    beginFrame();
    EXPECT_STREQ(c.friends005->groupName(group), "New");
    EXPECT_EQ(members(), (std::vector<uint64_t>{1, 20, 21}));
    beginFrame();
    EXPECT_EQ(members(), (std::vector<uint64_t>{20, 21}));
    EXPECT_FALSE(c.friends005->isInGroup(sid(1), group));
    beginFrame();
    EXPECT_EQ(members(), (std::vector<uint64_t>{21}));
    EXPECT_EQ(pendingCallbacks(), 0u);
}

// An entry made to happen now: the loader's checks, nothing applied on a
// fault, and the entry applied at once otherwise.
TEST_F(TimelineTest, AnEntryAppliedNowIsCheckedAsTheLoaderChecksOne) {
    load(R"({"self": {"steamid": "1"}, "accounts": [{"steamid": "20", "name": "Bob"}],
             "groups": [{"steamid": "9", "name": "G"}]})");
    const struct {
        const char* entry;
        const char* error;
    } refused[] = {
        {R"({"frame": 2, "overlay": true})", "/frame: unknown key 'frame' (expected one of persona, group, changes, set, overlay, callback, data)"},
        {R"({"persona": "20", "set": {"name": "Rob", "state": "k_EPersonaStateAwya"}})", "/set/state: unknown persona state name 'k_EPersonaStateAwya'; did you mean 'k_EPersonaStateAway'?"},
        {R"({"persona": "21", "set": {"name": "x"}})", "/persona: no account or local user has the steamid 21"},
        {R"({"group": "9", "set": {"members": ["x"]}})", "/set/members/0: bad identifier 'x': expected the decimal digits of an unsigned 64-bit value"},
        {R"([1])", "(top level): expected an object, got array"},
        {R"({"overlay": tru})", "1:16: syntax error while parsing value - invalid literal; last read: '\"overlay\": tru}'"},
    };
    for (const auto& r : refused) {
        std::string error;
        EXPECT_FALSE(applyNow(r.entry, &error)) << r.entry;
        EXPECT_EQ(error, r.error) << r.entry;
    }
    EXPECT_STREQ(c.friends005->friendName(sid(20)), "Bob");
    EXPECT_EQ(pendingCallbacks(), 0u);

    std::string error;
    ASSERT_TRUE(applyNow(R"({"persona": "20", "set": {"name": "Rob"}, "changes": ["k_EPersonaChangeName"]})", &error)) << error;
    ASSERT_TRUE(applyNow(R"({"group": "9", "set": {"join": ["20"]}})", &error)) << error;
    ASSERT_TRUE(applyNow(R"({"overlay": true})", &error)) << error;
    EXPECT_EQ(frameNumber(), 0);
    EXPECT_STREQ(c.friends005->friendName(sid(20)), "Rob");
    EXPECT_TRUE(c.friends005->isInGroup(sid(20), sid(9)));
    EXPECT_EQ(pendingCallbacks(), 2u);
}

TEST_F(TimelineTest, OverlayClosingComesBeforeTheFramesEntries) {
    load(R"({"timeline": [{"frame": 1, "callback": 999}]})");
    c.friends005->activateGameOverlay("Friends");
    drain();
    beginFrame();
    auto fetched = drain();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0].id, 331);
    EXPECT_EQ(fetched[0].data, std::vector<uint8_t>{0});
    EXPECT_EQ(fetched[1].id, 999);
    EXPECT_TRUE(fetched[1].data.empty());
}

}  // namespace
}  // namespace steamsim::testing
