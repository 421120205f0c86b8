// A program of its own, so nothing has loaded a world before it looks: the
// library comes up with the built-in demo world.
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

}  // namespace
}  // namespace steamsim::testing
