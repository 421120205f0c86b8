// The simulator's plain C interface, as a host of another C++ runtime sees
// it: worlds loaded with their error text in the caller's buffer, frames,
// and the transcript written to a file the simulator makes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <steamsim/frames.h>

#include "sim_test_support.h"

namespace steamsim::testing {
namespace {

constexpr const char* kWorld = R"({
  "self": {"steamid": "76561197960265729", "name": "Ada"},
  "accounts": [{"steamid": "76561197960265730", "name": "Bob", "relationship": 3}],
  "timeline": [{"frame": 2, "persona": "76561197960265730", "changes": [2]}]
})";

std::string tempPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FramesInterface, LoadsWorldsAndSaysWhyNot) {
    char error[256] = "untouched";
    ASSERT_EQ(steamsim_loadScenarioText(kWorld, std::strlen(kWorld), "ada.json", error, sizeof error), 1);
    EXPECT_STREQ(error, "untouched");
    EXPECT_EQ(steamsim_frameNumber(), 0);
    EXPECT_EQ(steamsim_lastTimelineFrame(), 2);
    EXPECT_EQ(steamsim_timelineDone(), 0);
    steamsim_beginFrame();
    steamsim_beginFrame();
    EXPECT_EQ(steamsim_frameNumber(), 2);
    EXPECT_EQ(steamsim_timelineDone(), 1);
    EXPECT_EQ(steamsim_pendingCallbacks(), 1);
    EXPECT_EQ(steamsim_unreleasedCallbacks(), 0);

    const std::string file = tempPath("quillfen-frames-test.json");
    std::ofstream(file, std::ios::binary) << kWorld;
    ASSERT_EQ(steamsim_loadScenarioFile(file.c_str(), error, sizeof error), 1);
    EXPECT_EQ(steamsim_frameNumber(), 0);
    EXPECT_EQ(steamsim_pendingCallbacks(), 0);

    // A refusal leaves the world as it was; its text names the source and
    // the place, and is cut to the buffer (at a character's start), always
    // ended.
    const std::string bad = R"({"self": {"name": 7}})";
    ASSERT_EQ(steamsim_loadScenarioText(bad.data(), bad.size(), "bad.json", error, sizeof error), 0);
    EXPECT_NE(std::string(error).find("bad.json"), std::string::npos) << error;
    EXPECT_NE(std::string(error).find("/self/name"), std::string::npos) << error;
    EXPECT_EQ(steamsim_lastTimelineFrame(), 2);
    const std::string missing = tempPath("quillfen-no-such-\xc3\xa9t\xc3\xa9.json");
    char whole[256];
    ASSERT_EQ(steamsim_loadScenarioFile(missing.c_str(), whole, sizeof whole), 0);
    EXPECT_EQ(std::string(whole).rfind(missing + ": cannot read the file: ", 0), 0u) << whole;
    const size_t accent = missing.find('\xc3');
    const struct {
        size_t size;
        size_t kept;
    } cuts[] = {{1, 0}, {accent + 1, accent}, {accent + 2, accent}, {accent + 3, accent + 2}};
    for (const auto& cut : cuts) {
        char text[256];
        std::memset(text, 'x', sizeof text);
        ASSERT_EQ(steamsim_loadScenarioFile(missing.c_str(), text, cut.size), 0);
        EXPECT_EQ(std::string(text), missing.substr(0, cut.kept)) << cut.size;
    }
    EXPECT_EQ(steamsim_loadScenarioFile(missing.c_str(), nullptr, 0), 0);
    EXPECT_EQ(steamsim_loadScenarioFile(nullptr, error, sizeof error), 0);
    std::filesystem::remove(file);
}

TEST(FramesInterface, WritesTheTranscriptToAFileItMakes) {
    char error[256] = "";
    ASSERT_EQ(steamsim_loadScenarioText(kWorld, std::strlen(kWorld), "ada.json", error, sizeof error), 1);
    const Client c = connect();
    const std::string file = tempPath("quillfen-frames-transcript.jsonl");
    ASSERT_EQ(steamsim_writeTranscript(file.c_str(), error, sizeof error), 1) << error;
    c.friends005->friendCount(4);
    steamsim_beginFrame();
    c.friends005->personaName();
    ASSERT_EQ(steamsim_writeTranscript(nullptr, error, sizeof error), 1) << error;
    c.friends005->friendCount(4);  // off: not written
    EXPECT_EQ(readFile(file),
              "{\"frame\":0,\"interface\":\"SteamFriends005\",\"op\":\"friendCount\",\"args\":[4],\"result\":1}\n"
              "{\"frame\":1,\"interface\":\"SteamFriends005\",\"op\":\"personaName\",\"args\":[],\"result\":\"Ada\"}\n");

    // A file that cannot be made: the transcript is off, and the text says
    // which and why.
    const std::string folder = tempPath("quillfen-no-such-folder") + "/transcript.jsonl";
    ASSERT_EQ(steamsim_writeTranscript(folder.c_str(), error, sizeof error), 0);
    EXPECT_NE(std::string(error).find("cannot write the transcript " + folder + ": "), std::string::npos) << error;
    EXPECT_EQ(steamsim_writeTranscript("", error, sizeof error), 1);
    std::filesystem::remove(file);
}

#if !defined(_WIN32)
// A file not written whole (the device is full) is said when the transcript
// is turned off.
TEST(FramesInterface, SaysWhenTheTranscriptWasNotWrittenWhole) {
    char error[256] = "";
    ASSERT_EQ(steamsim_loadScenarioText(kWorld, std::strlen(kWorld), "ada.json", error, sizeof error), 1);
    const Client c = connect();
    ASSERT_EQ(steamsim_writeTranscript("/dev/full", error, sizeof error), 1) << error;
    c.friends005->friendCount(4);
    EXPECT_EQ(steamsim_writeTranscript(nullptr, error, sizeof error), 0);
    EXPECT_NE(std::string(error).find("the transcript /dev/full was not written whole: "), std::string::npos) << error;
}
#endif

}  // namespace
}  // namespace steamsim::testing
