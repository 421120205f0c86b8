// quillfen-host: the reference host. Loads the simulated Steam client's world
// (or, with --client, another client library), then the client library and
// the module, runs Lua (-e chunks, a script, an interactive console) and the
// host's frames, as the game host would.

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>
#include <luahost/reference_host.h>
#include <quillfen/steam.h>
#include <steamsim/control.h>
#include <steamsim/frames.h>

#include "client_library.h"
#include "console.h"
#include "engine_options.h"
#include "hook_warning.h"
#include "interrupt.h"
#include "output_file.h"
#include "recorder.h"
#include "world_library.h"

namespace {

// Frames run by default until the timeline is done and no callback is
// pending; a world that never settles (a hook that queues a callback every
// frame) stops here.
constexpr long kFrameLimit = 100000;
constexpr double kDefaultFps = 10.0;

// The exit statuses, as --help gives them.
constexpr int kSucceeded = 0;  // no Lua error happened
constexpr int kLuaError = 1;   // one did: in the script, -e, a hook or ShutDown
constexpr int kUnusable = 2;   // a bad command line, or a file or library that cannot be used
constexpr int kUnsettled = 3;  // no Lua error, but the world did not settle within kFrameLimit
constexpr int kGoOn = -1;      // a step that does not end the program

const char kUsage[] = R"(usage: quillfen-host [options] [script.lua [args...]]

Runs Lua in the reference host with the module loaded against the simulated
Steam client: the -e chunks and the script in order, then the host's frames,
then the ShutDown hook.

options:
  --scenario FILE     world of the simulated client (JSON; default: the
                      file the environment variable STEAMSIM_SCENARIO
                      names, else the built-in demo world)
  --frames N          frames to run after the script (default: until the
                      timeline is done and no callback is pending, at most
                      100000; with -i and no --frames, none: the console
                      runs the frames)
  --transcript FILE   write the transcript of the module's calls on the client
                      there, one JSON object per line ('-' for standard error);
                      like --record's FILE, it replaces FILE only once
                      written whole, when the run ends
  --record FILE       when the run ends (the frames done, the console
                      closed, os.exit, or the first Ctrl-C, SIGTERM, SIGHUP,
                      SIGPIPE or other signal that would end the program),
                      write what the client showed there as a
                      scenario: the local user, every account it lists, the
                      user's groups, and each event the module raised as a
                      timeline entry at the frame a replay raises it. It
                      replaces FILE only once written whole; a second signal
                      writes nothing. It holds the friends' names and
                      identifiers
  --anonymise         with --record: made-up names, identifiers and server
                      addresses, the same shape
  --module PATH       the module to load (default: gm_quillfen.so, on Windows
                      gm_quillfen.dll, beside this executable)
  --client PATH       run against this Steam client library instead of the
                      simulated one, a running Steam's included (its
                      steamclient.so; on Windows its steamclient.dll, or
                      steamclient64.dll for the 64-bit host); the
                      simulator's --scenario and --transcript are off, no
                      frames run unless --frames or -i asks for them, and
                      --frames runs them at --fps a second
  --state FILE        run FILE in a Lua state of its own, with the module
                      opened in it (may repeat: one state for each, opened
                      and run in the order given; each frame runs the Think
                      of each in that order, as a game host with several
                      states does). -e runs in every state before its FILE,
                      the console (-i) in the first; no other script then
  -e CODE             run CODE before the script, like lua -e (may repeat)
  -l NAME             require library NAME before the script, like lua -l
                      (may repeat; in order with -e)
  -j CMD              LuaJIT's: a command of its JIT compiler, as luajit -j
                      takes it (-joff, -jon, -jflush, -jv, -jdump=im; may
                      repeat; in order with -e)
  -O[OPT]             LuaJIT's: its optimisations, as luajit -O takes them
                      (-O3, -O-fold, -Ohotloop=10,-loop; in order with -e)
  -E                  LuaJIT's: leave LUA_INIT, LUA_PATH and LUA_CPATH unread
                      (-j, -O and -E are the LuaJIT build's; a build on PUC
                      Lua refuses them, and -b, LuaJIT's bytecode tool)
  -i                  an interactive console after the script, if any; frames
                      keep running in real time while it waits for input.
                      Each line runs as Lua; an expression's values are
                      printed. On a terminal: Tab completes names, Up and
                      Down recall lines (kept in ~/.quillfen_history). Ctrl-D (Windows: Ctrl-Z, Enter), end of input
                      or a line 'exit' ends it;
                      Ctrl-C drops the line being typed, or stops the Lua
                      that runs (twice: ends the program, for compiled
                      LuaJIT loops that cannot be stopped)
  --fps N             frames per second while the console waits, and with
                      --client (default 10)
  -v, --version       print the version of quillfen-host and of its Lua
                      engine; alone, nothing else runs
  --help              this text
  --                  stop handling options; the next argument is the script

A script named '-' is read from standard input. Before -e, -l and the
script, each state runs LUA_INIT, as lua does: the code in that environment
variable, or the file it names after '@'. The script gets its arguments as
'...' and in the global 'arg' (arg[0] the script, arg[1]... its arguments,
the interpreter and the options at negative indices).

Each frame the simulated client starts the frame (its timeline entries for
that frame happen; not with --client), then hook.Call("Think") runs; FrameNumber() answers the
frame's number, counted from 1. An error in LUA_INIT, -e or -l stops the
remaining -e and -l and the script; the frames, the console and ShutDown
still run.

Console lines and print go to standard output; Lua errors, with their stack
tracebacks, to standard error.

local world = require("quillfen.world") drives the simulated world from a
script, the console or a busted test: world.RunFrames(n), world.Pause(),
world.Resume(), world.SetAccount(id, fields), world.SetGroup(id, fields),
world.PersonaChange(id, changes), world.Overlay(active), world.Mark(),
world.Transcript(mark), world.Load(world, options) and more (docs/testing.md).

exit status: 0 when no Lua error happened, 1 when any did (LUA_INIT, -e, -l,
script, hook, ShutDown), 2 for a bad command line, an unusable scenario,
transcript or recording file (a timeline past the frames the host runs
included), a script that cannot be read, or a module or client library that
cannot be loaded, 3 when no Lua error happened but the world did not settle
within 100000 frames; 128 + the signal's number (130 for Ctrl-C, 143 for
SIGTERM) when a signal ended a run with --record, or a piped console.
)";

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

