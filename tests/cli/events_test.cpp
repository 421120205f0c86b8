// quillfen-host's command line as a user runs it (harness.h): events, the
// timeline's on their frames, the client's reactions after.

#include "harness.h"

namespace quillfen::cli {
namespace {

TEST_F(CliTest, TimelineEventsArriveOnTheirFrames) {
    std::string world = worldWith(R"(
        { "frame": 2, "persona": "76561197960265731", "changes": ["k_EPersonaChangeStatus"],
          "set": { "state": "k_EPersonaStateOnline" } },
        { "frame": 5, "persona": "76561197960265732", "changes": ["k_EPersonaChangeRelationshipChanged"],
          "set": { "relationship": "k_EFriendRelationshipFriend" } },
        { "frame": 7, "persona": "76561197960265731", "changes": ["k_EPersonaChangeGamePlayed"],
          "set": { "game": null } },
        { "frame": 8, "persona": "76561197960265733", "changes": ["k_EPersonaChangeGamePlayed"],
          "set": { "game": { "appID": 440 } } },
        { "frame": 9, "persona": "76561197960265731", "changes": ["k_EPersonaChangeComeOnline"] })");
    Outcome r = runHost({"--scenario", dir.write("world.json", world), "-e", kEventPrinter, "-e", kFrameCounter});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(linesStarting(r.out, "EVENT "), (std::vector<std::string>{
                                                  "EVENT QuillfenFriendStatusChanged 2 Bob Online Friend",
                                                  "EVENT QuillfenFriendRelationshipChanged 5 Carol Online Friend",
                                                  "EVENT QuillfenFriendGameClosed 7 Bob Online Friend",
                                                  "EVENT QuillfenFriendGameLaunched 8 Dave Online None",
                                              }))
        << r;
    // Coming online alone raises nothing, but its frame still runs.
    EXPECT_EQ(linesStarting(r.out, "SHUTDOWN "), std::vector<std::string>{"SHUTDOWN 9 9"}) << r;
}

// What the simulated client does about the script's actions reaches the
// script as an event on a later frame.
TEST_F(CliTest, TheClientsReactionsArriveAsEventsOnLaterFrames) {
    struct Case {
        const char* what;
        std::string action;  // run by the script, on frame 0
        std::vector<std::string> events;
    };
    const std::string dave = "quillfen.GroupByIndex(0):GroupMemberByIndex(1)";
    const Case cases[] = {
        {"SetName", "quillfen.SetName('Alice the Bold')",
         {"EVENT QuillfenFriendNameChanged 1 self Online None"}},
        {"SetStatus", "quillfen.SetStatus('k_EPersonaStateSnooze')",
         {"EVENT QuillfenFriendStatusChanged 1 self Snooze None"}},
        {"AddFriend of a stranger", dave + ":AddFriend()",
         {"EVENT QuillfenFriendRelationshipChanged 1 Dave Online RequestInitiator"}},
        {"AddFriendByName of a stranger", "quillfen.AddFriendByName('dave')",
         {"EVENT QuillfenFriendRelationshipChanged 1 Dave Online RequestInitiator"}},
        {"RemoveFriend", "quillfen.FriendByIndex(0, 0x04):RemoveFriend()",
         {"EVENT QuillfenFriendRelationshipChanged 1 Bob Away None"}},
        {"ActivateGameOverlay", "quillfen.ActivateGameOverlay('Friends')",
         {"EVENT QuillfenGameOverlayToggled 1 true", "EVENT QuillfenGameOverlayToggled 2 false"}},
        {"AddFriend of a friend changes nothing", "quillfen.FriendByIndex(0, 0x04):AddFriend()", {}},
        {"AddFriendByName of an unknown name", "quillfen.AddFriendByName('nobody')", {}},
        {"two actions, in their order",
         "quillfen.SetStatus('k_EPersonaStateBusy') quillfen.SetName('Al')",
         {"EVENT QuillfenFriendStatusChanged 1 self Busy None", "EVENT QuillfenFriendNameChanged 2 self Busy None"}},
    };
    std::string world = dir.write("world.json", kWorld);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = runHost({"--scenario", world, "--frames", "4", "-e", kEventPrinter, "-e", c.action});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(linesStarting(r.out, "EVENT "), c.events) << r;
    }

    // An action taken in an event's function, on frame 2, arrives on frame 3.
    std::string later = dir.write("later.json", worldWith(R"({ "frame": 2, "overlay": true })"));
    Outcome r = runHost({"--scenario", later, "--frames", "4", "-e", kEventPrinter, "-e",
                     "hook.Add('QuillfenGameOverlayToggled', 'act', function() quillfen.SetName('Later') end)"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(linesStarting(r.out, "EVENT "), (std::vector<std::string>{"EVENT QuillfenGameOverlayToggled 2 true",
                                                                         "EVENT QuillfenFriendNameChanged 3 self Online None"}))
        << r;
}

}  // namespace
}  // namespace quillfen::cli
