// The quillfen table: the local user, the friend and group lists by count and
// index, the actions, their argument errors (raised before the client is
// asked), what each asks on which interface, and the answers without an
// interface. Last, the built host running a script over the demo world.
#include <cstdio>

#include "support/module_fixture.h"
#include "support/values.h"
#include "support/platform.h"

namespace quillfen::testing {
namespace {

using nlohmann::json;

constexpr uint64_t kAlice = 76561197960287930u;

class LibraryTest : public ModuleFixture {
protected:
    // The one line the last operation left in the transcript.
    json onlyLine() {
        const std::vector<json> lines = transcript();
        EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(ops());
        return lines.empty() ? json::object() : lines.back();
    }
};

// The account number of an identifier result, or nil.
const char* const kAccountOf = "(function(id) return id and id:AccountID() end)";

TEST_F(LibraryTest, LocalCSteamIDIsTheLocalUserAskedOnTheUserInterface) {
    start();
    EXPECT_EQ(count("quillfen.LocalCSteamID()"), 1);
    const json line = onlyLine();
    EXPECT_EQ(line.value("interface", ""), "SteamUser012");
    EXPECT_EQ(line.value("op", ""), "localSteamID");
    EXPECT_EQ(eval("quillfen.LocalCSteamID():AccountID64() == " + std::to_string(kAlice) + ", quillfen.LocalCSteamID():AccountID()"),
              "true\t22202");
    EXPECT_EQ(eval("quillfen.LocalCSteamID() == quillfen.LocalCSteamID(), rawequal(quillfen.LocalCSteamID(), quillfen.LocalCSteamID())"),
              "true\tfalse");
}

TEST_F(LibraryTest, FriendCountCountsTheAccountsWhoseBitIsInTheMask) {
    start();
    const struct {
        const char* flags;
        int passed;
        int expected;
    } cases[] = {
        {"4", 4, 2},           {"1", 1, 1},           {"0x80", 0x80, 1}, {"2", 2, 1},   {"0x200", 0x200, 1},
        {"0x400", 0x400, 1},   {"0xFFFF", 0xFFFF, 7}, {"0", 0, 0},       {"4 + 1", 5, 3}, {"8", 8, 0},
        {"4.9", 4, 2},         {"-1", -1, 7},
    };
    for (const auto& c : cases) {
        const std::string call = std::string("quillfen.FriendCount(") + c.flags + ")";
        SCOPED_TRACE(call);
        clearTranscript();
        EXPECT_EQ(eval(call), std::to_string(c.expected));
        EXPECT_EQ(lastCount(), 1);
        const json line = onlyLine();
        EXPECT_EQ(line.value("interface", ""), "SteamFriends005");
        EXPECT_EQ(line.value("op", ""), "friendCount");
        EXPECT_EQ(line["args"], json::array({c.passed}));
    }
}

TEST_F(LibraryTest, FriendByIndexIsTheIndexthAccountOfTheMaskOrNil) {
    start();
    // The small world's accounts have the account numbers 3 (Bob) to 10 (Ivan).
    const struct {
        int index;
        int flags;
        const char* account;  // account number, or nil
    } cases[] = {
        {0, 4, "3"},      {1, 4, "4"},        {2, 4, "nil"},   {-1, 4, "nil"},          {0, 1, "5"},
        {0, 0x02, "6"},   {0, 0x80, "7"},        {0, 0x200, "8"}, {0, 0x400, "9"},         {2, 0xFFFF, "5"},
        {6, 0xFFFF, "9"}, {7, 0xFFFF, "nil"}, {0, 0, "nil"},   {2, 5, "5"},             {2147483647, 4, "nil"},
        {-2147483647 - 1, 4, "nil"},
    };
    for (const auto& c : cases) {
        const std::string call = "quillfen.FriendByIndex(" + std::to_string(c.index) + ", " + std::to_string(c.flags) + ")";
        SCOPED_TRACE(call);
        clearTranscript();
        EXPECT_EQ(count(call), 1);
        const json line = onlyLine();
        EXPECT_EQ(line.value("interface", ""), "SteamFriends005");
        EXPECT_EQ(line.value("op", ""), "friendByIndex");
        EXPECT_EQ(line["args"], json::array({c.index, c.flags}));
        EXPECT_EQ(eval(std::string(kAccountOf) + "(" + call + ")"), c.account);
    }
    EXPECT_EQ(eval("quillfen.FriendByIndex(0, 4):FriendName(), quillfen.FriendByIndex(0, 0x400):FriendName()"), "Bob\tHeidi");
}

TEST_F(LibraryTest, GroupsByCountAndIndex) {
    start();
    EXPECT_EQ(count("quillfen.GroupCount()"), 1);
    json line = onlyLine();
    EXPECT_EQ(line.value("interface", ""), "SteamFriends005");
    EXPECT_EQ(line.value("op", ""), "groupCount");
    EXPECT_EQ(eval("quillfen.GroupCount()"), "2");

    const struct {
        const char* argument;
        int passed;
        const char* account;
    } cases[] = {
        {"0", 0, "4"},     {"1", 1, "5"},    {"2", 2, "nil"},    {"-1", -1, "nil"}, {"1.9", 1, "5"},
        {"", 0, "4"},      {"nil", 0, "4"},  {"'x'", 0, "4"},    {"{}", 0, "4"},    {"true", 0, "4"},
        {"'1'", 1, "5"},   {"2^40", 2147483647, "nil"}, {"0/0", 0, "4"},
    };
    for (const auto& c : cases) {
        const std::string call = std::string("quillfen.GroupByIndex(") + c.argument + ")";
        SCOPED_TRACE(call);
        clearTranscript();
        EXPECT_EQ(eval(std::string(kAccountOf) + "(" + call + ")"), c.account);
        EXPECT_EQ(count(call), 1);
        const std::vector<json> asked = transcript();
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[1].value("interface", ""), "SteamFriends005");
        EXPECT_EQ(asked[1].value("op", ""), "groupByIndex");
        EXPECT_EQ(asked[1]["args"], json::array({c.passed}));
    }
    EXPECT_EQ(eval("quillfen.GroupByIndex(0):GroupName(), quillfen.GroupByIndex(0):AccountType()"),
              "Lua Hackers\tk_EAccountTypeClan");
}

TEST_F(LibraryTest, NumbersArePassedAsGetIntegerReadsThem) {
    start();
    const struct {
        const char* before;
        const char* after;
        const char* op;
        int position;
    } calls_[] = {
        {"quillfen.FriendByIndex(", ", 4)", "friendByIndex", 0},
        {"quillfen.FriendByIndex(0, ", ")", "friendByIndex", 1},
        {"quillfen.FriendCount(", ")", "friendCount", 0},
        {"quillfen.GroupByIndex(", ")", "groupByIndex", 0},
    };
    for (const auto& f : calls_) {
        for (const IntegerCase& n : kIntegerCases) {
            const std::string call = std::string(f.before) + n.lua + f.after;
            SCOPED_TRACE(call);
            clearTranscript();
            EXPECT_EQ(count(call), 1);
            const std::vector<json> lines = calls(f.op);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0]["args"][f.position], n.read);
        }
    }
}