int badCommandLine(const std::string& message) {
    std::fprintf(stderr, "quillfen-host: %s\ntry 'quillfen-host --help'\n", message.c_str());
    return kUnusable;
}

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

// A value that is one of the host's options (`--record --anonymise`): an
// option forgotten, not a file's name.
bool isHostOption(const std::string& value) {
    static const char* const kOptions[] = {"--scenario", "--frames", "--transcript", "--record", "--anonymise",
                                           "--module", "--client", "--state", "--fps", "--help", "--version",
                                           "-e", "-l", "-i", "-v", "-h", "-j", "-O", "-E", "-b", "--"};
    // --name=VALUE, and the short options that take their value attached
    // (-eCODE, -lNAME, -jCMD, -OOPT).
    std::string name = value;
    if (value.rfind("--", 0) == 0)
        name = value.substr(0, value.find('='));
    else if (value.size() > 2 && value[0] == '-' && std::strchr("eljO", value[1]) != nullptr)
        name = value.substr(0, 2);
    for (const char* option : kOptions)
        if (name == option) return true;
    return false;
}

constexpr int kNotEngineOption = -2;

// LuaJIT's own options, argv[*i] and its value: -j CMD (or -jCMD), -O[OPT],
// -E, and -b, refused. Answers kNotEngineOption for any other argument,
// kGoOn once it took one (*i past it), or the status of a bad command line.
int parseEngineOption(int argc, char** argv, int* i, Options* o) {
    const std::string a = argv[*i];
    if (a.size() < 2 || a[0] != '-' || std::strchr("jOEb", a[1]) == nullptr) return kNotEngineOption;
    const std::string name = a.substr(0, 2);
    if (std::string refusal = quillfen_host::engineOptionRefusal(name); !refusal.empty()) return badCommandLine(refusal);
    ++*i;
    if (name == "-E") {
        if (a.size() > 2) return badCommandLine("-E takes no value");
        o->ignoreEnvironment = true;
    } else if (name == "-O") {
        o->chunks.push_back({false, a.substr(2), 'O'});
    } else {  // -j
        std::string command = a.substr(2);
        if (command.empty()) {
            if (*i >= argc) return badCommandLine("-j needs a value");
            command = argv[(*i)++];
        }
        if (command.empty()) return badCommandLine("-j needs a value");
        o->chunks.push_back({false, command, 'j'});
    }
    return kGoOn;
}

