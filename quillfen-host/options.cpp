#include "options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "engine_options.h"

namespace quillfen_host {

using Id = OptionRow::Id;

const OptionRow kOptionRows[] = {
    {Id::scenario, "--scenario", nullptr, false, "FILE", false, false, false,
         "world of the simulated client (JSON; default: the\n"
         "file the environment variable STEAMSIM_SCENARIO\n"
         "names, else the built-in demo world)"},
    {Id::frames, "--frames", nullptr, false, "N", false, true, false,
         "frames to run after the script (default: until the\n"
         "timeline is done and no callback is pending, at most\n"
         "100000; with -i and no --frames, none: the console\n"
         "runs the frames)"},
    {Id::transcript, "--transcript", nullptr, false, "FILE", false, false, false,
         "write the transcript of the module's calls on the client\n"
         "there, one JSON object per line ('-' for standard error);\n"
         "like --record's FILE, it replaces FILE only once\n"
         "written whole, when the run ends"},
    {Id::record, "--record", nullptr, false, "FILE", false, false, false,
         "when the run ends (the frames done, the console\n"
         "closed, os.exit, or the first Ctrl-C, SIGTERM, SIGHUP,\n"
         "SIGPIPE or other signal that would end the program),\n"
         "write what the client showed there as a\n"
         "scenario: the local user, every account it lists, the\n"
         "user's groups, and each event the module raised as a\n"
         "timeline entry at the frame a replay raises it. It\n"
         "replaces FILE only once written whole; a second signal\n"
         "writes nothing. It holds the friends' names and\n"
         "identifiers"},
    {Id::anonymise, "--anonymise", nullptr, false, nullptr, false, false, false,
         "with --record: made-up names, identifiers and server\n"
         "addresses, the same shape"},
    {Id::module, "--module", nullptr, false, "PATH", false, false, false,
         "the module to load (default: gm_quillfen.so, on Windows\n"
         "gm_quillfen.dll, beside this executable)"},
    {Id::client, "--client", nullptr, false, "PATH", false, false, false,
         "run against this Steam client library instead of the\n"
         "simulated one, a running Steam's included (its\n"
         "steamclient.so; on Windows its steamclient.dll, or\n"
         "steamclient64.dll for the 64-bit host); the\n"
         "simulator's --scenario and --transcript are off, no\n"
         "frames run unless --frames or -i asks for them, and\n"
         "--frames runs them at --fps a second"},
    {Id::state, "--state", nullptr, false, "FILE", false, false, false,
         "run FILE in a Lua state of its own, with the module\n"
         "opened in it (may repeat: one state for each, opened\n"
         "and run in the order given; each frame runs the Think\n"
         "of each in that order, as a game host with several\n"
         "states does). -e runs in every state before its FILE,\n"
         "the console (-i) in the first; no other script then"},
    {Id::chunk, "-e", nullptr, false, "CODE", true, true, false,
         "run CODE before the script, like lua -e (may repeat)"},
    {Id::library, "-l", nullptr, false, "NAME", true, false, false,
         "require library NAME before the script, like lua -l\n"
         "(may repeat; in order with -e)"},
    {Id::jit, "-j", nullptr, false, "CMD", true, false, true,
         "LuaJIT's: a command of its JIT compiler, as luajit -j\n"
         "takes it (-joff, -jon, -jflush, -jv, -jdump=im; may\n"
         "repeat; in order with -e)"},
    {Id::optimise, "-O", nullptr, false, "[OPT]", true, true, true,
         "LuaJIT's: its optimisations, as luajit -O takes them\n"
         "(-O3, -O-fold, -Ohotloop=10,-loop; in order with -e)"},
    {Id::ignoreEnvironment, "-E", nullptr, false, nullptr, false, false, true,
         "LuaJIT's: leave LUA_INIT, LUA_PATH and LUA_CPATH unread\n"
         "(-j, -O and -E are the LuaJIT build's; a build on PUC\n"
         "Lua refuses them, and -b, LuaJIT's bytecode tool)"},
    // LuaJIT's bytecode tool: refused, and not in the usage.
    {Id::bytecode, "-b", nullptr, false, nullptr, false, false, true, nullptr},
    {Id::interactive, "-i", nullptr, false, nullptr, false, false, false,
         "an interactive console after the script, if any; frames\n"
         "keep running in real time while it waits for input.\n"
         "Each line runs as Lua; an expression's values are\n"
         "printed. On a terminal: Tab completes names, Up and\n"
         "Down recall lines (kept in ~/.quillfen_history). Ctrl-D (Windows: Ctrl-Z, Enter), end of input\n"
         "or a line 'exit' ends it;\n"
         "Ctrl-C drops the line being typed, or stops the Lua\n"
         "that runs (twice: ends the program, for compiled\n"
         "LuaJIT loops that cannot be stopped)"},
    {Id::fps, "--fps", nullptr, false, "N", false, true, false,
         "frames per second while the console waits, and with\n"
         "--client (default 10)"},
    {Id::version, "-v", "--version", true, nullptr, false, false, false,
         "print the version of quillfen-host and of its Lua\n"
         "engine; alone, nothing else runs"},
    {Id::help, "--help", "-h", false, nullptr, false, false, false,
         "this text"},
    {Id::end, "--", nullptr, false, nullptr, false, false, false,
         "stop handling options; the next argument is the script"},
};
const size_t kOptionRowCount = std::size(kOptionRows);

namespace {

const char kUsageHead[] =
"usage: quillfen-host [options] [script.lua [args...]]\n"
"\n"
"Runs Lua with the module loaded against the simulated Steam client, over\n"
"quillfen's Lua host layer: the -e chunks and the script in order, then the\n"
"host's frames, then the ShutDown hook.\n"
"\n";

const char kUsageFoot[] =
"A script named '-' is read from standard input. Before -e, -l and the\n"
"script, each state runs LUA_INIT, as lua does: the code in that environment\n"
"variable, or the file it names after '@'. The script gets its arguments as\n"
"'...' and in the global 'arg' (arg[0] the script, arg[1]... its arguments,\n"
"the interpreter and the options at negative indices).\n"
"\n"
"Each frame the simulated client starts the frame (its timeline entries for\n"
"that frame happen; not with --client), then hook.Call(\"Think\") runs; FrameNumber() answers the\n"
"frame's number, counted from 1. An error in LUA_INIT, -e or -l stops the\n"
"remaining -e and -l and the script; the frames, the console and ShutDown\n"
"still run.\n"
"\n"
"Console lines and print go to standard output; Lua errors, with their stack\n"
"tracebacks, to standard error.\n"
"\n"
"local world = require(\"quillfen.world\") drives the simulated world from a\n"
"script, the console or a busted test: world.RunFrames(n), world.Pause(),\n"
"world.Resume(), world.SetAccount(id, fields), world.SetGroup(id, fields),\n"
"world.PersonaChange(id, changes), world.Overlay(active), world.Mark(),\n"
"world.Transcript(mark), world.Load(world, options) and more (docs/testing.md).\n"
"\n"
"exit status: 0 when no Lua error happened, 1 when any did (LUA_INIT, -e, -l,\n"
"script, hook, ShutDown), 2 for a bad command line, an unusable scenario,\n"
"transcript or recording file (a timeline past the frames the host runs\n"
"included), a script that cannot be read, or a module or client library that\n"
"cannot be loaded, 3 when no Lua error happened but the world did not settle\n"
"within 100000 frames; 128 + the signal's number (130 for Ctrl-C, 143 for\n"
"SIGTERM) when a signal ended a run with --record, or a piped console.\n";

// The usage's column of the options' help.
constexpr size_t kHelpColumn = 22;

}  // namespace

const OptionRow* findOption(const std::string& name) {
    for (const OptionRow& row : kOptionRows)
        if (name == row.name || (row.alias != nullptr && name == row.alias)) return &row;
    return nullptr;
}

std::string usageText() {
    std::string out = kUsageHead;
    out += "options:\n";
    for (const OptionRow& row : kOptionRows) {
        if (row.help == nullptr) continue;
        std::string label = "  " + std::string(row.name);
        if (row.aliasShown) label += std::string(", ") + row.alias;
        if (row.value != nullptr) label += (row.value[0] == '[' ? "" : " ") + std::string(row.value);
        label.resize(std::max(label.size() + 1, kHelpColumn), ' ');
        out += label;
        for (const char* c = row.help; *c != '\0'; ++c) {
            out += *c;
            if (*c == '\n') out.append(kHelpColumn, ' ');
        }
        out += '\n';
    }
    out += '\n';
    out += kUsageFoot;
    return out;
}

// --name=VALUE, and the short options that take their value attached
// (-eCODE, -lNAME, -jCMD, -OOPT), are the option of their name.
bool isHostOption(const std::string& value) {
    std::string name = value;
    if (value.rfind("--", 0) == 0) {
        name = value.substr(0, value.find('='));
    } else if (value.size() > 2 && value[0] == '-') {
        const OptionRow* row = findOption(value.substr(0, 2));
        if (row != nullptr && row->attached) name = value.substr(0, 2);
    }
    return findOption(name) != nullptr;
}

int badCommandLine(const std::string& message) {
    std::fprintf(stderr, "quillfen-host: %s\ntry 'quillfen-host --help'\n", message.c_str());
    return kUnusable;
}

namespace {

// Counts and rates are written in one way: decimal digits, for a rate
// with a fraction and an exponent as well (2.5, 1e-3), and nothing else (no
// sign, no space on either side, no hexadecimal, inf or nan).
bool decimalDigits(const std::string& text, size_t* at) {
    const size_t from = *at;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') ++*at;
    return *at > from;
}

bool plainCount(const std::string& text) {
    size_t at = 0;
    return decimalDigits(text, &at) && at == text.size();
}

bool plainRate(const std::string& text) {
    size_t at = 0;
    bool digits = decimalDigits(text, &at);
    if (at < text.size() && text[at] == '.') {
        ++at;
        digits = decimalDigits(text, &at) || digits;
    }
    if (!digits) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (!decimalDigits(text, &at)) return false;
    }
    return at == text.size();
}

bool parseCount(const std::string& text, long* value) {
    if (!plainCount(text)) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > INT_MAX) return false;
    *value = v;
    return true;
}

