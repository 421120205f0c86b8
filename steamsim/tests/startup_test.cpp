// A program of its own, so nothing has loaded a world before it looks: the
// library comes up with the built-in demo world.
#include <cstdlib>

#include "sim_test_support.h"

namespace steamsim::testing {
namespace {

TEST(StartupTest, LibraryStartsWithTheDemoWorld) {
    EXPECT_EQ(frameNumber(), 0);
    EXPECT_FALSE(timelineDone());
    const Client c = connect();
    ASSERT_NE(c.friends005, nullptr);
    const std::string nameAtStart = c.friends005->personaName();
    const int32_t friendsAtStart = c.friends005->friendCount(0xFFFF);
    loadDemoWorld();
    EXPECT_EQ(nameAtStart, c.friends005->personaName());
    EXPECT_EQ(friendsAtStart, c.friends005->friendCount(0xFFFF));
    EXPECT_GT(friendsAtStart, 0);
}

// With STEAMSIM_SCENARIO naming a file (its own ctest sets it), the library
// comes up with that world instead, as a host that loads none finds it.
TEST(StartupTest, LibraryStartsWithTheScenarioTheVariableNames) {
    const char* scenario = std::getenv("STEAMSIM_SCENARIO");
    if (scenario == nullptr) return;  // run so by its own ctest only
    const Client c = connect();
    ASSERT_NE(c.friends005, nullptr);
    const std::string nameAtStart = c.friends005->personaName();
    const int32_t friendsAtStart = c.friends005->friendCount(0xFFFF);
    std::string error;
    ASSERT_TRUE(loadScenarioFile(scenario, &error)) << error;
    EXPECT_EQ(nameAtStart, c.friends005->personaName());
    EXPECT_EQ(friendsAtStart, c.friends005->friendCount(0xFFFF));
    loadDemoWorld();
    EXPECT_NE(nameAtStart + "/" + std::to_string(friendsAtStart),
              std::string(c.friends005->personaName()) + "/" + std::to_string(c.friends005->friendCount(0xFFFF)));
}

}  // namespace
}  // namespace steamsim::testing
