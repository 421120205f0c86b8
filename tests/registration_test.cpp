// What start-up leaves in Lua: exactly the names of each table and
// metatable, and nothing else.
#include "support/module_fixture.h"

namespace quillfen::testing {
namespace {

class RegistrationTest : public ModuleFixture {
protected:
    // The sorted keys of a table, comma-separated.
    std::string keysOf(const std::string& table) {
        return eval("(function(t) local k = {} for name in pairs(t) do k[#k + 1] = tostring(name) end "
                    "table.sort(k) return table.concat(k, ',') end)(" + table + ")");
    }
};

TEST_F(RegistrationTest, TheLibraryTableHoldsExactlyItsElevenFunctions) {
    start();
    EXPECT_EQ(keysOf("quillfen"),
              "ActivateGameOverlay,AddFriendByName,FriendByIndex,FriendCount,GetName,GetStatus,GroupByIndex,"
              "GroupCount,LocalCSteamID,SetName,SetStatus");
    EXPECT_EQ(eval("(function() for _, f in pairs(quillfen) do if type(f) ~= 'function' then return false end end "
                   "return true end)()"),
              "true");
}

TEST_F(RegistrationTest, EachClassHasExactlyItsEntriesAndMethods) {
    start();
    run("id = quillfen.LocalCSteamID(); game = id:GameInfo(); app = game:AppInfo()");
    EXPECT_EQ(keysOf("getmetatable(id)"), "__eq,__index");
    EXPECT_EQ(keysOf("getmetatable(game)"), "__index");
    EXPECT_EQ(keysOf("getmetatable(app)"), "__index");
    EXPECT_EQ(keysOf("getmetatable(id).__index"),
              "AccountID,AccountID64,AccountInstance,AccountStatus,AccountType,AccountUniverse,AddFriend,"
              "FriendName,FriendNameHistory,FriendRelationship,GameInfo,GroupMemberByIndex,GroupMemberCount,"
              "GroupName,InviteToGroup,IsFriend,IsInGroup,RemoveFriend,SendMessage");
    EXPECT_EQ(keysOf("getmetatable(game).__index"), "AppInfo,QueryPort,ServerIP,ServerPort");
    EXPECT_EQ(keysOf("getmetatable(app).__index"), "AppID,IsMod,IsP2PFile,IsShortcut,IsSteamApp,IsValid,ModID");
    EXPECT_EQ(eval("game.IsValid, app.AppInfo, type(id), type(game), type(app)"), "nil\tnil\tuserdata\tuserdata\tuserdata");
}

TEST_F(RegistrationTest, OnlySteamIDsCompareByValue) {
    start();
    EXPECT_EQ(eval("quillfen.LocalCSteamID() == quillfen.LocalCSteamID()"), "true");
    run("id = quillfen.LocalCSteamID(); game = id:GameInfo()");
    EXPECT_EQ(eval("id:GameInfo() == id:GameInfo(), game:AppInfo() == game:AppInfo(), game == game"), "false\tfalse\ttrue");
}

TEST_F(RegistrationTest, TheThinkHookCallsThePump) {
    start();
    EXPECT_EQ(eval("type(hook.GetTable().Think.QuillfenListenForEvents)"), "function");
}

}  // namespace
}  // namespace quillfen::testing