// Parses the command line. Answers kGoOn, or the exit status (--help, a bad
// command line).
int parseCommandLine(int argc, char** argv, Options* o) {
    int i = 1;
    while (i < argc) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-" || a[0] != '-') break;  // the script
        if (int status = parseEngineOption(argc, argv, &i, o); status != kNotEngineOption) {
            if (status != kGoOn) return status;
            continue;
        }

        std::string value;
        bool attached = false;
        std::string name = a;
        if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                attached = true;
            }
        } else if (a.size() > 2 && (a[1] == 'e' || a[1] == 'l')) {  // -eCODE, -lNAME
            name = a.substr(0, 2);
            value = a.substr(2);
            attached = true;
        }

        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            return kSucceeded;
        }
        if (name == "-v" || name == "--version") {
            if (attached) return badCommandLine("unknown option '" + a + "'");
            o->version = true;
            ++i;
            continue;
        }
        if (name == "-i") {
            if (attached) return badCommandLine("-i takes no value");
            o->interactive = true;
            ++i;
            continue;
        }
        if (name == "--anonymise") {
            if (attached) return badCommandLine("--anonymise takes no value");
            o->anonymise = true;
            ++i;
            continue;
        }
        if (name == "--scenario" || name == "--frames" || name == "--transcript" || name == "--module" ||
            name == "--client" || name == "--state" || name == "--fps" || name == "-e" || name == "-l" ||
            name == "--record") {
            if (!attached) {
                if (i + 1 >= argc) return badCommandLine(name + " needs a value");
                value = argv[++i];
            }
            ++i;
            if (name == "--scenario") o->scenario = value;
            else if (name == "--transcript") o->transcript = value;
            else if (name == "--record") o->record = value;
            else if (name == "--module") o->module = value;
            else if (name == "--client") o->client = value;
            else if (name == "--state") o->states.push_back(value);
            else if (name == "-e") o->chunks.push_back({false, value});
            else if (name == "-l") o->chunks.push_back({true, value});
            else if (name == "--frames") {
                if (!parseCount(value, &o->frames)) return badCommandLine("--frames needs a count, not '" + value + "'");
            } else if (!parseRate(value, &o->fps)) {
                return badCommandLine("--fps needs a rate from 1e-9 to 1000, not '" + value + "'");
            }
            if ((name == "--scenario" || name == "--transcript" || name == "--module" || name == "--client" ||
                 name == "--state" || name == "-l" || name == "--record") &&
                value.empty())
                return badCommandLine(name + " needs a value");
            continue;
        }
        return badCommandLine("unknown option '" + a + "'");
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

#if defined(_WIN32)
const char kModuleFile[] = "gm_quillfen.dll";
const char kClientFile[] = QUILLFEN_CLIENT_LIBRARY;

// The directory of this executable.
std::string executableDirectory() {
    std::vector<char> path(32768);
    DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
    if (n == 0 || n >= path.size()) return ".";
    std::string p(path.data(), n);
    size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// A path with a folder in it, or a drive.
bool hasFolder(const std::string& path) { return path.find_first_of("/\\:") != std::string::npos; }
#else
const char kModuleFile[] = "gm_quillfen.so";
const char kClientFile[] = QUILLFEN_CLIENT_LIBRARY;

// The directory of this executable, from /proc/self/exe.
std::string executableDirectory() {
    std::vector<char> path(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    std::string p(path.data(), size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

bool hasFolder(const std::string& path) { return path.find('/') != std::string::npos; }
#endif

// A name without a folder is a file here, not a search of the library path.
std::string filePath(const std::string& path) { return hasFolder(path) ? path : "./" + path; }

// A file's identity: its device and inode, or on Windows its volume and
// file index; `known` false when there is no such file.
struct FileId {
    bool known = false;
    uint64_t volume = 0;
    uint64_t index = 0;
    bool regular = false;
    bool volumeKnown = true;  // false: Wine answers the index of standard input's file, not its volume
    bool operator==(const FileId& o) const {
        return known && o.known && index == o.index && (!volumeKnown || !o.volumeKnown || volume == o.volume);
    }
};

#if defined(_WIN32)
// ntdll's file queries, for a handle GetFileInformationByHandle refuses
// (Wine's standard input redirected from a file): the file's index and its
// volume's serial number.
struct NtIoStatus {
    void* pointer;
    ULONG_PTR information;
};
using NtQueryFile = LONG(WINAPI*)(HANDLE, NtIoStatus*, void*, ULONG, int);

bool ntIdentity(HANDLE handle, FileId* id) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return false;
    auto queryFile = reinterpret_cast<NtQueryFile>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")));
    auto queryVolume =
        reinterpret_cast<NtQueryFile>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryVolumeInformationFile")));
    if (queryFile == nullptr || queryVolume == nullptr) return false;
    NtIoStatus io{};
    LARGE_INTEGER index{};
    if (queryFile(handle, &io, &index, sizeof index, 6 /* FileInternalInformation */) != 0) return false;
    struct {
        LARGE_INTEGER created;
        ULONG serial;
        ULONG labelLength;
        BOOLEAN objects;
        WCHAR label[64];
    } volume{};
    id->volumeKnown = queryVolume(handle, &io, &volume, sizeof volume, 1 /* FileFsVolumeInformation */) == 0;
    id->known = true;
    id->volume = volume.serial;
    id->index = uint64_t(index.QuadPart);
    id->regular = true;
    return true;
}

FileId identityOfHandle(HANDLE handle) {
    FileId id;
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK) return id;
    if (!GetFileInformationByHandle(handle, &info)) {
        ntIdentity(handle, &id);
        return id;
    }
    id.known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return id;
}

FileId identityOf(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    const FileId id = identityOfHandle(handle);
    CloseHandle(handle);
    return id;
}

FileId identityOfStandardInput() { return identityOfHandle(GetStdHandle(STD_INPUT_HANDLE)); }
#else
FileId identityOfStat(const struct stat& st) {
    FileId id;
    id.known = true;
    id.volume = uint64_t(st.st_dev);
    id.index = uint64_t(st.st_ino);
    id.regular = S_ISREG(st.st_mode);
    return id;
}

FileId identityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return identityOfStat(st);
}

FileId identityOfStandardInput() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) return {};
    return identityOfStat(st);
}
#endif

