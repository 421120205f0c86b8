// Start-up against every combination of the client's failures: seven
// "client" flags of the scenario (each friends interface alone), 128 worlds.
// In each, the console lines are
// the ones for that combination, and every function, method and event of the
// module is used once with good arguments: with the interfaces it needs it
// answers what the world holds; without them it answers what its row says,
// as a client that answers zero would have it ("", 0, false, nil, the zero
// identifier, an all-zero game, "k_EPersonaStateOffline",
// "k_EFriendRelationshipNone"), actions do nothing, and nothing is asked of
// an interface the client did not hand out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <set>
#include <string>
#include <utility>

#include "function_rows.h"
#include "kinds.h"
#include "messages.h"
#include "support/module_fixture.h"

namespace quillfen::testing {
namespace {

using nlohmann::json;

constexpr uint64_t kAlice = 76561197960287930u;  // the local user
constexpr uint64_t kBob = 76561197960265731u;    // first friend; plays a game

struct Combination {
    bool interface, pipe, user, userInterface, friends002, friends005, loggedOn;

    // Bit i set: flag i fails.
    static Combination fromBits(unsigned bits) {
        return {!(bits & 1), !(bits & 2), !(bits & 4), !(bits & 8), !(bits & 16), !(bits & 32), !(bits & 64)};
    }
    bool has(Needs needs) const {
        switch (needs) {
        case Needs::nothing: return true;
        case Needs::user: return interface && userInterface;
        case Needs::friends002: return interface && friends002;
        case Needs::friends005: return interface && friends005;
        case Needs::eitherFriends: return interface && (friends002 || friends005);
        }
        return false;
    }
    bool hasPipe() const { return interface && pipe; }

    std::string scenario() const {
        json world = json::parse(kSmallWorld);
        world["client"] = {{"interface", interface}, {"pipe", pipe},
                           {"user", user}, {"userInterface", userInterface},
                           {"friends002", friends002}, {"friends005", friends005}, {"loggedOn", loggedOn}};
        return world.dump();
    }

    // The lines of the problems before the one about missing interfaces.
    std::string console() const {
        if (!interface) return messages::kNoSteamClient;
        std::string lines;
        if (!pipe) lines += messages::kNoPipe;
        if (!user) lines += messages::kNoUser;
        if (userInterface && !loggedOn) lines += messages::kOffline;
        return lines;
    }

