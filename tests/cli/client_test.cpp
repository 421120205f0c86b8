// quillfen-host's command line as a user runs it (harness.h): --client.

#include <filesystem>

#include "harness.h"

namespace quillfen::cli {
namespace {

// Against a client library that is not the simulator the module speaks to
// that library alone: its world, its answers to actions, its callbacks as
// events on the frames asked for.
TEST_F(CliTest, AnotherClientLibraryIsTheClient) {
    const std::string script = dir.write("other.lua", R"lua(
      for _, e in ipairs({"QuillfenGameOverlayToggled", "QuillfenFriendStatusChanged"}) do
        hook.Add(e, "t", function(v)
          print(FrameNumber(), e, type(v) == "boolean" and tostring(v) or v:FriendName())
        end)
      end
      local me, pal = quillfen.LocalCSteamID(), quillfen.FriendByIndex(0, 4)
      local group = quillfen.GroupByIndex(0)
      print(quillfen.GetName(), quillfen.GetStatus(), me:AccountID(), quillfen.FriendCount(4))
      print(pal:FriendName(), pal:AccountStatus(), pal:FriendRelationship(), pal:IsFriend(4))
      print(group:GroupName(), group:GroupMemberCount(), group:GroupMemberByIndex(0) == pal, pal:IsInGroup(group))
      print(quillfen.FriendByIndex(1, 4), quillfen.FriendCount(0x80))
      quillfen.SetName("Renamed")
      print(quillfen.GetName())
    )lua");
    Outcome r = runHost({"--client", kOtherClientDir + "/" + kClientLibrary, "--frames", "3", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "Outsider\tk_EPersonaStateOnline\t11\t1\n"
              "Pal\tk_EPersonaStateAway\tk_EFriendRelationshipFriend\ttrue\n"
              "Outer Circle\t1\ttrue\ttrue\n"
              "nil\t0\n"
              "Renamed\n"
              "1\tQuillfenGameOverlayToggled\ttrue\n"
              "2\tQuillfenFriendStatusChanged\tPal\n")
        << r;
}

// Against a client that has no SteamFriends002 (a client emulator's), the
// game a friend plays comes from SteamFriends005: GameInfo answers it, and a
// game-played change raises GameLaunched while the game runs and
// GameClosed once it has ended. Start-up says what is missing.
TEST_F(CliTest, AClientWithoutSteamFriends002StillTellsTheGames) {
    const std::string script = dir.write("emulated.lua", R"lua(
      local function game(id)
        local g = id:GameInfo()
        local a = g:AppInfo()
        return table.concat({a:AppID(), tostring(a:IsValid()), g:ServerIP(), g:ServerPort(), g:QueryPort()}, " ")
      end
      for _, e in ipairs({"QuillfenFriendGameLaunched", "QuillfenFriendGameClosed"}) do
        hook.Add(e, "t", function(id) print(FrameNumber(), e, id:FriendName(), game(id)) end)
      end
      local player = quillfen.FriendByIndex(0, 4)
      print(player:FriendName(), game(player))
      print(game(quillfen.LocalCSteamID()))
    )lua");
    Outcome r = runHost({"--client", kEmulatorClientDir + "/" + kClientLibrary, "--frames", "3", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "quillfen: the client has no SteamFriends002: AddFriendByName, SetStatus, SendMessage, AddFriend, "
              "RemoveFriend and InviteToGroup do nothing\n"
              "Player\t4000 true 192.168.1.10 27015 27016\n"
              "0 false 0.0.0.0 0 0\n"
              "1\tQuillfenFriendGameLaunched\tPlayer\t4000 true 192.168.1.10 27015 27016\n"
              "2\tQuillfenFriendGameClosed\tPlayer\t0 false 0.0.0.0 0 0\n")
        << r;
}

// The game's client is the one the module talks to: a library named
// steamclient.so with no SONAME, loaded by its path from a folder on no
// search path, with the simulated client on LD_LIBRARY_PATH beside (which a
// module that imported the client by its name would load, or fail to load
// without it).
TEST_F(CliTest, TheClientTheProcessLoadedIsTheOneTheModuleTalksTo) {
    if (kWindows) GTEST_SKIP() << "Windows finds the loaded DLL by its name";
    const std::string client = kOtherClientDir + "/nosoname/" + kClientLibrary;
    const std::string simulated = std::filesystem::path(kModule).parent_path().string();
    const std::string script = "print(quillfen.GetName(), quillfen.FriendByIndex(0, 4):FriendName())";
    for (const std::string& searched : {std::string(), simulated}) {
        SCOPED_TRACE(searched.empty() ? "no library path" : "the simulated client on LD_LIBRARY_PATH");
        Launch launch{{"--client", client, "-e", script}, {}, {}};
        if (!searched.empty()) launch.env.push_back({"LD_LIBRARY_PATH", searched});
        Outcome r = runHost(launch);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, "Outsider\tPal\n") << r;
    }
}

// The simulator's own features need the simulator; a library the module
// would not find, one that is not a client, or none, is refused before
// anything runs.
TEST_F(CliTest, TheClientOptionRefusesWhatItCannotDo) {
    const std::string other = kOtherClientDir + "/" + kClientLibrary;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> said;
    } cases[] = {
        {"a scenario", {"--client", other, "--scenario", "examples/demo.json"}, {"--scenario needs the simulated client"}},
        {"a transcript", {"--client", other, "--transcript", "-"}, {"--transcript needs the simulated client"}},
        {"no path", {"--client="}, {"--client needs a value"}},
        {"a missing library", {"--client", "missing" + kLibrarySuffix},
         {"cannot load the client library ./missing" + kLibrarySuffix, "No such file or directory"}},
        {"a library the module would not find", {"--client", kOtherClientDir + "/otherclient" + kLibrarySuffix},
         {"cannot load the client library", "otherclient" + kLibrarySuffix + ": ", "so the module would not"}},
        {"a library that is not a client", {"--client", kModule},
         {"cannot load the client library", "not a Steam client library: it has no CreateInterface export"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-e", "print('ran')"});
        Outcome r = runHost(Launch{args, kSourceDir, {}});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        for (const std::string& said : c.said) EXPECT_TRUE(contains(r.err, said)) << said << "\n" << r;
    }
}

}  // namespace
}  // namespace quillfen::cli