// A file the run reads: what it is, its path as given, its identity and
// where it resolves to.
struct RunFile {
    std::string what;
    std::string path;
    FileId id;
    std::string resolved;
};

// A path resolved (links followed, absolute), as compared: Windows's names
// are the same whatever their case.
std::string comparablePath(const std::string& path) {
    std::string resolved = quillfen_host::resolvedTarget(path);
#if defined(_WIN32)
    for (char& c : resolved)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
#endif
    return resolved;
}

void addRunFile(std::vector<RunFile>* files, const std::string& what, const std::string& path) {
    if (path.empty()) return;
    files->push_back({what, path, identityOf(path), comparablePath(path)});
}

// Where `require(name)` finds its file, as the package library of a state
// made now searches (package.path, then package.cpath, then the C root's
// file of a dotted name): "" when none is found.
std::string libraryFile(const std::string& name, bool ignoreEnvironment) {
    struct Paths {
        bool noEnvironment;
        std::string path, cpath;
    } paths{ignoreEnvironment, {}, {}};
    lua_State* S = luaL_newstate();
    if (S == nullptr) return "";
    lua_cpcall(
        S,
        [](lua_State* L) {
            auto* out = static_cast<Paths*>(lua_touserdata(L, 1));
            if (out->noEnvironment) {
                lua_pushboolean(L, 1);
                lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
            }
            lua_pushcfunction(L, luaopen_package);
            lua_call(L, 0, 1);
            lua_getfield(L, -1, "path");
            lua_getfield(L, -2, "cpath");
            if (const char* p = lua_tostring(L, -2)) out->path = p;
            if (const char* c = lua_tostring(L, -1)) out->cpath = c;
            return 0;
        },
        &paths);
    lua_close(S);
    auto search = [](const std::string& templates, const std::string& module) -> std::string {
        std::string file = module;
        for (char& c : file)
            if (c == '.') c = LUA_DIRSEP[0];
        size_t from = 0;
        while (from <= templates.size()) {
            size_t end = templates.find(';', from);
            if (end == std::string::npos) end = templates.size();
            std::string candidate = templates.substr(from, end - from);
            from = end + 1;
            if (candidate.empty()) continue;
            for (size_t q = candidate.find('?'); q != std::string::npos; q = candidate.find('?', q + file.size()))
                candidate.replace(q, 1, file);
            if (std::FILE* f = std::fopen(candidate.c_str(), "rb")) {
                std::fclose(f);
                return candidate;
            }
        }
        return "";
    };
    std::string found = search(paths.path, name);
    if (found.empty()) found = search(paths.cpath, name);
    if (found.empty() && name.find('.') != std::string::npos) found = search(paths.cpath, name.substr(0, name.find('.')));
    return found;
}

// The files of the program itself: the executable and every library
// mapped into the process now (the simulator, Lua, the C runtime).
void addProgramFiles(std::vector<RunFile>* files) {
#if defined(_WIN32)
    HMODULE modules[1024];
    DWORD needed = 0;
    if (K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) {
        const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), DWORD(std::size(modules)));
        for (DWORD i = 0; i < count; ++i) {
            char name[32768];
            const DWORD n = GetModuleFileNameA(modules[i], name, DWORD(sizeof name));
            if (n == 0 || n >= sizeof name) continue;
            const std::string path(name, n);
            const size_t slash = path.find_last_of("\\/");
            std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
            for (char& c : base) c = char(std::tolower(static_cast<unsigned char>(c)));
            addRunFile(files, i == 0 ? "the program" : base == "steamsim.dll" ? "the simulator" : "a library of the program", path);
        }
    }
#else
    std::vector<char> exe(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    const std::string program = n > 0 ? std::string(exe.data(), size_t(n)) : std::string();
    addRunFile(files, "the program", program);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return;
    std::set<std::string> seen{program};
    char line[8192];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        const char* slash = std::strchr(line, '/');
        if (slash == nullptr) continue;
        std::string path(slash);
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
        if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) continue;
        if (!seen.insert(path).second) continue;
        const std::string simulatorName = "/libsteamsim.so";
        const bool simulator = path.size() >= simulatorName.size() &&
                               path.compare(path.size() - simulatorName.size(), simulatorName.size(), simulatorName) == 0;
        addRunFile(files, simulator ? "the simulator" : "a library of the program", path);
    }
    std::fclose(maps);
#endif
}

