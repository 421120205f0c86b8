// The friend and group methods of CSteamID: what each asks the client and on
// which interface, what it hands back, its argument errors (raised before the
// client is asked), and what it does when start-up got no friends interface.
#include "support/module_fixture.h"
#include "support/values.h"

namespace quillfen::testing {
namespace {

using nlohmann::json;

// The low 32 bits of an identifier are its account number: kBob is 76561197960265728 + 3, so
// bob:AccountID() is 3, and kStranger gives 271 the same way. The accounts in friendsWorld() run
// on from kBob without a gap, so the tests write kBob + 7 for Ivan. An account put in between
// would shift those sums to other people.
constexpr uint64_t kBob = 76561197960265731u;
constexpr uint64_t kCarol = 76561197960265732u;
constexpr uint64_t kStranger = 76561197960265999u;  // known to no list of the client
// These three have to agree with the identifiers in friendsWorld() and with the order of its
// groups, because startFriendsWorld() fetches them as GroupByIndex(0), (1) and (2).
constexpr uint64_t kHackers = 103582791429521412u;
constexpr uint64_t kOwls = 103582791429521413u;
constexpr uint64_t kEveryone = 103582791429521414u;

// Every persona state and relationship, named or not. The group "Everyone"
// reaches each account whatever its relationship, then a stranger, two
// identifiers that fail the validity test and one that passes it.
std::string friendsWorld() {
    // Positions matter: startFriendsWorld() gives names to members 0 to 9 and takes member 12 as
    // the server, and the query cases expect nil for members 10 and 11. The two invalid
    // identifiers still count towards the 13 that GroupMemberCount() reports; they turn into nil
    // when fetched.
    const std::string members[] = {
        "76561197960265731", "76561197960265732", "76561197960265733", "76561197960265734", "76561197960265735",
        "76561197960265736", "76561197960265737", "76561197960265738", "76561197960265739", decimal(kStranger),
        decimal(steamID(1, 1, 0, 5)),  // an individual with instance 0: invalid
        "0",                           // invalid
        decimal(steamID(1, 3, 0, 7)),  // a game server: valid
    };
    // Builds the inside of a JSON array, with no comma before the first member. The result is
    // spliced between the brackets of Everyone's members below.
    std::string list;
    for (const std::string& m : members) list += (list.empty() ? "\"" : ", \"") + m + "\"";
    // Bob and Carol are the two accounts with the friend relationship, so they are
    // FriendByIndex(0, 4) and (1, 4), and FriendCount(4) drops to 1 once Bob is removed. Frank is
    // the one account that starts as RequestInitiator, which the count for flag 0x80 relies on.
    // Heidi's state 6 and Judy's state 100 and relationship 7 are written as numbers because they
    // have no name.
    return R"({
      "self": { "steamid": "76561197960287930", "name": "Alice", "state": "k_EPersonaStateOnline" },
      "accounts": [
        { "steamid": "76561197960265731", "name": "Bob", "accountName": "bob", "state": "k_EPersonaStateAway",
          "relationship": "k_EFriendRelationshipFriend", "nameHistory": ["Bobby", "B0b"] },
        { "steamid": "76561197960265732", "name": "Carol", "state": "k_EPersonaStateOnline",
          "relationship": "k_EFriendRelationshipFriend" },
        { "steamid": "76561197960265733", "name": "Dave", "state": "k_EPersonaStateOffline",
          "relationship": "k_EFriendRelationshipBlocked" },
        { "steamid": "76561197960265734", "name": "Erin", "state": "k_EPersonaStateBusy",
          "relationship": "k_EFriendRelationshipRequestRecipient" },
        { "steamid": "76561197960265735", "name": "Frank", "state": "k_EPersonaStateSnooze",
          "relationship": "k_EFriendRelationshipRequestInitiator" },
        { "steamid": "76561197960265736", "name": "Grace", "state": "k_EPersonaStateMax",
          "relationship": "k_EFriendRelationshipIgnored" },
        { "steamid": "76561197960265737", "name": "Heidi", "state": 6,
          "relationship": "k_EFriendRelationshipIgnoredFriend" },
        { "steamid": "76561197960265738", "name": "Ivan", "state": "k_EPersonaStateOnline",
          "relationship": "k_EFriendRelationshipNone" },
        { "steamid": "76561197960265739", "name": "Judy", "state": 100, "relationship": 7 }
      ],
      "groups": [
        { "steamid": "103582791429521412", "name": "Lua Hackers", "members": ["76561197960265731", "76561197960265732"] },
        { "steamid": "103582791429521413", "name": "Night Owls", "members": ["76561197960265732"] },
        { "steamid": "103582791429521414", "name": "Everyone", "members": [)" +
           list + R"(] }
      ]
    })";
}

// The tests pair a Lua call with the transcript, the record of what the client was asked. Calls
// add to that record, so it is cleared right before the call under test.
class FriendsTest : public ModuleFixture {
protected:
    // Globals for the accounts and groups of friendsWorld(), then a clean
    // transcript.
    void startFriendsWorld() {
        start(friendsWorld());
        // Lua's list starts at 1 and member indexes at 0, hence i - 1. Going through Everyone is
        // what makes the stranger and the server reachable, since neither has an entry among the
        // accounts. The game and app values serve the argument tests, which pass them where a
        // CSteamID belongs.
        ASSERT_TRUE(run(R"lua(
            hackers, owls, everyone = quillfen.GroupByIndex(0), quillfen.GroupByIndex(1), quillfen.GroupByIndex(2)
            local names = {"bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy", "stranger"}
            for i, name in ipairs(names) do _G[name] = everyone:GroupMemberByIndex(i - 1) end
            server = everyone:GroupMemberByIndex(12)
            game = bob:GameInfo(); app = game:AppInfo())lua"));
        // Guards the member positions: if one is added or moved in friendsWorld(), the setup
        // reports it here, before a later test fails under a wrong name.
        ASSERT_EQ(eval("bob:AccountID(), stranger:AccountID(), server:AccountType()"),
                  "3\t271\tk_EAccountTypeGameServer");
        // Making the globals asked the client for groups, members and a game. Those entries have
        // to go before a test counts its own.
        clearTranscript();
    }

    // The expression's values (joined by tabs) and that the client was asked
    // exactly one operation for it, on `interface`, with `args`.
    void expectOneCall(const std::string& expression, const std::string& values, const char* interface,
                       const char* op, const json& args) {
        SCOPED_TRACE(expression);
        clearTranscript();
        EXPECT_EQ(eval(expression), values);
        const std::vector<json> lines = transcript();
        // Keeps lines[0] from being read when nothing was asked, and prints the operations when
        // there were too many. A failed ASSERT returns from this helper alone, so a caller's loop
        // goes on with its next case.
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(ops());
        EXPECT_EQ(lines[0].value("interface", ""), interface);
        EXPECT_EQ(lines[0].value("op", ""), op);
        // The whole list is compared, so a missing, extra or swapped argument fails too.
        EXPECT_EQ(lines[0]["args"], args);
    }
};

struct QueryCase {
    const char* expression;
    const char* values;  // one value, through tostring
    const char* op;
    // Braces make a JSON array here: {bob, 0} is the text 76561197960265731 followed by the number
    // 0. The transcript holds identifiers as decimal text and plain integers as numbers, and JSON
    // does not treat the two as equal.
    json args;
};

TEST_F(FriendsTest, QueriesAskFriends005AboutTheReceiverAndGiveOneValue) {
    startFriendsWorld();
    const std::string bob = decimal(kBob), carol = decimal(kCarol), stranger = decimal(kStranger);
    const std::string hackers = decimal(kHackers), owls = decimal(kOwls), everyone = decimal(kEveryone);
    // The receiver's kind is not checked before the client is asked: bob:GroupName() and
    // hackers:IsInGroup(bob) are passed on and come back empty or false. Indexes such as -1 or one
    // past the end are passed on unchanged as well. IsFriend() takes a mask of relationship flags:
    // Bob's flag is 4, so 4 and 0xFFFF match and 1 does not, while Ivan, who has no relationship,
    // does not match even 0xFFFF.
    const QueryCase cases[] = {
        {"bob:FriendName()", "Bob", "friendName", {bob}},
        {"stranger:FriendName()", "", "friendName", {stranger}},
        {"bob:FriendNameHistory(0)", "Bobby", "friendNameHistory", {bob, 0}},
        {"bob:FriendNameHistory(1)", "B0b", "friendNameHistory", {bob, 1}},
        {"bob:FriendNameHistory(2)", "", "friendNameHistory", {bob, 2}},
        {"bob:FriendNameHistory(-1)", "", "friendNameHistory", {bob, -1}},
        {"carol:FriendNameHistory(0)", "", "friendNameHistory", {carol, 0}},
        {"hackers:GroupName()", "Lua Hackers", "groupName", {hackers}},
        {"bob:GroupName()", "", "groupName", {bob}},
        {"hackers:GroupMemberCount()", "2", "groupMemberCount", {hackers}},
        {"owls:GroupMemberCount()", "1", "groupMemberCount", {owls}},
        {"everyone:GroupMemberCount()", "13", "groupMemberCount", {everyone}},
        {"bob:GroupMemberCount()", "0", "groupMemberCount", {bob}},
        {"hackers:GroupMemberByIndex(0) == bob", "true", "groupMemberByIndex", {hackers, 0}},
        {"hackers:GroupMemberByIndex(1) == carol", "true", "groupMemberByIndex", {hackers, 1}},
        {"hackers:GroupMemberByIndex(2)", "nil", "groupMemberByIndex", {hackers, 2}},
        {"hackers:GroupMemberByIndex(-1)", "nil", "groupMemberByIndex", {hackers, -1}},
        {"bob:GroupMemberByIndex(0)", "nil", "groupMemberByIndex", {bob, 0}},
        {"everyone:GroupMemberByIndex(10)", "nil", "groupMemberByIndex", {everyone, 10}},
        {"everyone:GroupMemberByIndex(11)", "nil", "groupMemberByIndex", {everyone, 11}},
        {"everyone:GroupMemberByIndex(12) == server", "true", "groupMemberByIndex", {everyone, 12}},
        {"bob:IsInGroup(hackers)", "true", "isInGroup", {bob, hackers}},
        {"bob:IsInGroup(owls)", "false", "isInGroup", {bob, owls}},
        {"carol:IsInGroup(owls)", "true", "isInGroup", {carol, owls}},
        {"hackers:IsInGroup(bob)", "false", "isInGroup", {hackers, bob}},
        {"stranger:IsInGroup(everyone)", "true", "isInGroup", {stranger, everyone}},
        {"bob:IsFriend(4)", "true", "isFriend", {bob, 4}},
        {"bob:IsFriend(1)", "false", "isFriend", {bob, 1}},
        {"bob:IsFriend(0)", "false", "isFriend", {bob, 0}},
        {"bob:IsFriend(0xFFFF)", "true", "isFriend", {bob, 0xFFFF}},
        {"dave:IsFriend(1)", "true", "isFriend", {decimal(kBob + 2), 1}},
        {"dave:IsFriend(4)", "false", "isFriend", {decimal(kBob + 2), 4}},
        {"erin:IsFriend(2)", "true", "isFriend", {decimal(kBob + 3), 2}},
        {"frank:IsFriend(0x80)", "true", "isFriend", {decimal(kBob + 4), 0x80}},
        {"grace:IsFriend(0x200)", "true", "isFriend", {decimal(kBob + 5), 0x200}},
        {"heidi:IsFriend(0x400)", "true", "isFriend", {decimal(kBob + 6), 0x400}},
        {"ivan:IsFriend(0xFFFF)", "false", "isFriend", {decimal(kBob + 7), 0xFFFF}},
        {"stranger:IsFriend(0xFFFF)", "false", "isFriend", {stranger, 0xFFFF}},
    };
    for (const QueryCase& c : cases) {
        expectOneCall(c.expression, c.values, "SteamFriends005", c.op, c.args);
        // An empty text and no value at all look the same in eval()'s result. The count tells them
        // apart, and it belongs to the expression evaluated last, so it is read before any other
        // Lua runs.
        EXPECT_EQ(lastCount(), 1) << c.expression;
    }
}

// A number without a name has to come back as empty text; a nil would show up in eval()'s result
// as the word nil and fail. k_EPersonaStateMax is treated as a name like the others. The stranger,
// who has no entry in the world, gets Offline and None.
TEST_F(FriendsTest, EnumeratedAnswersComeBackAsTheirNames) {
    startFriendsWorld();
    const struct {
        const char* account;
        uint64_t id;
        const char* status;
        const char* relationship;
    } cases[] = {
        {"bob", kBob, "k_EPersonaStateAway", "k_EFriendRelationshipFriend"},
        {"carol", kBob + 1, "k_EPersonaStateOnline", "k_EFriendRelationshipFriend"},
        {"dave", kBob + 2, "k_EPersonaStateOffline", "k_EFriendRelationshipBlocked"},
        {"erin", kBob + 3, "k_EPersonaStateBusy", "k_EFriendRelationshipRequestRecipient"},
        {"frank", kBob + 4, "k_EPersonaStateSnooze", "k_EFriendRelationshipRequestInitiator"},
        {"grace", kBob + 5, "k_EPersonaStateMax", "k_EFriendRelationshipIgnored"},
        {"heidi", kBob + 6, "", "k_EFriendRelationshipIgnoredFriend"},  // state 6 has no name
        {"ivan", kBob + 7, "k_EPersonaStateOnline", "k_EFriendRelationshipNone"},
        {"judy", kBob + 8, "", ""},  // state 100, relationship 7
        {"stranger", kStranger, "k_EPersonaStateOffline", "k_EFriendRelationshipNone"},
    };
    for (const auto& c : cases) {
        // expectOneCall() clears the transcript itself, so the two questions about one account are
        // checked separately and neither may trigger the other.
        expectOneCall(std::string(c.account) + ":AccountStatus()", c.status, "SteamFriends005", "friendPersonaState",
                      {decimal(c.id)});
        expectOneCall(std::string(c.account) + ":FriendRelationship()", c.relationship, "SteamFriends005",
                      "friendRelationship", {decimal(c.id)});
    }
}

TEST_F(FriendsTest, AMemberByIndexIsTheSameAccountAsByAnyOtherWay) {
    startFriendsWorld();
    // Comparing with == goes through the class's __eq and finds the same identifier, whichever
    // list it came from. rawequal() is false because two fetches of one member make two separate
    // userdata, so scripts cannot rely on object identity, for instance for table keys.
    EXPECT_EQ(eval("bob == quillfen.FriendByIndex(0, 4), carol == quillfen.FriendByIndex(1, 4), "
                   "rawequal(hackers:GroupMemberByIndex(0), hackers:GroupMemberByIndex(0))"),
              "true\ttrue\tfalse");
    // CSteamID values share one metatable wherever they were made, so a member fetched from a
    // group has the full set of methods.
    EXPECT_EQ(eval("hackers:GroupMemberByIndex(0):FriendName(), getmetatable(bob) == getmetatable(quillfen.LocalCSteamID())"),
              "Bob\ttrue");
}

TEST_F(FriendsTest, IntegerArgumentsArePassedAsGetIntegerReadsThem) {
    startFriendsWorld();
    // The text of each call is left open, and the loop adds the number and the closing bracket:
    // "bob:IsFriend(" and 4 become bob:IsFriend(4).
    const struct {
        const char* call;  // takes the number as its last argument
        const char* op;
    } methods[] = {
        {"bob:FriendNameHistory(", "friendNameHistory"},
        {"hackers:GroupMemberByIndex(", "groupMemberByIndex"},
        {"bob:IsFriend(", "isFriend"},
    };
    for (const auto& m : methods) {
        for (const IntegerCase& c : kIntegerCases) {
            SCOPED_TRACE(std::string(m.call) + c.lua + ")");
            clearTranscript();
            EXPECT_EQ(count(std::string(m.call) + c.lua + ")"), 1);
            const std::vector<json> lines = calls(m.op);
            ASSERT_EQ(lines.size(), 1u);
            // Argument 0 is the receiver, so the converted number is argument 1. It is compared
            // with what the case says is read from the Lua number, not with the number as written.
            EXPECT_EQ(lines[0]["args"][1], c.read);
        }
    }
}

struct ErrorCase {
    const char* code;
    const char* message;
};

TEST_F(FriendsTest, ArgumentErrorsComeFirstAndAskTheClientNothing) {
    startFriendsWorld();
    // Gives the cases a userdata of the io library, a type the module did not make. The path macro
    // is a string literal that the compiler joins to the text on either side.
    run("f = io.open('" QUILLFEN_SOURCE_DIR "/CMakeLists.txt')");
    // Lua's argument errors leave self out of the numbering for a call written with a colon, so
    // the same bad value is #1 in bob:IsInGroup(5) and #2 in bob.IsInGroup(hackers, 5). The checks
    // are stricter than Lua's usual conversions: '4' is no number and 5 is no message text. The
    // entry type differs, as a number there does give a text, and 4 is refused as the option '4'.
    const ErrorCase cases[] = {
        // The receiver, with '.' (argument 1 is the receiver) and with ':' (arguments count without self).
        {"bob.AccountStatus(5)", "bad argument #1 to 'AccountStatus' (CSteamID expected, got number)"},
        {"bob.FriendRelationship()", "bad argument #1 to 'FriendRelationship' (CSteamID expected, got no value)"},
        {"bob.FriendName(nil)", "bad argument #1 to 'FriendName' (CSteamID expected, got nil)"},
        {"bob.GroupName(game)", "bad argument #1 to 'GroupName' (CSteamID expected, got userdata)"},
        {"bob.GroupMemberCount(app)", "bad argument #1 to 'GroupMemberCount' (CSteamID expected, got userdata)"},
        {"bob.AddFriend(f)", "bad argument #1 to 'AddFriend' (CSteamID expected, got userdata)"},
        {"bob.RemoveFriend('76561197960265731')", "bad argument #1 to 'RemoveFriend' (CSteamID expected, got string)"},
        {"local t = {FriendName = bob.FriendName}; t:FriendName()",
         "calling 'FriendName' on bad self (CSteamID expected, got table)"},
        // The second argument, strictly typed.
        {"bob:FriendNameHistory()", "bad argument #1 to 'FriendNameHistory' (number expected, got no value)"},
        {"bob:FriendNameHistory('1')", "bad argument #1 to 'FriendNameHistory' (number expected, got string)"},
        {"hackers:GroupMemberByIndex(nil)", "bad argument #1 to 'GroupMemberByIndex' (number expected, got nil)"},
        {"hackers:GroupMemberByIndex(true)", "bad argument #1 to 'GroupMemberByIndex' (number expected, got boolean)"},
        {"bob:IsFriend({})", "bad argument #1 to 'IsFriend' (number expected, got table)"},
        {"bob:IsFriend('4')", "bad argument #1 to 'IsFriend' (number expected, got string)"},
        {"bob:InviteToGroup(5)", "bad argument #1 to 'InviteToGroup' (CSteamID expected, got number)"},
        {"bob:InviteToGroup(game)", "bad argument #1 to 'InviteToGroup' (CSteamID expected, got userdata)"},
        {"bob:IsInGroup()", "bad argument #1 to 'IsInGroup' (CSteamID expected, got no value)"},
        {"bob:IsInGroup(f)", "bad argument #1 to 'IsInGroup' (CSteamID expected, got userdata)"},
        {"bob.IsInGroup(hackers, 5)", "bad argument #2 to 'IsInGroup' (CSteamID expected, got number)"},
        {"bob:SendMessage()", "bad argument #1 to 'SendMessage' (string expected, got no value)"},
        {"bob:SendMessage(5)", "bad argument #1 to 'SendMessage' (string expected, got number)"},
        {"bob:SendMessage({})", "bad argument #1 to 'SendMessage' (string expected, got table)"},
        // Argument 1 is tested before argument 2.
        {"bob.InviteToGroup(5, 5)", "bad argument #1 to 'InviteToGroup' (CSteamID expected, got number)"},
        {"bob.SendMessage('hi', 'hi')", "bad argument #1 to 'SendMessage' (CSteamID expected, got string)"},
        {"bob.FriendNameHistory(0, bob)", "bad argument #1 to 'FriendNameHistory' (CSteamID expected, got number)"},
        // The entry type, when it gives a text, must be one of the names.
        {"bob:SendMessage('hi', 'k_EChatEntryTypeChatmsg')",
         "bad argument #2 to 'SendMessage' (invalid option 'k_EChatEntryTypeChatmsg')"},
        {"bob:SendMessage('hi', '')", "bad argument #2 to 'SendMessage' (invalid option '')"},
        {"bob:SendMessage('hi', 4)", "bad argument #2 to 'SendMessage' (invalid option '4')"},
        {"bob:SendMessage('hi', ' k_EChatEntryTypeEmote')",
         "bad argument #2 to 'SendMessage' (invalid option ' k_EChatEntryTypeEmote')"},
        {"bob.SendMessage(bob, 'hi', 'k_EChatEntryTypeMax')",
         "bad argument #3 to 'SendMessage' (invalid option 'k_EChatEntryTypeMax')"},
    };
    for (const ErrorCase& c : cases) {
        clearTranscript();
        EXPECT_EQ(messageOf(c.code), c.message) << c.code;
        // An empty list shows that the check came before the client was asked. It holds for this
        // case alone because the transcript was cleared just above.
        EXPECT_EQ(ops(), std::vector<std::string>{}) << c.code;
    }
    // The entry type is the text up to its first zero byte, in the message too.
    clearTranscript();
    // The doubled backslash leaves \0 for Lua to read, so the zero byte arises inside the Lua
    // string and the C++ literal is not cut short.
    EXPECT_EQ(messageOf("bob:SendMessage('hi', 'bogus\\0k_EChatEntryTypeEmote')"),
              "bad argument #2 to 'SendMessage' (invalid option 'bogus')");  // a method: self is not counted
    EXPECT_EQ(ops(), std::vector<std::string>{});
    run("bob:SendMessage('hi', 'k_EChatEntryTypeEmote\\0x')");
    // The refused call above left no entry, so entry 0 belongs to the line just before. If that
    // call had failed, at(0) would throw and fail the test instead of reading past the end.
    EXPECT_EQ(calls("sendMessage").at(0)["args"][1], 4);  // k_EChatEntryTypeEmote
}

TEST_F(FriendsTest, SendMessageSendsTheTypeTheTextAndItsBytesWithTheTerminator) {
    startFriendsWorld();
    // The entry type falls back to 1 when it is absent, nil or a table. The byte count is the
    // length plus one for the terminator: 'hi' gives 3, the empty text 1, and the 1000 letters
    // 1001. A zero byte within the message does not end it, so 'a\0b' counts 4; the expected text
    // needs its explicit length 3, or std::string would stop after the a.
    const struct {
        const char* arguments;
        int entryType;
        std::string message;  // the bytes the client is told to send
        int byteCount;
    } cases[] = {
        {"'hi'", 1, "hi", 3},
        {"''", 1, "", 1},
        {"'hi', nil", 1, "hi", 3},
        {"'hi', {}", 1, "hi", 3},  // a value that gives no text
        {"'hi', 'k_EChatEntryTypeChatMsg'", 1, "hi", 3},
        {"'hi', 'k_EChatEntryTypeTyping'", 2, "hi", 3},
        {"'hi', 'k_EChatEntryTypeInviteGame'", 3, "hi", 3},
        {"'hi', 'k_EChatEntryTypeEmote'", 4, "hi", 3},
        {"'hi', 'k_EChatEntryTypeLobbyGameStart'", 5, "hi", 3},
        {"'hello, world', 'k_EChatEntryTypeEmote', 'ignored'", 4, "hello, world", 13},
        {"'a\\0b'", 1, std::string("a\0b", 3), 4},
        {"string.rep('x', 1000)", 1, std::string(1000, 'x'), 1001},
    };
    for (const auto& c : cases) {
        const std::string code = std::string("bob:SendMessage(") + c.arguments + ")";
        SCOPED_TRACE(code);
        clearTranscript();
        // SendMessage() returns no value, not even nil, so a script gets nothing to test for
        // success.
        EXPECT_EQ(count(code), 0);
        const std::vector<json> lines = transcript();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].value("interface", ""), "SteamFriends002");
        EXPECT_EQ(lines[0].value("op", ""), "sendMessage");
        const json& args = lines[0]["args"];
        // The four places are the receiver, the entry type, the text and the byte count. Reading a
        // constant JSON array beyond its end is undefined, so the size is settled first.
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0], decimal(kBob));
        EXPECT_EQ(args[1], c.entryType);
        EXPECT_EQ(args[2], c.message);
        EXPECT_EQ(args[3], c.byteCount);
    }
}