    std::string describe() const {
        std::string d = "client:";
        const char* names[] = {"interface", "pipe", "user", "userInterface", "friends002", "friends005", "loggedOn"};
        const bool values[] = {interface, pipe, user, userInterface, friends002, friends005, loggedOn};
        for (int i = 0; i < 7; ++i)
            if (!values[i]) d += std::string(" no-") + names[i];
        return d;
    }
};

struct Query {
    const char* expression;  // one value, through tostring
    Needs needs;
    const char* world;  // with the interface: what the small world holds
    const char* zero;   // without it
};

// What a function that asks the client answers in the small world, and what
// follows from it without the interface. `bob` is the first friend when
// SteamFriends005 is there, else the local identifier (itself the zero
// identifier without the user interface); `group` likewise the first group;
// `player` is Bob whatever the client handed out (made from his identifier),
// for the game he plays, which either friends interface answers. idOf gives
// an identifier's account number, or nil.
const Query kQueries[] = {
    {"quillfen.LocalCSteamID():AccountID()", Needs::user, "22202", "0"},
    {"quillfen.LocalCSteamID():AccountType()", Needs::user, "k_EAccountTypeIndividual", "k_EAccountTypeInvalid"},
    {"quillfen.FriendCount(4)", Needs::friends005, "2", "0"},
    {"quillfen.FriendCount(0xFFFF)", Needs::friends005, "7", "0"},
    {"idOf(quillfen.FriendByIndex(0, 4))", Needs::friends005, "3", "nil"},
    {"idOf(quillfen.FriendByIndex(1, 4))", Needs::friends005, "4", "nil"},
    {"quillfen.GroupCount()", Needs::friends005, "2", "0"},
    {"idOf(quillfen.GroupByIndex(0))", Needs::friends005, "4", "nil"},
    {"quillfen.GetName()", Needs::friends005, "Alice", ""},
    {"quillfen.GetStatus()", Needs::friends005, "k_EPersonaStateOnline", "k_EPersonaStateOffline"},
    {"bob:AccountStatus()", Needs::friends005, "k_EPersonaStateAway", "k_EPersonaStateOffline"},
    {"bob:FriendRelationship()", Needs::friends005, "k_EFriendRelationshipFriend", "k_EFriendRelationshipNone"},
    {"bob:FriendName()", Needs::friends005, "Bob", ""},
    {"bob:FriendNameHistory(0)", Needs::friends005, "Bobby", ""},
    {"bob:FriendNameHistory(1)", Needs::friends005, "B0b", ""},
    {"group:GroupName()", Needs::friends005, "Lua Hackers", ""},
    {"group:GroupMemberCount()", Needs::friends005, "2", "0"},
    {"idOf(group:GroupMemberByIndex(0))", Needs::friends005, "3", "nil"},
    {"idOf(group:GroupMemberByIndex(2))", Needs::friends005, "nil", "nil"},
    {"bob:IsInGroup(group)", Needs::friends005, "true", "false"},
    {"bob:IsFriend(4)", Needs::friends005, "true", "false"},
    {"player:GameInfo():ServerIP()", Needs::eitherFriends, "192.168.1.10", "0.0.0.0"},
    {"player:GameInfo():ServerPort()", Needs::eitherFriends, "27015", "0"},
    {"player:GameInfo():QueryPort()", Needs::eitherFriends, "27016", "0"},
    {"player:GameInfo():AppInfo():AppID()", Needs::eitherFriends, "4000", "0"},
    {"player:GameInfo():AppInfo():ModID()", Needs::eitherFriends, "0", "0"},
    {"player:GameInfo():AppInfo():IsValid()", Needs::eitherFriends, "true", "false"},
    {"player:GameInfo():AppInfo():IsSteamApp()", Needs::eitherFriends, "true", "true"},
    {"player:GameInfo():AppInfo():IsMod()", Needs::eitherFriends, "false", "false"},
    {"player:GameInfo():AppInfo():IsP2PFile()", Needs::eitherFriends, "false", "false"},
    {"player:GameInfo():AppInfo():IsShortcut()", Needs::eitherFriends, "false", "false"},
    {"bob == (quillfen.FriendByIndex(0, 4) or quillfen.LocalCSteamID())", Needs::nothing, "true", "true"},
};

// Actions: no value, and the operation reaches the client only when it has
// handed out the interface.
struct Action {
    const char* call;
    Needs needs;
    const char* op;  // the client's operation
};

const Action kActions[] = {
    {"quillfen.ActivateGameOverlay('Friends')", Needs::friends005, "activateGameOverlay"},
    {"quillfen.AddFriendByName('ivan')", Needs::friends002, "addFriendByName"},
    {"quillfen.SetName('Zed')", Needs::friends005, "setPersonaName"},
    {"quillfen.SetStatus('k_EPersonaStateAway')", Needs::friends002, "setPersonaState"},
    {"bob:SendMessage('hi')", Needs::friends002, "sendMessage"},
    {"bob:SendMessage('waves', 'k_EChatEntryTypeEmote')", Needs::friends002, "sendMessage"},
    {"bob:AddFriend()", Needs::friends002, "addFriend"},
    {"bob:RemoveFriend()", Needs::friends002, "removeFriend"},
    {"bob:InviteToGroup(group)", Needs::friends002, "inviteToGroup"},
};

// A call of a row's function with good arguments: `bob` as the receiver and
// for any other CSteamID, `group` for the second, 0 for a number and any
// other value, 'x' for a text; no entry type.
std::string callOf(const FunctionRow& row) {
    std::string arguments;
    for (const char* take = row.takes; *take != '\0'; ++take) {
        if (take == row.takes && row.place != Place::quillfenTable) continue;  // the receiver
        const char* argument = *take == 'S' ? "group" : *take == 's' || *take == 't' ? "'x'" : *take == 'e' ? "" : "0";
        if (*argument == '\0') continue;
        arguments += (arguments.empty() ? "" : ", ") + std::string(argument);
    }
    const std::string receiver = row.takes[0] == 'S' ? "bob" : row.takes[0] == 'G' ? "bob:GameInfo()" : "bob:GameInfo():AppInfo()";
    if (row.place == Place::quillfenTable) return "quillfen." + std::string(row.name) + "(" + arguments + ")";
    return receiver + ":" + row.name + "(" + arguments + ")";
}

// What a row's answer without its interface shows: the call wrapped in an
// expression, and what that gives.
std::pair<std::string, std::string> withoutItsInterface(const FunctionRow& row) {
    const std::string call = callOf(row);
    switch (row.without) {
    case Without::emptyText: return {call, ""};
    case Without::zero: return {call, "0"};
    case Without::falseAnswer: return {call, "false"};
    case Without::nil: return {call, "nil"};
    case Without::offline: return {call, "k_EPersonaStateOffline"};
    case Without::noRelationship: return {call, "k_EFriendRelationshipNone"};
    case Without::zeroID: return {"string.format('%.0f', " + call + ":AccountID64())", "0"};
    case Without::zeroGame:
        return {"(function(g) local a = g:AppInfo() return table.concat({g:ServerIP(), g:ServerPort(), g:QueryPort(), "
                "a:AppID(), a:ModID(), tostring(a:IsValid())}, ' ') end)(" + call + ")",
                "0.0.0.0 0 0 0 0 false"};
    case Without::unchanged: break;
    }
    return {call, "?"};
}

bool asksTheClient(const FunctionRow& row) { return row.needs != Needs::nothing; }

// Whether an entry of the list names the row's function and, when `needs`
// is given, says the row's interface.
template <typename Entry, typename Text>
bool named(const FunctionRow& row, const Entry& entries, Text text, bool sameNeeds = false) {
    const std::string method = ":" + std::string(row.name) + "(";
    const std::string function = "quillfen." + std::string(row.name) + "(";
    for (const auto& entry : entries) {
        const std::string said = text(entry);
        if (said.find(row.place == Place::quillfenTable ? function : method) != std::string::npos &&
            (!sameNeeds || entry.needs == row.needs))
            return true;
    }
    return false;
}

// Every function that asks the client has its place in this test's lists:
// its queries what the world answers, its actions what reaches the client;
// and the interface one of them names is its row's, which start-up's line
// about a missing interface is made from.
TEST(FailureMatrixLists, NameEveryFunctionThatAsksTheClient) {
    const auto action = [](const Action& a) { return a.call; };
    const auto query = [](const Query& q) { return q.expression; };
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows) {
            if (!asksTheClient(row)) continue;
            if (row.gives == Gives::nothing) {
                EXPECT_TRUE(named(row, kActions, action)) << row.name << " has no action";
                EXPECT_TRUE(named(row, kActions, action, true)) << row.name << "'s row names another interface";
            } else {
                EXPECT_TRUE(named(row, kQueries, query)) << row.name << " has no query";
                EXPECT_TRUE(named(row, kQueries, query, true)) << row.name << "'s row names another interface";
            }
        }
}

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", x);
    return text;
}

