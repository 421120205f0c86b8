// The command-line tests' harness: quillfen-host as a user runs it, the built
// program started with a command line, its standard output, standard error
// and exit status read back, files of scenarios and scripts written to a
// temporary folder. The console is driven through a pipe and through a
// pseudo-terminal. Each <topic>_test.cpp beside it holds one topic's tests,
// all of them one program, cli_test.
//
// Every child runs under a hang guard: a host that does not finish within
// kHangGuard (harness.cpp) is killed and the test fails, instead of CI
// waiting forever. The guard is not a measure of speed; nothing here times
// the host.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json_fwd.hpp>

namespace quillfen::cli {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The host under test is this build's, or another build's named by the
// environment: QUILLFEN_TEST_HOST (the program), QUILLFEN_TEST_MODULE (its
// module), QUILLFEN_TEST_CMOD_DIR (the C module for require, built for it)
// QUILLFEN_TEST_OTHER_CLIENT_DIR and QUILLFEN_TEST_EMULATOR_CLIENT_DIR (client
// libraries not the simulator, built for it) and QUILLFEN_TEST_RUNNER (a program the host is started through:
// Wine's, for the Windows build).
// These and the shared Lua below are inline variables: a test file's own
// constant made from one of them (kNotADll, kEventRecorder) finds it made
// first, whichever file's constants the program makes first.
inline std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

inline const std::string kHost = setting("QUILLFEN_TEST_HOST", QUILLFEN_HOST_PATH);
inline const std::string kModule = setting("QUILLFEN_TEST_MODULE", QUILLFEN_MODULE_PATH);
inline const std::string kSourceDir = QUILLFEN_SOURCE_DIR;
inline const std::string kCModDir = setting("QUILLFEN_TEST_CMOD_DIR", QUILLFEN_CMOD_DIR);
inline const std::string kRunner = setting("QUILLFEN_TEST_RUNNER", "");
// A client library built for the tests, not the simulator (and a copy the
// module would not link), for --client.
inline const std::string kOtherClientDir = setting("QUILLFEN_TEST_OTHER_CLIENT_DIR", QUILLFEN_OTHER_CLIENT_DIR);
// A client library without SteamFriends002, as client emulators are.
inline const std::string kEmulatorClientDir = setting("QUILLFEN_TEST_EMULATOR_CLIENT_DIR", QUILLFEN_EMULATOR_CLIENT_DIR);
// Windows: what a Windows build names and says differently.
inline const bool kWindows = kModule.size() > 4 && kModule.compare(kModule.size() - 4, 4, ".dll") == 0;
inline const std::string kLibrarySuffix = kWindows ? ".dll" : ".so";
// The file name of the client library the module links: steamclient.so, or
// the Windows architecture's (steamclient.dll, steamclient64.dll).
inline const std::string kClientLibrary = setting("QUILLFEN_TEST_CLIENT_LIBRARY", kWindows ? "steamclient.dll" : "steamclient.so");

// ---------------------------------------------------------------------------
// Running the host

struct Outcome {
    int status = -1;  // the exit status; 128 + the signal when one ended it
    std::string out;  // standard output (with a terminal: everything it showed)
    std::string err;  // standard error
    bool hung = false;
};

std::ostream& operator<<(std::ostream& os, const Outcome& r);

struct Launch {
    std::vector<std::string> args;  // after the program's name
    std::string cwd;                // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;  // added to the environment
    long fileSizeLimit = 0;  // the most bytes a file it writes may hold (a full disk); 0: no limit
    bool keepFileSizeSignal = false;  // SIGXFSZ left as it is (it ends a program that does not handle it)
};

// One quillfen-host process. With pipes, its standard input, output and
// error are three pipes; with a terminal, all three are one pseudo-terminal
// (80x24, TERM=vt100; give it a HOME without an .editrc). The environment is
// the test's, without the Lua search paths, with launch.env on top.
class Child {
public:
    enum class Mode { Pipes, Terminal };

    Child(const Launch& launch, Mode mode = Mode::Pipes);
    ~Child();

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Writes all of `text` to the host's input (keys, on a terminal).
    void write(std::string_view text);

    // Sends the host a signal (SIGINT: Ctrl-C).
    void sendSignal(int number);

    // End of input, for pipes.
    void closeInput();

    // Waits until `text` appears in the output after what the last waitFor
    // found. False when the host ended or the guard ran out first.
    bool waitFor(std::string_view text);

    // Ends input, reads everything up to the host's end and its exit status.
    Outcome finish();

    std::string out;  // standard output so far (with a terminal, all it showed)
    std::string err;  // standard error so far

private:
    [[noreturn]] static void exec(std::vector<char*>& argv, std::vector<char*>& envp, const char* cwd, long fileSizeLimit,
                                  bool keepFileSizeSignal);

    // One wait for output (and, when `writing`, for room in the input).
    // Reads what came. False when the hang guard ran out (the host is
    // killed then) or there is nothing left to wait for.
    bool pump(bool writing);

    void drain(int& fd, std::string& into);

    void closeAll();

    // Forks and runs the host of launch_.
    void start();

