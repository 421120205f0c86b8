// quillfen-host's command line as a user runs it (harness.h): the examples.

#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace quillfen::cli {
namespace {

// The frames of each event as friends.lua prints them: "[frame  N] Event ...".
std::map<std::string, std::vector<int>> eventFrames(const std::string& out) {
    std::map<std::string, std::vector<int>> frames;
    std::regex line(R"(^\[frame +(\d+)\] (Quillfen\w+) )");
    for (const std::string& l : linesOf(out)) {
        std::smatch m;
        if (std::regex_search(l, m, line)) frames[m[2]].push_back(std::stoi(m[1]));
    }
    return frames;
}

const std::map<std::string, std::vector<int>> kDemoEvents = {
    {"QuillfenGameOverlayToggled", {1, 2}},   {"QuillfenFriendNameChanged", {3}},
    {"QuillfenFriendRelationshipChanged", {4}}, {"QuillfenFriendAvatarChanged", {5}},
    {"QuillfenFriendStatusChanged", {6, 10}}, {"QuillfenFriendGameLaunched", {7}},
    {"QuillfenFriendServerStatusChanged", {8}}, {"QuillfenFriendGameClosed", {9}},
};

// `make demo`: the first thing a user runs.
TEST_F(CliTest, FriendsExampleShowsTheDemoWorldAndAllEightEvents) {
    Outcome r = runHost(Launch{{"examples/friends.lua"}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(eventFrames(r.out), kDemoEvents) << r;
    for (const char* shown : {
             "Signed in as Quill (Online)",
             "Friends (6):",
             "Fenna Brightwick     Online   app 4000 on 192.168.1.10:27015",
             "Otto Pebblesworth    Away     app 440, no server",
             "Juniper Vale         Offline  not in a game",
             "Basil Inkwell        Online   mod 2402954012 of app 215 on 10.0.0.5:27020",
             "Friend requests for you: Rook Hollowell",
             "Friend requests you sent: Wren Applecross",
             "Mira Lanternfly is now called Mira Moonmoth",
             "Fenna Brightwick moved: app 4000 on 203.0.113.7:27015",
             "10 events over 10 frames.",
         })
        EXPECT_TRUE(contains(r.out, shown)) << shown << "\n" << r;
}

TEST_F(CliTest, FriendsExampleWithItsOwnScenario) {
    Outcome r = runHost(Launch{{"--scenario", "examples/friends.json", "examples/friends.lua"}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    const std::map<std::string, std::vector<int>> expected = {
        {"QuillfenFriendStatusChanged", {1}},       {"QuillfenFriendRelationshipChanged", {2}},
        {"QuillfenFriendGameLaunched", {3}},        {"QuillfenGameOverlayToggled", {4, 9}},
        {"QuillfenFriendServerStatusChanged", {5}}, {"QuillfenFriendNameChanged", {6}},
        {"QuillfenFriendAvatarChanged", {7}},       {"QuillfenFriendGameClosed", {8}},
    };
    EXPECT_EQ(eventFrames(r.out), expected) << r;
    for (const char* shown : {"Friends (3):", "Ada Quillon          Online   app 4000 on 10.1.2.3:27015",
                              "Bram Fenwick started playing: app 440, no server",
                              "Bram Fenwick is now called Bramble", "9 events over 9 frames."})
        EXPECT_TRUE(contains(r.out, shown)) << shown << "\n" << r;
}

// The greeter welcomes the friend who came online, and only that one: one
// sendMessage in the transcript, on the frame of the change.
TEST_F(CliTest, GreeterSendsItsWelcome) {
    Outcome r = runHost(Launch{{"--scenario", "examples/greeter.json", "--transcript", "-", "examples/greeter.lua"},
                           kSourceDir,
                           {}});
    EXPECT_EQ(r.status, 0) << r;
    std::vector<json> sent = callsOf(transcriptOf(r.err), "sendMessage");
    ASSERT_EQ(sent.size(), 1u) << r;
    EXPECT_EQ(sent[0], json::parse(R"({"frame":2,"interface":"SteamFriends002","op":"sendMessage",
        "args":["76561197960270001",1,"Welcome back, Ada!",19],"result":true})"));
    EXPECT_TRUE(contains(r.out, "[frame 2] Ada came online: sent \"Welcome back, Ada!\"")) << r;
    EXPECT_TRUE(contains(r.out, "[frame 4] Bram is now Away: no greeting")) << r;
    EXPECT_TRUE(contains(r.out, "greeter: 1 friend greeted")) << r;
}

}  // namespace
}  // namespace quillfen::cli
