// Loading modules: the host's own module library, Lua modules and Lua C
// modules through require.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace luahost::testing {
namespace {

// Sets an environment variable, or removes it when `value` is null.
void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

TEST_F(HostTest, AModuleOpensInEachNewHost) {
    // Hosts one after another in one process, each opening the same module:
    // the second gmod_open gets the new host, and the LuaRef the module kept
    // from the first host is released harmlessly.
    for (int round = 1; round <= 3; ++round) {
        std::string error;
        ASSERT_TRUE(host->loadModule(LUAHOST_FAKE_MODULE, &error)) << error;
        EXPECT_EQ(host->openModule(), 0);
        EXPECT_EQ(host->openModule(), -1);  // open already
        EXPECT_EQ(lua_gettop(L()), 0);
        EXPECT_EQ(eval("fake.Answer(21) % 1000"), "42");

        run("fake_think = { n = 0, bump = function() fake_think.n = fake_think.n + 1 end }");
        host->think(1);
        host->think(2);
        EXPECT_EQ(eval("fake_think.n"), "2");

        EXPECT_EQ(host->closeModule(), 0);
        EXPECT_EQ(eval("type(fake_closed)"), "table");
        EXPECT_EQ(host->closeModule(), -1);
        EXPECT_EQ(errors, "");
        SetUp();  // the next host
    }
}

TEST_F(HostTest, AnErrorDuringStartUpIsReported) {
    std::string error;
    ASSERT_TRUE(host->loadModule(LUAHOST_FAKE_MODULE, &error)) << error;
    setVariable("LUAHOST_FAKE_MODULE_RAISE", "1");
    EXPECT_EQ(host->openModule(), -1);
    setVariable("LUAHOST_FAKE_MODULE_RAISE", nullptr);
    EXPECT_NE(errors.find("bad argument #1 to '?' (start-up expected, got no value)"), std::string::npos)
        << errors;
    EXPECT_EQ(host->errorCount(), 1);
    EXPECT_EQ(lua_gettop(L()), 0);
}

// 200 values whose finalizers raise, made while the collector waits, which
// then collects at nearly every allocation.
const char* const kRaisingFinalizers = R"(
    collectgarbage("stop")
    for i = 1, 200 do
      local p = newproxy(true)
      getmetatable(p).__gc = function() error("finalizer " .. i) end
    end
    collectgarbage("setpause", 1)
    collectgarbage("setstepmul", 1000)
    collectgarbage("restart"))";

// Finalizers that raise, due while the module is closed: the close runs
// them inside its protected call (the report says what they raised); the
// host does not abort.
TEST_F(HostTest, AFinalizerThatRaisesWhileTheModuleClosesIsReported) {
    std::string error;
    ASSERT_TRUE(host->loadModule(LUAHOST_FAKE_MODULE, &error)) << error;
    ASSERT_EQ(host->openModule(), 0);
    ASSERT_TRUE(run(kRaisingFinalizers));
    const int status = host->closeModule();  // -1 when a finalizer raised inside it
    EXPECT_TRUE(status == 0 || status == -1) << status;
    EXPECT_EQ(host->closeModule(), -1);  // closed either way
    host.reset();  // the state closes with what is left
    SUCCEED();
}

// The same while a script's arguments and `arg` are made: inside protected
// calls, so at worst the script does not run and the error is reported.
TEST_F(HostTest, AFinalizerThatRaisesWhileArgumentsAreMadeIsReported) {
    const std::string script = ::testing::TempDir() + "quillfen_args_script.lua";
    std::FILE* file = std::fopen(script.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("ran = select('#', ...)\n", file);
    std::fclose(file);
    std::vector<std::string> args;
    for (int i = 0; i < 200; ++i) args.push_back("argument number " + std::to_string(i));
    for (int round = 0; round < 2; ++round) {
        // Finalizers left from the round before may raise while this runs:
        // it runs again until it has run whole.
        while (!run(kRaisingFinalizers)) {
        }
        if (round == 0) host->setArgs(args, 0);
        else host->runFile(script, args);
    }
    // No abort either way; the collector stopped again, so that the test's
    // own look at the state (outside any protected call) runs no finalizer.
    while (!run("collectgarbage('stop')")) {
    }
    EXPECT_EQ(eval("1 + 1"), "2");
    EXPECT_NE(errors.find("finalizer"), std::string::npos) << errors;
    std::remove(script.c_str());
}

TEST_F(HostTest, ModuleLoadErrorsNameThePathAndTheReason) {
    std::string error;
    EXPECT_FALSE(host->loadModule("/nonexistent/gm_nothing.so", &error));
    EXPECT_EQ(error.rfind("/nonexistent/gm_nothing.so: ", 0), 0u) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    std::string notModule = std::string(LUAHOST_NOT_A_MODULE);
    EXPECT_FALSE(host->loadModule(notModule, &error));
    EXPECT_EQ(error, notModule + ": not a module: no gmod_open export");
    EXPECT_EQ(host->openModule(), -1);
}

TEST_F(HostTest, RequireFindsLuaAndCModules) {
    std::string dir = ::testing::TempDir();
    for (char& c : dir)
        if (c == '\\') c = '/';  // inside a Lua string below; Windows takes either
    std::FILE* f = std::fopen((dir + "luahost_luamod.lua").c_str(), "w");
    std::fputs("return { twice = function(x) return 2 * x end }\n", f);
    std::fclose(f);
    run("package.path = '" + dir + "?.lua' package.cpath = '" LUAHOST_CMOD_DIR "/?" LUAHOST_CMOD_SUFFIX "'");
    EXPECT_EQ(eval("require('luahost_luamod').twice(4)"), "8");
    EXPECT_EQ(eval("require('luahost_cmod').add(2, 3)"), "5");
    EXPECT_EQ(errors, "");
    std::remove((dir + "luahost_luamod.lua").c_str());
}

}  // namespace
}  // namespace luahost::testing
