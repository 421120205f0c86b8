// quillfen-host's command line as a user runs it (harness.h): require.

#include <utility>

#include "harness.h"

namespace quillfen::cli {
namespace {

TEST_F(CliTest, RequireFindsLuaAndCModulesOnTheirPaths) {
    dir.write("lua/greeting.lua", "return { hello = function(who) return 'hello, ' .. who end }\n");
    const std::string luaPath = dir / "lua/?.lua";
    const std::string cPath = kCModDir + "/?" + kLibrarySuffix;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::string setup;  // run first
        std::string use;    // prints the line below
        std::string out;
    };
    const Case cases[] = {
        {"Lua module, LUA_PATH", {{"LUA_PATH", luaPath}}, "", "print(require('greeting').hello('quill'))",
         "hello, quill"},
        {"Lua module, package.path", {}, "package.path = '" + luaPath + ";' .. package.path",
         "print(require('greeting').hello('fen'))", "hello, fen"},
        {"C module, LUA_CPATH", {{"LUA_CPATH", cPath}}, "", "local c = require('cmod') print(c.add(2, 3), c.frame())",
         "5\t0"},
        {"C module, package.cpath", {}, "package.cpath = '" + cPath + ";' .. package.cpath",
         "local c = require('cmod') print(c.add(40, 2), c.frame())", "42\t0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = dir.write("require.lua", c.setup + "\n" + c.use + "\n");
        Outcome r = runHost(Launch{{"--frames", "0", script}, {}, c.env});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, c.out + "\n") << r;
    }

    // The C module works in the frames too: the same Lua state.
    std::string script = dir.write("frames.lua", "package.cpath = '" + cPath +
                                                     "' local c = require('cmod')\n"
                                                     "hook.Add('Think', 'c', function() print(c.frame()) end)");
    Outcome r = runHost({"--frames", "2", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "1\n2\n") << r;
}

}  // namespace
}  // namespace quillfen::cli