// --record and --transcript write files: never one the run has opened or
// will open, by identity or by resolved path (a link, a dangling one too,
// is followed): the scenario (--scenario's, or STEAMSIM_SCENARIO's), the
// --state files, the script (standard input too), LUA_INIT's file, the -l
// libraries as require finds them, the module, the client library, the
// simulator and the program's own files; nor each other.
int checkOutputFiles(const Options& options, char** argv) {
    std::vector<std::pair<std::string, std::string>> outputs;  // option, path
    if (!options.record.empty()) outputs.emplace_back("--record", options.record);
    if (!options.transcript.empty() && options.transcript != "-") outputs.emplace_back("--transcript", options.transcript);
    if (outputs.empty()) return kGoOn;

    std::vector<RunFile> inputs;
    if (!options.scenario.empty()) {
        addRunFile(&inputs, "the scenario", options.scenario);
    } else if (const char* named = std::getenv(STEAMSIM_SCENARIO_VARIABLE); named != nullptr && options.client.empty()) {
        addRunFile(&inputs, STEAMSIM_SCENARIO_VARIABLE "'s scenario", named);
    }
    for (const std::string& state : options.states) addRunFile(&inputs, "the --state file", state);
    const bool fromInput = options.script >= 0 && std::strcmp(argv[options.script], "-") == 0;
    if (options.script >= 0 && !fromInput) addRunFile(&inputs, "the script", argv[options.script]);
    if (const FileId in = identityOfStandardInput(); in.known && in.regular)
        inputs.push_back({fromInput ? "the script's standard input" : "standard input", "-", in, ""});
    const char* init = options.ignoreEnvironment ? nullptr : std::getenv("LUA_INIT");
    if (init != nullptr && init[0] == '@') addRunFile(&inputs, "LUA_INIT's file", init + 1);
    for (const Options::Chunk& chunk : options.chunks)
        if (chunk.library && chunk.engine == 0)
            addRunFile(&inputs, "the library " + chunk.text + "'s file", libraryFile(chunk.text, options.ignoreEnvironment));
    addRunFile(&inputs, "the module",
               options.module.empty() ? executableDirectory() + "/" + kModuleFile : filePath(options.module));
    addRunFile(&inputs, "the client library",
               options.client.empty() ? executableDirectory() + "/" + kClientFile : filePath(options.client));
    addProgramFiles(&inputs);

    std::vector<std::pair<std::string, FileId>> targets;
    for (const auto& [option, path] : outputs) {
        const std::string target = comparablePath(path);
        const FileId id = identityOf(quillfen_host::resolvedTarget(path));
        targets.emplace_back(target, id);
        // A device or a pipe is written as it is: no file is replaced.
        if (id.known && !id.regular) continue;
        for (const RunFile& input : inputs) {
            if (id == input.id || (!input.resolved.empty() && input.resolved == target)) {
                const std::string shown = input.path == "-" ? "" : " " + input.path;
                return badCommandLine(option + " " + path + " is " + input.what + shown +
                                      ", which the run reads: give another file");
            }
        }
    }
    if (targets.size() == 2 && (targets[0].first == targets[1].first || targets[0].second == targets[1].second))
        return badCommandLine("--record and --transcript need two files");
    return kGoOn;
}