class FailureMatrixTest : public ModuleFixture {
protected:
    // Start-up's lines: the client's problems, then one line when the
    // client, reached with a pipe and a user, left an interface out, which
    // names each missing interface and exactly the functions that need one.
    static void expectConsole(const Combination& c, const std::string& console) {
        const std::string problems = c.console();
        ASSERT_EQ(console.substr(0, problems.size()), problems);
        const std::string line = console.substr(problems.size());
        const struct {
            const char* name;
            Needs needs;
        } interfaces[] = {{"SteamUser012", Needs::user}, {"SteamFriends002", Needs::friends002},
                          {"SteamFriends005", Needs::friends005}};
        bool missing = false;
        for (const auto& i : interfaces) missing = missing || !c.has(i.needs);
        if (!(c.interface && c.pipe && c.user && missing)) {
            EXPECT_EQ(line, "");
            return;
        }
        const std::string prefix = messages::kMissingInterfaces;
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        const size_t colon = line.find(": ", prefix.size());
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string named = line.substr(prefix.size(), colon - prefix.size());
        for (const auto& i : interfaces) EXPECT_EQ(named.find(i.name) != std::string::npos, !c.has(i.needs)) << line;
        std::set<std::string> words;
        std::string word;
        for (char ch : line.substr(colon)) {
            if (std::isalnum(static_cast<unsigned char>(ch))) {
                word += ch;
            } else if (!word.empty()) {
                words.insert(word);
                word.clear();
            }
        }
        for (const FunctionRows* rows : everyFunctionTable)
            for (const FunctionRow& row : *rows)
                EXPECT_EQ(words.count(row.name) == 1, !c.has(row.needs)) << row.name << " in " << line;
    }