    // Whether the host ended before a word, and it is started again: under
    // Wine a start that ended so is Wine not starting it (runHost's rule),
    // and the first waitFor starts it again, twice at most, unless the test
    // already wrote to it or signalled it.
    bool startedAgain();

    Launch launch_;
    Mode mode_;
    int starts_ = 0;
    bool touched_ = false;  // written to or signalled
    Clock::time_point deadline_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool hung_ = false;
    int in_ = -1, out_ = -1, err_ = -1;
    size_t mark_ = 0;
};

// Runs the host to its end with `input` as its whole standard input; a run
// that Wine broke is made again (harness.cpp says when).
Outcome runHost(const Launch& launch, std::string_view input = {});

Outcome runHost(std::vector<std::string> args, std::string_view input = {});

// ---------------------------------------------------------------------------
// Reading what it printed

std::vector<std::string> linesOf(std::string_view text);

// The lines that start with `prefix`, in order.
std::vector<std::string> linesStarting(std::string_view text, std::string_view prefix);

size_t occurrences(std::string_view text, std::string_view part);

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The transcript's lines; each must be one JSON object.
std::vector<json> transcriptOf(std::string_view text);

std::vector<json> callsOf(const std::vector<json>& transcript, std::string_view op);

// ---------------------------------------------------------------------------
// A temporary folder for scenarios and scripts

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Writes a file (and its folders) and answers its path.
    std::string write(std::string_view name, std::string_view text) const;

    std::string read(std::string_view name) const;

private:
    std::string path_;
};

// ---------------------------------------------------------------------------
// Worlds and Lua used by several tests

// Alice with a friend (Bob, in a game), an incoming request (Carol) and a
// stranger (Dave), both of them in her group; nothing happens.
inline const char* const kWorld = R"json({
  "self": { "steamid": "76561197960287930", "name": "Alice", "state": "k_EPersonaStateOnline" },
  "accounts": [
    { "steamid": "76561197960265731", "name": "Bob", "accountName": "bob",
      "state": "k_EPersonaStateAway", "relationship": "k_EFriendRelationshipFriend",
      "game": { "appID": 4000, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016 } },
    { "steamid": "76561197960265732", "name": "Carol", "accountName": "carol",
      "state": "k_EPersonaStateOnline", "relationship": "k_EFriendRelationshipRequestRecipient" },
    { "steamid": "76561197960265733", "name": "Dave", "accountName": "dave",
      "state": "k_EPersonaStateOnline" }
  ],
  "groups": [
    { "steamid": "103582791429521412", "name": "Lua Hackers",
      "members": ["76561197960265731", "76561197960265733"] }
  ]
})json";

// kWorld with a timeline: the given entries (a JSON array's contents).
std::string worldWith(std::string_view timeline);

// Prints one line for each of the eight events:
//   EVENT <name> <frame> <who> <state> <relationship>   (a friend event)
//   EVENT <name> <frame> <true|false>                   (the overlay)
// <who> is "self" for the local user, else the account's name.
// The module's eight events, as a Lua list named `events`.
inline const std::string kEightEvents = R"lua(
local events = { "QuillfenGameOverlayToggled", "QuillfenFriendNameChanged",
  "QuillfenFriendRelationshipChanged", "QuillfenFriendAvatarChanged",
  "QuillfenFriendStatusChanged", "QuillfenFriendGameLaunched",
  "QuillfenFriendGameClosed", "QuillfenFriendServerStatusChanged" }
)lua";

inline const std::string kEventPrinter = kEightEvents + R"lua(
for _, name in ipairs(events) do
  hook.Add(name, "cli-test", function(v)
    if type(v) == "boolean" then
      print("EVENT " .. name .. " " .. FrameNumber() .. " " .. tostring(v))
    else
      local who = v == quillfen.LocalCSteamID() and "self" or v:FriendName()
      print("EVENT " .. name .. " " .. FrameNumber() .. " " .. who .. " " ..
            v:AccountStatus():gsub("k_EPersonaState", "") .. " " ..
            v:FriendRelationship():gsub("k_EFriendRelationship", ""))
    end
  end)
end
)lua";

// Counts the frames and says so in ShutDown: "SHUTDOWN <frames> <FrameNumber()>".
inline const char* const kFrameCounter = R"lua(
local thinks = 0
hook.Add("Think", "cli-test-count", function() thinks = thinks + 1 end)
hook.Add("ShutDown", "cli-test-count", function() print("SHUTDOWN " .. thinks .. " " .. FrameNumber()) end)
)lua";

std::string fileBytes(const std::string& path);

// Runs `line` with /bin/sh in `cwd`, `env` added: its status and output.
// For a host run from a copy of the program or with a file as its standard
// input, which Child does not start.
Outcome runShell(const std::string& line, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env = {});

// A command line for the shell: each argument quoted.
std::string shellLine(const std::vector<std::string>& args);

// The host (through Wine's runner when there is one) and its arguments.
std::vector<std::string> hostCommand(const std::string& host, std::vector<std::string> args);

// The files of a folder, by name: what a run left there.
std::set<std::string> filesIn(const std::string& folder);

class CliTest : public ::testing::Test {
protected:
    TempDir dir;
};

}  // namespace quillfen::cli