// Whether a script file can be read ("-" is standard input); `error` says why not.
bool readable(const std::string& path, std::string* error) {
    if (path == "-") return true;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        *error = path + ": " + std::strerror(EISDIR);
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

// Output as written, line breaks included: what a script prints is the same
// bytes on every platform.
void writeOutputAsIs() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

// The world first: the client's start-up flags come from it. Frames run
// until the world settles stop at kFrameLimit, so a timeline past it would
// not happen and is refused. No world with --client: the simulator is not
// the client. Loaded through the simulator's plain C interface, as any
// host does (steamsim/frames.h).
int loadWorld(const Options& options) {
    if (!options.client.empty()) return kGoOn;
    // The world library's Transcript answers from the world's start.
    steamsim::setTranscriptEnabled(true);
    std::string scenario = options.scenario;
    if (const char* named = std::getenv(STEAMSIM_SCENARIO_VARIABLE); scenario.empty() && named != nullptr)
        scenario = named;
    char error[4096];
    if (scenario.empty()) {
        steamsim_loadDemoWorld();
    } else if (!steamsim_loadScenarioFile(scenario.c_str(), error, sizeof error)) {
        std::fprintf(stderr, "quillfen-host: %s\n", error);
        return kUnusable;
    }
    if (options.frames < 0 && !options.interactive && steamsim_lastTimelineFrame() > kFrameLimit) {
        std::fprintf(stderr, "quillfen-host: %s: the timeline's last entry is at frame %d, past the %ld frames the host runs (give --frames)\n",
                     scenario.empty() ? "demo.json" : scenario.c_str(), int(steamsim_lastTimelineFrame()), kFrameLimit);
        return kUnusable;
    }
    return kGoOn;
}

// The scripts are read now, so that one that cannot be stops the host
// before anything runs, as a scenario does.
int checkScripts(const Options& options, char** argv) {
    std::vector<std::string> scripts = options.states;
    if (options.script >= 0) scripts.push_back(argv[options.script]);
    std::string error;
    for (const std::string& script : scripts) {
        if (!readable(script, &error)) {
            std::fprintf(stderr, "quillfen-host: cannot read the script %s\n", error.c_str());
            return kUnusable;
        }
    }
    return kGoOn;
}

// --transcript: the file (standard error for '-') the simulator writes the
// transcript to (steamsim/frames.h). A file is written as the recording is:
// to a temporary file beside it, renamed over it when the run ends (os.exit
// and a signal included), so the old file stays whole until then, and stays
// when the run is refused or the transcript is not written whole.
quillfen_host::OutputFile g_transcript;
bool g_transcriptOpen = false;

// Closes the simulator's transcript and puts the file in its place; false
// with `error` when it was not written whole. `keep`: false for a refused
// run, which keeps the old file.
bool finishTranscript(bool keep, std::string* error) {
    if (!g_transcriptOpen) return true;
    g_transcriptOpen = false;
    char message[4096];
    const bool written = steamsim_writeTranscript(nullptr, message, sizeof message) != 0;
    if (!keep) {
        g_transcript.discard();
        return true;
    }
    if (!written) {
        // The simulator names the file it wrote, the temporary one: the
        // reason is what follows its last ": ".
        std::string reason = message;
        const size_t colon = reason.rfind(": ");
        if (colon != std::string::npos) reason = reason.substr(colon + 2);
        const bool temporary = !g_transcript.direct();
        g_transcript.discard();
        *error = "the transcript " + g_transcript.path() + " was not written whole: " + reason +
                 (temporary ? "; the file there is as it was" : "");
        return false;
    }
    return g_transcript.commit(0, error);
}

// Lua's os.exit ends the program with exit(): the transcript is put in its
// place then, and one not written whole makes the status 2.
void finishTranscriptAtExit() {
    std::string error;
    if (finishTranscript(true, &error)) return;
    std::fprintf(stderr, "quillfen-host: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(kUnusable);
}

int openTranscript(const Options& options) {
    if (options.transcript.empty()) return kGoOn;
    char error[4096];
    std::string path = "-";
    if (options.transcript != "-") {
        std::string refusal;
        if (!g_transcript.open(options.transcript, "the transcript", quillfen_host::OutputFile::kTranscript, false,
                               &refusal)) {
            std::fprintf(stderr, "quillfen-host: %s\n", refusal.c_str());
            return kUnusable;
        }
        path = g_transcript.writePath();
        quillfen_host::endRunOnSignals();
    }
    if (!steamsim_writeTranscript(path.c_str(), error, sizeof error)) {
        const int code = errno;
        g_transcript.discard();
        // A signal while a FIFO waited for its reader ends the run as any
        // signal does.
        if (code == EINTR && quillfen_host::interrupted()) return quillfen_host::interruptedStatus();
        std::string text = error;
        if (path != options.transcript && options.transcript != "-") {
            const size_t at = text.find(path);
            if (at != std::string::npos) text.replace(at, path.size(), options.transcript);
        }
        std::fprintf(stderr, "quillfen-host: %s\n", text.c_str());
        return kUnusable;
    }
    g_transcriptOpen = true;
    static const bool registered = std::atexit(finishTranscriptAtExit) == 0;
    (void)registered;
    return kGoOn;
}

// The transcript ends with the run; a file not written whole makes the
// run's status kUnusable.
int closeTranscript(int status, bool refused) {
    std::string error;
    if (!finishTranscript(!refused, &error)) {
        std::fprintf(stderr, "quillfen-host: %s\n", error.c_str());
        return kUnusable;
    }
    return status;
}

// --record: the file is made before the run, so a place that cannot be
// written is refused now; Ctrl-C, SIGTERM, SIGHUP and SIGPIPE then end the
// run the orderly way.
int openRecording(const Options& options, quillfen_host::Recorder& recorder) {
    if (options.record.empty()) return kGoOn;
    std::string error;
    if (!recorder.open(options.record, options.anonymise, &error)) {
        std::fprintf(stderr, "quillfen-host: %s\n", error.c_str());
        return kUnusable;
    }
    quillfen_host::endRunOnSignals();
    return kGoOn;
}

// The recording is written when the run ends, however it ended (a refused
// run writes none: the file there stays); one not written whole makes the
// status kUnusable.
int closeRecording(quillfen_host::Recorder& recorder, int status, bool refused) {
    if (refused) {
        recorder.abandon();
        return status;
    }
    std::string error, note;
    if (recorder.finish(&error, &note)) {
        if (!note.empty()) std::fprintf(stderr, "quillfen-host: %s\n", note.c_str());
        return status;
    }
    std::fprintf(stderr, "quillfen-host: %s\n", error.c_str());
    return kUnusable;
}

// The client library is in the process before the module, as in a game:
// the simulated one beside this executable, or --client's. `modulePath` is
// where the module is then loaded from.
int loadClient(const Options& options, std::string* modulePath) {
    const bool simulated = options.client.empty();
    const std::string clientPath = simulated ? executableDirectory() + "/" + kClientFile : filePath(options.client);
    std::string error;
    if (!quillfen_host::loadClientLibrary(clientPath, &error)) {
        std::fprintf(stderr, "quillfen-host: cannot load the client library %s\n", error.c_str());
        return kUnusable;
    }
    *modulePath = options.module.empty() ? executableDirectory() + "/" + kModuleFile : filePath(options.module);
    return kGoOn;
}

// The Lua states: one, or one for each --state FILE, in their order, each
// with the module opened in it. A frame: the simulated client starts it,
// then the Think of each state in turn. Against another client library the
// host counts the frames itself.
struct States {
    explicit States(bool simulated) : simulated(simulated), world(simulated) {
        world.setFrame([this] { runFrame(); });
    }
    States(const States&) = delete;
    States& operator=(const States&) = delete;
    // The states close in their order; a finalizer run meanwhile finds the
    // frames stopped and the states before its own gone.
    ~States() {
        world.beginShutDown();
        quillfen_host::stopLuaNoMore();  // no signal reaches a closed state
        for (auto& host : hosts) host.reset();
    }

    // A frame in every state there is (none once shut-down has begun).
    void runFrame() {
        if (hosts.empty() || !hosts.front()) return;
        int number = 0;
        if (simulated) {
            steamsim_beginFrame();
            number = steamsim_frameNumber();
        } else {
            number = hosts.front()->frameNumber() + 1;
        }
        for (auto& host : hosts)
            if (host) host->think(number);
    }

    const bool simulated;
    quillfen_host::Recorder* recorder = nullptr;  // --record's, listening in every state
    // The library's control outlives the states, whose finalizers may still
    // call it while they close.
    quillfen_host::WorldControl world;
    std::vector<std::unique_ptr<luahost::ReferenceHost>> hosts;
};

// LUA_INIT, as lua runs it first: its code, or the file it names after '@'.
// A file the run reads later (a --state file, LUA_INIT's), by the path
// given; once a script has changed the current folder, by the path it had
// when the run started, so a chdir changes nothing.
struct StartFolder {
    std::string path;
    StartFolder() {
        std::error_code ignored;
        path = std::filesystem::current_path(ignored).string();
    }
    std::string fileFromStart(const std::string& file) const {
        std::error_code ignored;
        if (path.empty() || std::filesystem::path(file).is_absolute() ||
            std::filesystem::current_path(ignored).string() == path)
            return file;
        return (std::filesystem::path(path) / file).string();
    }
};

const StartFolder& startFolder() {
    static const StartFolder folder;
    return folder;
}

bool runInit(luahost::ReferenceHost& host) {
    const char* init = std::getenv("LUA_INIT");
    if (init == nullptr) return true;
    if (init[0] == '@') return host.runFile(startFolder().fileFromStart(init + 1), {});
    return host.runString(init, "=LUA_INIT");
}

// Makes the states, each with the world-control library and the module
// loaded, then opens the module and runs the -e chunks and the file in each,
// in their order. An error in -e stops that state's file.
int startStates(States& states, const Options& options, int argc, char** argv, const std::string& modulePath) {
    luahost::Output output;
    output.console = [](std::string_view text) { quillfen_host::consoleWrite(stdout, text); };
    output.error = [](std::string_view text) { quillfen_host::consoleWrite(stderr, text); };
    output.taken = [&states](std::string_view text) {
        return states.world.takeError(states.simulated ? steamsim_frameNumber() : states.hosts.front()->frameNumber(), text);
    };
    const size_t count = options.states.empty() ? 1 : options.states.size();
    for (size_t i = 0; i < count; ++i) {
        states.hosts.push_back(std::make_unique<luahost::ReferenceHost>(output));
        quillfen_host::stopLuaOnSignal(states.hosts.back()->state());
        if (states.recorder != nullptr) states.recorder->listen(*states.hosts.back());
        quillfen_host::warnOfMisspeltEvents(*states.hosts.back(), output.error);
        quillfen_host::openWorldLibrary(*states.hosts.back(), states.world);
        std::string error;
        if (!states.hosts.back()->loadModule(modulePath, &error)) {
            std::fprintf(stderr, "quillfen-host: cannot load the module %s\n", error.c_str());
            return kUnusable;
        }
    }
    const std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 0; i < count; ++i) {
        luahost::ReferenceHost& host = *states.hosts[i];
        host.setArgs(args, options.script >= 0 ? options.script : argc);
        host.openModule();
        if (options.ignoreEnvironment) quillfen_host::ignoreLuaEnvironment(host);
        bool ok = options.ignoreEnvironment || runInit(host);
        for (const Options::Chunk& chunk : options.chunks) {
            if (!ok) break;
            ok = chunk.engine != 0 ? quillfen_host::runEngineOption(host, chunk.engine, chunk.text)
                 : chunk.library   ? host.requireLibrary(chunk.text)
                                   : host.runString(chunk.text, "=(command line)");
        }
        if (ok && !options.states.empty()) {
            host.runFile(startFolder().fileFromStart(options.states[i]), {});
        } else if (ok && options.script >= 0) {
            host.runFile(argv[options.script], std::vector<std::string>(argv + options.script + 1, argv + argc));
        }
    }
    return kGoOn;
}

// The simulated world has nothing more to do: its timeline is done and no
// callback waits, or none can ever be fetched (a client without the
// interface or a pipe hands the module none).
bool settled() {
    if (!steamsim_timelineDone()) return false;
    const steamsim::ClientFlags flags = steamsim::clientFlags();
    return steamsim_pendingCallbacks() == 0 || !flags.interface || !flags.pipe;
}

// The frames after the scripts: --frames of them, or, without -i, until the
// simulated world settles. Answers false when it did not settle within
// kFrameLimit frames.
bool runFrames(States& states, const Options& options) {
    if (options.frames >= 0) {
        // A real client's events come in real time: its frames are paced.
        for (long f = 0; f < options.frames && !quillfen_host::interrupted(); ++f) {
            if (!states.simulated && f > 0) quillfen_host::sleepUnlessInterrupted(1.0 / options.fps);
            if (quillfen_host::interrupted()) break;  // it came while the host waited
            states.world.runFrame();
        }
        return true;
    }
    if (options.interactive || !states.simulated) return true;
    for (long f = 0; !settled() && !quillfen_host::interrupted(); ++f) {
        if (f == kFrameLimit) {
            std::fprintf(stderr, "quillfen-host: stopped after %ld frames: the world did not settle\n", kFrameLimit);
            return false;
        }
        states.world.runFrame();
    }
    return true;
}

// -i: the console in the first state, with the frames going on at --fps
// (not while the world-control library has paused its clock).
void runConsole(States& states, const Options& options) {
    quillfen_host::WorldControl& world = states.world;
    quillfen_host::runConsole(
        *states.hosts.front(), options.fps, [&] {
            if (!world.paused()) world.runFrame();
        },
        [&] { return world.paused(); });
}

// ShutDown and gmod_close in each state. Answers the Lua errors of the
// whole run.
int shutDown(States& states) {
    states.world.beginShutDown();
    int errors = 0;
    for (auto& host : states.hosts) {
        host->shutDown();
        host->closeModule();
        errors += host->errorCount();
    }
    return errors;
}

int exitStatus(int luaErrors, bool settled) {
    if (luaErrors > 0) return kLuaError;
    return settled ? kSucceeded : kUnsettled;
}

// The states from start to shut-down. Answers the exit status.
int runStates(const Options& options, int argc, char** argv, const std::string& modulePath,
              quillfen_host::Recorder& recorder) {
    States states(options.client.empty());
    if (recorder.isOpen()) {
        recorder.start(quillfen_host::clientExport("CreateInterface"), states.simulated);
        states.recorder = &recorder;
    }
    if (int status = startStates(states, options, argc, argv, modulePath); status != kGoOn) return status;
    const bool settled = quillfen_host::interrupted() || runFrames(states, options);
    if (options.interactive && !quillfen_host::interrupted()) runConsole(states, options);
    quillfen_host::stopLuaNoMore();  // ShutDown runs whole
    return exitStatus(shutDown(states), settled);
}

}  // namespace

