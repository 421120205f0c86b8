// What start-up leaves in Lua besides the names: functions, userdata of
// three classes of which only CSteamID compares by value, and the pump.
#include "support/module_fixture.h"

namespace quillfen::testing {
namespace {

using RegistrationTest = ModuleFixture;

// Which names each table and metatable holds is the docs test's: it
// compares them with docs/api.md and the annotations, both ways.
TEST_F(RegistrationTest, TheLibraryHoldsFunctionsAndTheClassesUserdata) {
    start();
    EXPECT_EQ(eval("(function() for _, f in pairs(quillfen) do if type(f) ~= 'function' then return false end end "
                   "return true end)()"),
              "true");
    run("id = quillfen.LocalCSteamID(); game = id:GameInfo(); app = game:AppInfo()");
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