TEST_F(LibraryTest, ArgumentErrorsComeInOrderAndAskTheClientNothing) {
    start();
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"quillfen.FriendCount()", "bad argument #1 to 'FriendCount' (number expected, got no value)"},
        {"quillfen.FriendCount('4')", "bad argument #1 to 'FriendCount' (number expected, got string)"},
        {"quillfen.FriendCount(nil, 4)", "bad argument #1 to 'FriendCount' (number expected, got nil)"},
        {"quillfen.FriendByIndex()", "bad argument #1 to 'FriendByIndex' (number expected, got no value)"},
        {"quillfen.FriendByIndex(0)", "bad argument #2 to 'FriendByIndex' (number expected, got no value)"},
        {"quillfen.FriendByIndex('0', 'x')", "bad argument #1 to 'FriendByIndex' (number expected, got string)"},
        {"quillfen.FriendByIndex(0, '4')", "bad argument #2 to 'FriendByIndex' (number expected, got string)"},
        {"quillfen.FriendByIndex(0, {})", "bad argument #2 to 'FriendByIndex' (number expected, got table)"},
        {"quillfen.FriendByIndex(quillfen.LocalCSteamID(), 4)",
         "bad argument #1 to 'FriendByIndex' (number expected, got userdata)"},
        {"quillfen.SetName()", "bad argument #1 to 'SetName' (string expected, got no value)"},
        {"quillfen.SetName(5)", "bad argument #1 to 'SetName' (string expected, got number)"},
        {"quillfen.SetName(nil, 'Zed')", "bad argument #1 to 'SetName' (string expected, got nil)"},
        {"quillfen.SetStatus()", "bad argument #1 to 'SetStatus' (string expected, got no value)"},
        {"quillfen.SetStatus(3)", "bad argument #1 to 'SetStatus' (string expected, got number)"},
        {"quillfen.SetStatus(true)", "bad argument #1 to 'SetStatus' (string expected, got boolean)"},
        // The two functions that read their text without a type test refuse
        // a value that gives none.
        {"quillfen.ActivateGameOverlay()", "bad argument #1 to 'ActivateGameOverlay' (string expected, got no value)"},
        {"quillfen.ActivateGameOverlay(nil)", "bad argument #1 to 'ActivateGameOverlay' (string expected, got nil)"},
        {"quillfen.ActivateGameOverlay({})", "bad argument #1 to 'ActivateGameOverlay' (string expected, got table)"},
        {"quillfen.ActivateGameOverlay(quillfen.LocalCSteamID())",
         "bad argument #1 to 'ActivateGameOverlay' (string expected, got userdata)"},
        {"quillfen.AddFriendByName()", "bad argument #1 to 'AddFriendByName' (string expected, got no value)"},
        {"quillfen.AddFriendByName(nil)", "bad argument #1 to 'AddFriendByName' (string expected, got nil)"},
        {"quillfen.AddFriendByName(false)", "bad argument #1 to 'AddFriendByName' (string expected, got boolean)"},
        {"quillfen.AddFriendByName(print)", "bad argument #1 to 'AddFriendByName' (string expected, got function)"},
    };
    for (const auto& c : cases) {
        clearTranscript();
        EXPECT_EQ(messageOf(c.code), c.message) << c.code;
        std::vector<std::string> asked = ops();
        // FriendByIndex(LocalCSteamID(), 4) asks for the local user first.
        if (!asked.empty() && asked.front() == "localSteamID") asked.erase(asked.begin());
        EXPECT_EQ(asked, std::vector<std::string>{}) << c.code;
    }
}