    // Nothing in the transcript so far went to an interface the client did
    // not hand out; then a fresh transcript.
    void expectOnlyHandedOutInterfaces(const Combination& c) {
        for (const json& line : transcript()) {
            const std::string in = line.value("interface", "");
            if (!c.interface) {
                EXPECT_EQ(in, "exports") << line.dump();
            }
            if (!c.has(Needs::user)) {
                EXPECT_NE(in, "SteamUser012") << line.dump();
            }
            if (!c.has(Needs::friends002)) {
                EXPECT_NE(in, "SteamFriends002") << line.dump();
            }
            if (!c.has(Needs::friends005)) {
                EXPECT_NE(in, "SteamFriends005") << line.dump();
            }
        }
        clearTranscript();
    }

    // The global `name`: a CSteamID of `id` as the module makes one, its
    // record and seal wearing the class's metatable (`steamIDMeta`), which a
    // script cannot have without SteamFriends005.
    void setSteamID(const char* name, uint64_t id) {
        lua_State* L = this->L();
        const CSteamID record = CSteamID::fromValue(id);
        auto* memory = static_cast<unsigned char*>(lua_newuserdata(L, kSealedSize<CSteamID>));
        std::memcpy(memory, &record, sizeof record);
        const uint64_t seal = kClassSeal<kTypeCSteamID>;
        std::memcpy(memory + kSealAt<CSteamID>, &seal, sizeof seal);
        lua_getglobal(L, "steamIDMeta");
        lua_setmetatable(L, -2);
        lua_setglobal(L, name);
    }

