// CSteamID: the identity methods, AccountID64's rounding, equality, the
// validity test behind every identifier result, and the argument checks.
#include <cinttypes>

#include "support/module_fixture.h"
#include "support/values.h"

namespace quillfen::testing {
namespace {

// The tables of local identifiers below open a new world for each row, because the scenario fixes
// who the local user is. The identifier goes in as quoted text, so no 64-bit value has to pass
// through a double, which is exact only up to 2^53.
class SteamIDTest : public ModuleFixture {
protected:
    // A world whose local user has the identifier `id`: LocalCSteamID hands
    // it out untested.
    void startWithSelf(uint64_t id) { start(R"({"self": {"steamid": ")" + decimal(id) + R"("}})"); }
};

// The answers are text because eval puts values through tostring. An empty name is expected for a
// universe or type above its Max constant, such as 9 and 14.
struct IdentityCase {
    uint64_t id;
    const char* universe;
    const char* type;
    const char* instance;
    const char* account;
};

TEST_F(SteamIDTest, IdentityMethodsTakeTheIdentifierApart) {
    // steamID takes universe, type, instance and account. The rows fill each field to its end: 255
    // and 15 fill 8 and 4 bits, 0xFFFFF the instance's 20 (1048575) and 0xFFFFFFFF the account's
    // 32, so a wrong shift or mask shows.
    const IdentityCase cases[] = {
        {steamID(1, 1, 1, 22202), "k_EUniversePublic", "k_EAccountTypeIndividual", "1", "22202"},
        {steamID(0, 0, 0, 0), "k_EUniverseInvalid", "k_EAccountTypeInvalid", "0", "0"},
        {steamID(6, 11, 0xFFFFF, 0xFFFFFFFF), "k_EUniverseMax", "k_EAccountTypeMax", "1048575", "4294967295"},
        {steamID(9, 14, 7, 5), "", "", "7", "5"},
        {steamID(1, 7, 0, 12), "k_EUniversePublic", "k_EAccountTypeClan", "0", "12"},
        {steamID(255, 15, 0, 1), "", "", "0", "1"},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(decimal(c.id));
        startWithSelf(c.id);
        run("id = quillfen.LocalCSteamID()");
        EXPECT_EQ(eval("id:AccountUniverse()"), c.universe);
        EXPECT_EQ(eval("id:AccountType()"), c.type);
        EXPECT_EQ(eval("id:AccountInstance()"), c.instance);
        EXPECT_EQ(eval("id:AccountID()"), c.account);
        // Only the last call in a Lua list keeps all its results, so 2 means that AccountUniverse
        // gives exactly one value. The rows that expect "" need this, because eval answers "" for
        // no value too.
        EXPECT_EQ(count("id:AccountID(), id:AccountUniverse()"), 2);
        host.reset();
    }
}

TEST_F(SteamIDTest, AccountID64RoundsTheUnsignedValueOnce) {
    const double two56 = 72057594037927936.0, two52 = 4503599627370496.0, two32 = 4294967296.0;
    // Between 2^56 and 2^57 doubles lie 16 apart, so accounts 0 and 1 give the same number. 8 is
    // halfway between 0 and 16 and goes down to 0; 24 is halfway between 16 and 32 and goes up to
    // 32, the even multiple. Bit 63 would come out negative if read as signed, and 64 set bits
    // round up to 2^64.
    const struct {
        uint64_t id;
        double expected;
    } cases[] = {
        {steamID(1, 1, 1, 1), two56 + two52 + two32},
        {steamID(1, 1, 1, 0), two56 + two52 + two32},
        {steamID(1, 1, 1, 8), two56 + two52 + two32},  // a tie goes to even
        {steamID(1, 1, 1, 24), two56 + two52 + two32 + 32},
        {uint64_t(1) << 63, 9223372036854775808.0},
        {~uint64_t(0), 18446744073709551616.0},
        {(uint64_t(1) << 53) - 1, 9007199254740991.0},
        {steamID(0, 0, 0xABCDE, 0x12345678), double(steamID(0, 0, 0xABCDE, 0x12345678))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(decimal(c.id));
        startWithSelf(c.id);
        run("x = quillfen.LocalCSteamID():AccountID64()");
        // The number is read directly because tostring keeps 14 digits: the first and fourth rows
        // would both print as 7.6561197960266e+16.
        lua_getglobal(L(), "x");
        EXPECT_EQ(lua_tonumber(L(), -1), c.expected);
        lua_pop(L(), 1);
        host.reset();
    }
}

TEST_F(SteamIDTest, EqualityComparesAllSixtyFourBits) {
    // The user is also member 0 of the group, and the second friend is member 1, so two different
    // calls can fetch the same identifier.
    const char* world = R"({
      "self": {"steamid": "76561197960265731"},
      "accounts": [
        {"steamid": "76561197960265732", "relationship": "k_EFriendRelationshipFriend"},
        {"steamid": "76561197960265733", "relationship": "k_EFriendRelationshipFriend"}
      ],
      "groups": [{"steamid": "103582791429521412", "members": ["76561197960265731", "76561197960265733"]}]
    })";
    start(world);
    // Two separate userdata are equal here only through __eq; without it Lua would compare the
    // objects and answer false.
    EXPECT_EQ(eval("quillfen.LocalCSteamID() == quillfen.GroupByIndex(0):GroupMemberByIndex(0)"), "true");
    EXPECT_EQ(eval("quillfen.LocalCSteamID() == quillfen.FriendByIndex(0, 4)"), "false");
    EXPECT_EQ(eval("quillfen.GroupByIndex(0):GroupMemberByIndex(1) == quillfen.FriendByIndex(1, 4)"), "true");
    EXPECT_EQ(eval("quillfen.GroupByIndex(0):GroupMemberByIndex(1) == quillfen.FriendByIndex(0, 4)"), "false");
    EXPECT_EQ(eval("rawequal(quillfen.LocalCSteamID(), quillfen.LocalCSteamID())"), "false");  // a record each
    host.reset();

