// A reference host per test case, its console and error output captured, and
// a few host functions written as a module writes them, registered as globals.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <luahost/reference_host.h>

namespace luahost::testing {

// The LuaHost the fake functions work through (the one of the running test).
extern quillfen::LuaHost* g_host;

// Type ids of the two classes the fake functions use.
enum : int32_t { kSteamIDClass = quillfen::kTypeCSteamID, kAppInfoClass = quillfen::kTypeCAppInfo };

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs a chunk (chunk name "t"); the stack must stay as it was.
    bool run(std::string_view code);
    // tostring of a Lua expression's first value; fails on a Lua error.
    std::string eval(std::string_view expression);
    // The error message of code run in pcall, "" when it runs.
    std::string errorOf(std::string_view code);

    quillfen::LuaHost& lua() { return host->luaHost(); }
    lua_State* L() { return host->state(); }

    std::string console;
    std::string errors;
    std::unique_ptr<ReferenceHost> host;
};

}  // namespace luahost::testing
