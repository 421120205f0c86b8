// quillfen-host's command line: the options, in one table that the parser,
// the usage text (--help) and the refusals are made from, and what a parsed
// command line asks for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillfen_host {

// The exit statuses, as --help gives them.
constexpr int kSucceeded = 0;  // no Lua error happened
constexpr int kLuaError = 1;   // one did: in the script, -e, a hook or ShutDown
constexpr int kUnusable = 2;   // a bad command line, or a file or library that cannot be used
constexpr int kUnsettled = 3;  // no Lua error, but the world did not settle within kFrameLimit
constexpr int kGoOn = -1;      // a step that does not end the program

// Frames run by default until the timeline is done and no callback is
// pending; a world that never settles (a hook that queues a callback every
// frame) stops here.
constexpr long kFrameLimit = 100000;
constexpr double kDefaultFps = 10.0;

// One option of the command line.
struct OptionRow {
    enum class Id {
        scenario, frames, transcript, record, anonymise, module, client, state, chunk, library, jit, optimise,
        ignoreEnvironment, bytecode, interactive, fps, version, help, end
    };
    Id id;
    const char* name;   // "--scenario"
    const char* alias;  // another name for the same option ("--version" for "-v"), or null
    bool aliasShown;    // the usage names the alias too: "-v, --version"
    // What the usage calls its value: "FILE"; "[OPT]", a value that only
    // ever comes attached (-O3), and may be empty; null: none.
    const char* value;
    // A short option whose value may come attached: -eCODE, -lNAME, -jCMD.
    bool attached;
    bool mayBeEmpty;  // an empty value is taken (-e '') or read as the option reads any (--frames '')
    bool engine;      // LuaJIT's own (-j, -O, -E, -b): a build on PUC Lua refuses it
    const char* help;  // the usage's lines of it; null: not in the usage
};

extern const OptionRow kOptionRows[];
extern const size_t kOptionRowCount;

// The row named `name` (by its name or its alias), or null.
const OptionRow* findOption(const std::string& name);

// The text --help writes.
std::string usageText();

// A value that is one of the host's options (`--record --anonymise`): an
// option forgotten, not a file's name.
bool isHostOption(const std::string& value);

struct Options {
    std::string scenario;
    long frames = -1;  // -1: until the world settles
    std::string transcript;
    std::string record;  // --record: the scenario file the run is written to
    bool anonymise = false;
    std::string module;
    std::string client;               // --client: a client library not simulated
    std::vector<std::string> states;  // --state: a Lua state for each
    struct Chunk {
        bool library;  // -l NAME, else -e CODE
        std::string text;
        char engine = 0;  // 'j' for -j CMD, 'O' for -O[OPT]: LuaJIT's, in text
    };
    std::vector<Chunk> chunks;  // -e and -l, in their order
    bool interactive = false;
    bool ignoreEnvironment = false;  // -E
    bool version = false;  // -v
    double fps = kDefaultFps;
    int script = -1;  // index of the script in argv
};

// Writes a bad command line's message, and answers kUnusable.
int badCommandLine(const std::string& message);

// Parses the command line. Answers kGoOn, or the exit status (--help, a bad
// command line).
int parseCommandLine(int argc, char** argv, Options* o);

}  // namespace quillfen_host