    // The same account number in instances 0 and 1.
    start(R"({"self": {"steamid": ")" + decimal(steamID(1, 3, 0, 5)) + R"("},
              "accounts": [{"steamid": ")" + decimal(steamID(1, 3, 1, 5)) + R"(", "relationship": "k_EFriendRelationshipFriend"}]})");
    // The two differ by 2^32 and share their low 32 bits, so comparing account numbers alone would
    // answer true.
    EXPECT_EQ(eval("quillfen.LocalCSteamID() == quillfen.FriendByIndex(0, 4)"), "false");
    EXPECT_EQ(eval("quillfen.LocalCSteamID() ~= quillfen.FriendByIndex(0, 4)"), "true");
}

TEST_F(SteamIDTest, IdentifierResultsAreNilUnlessValid) {
    // An individual (type 1) passes with instance 1 and fails with instance 0 or account 0; a clan
    // (7) needs instance 0 and a non-zero account; type 3 may have account 0. Types 0 and 11 and
    // universes 0 and 6 are the Invalid and Max ends and fail.
    const struct {
        uint64_t id;
        bool valid;
    } cases[] = {
        // (The identifier 0, which the client answers past the end of a
        // list, is no account a world can hold: the library tests cover it.)
        {steamID(1, 1, 1, 0), false},
        {steamID(1, 1, 0, 5), false},
        {steamID(1, 1, 1, 5), true},
        {steamID(1, 7, 0, 5), true},
        {steamID(1, 7, 1, 5), false},
        {steamID(1, 7, 0, 0), false},
        {steamID(1, 3, 0, 0), true},
        {steamID(5, 10, 77, 0), true},
        {steamID(1, 11, 0, 5), false},
        {steamID(1, 0, 0, 5), false},
        {steamID(0, 3, 0, 5), false},
        {steamID(6, 3, 0, 5), false},
        {steamID(6, 1, 1, 5), false},
    };
    std::string accounts;
    // Row order becomes list order: all the accounts are friends, so row i is FriendByIndex(i, 4)
    // below, and a refused identifier still holds its place.
    for (const auto& c : cases)
        accounts += std::string(accounts.empty() ? "" : ",") + R"({"steamid": ")" + decimal(c.id) +
                    R"(", "relationship": "k_EFriendRelationshipFriend"})";
    start(R"({"accounts": [)" + accounts + "]}");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(decimal(cases[i].id));
        const std::string call = "quillfen.FriendByIndex(" + std::to_string(i) + ", 4)";
        // A refused identifier is one nil, not an empty result, so the count is 1 for both kinds
        // of row.
        EXPECT_EQ(count(call), 1);
        EXPECT_EQ(eval(call + " ~= nil"), cases[i].valid ? "true" : "false");
    }
}

TEST_F(SteamIDTest, LocalIdentifierIsPushedEvenWhenInvalid) {
    startWithSelf(0);
    EXPECT_EQ(eval("type(quillfen.LocalCSteamID()), quillfen.LocalCSteamID():AccountID()"), "userdata\t0");
}

TEST_F(SteamIDTest, MethodsRejectAnythingButASteamID) {
    start();
    // f, game and app are userdata of other kinds, so a check that looked only at the Lua type
    // would let them through.
    run("f = io.open('" QUILLFEN_SOURCE_DIR "/CMakeLists.txt'); id = quillfen.LocalCSteamID(); game = id:GameInfo(); app = game:AppInfo()");
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"id.AccountID(5)", "bad argument #1 to 'AccountID' (CSteamID expected, got number)"},
        {"id.AccountID()", "bad argument #1 to 'AccountID' (CSteamID expected, got no value)"},
        {"id.AccountType(nil)", "bad argument #1 to 'AccountType' (CSteamID expected, got nil)"},
        {"id.AccountID64({})", "bad argument #1 to 'AccountID64' (CSteamID expected, got table)"},
        {"id.AccountUniverse(f)", "bad argument #1 to 'AccountUniverse' (CSteamID expected, got userdata)"},
        {"id.AccountInstance(game)", "bad argument #1 to 'AccountInstance' (CSteamID expected, got userdata)"},
        {"id.AccountID(app)", "bad argument #1 to 'AccountID' (CSteamID expected, got userdata)"},
        {"local m = id.AccountID; local t = {AccountID = m}; t:AccountID()",
         "calling 'AccountID' on bad self (CSteamID expected, got table)"},
        {"getmetatable(id).__eq(id, 5)", "bad argument #2 to '__eq' (CSteamID expected, got number)"},
    };
    // errorOf keeps the position in front, such as "test:1: ", so the message is searched for, not
    // compared whole.
    for (const auto& c : cases) EXPECT_NE(errorOf(c.code).find(c.message), std::string::npos) << c.code << "\n  got: " << errorOf(c.code);
    EXPECT_EQ(eval("f:read('*l') ~= nil"), "true");  // the file handle was not touched
}

TEST_F(SteamIDTest, ComparingWithOtherValuesIsFalseWithoutAnError) {
    start();
    // Lua consults __eq only for operands of the same type, so these are unequal before the module
    // is asked. The error for the number 5 in the test above therefore needs a direct call.
    EXPECT_EQ(eval("quillfen.LocalCSteamID() == 5, quillfen.LocalCSteamID() == {}, quillfen.LocalCSteamID() == nil"),
              "false\tfalse\tfalse");
}

}  // namespace
}  // namespace quillfen::testing
