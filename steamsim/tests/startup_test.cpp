// A program of its own, so nothing has loaded a world before it looks: the
// library comes up with the built-in demo world.
#include <cstdlib>
#include <limits>

#include <steamsim/frames.h>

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

// The variable is read when a world is first needed, not when the library
// loads: a value set before then is the one used (its own ctest starts it
// with a FIFO no one writes, which would hang a read at load).
TEST(StartupTest, TheVariableIsReadWhenAWorldIsFirstNeeded) {
    const char* later = std::getenv("STEAMSIM_TEST_LATER_SCENARIO");
    if (later == nullptr) return;  // run so by its own ctest only
#if defined(_WIN32)
    _putenv_s("STEAMSIM_SCENARIO", later);
#else
    setenv("STEAMSIM_SCENARIO", later, 1);
#endif
    const Client c = connect();
    ASSERT_NE(c.friends005, nullptr);
    EXPECT_STREQ(c.friends005->personaName(), "Wick");
}

// A world loaded before any is needed is the one used: the variable is never
// read, and says nothing of a file that does not load.
TEST(StartupTest, AWorldLoadedFirstLeavesTheVariableUnread) {
    ::testing::internal::CaptureStderr();
    loadDemoWorld();
    const Client c = connect();
    ASSERT_NE(c.friends005, nullptr);
    beginFrame();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The frame counter stops at the largest int instead of wrapping.
TEST(StartupTest, TheFrameCounterDoesNotWrap) {
    loadDemoWorld();
    const int most = std::numeric_limits<int>::max();
    // Frames by the plain C interface, as a host would, until the last.
    for (long long f = 0; f < 3; ++f) steamsim_beginFrame();
    EXPECT_EQ(steamsim_frameNumber(), 3);
    setFrameNumber(most - 1);
    steamsim_beginFrame();
    EXPECT_EQ(steamsim_frameNumber(), most);
    steamsim_beginFrame();
    EXPECT_EQ(steamsim_frameNumber(), most);
}

}  // namespace
}  // namespace steamsim::testing