TEST_F(FriendsTest, ActionsGoToFriends002InArgumentOrderAndGiveNothing) {
    startFriendsWorld();
    const std::string bob = decimal(kBob), ivan = decimal(kBob + 7), hackers = decimal(kHackers);
    // The receiver goes first and the argument second, whatever each identifies, as
    // hackers:InviteToGroup(bob) shows. In the dotted form bob merely supplies the function: the
    // two values in brackets are what is sent, and Bob comes second. Surplus arguments such as
    // 'extra' are ignored.
    const struct {
        const char* code;
        const char* op;
        json args;
    } cases[] = {
        {"bob:AddFriend()", "addFriend", {bob}},
        {"bob:RemoveFriend()", "removeFriend", {bob}},
        {"ivan:AddFriend()", "addFriend", {ivan}},
        {"bob:InviteToGroup(hackers)", "inviteToGroup", {bob, hackers}},
        {"hackers:InviteToGroup(bob)", "inviteToGroup", {hackers, bob}},
        {"bob.InviteToGroup(hackers, bob)", "inviteToGroup", {hackers, bob}},
        {"ivan:InviteToGroup(hackers, 'extra')", "inviteToGroup", {ivan, hackers}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        clearTranscript();
        EXPECT_EQ(count(c.code), 0);
        const std::vector<json> lines = transcript();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].value("interface", ""), "SteamFriends002");
        EXPECT_EQ(lines[0].value("op", ""), c.op);
        EXPECT_EQ(lines[0]["args"], c.args);
    }
}

