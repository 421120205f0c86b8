// A test case's Lua world: the reference host with the module opened against
// the simulated client, the console and the errors captured, and the
// simulator's transcript at hand.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <luahost/reference_host.h>
#include <steamsim/control.h>

extern "C" {
#include <lua.h>
}

namespace quillfen::testing {

// A world with one of everything, small enough to read in a test.
extern const char* const kSmallWorld;

class ModuleFixture : public ::testing::Test {
protected:
    void TearDown() override;

    // Loads the scenario (the demo world when empty), makes a new host,
    // opens the module in it. The transcript starts after start-up unless
    // `keepStartup` is set.
    void start(std::string_view scenario = kSmallWorld, bool keepStartup = false);

    // Runs a chunk; the stack must be left as it was. Answers whether it ran
    // without a Lua error.
    bool run(std::string_view code);
    // The values of a Lua expression (a list), each through tostring,
    // joined by tabs; fails the test on a Lua error.
    std::string eval(std::string_view expression);
    // How many values the expression gives.
    int count(std::string_view expression);
    // How many values the last eval or count gave.
    int lastCount();
    // The error message of a chunk run protected ("" when it runs).
    std::string errorOf(std::string_view code);
    // The same without the caller's position ("test:1: ") that Lua puts in
    // front, so that a test compares the message itself.
    std::string messageOf(std::string_view code);

    // One frame of the host: the simulator starts it, then "Think".
    void frame();

    // The transcript since the last clear, parsed; and the operations only.
    std::vector<nlohmann::json> transcript() const;
    std::vector<std::string> ops() const;
    // The lines of one operation, in order.
    std::vector<nlohmann::json> calls(std::string_view op) const;
    void clearTranscript();

    lua_State* L();

    std::string console;  // printMessage and print
    std::string errors;   // Lua errors reported by the host
    std::unique_ptr<luahost::ReferenceHost> host;
};

}  // namespace quillfen::testing