    void useEveryFunction(const Combination& c) {
        ASSERT_TRUE(run(R"lua(
            function idOf(id) if id == nil then return nil end return id:AccountID() end
            bob = quillfen.FriendByIndex(0, 4) or quillfen.LocalCSteamID()
            group = quillfen.GroupByIndex(0) or quillfen.LocalCSteamID()
            steamIDMeta = getmetatable(quillfen.LocalCSteamID())
            events = {}
            for _, event in ipairs({ "QuillfenFriendGameLaunched", "QuillfenFriendGameClosed",
                                     "QuillfenGameOverlayToggled" }) do
              hook.Add(event, "matrix", function(v) events[#events + 1] = event .. " " .. tostring(
                type(v) == "userdata" and v:AccountID() or v) end)
            end)lua"));
        setSteamID("player", kBob);

        for (const Query& q : kQueries) {
            SCOPED_TRACE(q.expression);
            EXPECT_EQ(eval(q.expression), c.has(q.needs) ? q.world : q.zero);
            EXPECT_EQ(lastCount(), 1);
        }

        // Each function that asks the client, as its row says.
        for (const FunctionRows* rows : everyFunctionTable)
            for (const FunctionRow& row : *rows) {
                if (!asksTheClient(row) || row.gives == Gives::nothing) continue;
                const auto [expression, zero] = withoutItsInterface(row);
                SCOPED_TRACE(expression);
                const std::string answer = eval(expression);
                if (!c.has(row.needs)) {
                    EXPECT_EQ(answer, zero);
                }
            }

        // The identity methods read the record alone: they answer for
        // whichever identifier `bob` is in this world.
        const uint64_t bob = c.has(Needs::friends005) ? kBob : c.has(Needs::user) ? kAlice : 0;
        const CSteamID id = CSteamID::fromValue(bob);
        EXPECT_EQ(eval("bob:AccountID()"), std::to_string(id.accountID()));
        EXPECT_EQ(eval("bob:AccountInstance()"), std::to_string(id.accountInstance()));
        EXPECT_EQ(eval("string.format('%.0f', bob:AccountID64())"), number(double(bob)));
        EXPECT_EQ(eval("bob:AccountUniverse()"), bob != 0 ? "k_EUniversePublic" : "k_EUniverseInvalid");
        EXPECT_EQ(eval("bob:AccountType()"), bob != 0 ? "k_EAccountTypeIndividual" : "k_EAccountTypeInvalid");

        // The pump, called as the host does and as a script could.
        EXPECT_EQ(count("hook.GetTable().Think.QuillfenListenForEvents()"), 0);
        expectOnlyHandedOutInterfaces(c);
        steamsim::queuePersonaChange(CSteamID::fromValue(kBob), 0x10);  // k_EPersonaChangeGamePlayed
        frame();
        // Without either friends interface nobody is asked whether Bob plays.
        const char* event = !c.hasPipe()                     ? ""
                            : c.has(Needs::eitherFriends) ? "QuillfenFriendGameLaunched 3"
                                                           : "QuillfenFriendGameClosed 3";
        EXPECT_EQ(eval("table.concat(events, '; ')"), event);
        EXPECT_EQ(steamsim::pendingCallbacks(), c.hasPipe() ? 0u : 1u);
        expectOnlyHandedOutInterfaces(c);

        // Actions, each once, then what they did.
        for (const Action& a : kActions) {
            SCOPED_TRACE(a.call);
            EXPECT_EQ(count(a.call), 0);
            EXPECT_EQ(!calls(a.op).empty(), c.has(a.needs));
            expectOnlyHandedOutInterfaces(c);
        }
        EXPECT_EQ(eval("quillfen.GetName()"), c.has(Needs::friends005) ? "Zed" : "");
        expectOnlyHandedOutInterfaces(c);
    }
};

TEST_F(FailureMatrixTest, EveryCombinationOfTheClientsFailures) {
    for (unsigned bits = 0; bits < 128; ++bits) {
        const Combination c = Combination::fromBits(bits);
        SCOPED_TRACE(c.describe());
        start(c.scenario(), true);
        ASSERT_TRUE(host);
        expectConsole(c, console);

        // Start-up asks nothing of an interface it did not get, and only
        // asks whether the user is logged on when it has the user interface.
        EXPECT_EQ(calls("isLoggedOn").size(), c.has(Needs::user) ? 1u : 0u);
        expectOnlyHandedOutInterfaces(c);

        useEveryFunction(c);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u);
        host.reset();
    }
}

// Each function, called with good arguments in a world with every
// interface, answers what its row says it gives: that many values, of that
// kind. (The rows' gives are the functions' result types, checked when the
// module is compiled; this holds what each result type pushes to its word.)
TEST_F(FailureMatrixTest, EveryFunctionGivesWhatItsRowSays) {
    start(Combination::fromBits(0).scenario(), true);
    ASSERT_TRUE(run(R"lua(
        bob = quillfen.FriendByIndex(0, 4)
        group = quillfen.GroupByIndex(0)
        function kindOf(...)
          local n, v = select('#', ...), ...
          local kind = type(v)
          if n == 0 then return "nothing" end
          if kind == "userdata" then
            kind = v.AccountID and "CSteamID" or v.ServerIP and "CGameInfo" or v.AppID and "CAppInfo" or kind
          end
          return n == 1 and kind or n .. " values"
        end)lua"));
    const auto kindsOf = [](Gives gives) -> std::vector<std::string> {
        switch (gives) {
        case Gives::nothing: return {"nothing"};
        case Gives::number: return {"number"};
        case Gives::text: return {"string"};
        case Gives::boolean: return {"boolean"};
        case Gives::steamID: return {"CSteamID"};
        case Gives::steamIDOrNil: return {"CSteamID", "nil"};
        case Gives::gameInfo: return {"CGameInfo"};
        case Gives::appInfo: return {"CAppInfo"};
        }
        return {};
    };
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows) {
            const std::string call = row.place == Place::steamIDMetamethod ? "getmetatable(bob).__eq(bob, group)"
                                     : row.place == Place::thinkHook
                                         ? "hook.GetTable().Think." + std::string(row.name) + "()"
                                         : callOf(row);
            const std::string kind = eval("kindOf(" + call + ")");
            const std::vector<std::string> kinds = kindsOf(row.gives);
            EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << call << " gave " << kind;
        }
    EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace quillfen::testing
