// quillfen-host's command line as a user runs it (harness.h): --transcript.

#include <set>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace quillfen::cli {
namespace {

TEST_F(CliTest, TranscriptHasOneJsonLinePerOperation) {
    std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("calls.lua", R"lua(
print(quillfen.GetName(), quillfen.GetName())
quillfen.FriendByIndex(0, 0x04):SendMessage("gg!")
quillfen.SetName("Al")
)lua");
    Outcome toFile = runHost({"--scenario", world, "--transcript", dir / "t.jsonl", script});
    ASSERT_EQ(toFile.status, 0) << toFile;
    EXPECT_EQ(toFile.out, "Alice\tAlice\n") << toFile;
    EXPECT_EQ(toFile.err, "") << toFile;

    std::vector<json> t = transcriptOf(dir.read("t.jsonl"));
    ASSERT_FALSE(t.empty());
    const std::set<std::string> interfaces{"exports", "SteamClient007", "SteamUser012", "SteamFriends002",
                                           "SteamFriends005"};
    const std::set<std::string> fields{"frame", "interface", "op", "args", "result", "callbackId",
                                       "data", "game", "ip", "port", "queryPort"};
    for (const json& line : t) {
        SCOPED_TRACE(line.dump());
        ASSERT_TRUE(line.contains("frame") && line["frame"].is_number_integer());
        ASSERT_TRUE(line.contains("interface") && line["interface"].is_string());
        EXPECT_TRUE(interfaces.count(line["interface"].get<std::string>()));
        ASSERT_TRUE(line.contains("op") && line["op"].is_string());
        ASSERT_TRUE(line.contains("args") && line["args"].is_array());
        for (const auto& [key, value] : line.items()) EXPECT_TRUE(fields.count(key)) << key;
    }

    // Start-up, then the script's calls on frame 0, one line each, in order.
    std::vector<std::string> ops;
    for (const json& line : t)
        if (line["frame"] == 0) ops.push_back(line["op"]);
    EXPECT_EQ(ops, (std::vector<std::string>{"CreateInterface", "createPipe", "connectToGlobalUser", "userInterface",
                                             "isLoggedOn", "friendsInterface", "friendsInterface", "personaName",
                                             "personaName", "friendByIndex", "sendMessage", "setPersonaName"}));
    EXPECT_EQ(t[0], json::parse(R"({"frame":0,"interface":"exports","op":"CreateInterface",
                                    "args":["SteamClient007"],"result":true})"));
    EXPECT_EQ(callsOf(t, "personaName").front(),
              json::parse(R"({"frame":0,"interface":"SteamFriends005","op":"personaName","args":[],"result":"Alice"})"));
    std::vector<json> sent = callsOf(t, "sendMessage");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["interface"], "SteamFriends002");
    EXPECT_EQ(sent[0]["args"], json::parse(R"(["76561197960265731", 1, "gg!", 4])"));
    EXPECT_EQ(callsOf(t, "setPersonaName").at(0)["args"], json::parse(R"(["Al"])"));

    // The name change is fetched on frame 1, and freed.
    std::vector<json> fetched = callsOf(t, "Steam_BGetCallback");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0]["frame"], 1);
    EXPECT_EQ(fetched[0]["callbackId"], 304);
    EXPECT_EQ(fetched[0]["result"], true);
    ASSERT_EQ(callsOf(t, "Steam_FreeLastCallback").size(), 1u);
    EXPECT_EQ(callsOf(t, "Steam_FreeLastCallback")[0]["frame"], 1);

    // '-' writes the same lines to standard error, and nothing else there.
    Outcome toStderr = runHost({"--scenario", world, "--transcript", "-", script});
    EXPECT_EQ(toStderr.status, 0) << toStderr;
    EXPECT_EQ(toStderr.out, toFile.out) << toStderr;
    EXPECT_EQ(toStderr.err, dir.read("t.jsonl")) << toStderr;
}

TEST_F(CliTest, TranscriptThatCannotBeWrittenIsRefusedWithStatus2) {
    std::string path = dir / "no-such-folder/t.jsonl";
    Outcome r = runHost({"--transcript", path, "-e", "print('ran')"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, "quillfen-host: cannot write the transcript " + path + ": No such file or directory\n") << r;

    // A transcript cut short by a full disk is not a success.
    Outcome full = runHost({"--transcript", "/dev/full", "-e", "print('ran')"});
    EXPECT_EQ(full.status, 2) << full;
    EXPECT_EQ(full.out, "ran\n") << full;
    EXPECT_EQ(full.err, "quillfen-host: the transcript /dev/full was not written whole: No space left on device\n") << full;
}

}  // namespace
}  // namespace quillfen::cli