TEST_F(LibraryTest, ActionsPassTheirTextAndGiveNothing) {
    start();
    const struct {
        const char* code;
        const char* interface;
        const char* op;
        json args;
    } cases[] = {
        {"quillfen.ActivateGameOverlay('Friends')", "SteamFriends005", "activateGameOverlay", {"Friends"}},
        {"quillfen.ActivateGameOverlay('')", "SteamFriends005", "activateGameOverlay", {""}},
        {"quillfen.ActivateGameOverlay(5)", "SteamFriends005", "activateGameOverlay", {"5"}},
        {"quillfen.ActivateGameOverlay('Community', 'extra')", "SteamFriends005", "activateGameOverlay", {"Community"}},
        {"quillfen.AddFriendByName('ivan')", "SteamFriends002", "addFriendByName", {"ivan"}},
        {"quillfen.AddFriendByName('nobody')", "SteamFriends002", "addFriendByName", {"nobody"}},
        {"quillfen.AddFriendByName(12)", "SteamFriends002", "addFriendByName", {"12"}},
        {"quillfen.SetName('Zed')", "SteamFriends005", "setPersonaName", {"Zed"}},
        {"quillfen.SetName('')", "SteamFriends005", "setPersonaName", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        clearTranscript();
        EXPECT_EQ(count(c.code), 0);
        const json line = onlyLine();
        EXPECT_EQ(line.value("interface", ""), c.interface);
        EXPECT_EQ(line.value("op", ""), c.op);
        EXPECT_EQ(line["args"], c.args);
    }
}

TEST_F(LibraryTest, ActionsReachTheClient) {
    start();
    run("quillfen.AddFriendByName('ivan')");
    EXPECT_EQ(eval("quillfen.FriendCount(0x80), quillfen.FriendByIndex(1, 0x80):FriendName()"), "2\tIvan");
    run("quillfen.AddFriendByName('nobody'); quillfen.AddFriendByName('Ivan')");  // unknown; names are exact
    EXPECT_EQ(eval("quillfen.FriendCount(0xFFFF)"), "8");
    run("quillfen.SetName('Zed')");
    EXPECT_EQ(eval("quillfen.GetName(), quillfen.LocalCSteamID():FriendName()"), "Zed\tZed");
}

TEST_F(LibraryTest, GetNameAndGetStatusAnswerTheLocalPersona) {
    const struct {
        const char* self;
        const char* name;
        const char* status;
    } cases[] = {
        {R"("name": "Alice", "state": "k_EPersonaStateOnline")", "Alice", "k_EPersonaStateOnline"},
        {R"("name": "", "state": "k_EPersonaStateOffline")", "", "k_EPersonaStateOffline"},
        {R"("name": "B\u00e4r", "state": "k_EPersonaStateBusy")", "B\xc3\xa4r", "k_EPersonaStateBusy"},
        {R"("state": "k_EPersonaStateAway")", "", "k_EPersonaStateAway"},
        {R"("state": "k_EPersonaStateSnooze")", "", "k_EPersonaStateSnooze"},
        {R"("state": "k_EPersonaStateMax")", "", "k_EPersonaStateMax"},
        {R"("state": 6)", "", ""},
        {R"("state": -1)", "", ""},
        {R"("state": 2147483647)", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.self);
        start(std::string(R"({"self": {)") + c.self + "}}");
        EXPECT_EQ(eval("quillfen.GetName()"), c.name);
        EXPECT_EQ(eval("quillfen.GetStatus()"), c.status);
        EXPECT_EQ(count("quillfen.GetName(), quillfen.GetStatus()"), 2);
        std::vector<std::string> asked;
        for (const json& line : transcript()) asked.push_back(line.value("interface", "") + "." + line.value("op", ""));
        EXPECT_EQ(asked, (std::vector<std::string>{"SteamFriends005.personaName", "SteamFriends005.personaState",
                                                   "SteamFriends005.personaName", "SteamFriends005.personaState"}));
        host.reset();
    }
}

TEST_F(LibraryTest, SetStatusPassesTheValueOfANameAndIgnoresAnyOtherText) {
    start();
    const struct {
        const char* argument;
        int passed;  // -1: nothing is asked
    } cases[] = {
        {"'k_EPersonaStateOffline'", 0},
        {"'k_EPersonaStateOnline'", 1},
        {"'k_EPersonaStateBusy'", 2},
        {"'k_EPersonaStateAway'", 3},
        {"'k_EPersonaStateSnooze'", 4},
        {"'k_EPersonaStateMax'", 5},
        {"'k_EPersonaStateAway', 'extra'", 3},
        {"'k_EPersonaStateaway'", -1},
        {"'Away'", -1},
        {"''", -1},
        {"'k_EPersonaStateAway '", -1},
        // The name is the text up to its first zero byte.
        {"'k_EPersonaStateAway\\0'", 3},
        {"'k_EPersonaStateAway\\0x'", 3},
        {"'\\0k_EPersonaStateAway'", -1},
        {"'k_EChatEntryTypeEmote'", -1},
    };
    for (const auto& c : cases) {
        const std::string call = std::string("quillfen.SetStatus(") + c.argument + ")";
        SCOPED_TRACE(call);
        run("quillfen.SetStatus('k_EPersonaStateOnline')");
        clearTranscript();
        EXPECT_EQ(count(call), 0);
        if (c.passed < 0) {
            EXPECT_EQ(ops(), std::vector<std::string>{});
            EXPECT_EQ(eval("quillfen.GetStatus()"), "k_EPersonaStateOnline");
        } else {
            const json line = onlyLine();
            EXPECT_EQ(line.value("interface", ""), "SteamFriends002");
            EXPECT_EQ(line.value("op", ""), "setPersonaState");
            EXPECT_EQ(line["args"], json::array({c.passed}));
        }
        EXPECT_EQ(errors, "");
    }
    run("quillfen.SetStatus('k_EPersonaStateSnooze')");
    EXPECT_EQ(eval("quillfen.GetStatus()"), "k_EPersonaStateSnooze");
}

// Without an interface nothing is asked of it, and each function answers as
// a client that answers zero to everything.
TEST_F(LibraryTest, WithoutAnInterfaceFunctionsAnswerZeroAndCallNothing) {
    const struct {
        const char* client;
        const char* absent[3];  // the interfaces start-up could not get
        const char* local;      // LocalCSteamID():AccountID(), AccountType()
        const char* lists;      // FriendCount, FriendByIndex, GroupCount, GroupByIndex, GetName, GetStatus
    } cases[] = {
        {R"({"friendsInterfaces": false})", {"SteamFriends002", "SteamFriends005", nullptr},
         "22202\tk_EAccountTypeIndividual", "0\tnil\t0\tnil\t\tk_EPersonaStateOffline"},
        {R"({"userInterface": false})", {"SteamUser012", nullptr, nullptr}, "0\tk_EAccountTypeInvalid",
         "1\t3\t1\t4\tAlice\tk_EPersonaStateOnline"},
        {R"({"interface": false})", {"SteamUser012", "SteamFriends002", "SteamFriends005"}, "0\tk_EAccountTypeInvalid",
         "0\tnil\t0\tnil\t\tk_EPersonaStateOffline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        start(std::string(R"({"client": )") + c.client + R"(, "self": {"steamid": "76561197960287930", "name": "Alice", "state": 1},
                  "accounts": [{"steamid": "76561197960265731", "accountName": "bob", "relationship": "k_EFriendRelationshipFriend"}],
                  "groups": [{"steamid": "103582791429521412"}]})");
        EXPECT_EQ(eval("quillfen.LocalCSteamID():AccountID(), quillfen.LocalCSteamID():AccountType()"),
                  c.local);
        EXPECT_EQ(lastCount(), 2);
        EXPECT_EQ(eval(std::string("quillfen.FriendCount(4), ") + kAccountOf + "(quillfen.FriendByIndex(0, 4)), "
                       "quillfen.GroupCount(), " + kAccountOf + "(quillfen.GroupByIndex(0)), quillfen.GetName(), quillfen.GetStatus()"),
                  c.lists);
        EXPECT_EQ(lastCount(), 6);
        for (const char* action : {"quillfen.SetName('Zed')", "quillfen.SetStatus('k_EPersonaStateBusy')",
                                   "quillfen.ActivateGameOverlay('Friends')", "quillfen.AddFriendByName('bob')"})
            EXPECT_EQ(count(action), 0) << action;
        // The checks still come first.
        EXPECT_EQ(messageOf("quillfen.FriendByIndex(0)"), "bad argument #2 to 'FriendByIndex' (number expected, got no value)");
        EXPECT_EQ(messageOf("quillfen.AddFriendByName()"), "bad argument #1 to 'AddFriendByName' (string expected, got no value)");
        for (const json& line : transcript())
            for (const char* absent : c.absent)
                if (absent != nullptr) {
                    EXPECT_NE(line.value("interface", ""), absent) << line.dump();
                }
        EXPECT_EQ(errors, "");
        host.reset();
    }
}

// The host's own command line over the built-in world.
TEST(LibraryHostTest, TheHostPrintsTheDemoWorldsFriends) {
    const json world = json::parse(steamsim::demoWorldJson());
    std::string expected;
    for (const json& account : world.value("accounts", json::array())) {
        const json relationship = account.value("relationship", json(0));
        if (relationship == "k_EFriendRelationshipFriend" || relationship == 3)
            expected += account.value("name", "") + "\n";
    }
    ASSERT_FALSE(expected.empty()) << "the demo world has no friends";

    int status = -1;
    const std::string output = runHostProgram(
        {"-e", "for i = 0, quillfen.FriendCount(4) - 1 do print(quillfen.FriendByIndex(i, 4):FriendName()) end"}, &status);
    EXPECT_EQ(output, expected);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quillfen::testing
