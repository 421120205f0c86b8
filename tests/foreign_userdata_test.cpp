// Userdata the module did not make, wearing the metatable of one of its
// classes, as debug.setmetatable (or another native module's value) makes
// them: each method refuses every one, whatever its size: one whose size is
// not the class's record size by the host's check, one of that size (a file
// handle of the same size, a value of another class of the same size) by
// the record's seal, which it does not hold.
#include <cstring>

#include "support/module_fixture.h"

namespace quillfen::testing {
namespace {

class ForeignUserdataTest : public ModuleFixture {
protected:
    void SetUp() override {
        start();
        ASSERT_TRUE(run(R"lua(
            id = quillfen.FriendByIndex(0, 4)
            game = id:GameInfo()
            app = game:AppInfo()
            meta = { CSteamID = getmetatable(id), CGameInfo = getmetatable(game), CAppInfo = getmetatable(app) }
            sizeOf = { CSteamID = 16, CGameInfo = 40, CAppInfo = 16 }
            methods = {}
            for class, mt in pairs(meta) do
              methods[class] = {}
              for name in pairs(mt.__index) do methods[class][#methods[class] + 1] = name end
            end
        )lua"));
    }

    // The global `name`: a userdata of `size` bytes, each `fill`, wearing the
    // metatable of `cls`.
    void makeForeign(const char* name, size_t size, uint8_t fill, const char* cls) {
        lua_State* L = this->L();
        void* memory = lua_newuserdata(L, size);
        std::memset(memory, fill, size);
        lua_getglobal(L, "meta");
        lua_getfield(L, -1, cls);
        lua_remove(L, -2);
        lua_setmetatable(L, -2);
        lua_setglobal(L, name);
    }

    // Every method of `cls` called on the global `name`, and the errors.
    std::string refusals(const char* name, const char* cls) {
        return eval(std::string(R"lua((function()
              local out = {}
              for _, m in ipairs(methods[")lua") +
                    cls + "\"]) do local ok, e = pcall(meta[\"" + cls + "\"].__index[m], " + name + R"lua(, 0, "x")
                out[#out + 1] = ok and (m .. " answered") or e:match("%(.*%)$") end
              return table.concat(out, "|")
            end)())lua");
    }

    // How many methods the class's method table holds.
    size_t methodCount(const char* cls) { return std::stoul(eval(std::string("#methods.") + cls)); }

    static std::string repeated(const std::string& text, size_t n) {
        std::string all;
        for (size_t i = 0; i < n; ++i) all += (i ? "|" : "") + text;
        return all;
    }
};

TEST_F(ForeignUserdataTest, AUserdataOfAnotherSizeIsRefused) {
    const struct {
        const char* name;
        size_t recordSize;
    } classes[] = {{"CSteamID", 16}, {"CGameInfo", 40}, {"CAppInfo", 16}};
    for (const auto& cls : classes) {
        // Every size, the class's own among them (its seal refuses that).
        for (size_t size : {0u, 1u, 4u, 7u, 8u, 9u, 16u, 24u, 31u, 32u, 33u, 40u, 64u}) {
            SCOPED_TRACE(std::string(cls.name) + " of " + std::to_string(size) + " bytes");
            makeForeign("foreign", size, 0xFF, cls.name);
            EXPECT_EQ(refusals("foreign", cls.name),
                      repeated(std::string("(") + cls.name + " expected, got userdata)", methodCount(cls.name)));
        }
    }
    // Values of the module's other classes, and a file handle, given the
    // metatable by the debug library.
    ASSERT_TRUE(run(R"lua(
        idAsGame = quillfen.FriendByIndex(0, 4) debug.setmetatable(idAsGame, meta.CGameInfo)
        gameAsApp = id:GameInfo() debug.setmetatable(gameAsApp, meta.CAppInfo)
        fileAsGame = io.tmpfile() debug.setmetatable(fileAsGame, meta.CGameInfo)
        proxyAsID = newproxy(false) debug.setmetatable(proxyAsID, meta.CSteamID)
    )lua"));
    EXPECT_EQ(refusals("idAsGame", "CGameInfo"), repeated("(CGameInfo expected, got userdata)", methodCount("CGameInfo")));
    EXPECT_EQ(refusals("gameAsApp", "CAppInfo"), repeated("(CAppInfo expected, got userdata)", methodCount("CAppInfo")));
    EXPECT_EQ(refusals("fileAsGame", "CGameInfo"), repeated("(CGameInfo expected, got userdata)", methodCount("CGameInfo")));
    EXPECT_EQ(refusals("proxyAsID", "CSteamID"), repeated("(CSteamID expected, got userdata)", methodCount("CSteamID")));
    // "==" reaches the class's __eq with the foreign value: an error too.
    const std::string eq = errorOf("local _ = id == proxyAsID");
    EXPECT_NE(eq.find("bad argument #2"), std::string::npos) << eq;
    EXPECT_NE(eq.find("(CSteamID expected, got userdata)"), std::string::npos) << eq;
    // The genuine values answer as ever.
    EXPECT_EQ(eval("id:FriendName(), game:ServerIP(), app:AppID()"), "Bob\t192.168.1.10\t4000");
    EXPECT_EQ(errors, "");
}

// A value of one class given the metatable of another of the same record
// size, and a file handle given a class's metatable (8 bytes under 32-bit
// LuaJIT, as a CSteamID was before records were sealed; 16 on 64-bit): each
// refused, whatever its bytes, the genuine values untouched.
TEST_F(ForeignUserdataTest, AValueOfTheClassSizeItDidNotMakeIsRefused) {
    for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
        SCOPED_TRACE(int(fill));
        makeForeign("foreignGame", 40, fill, "CGameInfo");
        makeForeign("foreignID", 16, fill, "CSteamID");
        makeForeign("foreignApp", 16, fill, "CAppInfo");
        EXPECT_EQ(refusals("foreignGame", "CGameInfo"),
                  repeated("(CGameInfo expected, got userdata)", methodCount("CGameInfo")));
        EXPECT_EQ(refusals("foreignID", "CSteamID"), repeated("(CSteamID expected, got userdata)", methodCount("CSteamID")));
        EXPECT_EQ(refusals("foreignApp", "CAppInfo"), repeated("(CAppInfo expected, got userdata)", methodCount("CAppInfo")));
    }
    ASSERT_TRUE(run(R"lua(
        idAsApp = quillfen.FriendByIndex(0, 4) debug.setmetatable(idAsApp, meta.CAppInfo)
        appAsID = id:GameInfo():AppInfo() debug.setmetatable(appAsID, meta.CSteamID)
        stdoutAsID = io.stdout
        debug.setmetatable(stdoutAsID, meta.CSteamID)
    )lua"));
    EXPECT_EQ(refusals("idAsApp", "CAppInfo"), repeated("(CAppInfo expected, got userdata)", methodCount("CAppInfo")));
    EXPECT_EQ(refusals("appAsID", "CSteamID"), repeated("(CSteamID expected, got userdata)", methodCount("CSteamID")));
    EXPECT_EQ(refusals("stdoutAsID", "CSteamID"), repeated("(CSteamID expected, got userdata)", methodCount("CSteamID")));
    EXPECT_EQ(messageOf("local _ = io.stdout:AccountID()"),
              "calling 'AccountID' on bad self (CSteamID expected, got userdata)");
    EXPECT_EQ(eval("id:FriendName(), game:ServerIP(), app:AppID()"), "Bob\t192.168.1.10\t4000");
    EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace quillfen::testing