int main(int argc, char** argv) {
    writeOutputAsIs();
    startFolder();  // the current folder as the run starts
    Options options;
    if (int status = parseCommandLine(argc, argv, &options); status != kGoOn) return status;
    if (options.version) {
        std::printf("%s\n", quillfen_host::versionLine().c_str());
        std::fflush(stdout);
        // Alone, as lua -v: nothing else runs.
        if (options.script < 0 && options.chunks.empty() && options.states.empty() && !options.interactive)
            return kSucceeded;
    }
    if (int status = checkOutputFiles(options, argv); status != kGoOn) return status;
    if (int status = loadWorld(options); status != kGoOn) return status;
    if (int status = checkScripts(options, argv); status != kGoOn) return status;
    quillfen_host::Recorder recorder;
    if (int status = openRecording(options, recorder); status != kGoOn) return status;
    if (int status = openTranscript(options); status != kGoOn) return status;
    std::string modulePath;
    int status = loadClient(options, &modulePath);
    if (status == kGoOn) status = runStates(options, argc, argv, modulePath, recorder);
    // A run refused before its Lua ran (a module that cannot be loaded)
    // leaves the files there as they were.
    const bool refused = status == kUnusable;
    // A bounded queue that dropped callbacks says so, counted.
    if (options.client.empty() && steamsim_droppedCallbacks() > 0)
        std::fprintf(stderr,
                     "quillfen-host: the simulated client dropped %llu callbacks, the oldest, when more than 65536 "
                     "waited to be fetched (the transcript names each)\n",
                     static_cast<unsigned long long>(steamsim_droppedCallbacks()));
    status = closeTranscript(closeRecording(recorder, status, refused), refused);
    // A run a signal ended says so, unless a file was not written.
    return status != kUnusable && quillfen_host::interrupted() ? quillfen_host::interruptedStatus() : status;
}