// The frames' period, 1/rate, is a wait of the clock's, in nanoseconds of
// 64 bits from now: a rate below kSlowestRate would overflow it.
constexpr double kSlowestRate = 1e-9;
constexpr double kFastestRate = 1000.0;

bool parseRate(const std::string& text, double* value) {
    if (!plainRate(text)) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(v >= kSlowestRate) || v > kFastestRate) return false;
    *value = v;
    return true;
}

}  // namespace

int parseCommandLine(int argc, char** argv, Options* o) {
    int i = 1;
    while (i < argc) {
        const std::string a = argv[i];
        if (a == "-" || a[0] != '-') break;  // the script

        // The option's name, and its value when it comes attached:
        // --name=VALUE, and a short option's -eCODE. LuaJIT's own are theirs
        // by their first two letters (-Ex is -E, given a value).
        std::string name = a, value;
        bool attached = false;
        if (a.rfind("--", 0) == 0) {
            const size_t eq = a.find('=');
            if (eq != std::string::npos) name = a.substr(0, eq), value = a.substr(eq + 1), attached = true;
        } else if (a.size() > 2) {
            const OptionRow* row = findOption(a.substr(0, 2));
            if (row != nullptr && (row->attached || row->engine)) name = a.substr(0, 2), value = a.substr(2), attached = true;
        }
        const OptionRow* row = findOption(name);
        if (row == nullptr || (row->id == Id::end && attached)) return badCommandLine("unknown option '" + a + "'");
        if (row->engine) {
            if (std::string refusal = engineOptionRefusal(row->name); !refusal.empty()) return badCommandLine(refusal);
        }
        ++i;
        if (row->id == Id::end) break;
        if (row->id == Id::help) {
            std::fputs(usageText().c_str(), stdout);
            return kSucceeded;
        }
        if (row->id == Id::version && attached) return badCommandLine("unknown option '" + a + "'");
        if (row->value == nullptr) {
            if (attached) return badCommandLine(name + " takes no value");
        } else if (!attached && row->value[0] != '[') {
            if (i >= argc) return badCommandLine(name + " needs a value");
            value = argv[i++];
        }
        if (row->value != nullptr && !row->mayBeEmpty && value.empty()) return badCommandLine(name + " needs a value");
        switch (row->id) {
            case Id::scenario: o->scenario = value; break;
            case Id::transcript: o->transcript = value; break;
            case Id::record: o->record = value; break;
            case Id::module: o->module = value; break;
            case Id::client: o->client = value; break;
            case Id::state: o->states.push_back(value); break;
            case Id::chunk: o->chunks.push_back({false, value}); break;
            case Id::library: o->chunks.push_back({true, value}); break;
            case Id::jit: o->chunks.push_back({false, value, 'j'}); break;
            case Id::optimise: o->chunks.push_back({false, value, 'O'}); break;
            case Id::anonymise: o->anonymise = true; break;
            case Id::ignoreEnvironment: o->ignoreEnvironment = true; break;
            case Id::interactive: o->interactive = true; break;
            case Id::version: o->version = true; break;
            case Id::frames:
                if (!parseCount(value, &o->frames)) return badCommandLine("--frames needs a count, not '" + value + "'");
                break;
            case Id::fps:
                if (!parseRate(value, &o->fps))
                    return badCommandLine("--fps needs a rate from 1e-9 to 1000, not '" + value + "'");
                break;
            case Id::bytecode:  // refused above, on every engine
            case Id::help:
            case Id::end: break;
        }
    }
    if (i < argc) o->script = i;
    if (o->script >= 0 && !o->states.empty())
        return badCommandLine("a script and --state: give every script with --state");
    // The world and the transcript are the simulated client's.
    if (!o->client.empty() && !o->scenario.empty())
        return badCommandLine("--scenario needs the simulated client, and --client replaces it");
    if (!o->client.empty() && !o->transcript.empty())
        return badCommandLine("--transcript needs the simulated client, and --client replaces it");
    if (o->anonymise && o->record.empty()) return badCommandLine("--anonymise needs --record");
    if (o->record == "-") return badCommandLine("--record needs a file, not '-'");
    for (const auto& [name, value] : {std::pair{"--record", &o->record}, std::pair{"--transcript", &o->transcript}}) {
        if (isHostOption(*value))
            return badCommandLine(std::string(name) + " needs a file, not the option '" + *value +
                                  "' (for a file of that name, give ./" + *value + ")");
    }
    return kGoOn;
}

}  // namespace quillfen_host