TEST_F(FriendsTest, ActionsReachTheClient) {
    startFriendsWorld();
    run("ivan:AddFriend()");
    // Ivan starts with no relationship. The request gives him flag 0x80, which Frank already had,
    // so the count is 2.
    EXPECT_EQ(eval("ivan:FriendRelationship(), ivan:IsFriend(0x80), quillfen.FriendCount(0x80)"),
              "k_EFriendRelationshipRequestInitiator\ttrue\t2");
    run("bob:RemoveFriend()");
    // With Bob gone from the friends the list closes up: Carol moves from index 1 to index 0, and
    // the count for flag 4 is 1.
    EXPECT_EQ(eval("bob:FriendRelationship(), quillfen.FriendCount(4), quillfen.FriendByIndex(0, 4) == carol"),
              "k_EFriendRelationshipNone\t1\ttrue");
}

// Without the interface a method answers as a client that answers zero to
// everything, and its checks still come first.
TEST_F(FriendsTest, WithoutTheFriendsInterfacesMethodsAnswerZeroAndCallNothing) {
    const char* clients[] = {R"({"friendsInterfaces": false})", R"({"interface": false})"};
    // Zero is turned into each method's own kind of answer: the names Offline and None for the
    // enumerated ones, nil for the identifier, 0, false or empty text for the rest. The count
    // column separates FriendName(), which gives one empty text, from AddFriend(), which gives
    // nothing.
    const struct {
        const char* expression;
        const char* values;
        int count;
    } cases[] = {
        {"me:AccountStatus()", "k_EPersonaStateOffline", 1},
        {"me:FriendRelationship()", "k_EFriendRelationshipNone", 1},
        {"me:FriendName()", "", 1},
        {"me:FriendNameHistory(0)", "", 1},
        {"me:GroupName()", "", 1},
        {"me:GroupMemberCount()", "0", 1},
        {"me:GroupMemberByIndex(0)", "nil", 1},
        {"me:IsInGroup(me)", "false", 1},
        {"me:IsFriend(0xFFFF)", "false", 1},
        {"me:SendMessage('hi', 'k_EChatEntryTypeEmote')", "", 0},
        {"me:AddFriend()", "", 0},
        {"me:RemoveFriend()", "", 0},
        {"me:InviteToGroup(me)", "", 0},
    };
    for (const char* client : clients) {
        SCOPED_TRACE(client);
        start(std::string(R"({"client": )") + client + "}");
        // The local identifier can still be had without the friends interfaces, and it serves as
        // receiver and argument throughout.
        run("me = quillfen.LocalCSteamID()");
        clearTranscript();
        for (const auto& c : cases) {
            EXPECT_EQ(eval(c.expression), c.values) << c.expression;
            EXPECT_EQ(lastCount(), c.count) << c.expression;
        }
        EXPECT_EQ(messageOf("me:IsInGroup(5)"), "bad argument #1 to 'IsInGroup' (CSteamID expected, got number)");
        EXPECT_EQ(messageOf("me:SendMessage('hi', 'Emote')"), "bad argument #2 to 'SendMessage' (invalid option 'Emote')");
        // The transcript was last cleared before the loop, so this covers all thirteen calls and
        // the two refused ones together.
        EXPECT_EQ(ops(), std::vector<std::string>{});
        EXPECT_EQ(errors, "");
        host.reset();
    }
}

}  // namespace
}  // namespace quillfen::testing
