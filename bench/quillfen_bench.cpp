// quillfen-bench: what one call of the module costs, in the reference host
// against the simulated client, beside hand-written baselines in the same
// host (bench/baseline.c), and the event pump's frames.
//
//   quillfen-bench measure [--n N]
//       Runs every case in this process and writes one line per case:
//       name, kind, wall nanoseconds per call, heap and Lua allocations per
//       call. Under callgrind (--collect-atstart=no) it also brackets each
//       measured loop with client requests and dumps its instruction count
//       under the label "case=<i>;calls=<k>".
//   quillfen-bench run --engine NAME --out FILE [--n N] [--valgrind PATH]
//       Runs `measure` natively (wall time, allocations) and under callgrind
//       (instructions), and writes the merged results to FILE.
//   quillfen-bench table FILE...
//       Prints the results of one or more engines as one Markdown table.
//   quillfen-bench timed-table TIMED... [-- THREADID...]
//       Prints the timed rounds of one or more builds (bench/timed.lua, as
//       scripts/bench-windows.sh runs it) as one Markdown table of ratios,
//       and what qfthreadid.exe measured on each Windows build.
//
// Per call means: a loop of n calls and a loop of 11n calls, the difference
// divided by 10n, so the loop's set-up and the measurement's own cost drop
// out. The simulated client's transcript stays off.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <lua.hpp>
#include <valgrind/callgrind.h>

#include <luahost/reference_host.h>
#include <quillfen/steam.h>
#include <steamsim/control.h>

extern "C" unsigned long long quillfen_bench_heap_allocations;  // heap_count.c

namespace {

// ---- allocation counting ----------------------------------------------------

// Lua's allocator wrapped: every call that gets new memory (a block, or a
// block grown) counts. PUC Lua's own allocator takes its memory from the
// heap; those heap allocations are Lua's, not counted again as the heap's.
struct LuaAllocCounter {
    lua_Alloc inner = nullptr;
    void* innerData = nullptr;
    unsigned long long allocations = 0;
    unsigned long long heapInside = 0;
};
LuaAllocCounter g_luaAllocs;

void* countingAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    auto* counter = static_cast<LuaAllocCounter*>(data);
    if (newSize > 0 && (block == nullptr || newSize > oldSize)) ++counter->allocations;
    const unsigned long long heapBefore = quillfen_bench_heap_allocations;
    void* result = counter->inner(counter->innerData, block, oldSize, newSize);
    counter->heapInside += quillfen_bench_heap_allocations - heapBefore;
    return result;
}

void countLuaAllocations(lua_State* L) {
    g_luaAllocs.inner = lua_getallocf(L, &g_luaAllocs.innerData);
    lua_setallocf(L, countingAlloc, &g_luaAllocs);
}

struct Allocations {
    unsigned long long heap;
    unsigned long long lua;
};
Allocations allocationsNow() {
    return {quillfen_bench_heap_allocations - g_luaAllocs.heapInside, g_luaAllocs.allocations};
}

// ---- one case -----------------------------------------------------------------

struct Result {
    std::string name;
    std::string kind;    // baseline, identity, module, frame, part, pump
    std::string versus;  // a row's baselines: "call" (F, H), "string" (F, H, Hs), "==" (F==, H==)
    double instructions = NAN;
    double wallNs = NAN;
    double heapPerCall = NAN;
    double luaPerCall = NAN;
};

// A measured body: runs `calls` calls of its kind.
class Body {
public:
    virtual ~Body() = default;
    virtual void prepare(long /*calls*/) {}  // outside the measurement
    virtual void run(long calls) = 0;
};

bool onValgrind() { return RUNNING_ON_VALGRIND != 0; }

double secondsOf(Body& body, long calls) {
    body.prepare(calls);
    const auto start = std::chrono::steady_clock::now();
    body.run(calls);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

Result measure(int index, const std::string& name, const std::string& kind, Body& body, long n,
               const std::string& versus = "") {
    Result r{name, kind, versus};
    body.prepare(n);
    body.run(n);  // warm: the JIT settles, tables and caches are built

    if (onValgrind()) {
        for (long calls : {n, 11 * n}) {
            body.prepare(calls);
            char label[64];
            std::snprintf(label, sizeof label, "case=%d;calls=%ld", index, calls);
            CALLGRIND_ZERO_STATS;
            CALLGRIND_TOGGLE_COLLECT;
            body.run(calls);
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS_AT(label);
        }
    }

    body.prepare(n);
    const Allocations before = allocationsNow();
    body.run(n);
    const Allocations after = allocationsNow();
    r.heapPerCall = double(after.heap - before.heap) / double(n);
    r.luaPerCall = double(after.lua - before.lua) / double(n);

    if (!onValgrind()) {
        double shortest = INFINITY, longest = INFINITY;
        for (int repeat = 0; repeat < 7; ++repeat) {
            shortest = std::min(shortest, secondsOf(body, n));
            longest = std::min(longest, secondsOf(body, 11 * n));
        }
        r.wallNs = (longest - shortest) * 1e9 / double(10 * n);
    }
    return r;
}

// ---- the bodies -------------------------------------------------------------

void fail(const std::string& why) {
    std::fprintf(stderr, "quillfen-bench: %s\n", why.c_str());
    std::exit(1);
}

// A Lua function loop(n), kept in the registry.
class LuaLoop final : public Body {
public:
    LuaLoop(lua_State* L, int ref) : L_(L), ref_(ref) {}
    void run(long calls) override {
        lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
        lua_pushinteger(L_, lua_Integer(calls));
        if (lua_pcall(L_, 1, 0, 0) != 0) fail(std::string("a case failed: ") + lua_tostring(L_, -1));
    }

private:
    lua_State* L_;
    int ref_;
};

// The host's frame with nothing pending: hook.Call("Think") as the host
// makes it.
class IdleFrames final : public Body {
public:
    explicit IdleFrames(luahost::ReferenceHost& host) : host_(host) {}
    void run(long calls) override {
        for (long i = 0; i < calls; ++i) host_.think(int(i));
    }

private:
    luahost::ReferenceHost& host_;
};

// Frames that each deliver one persona event to one Lua hook function; the
// callbacks are queued beforehand, outside the measurement.
class EventFrames final : public Body {
public:
    EventFrames(luahost::ReferenceHost& host, quillfen::CSteamID who) : host_(host), who_(who) {}
    void prepare(long calls) override {
        for (long i = 0; i < calls; ++i) steamsim::queuePersonaChange(who_, 0x2);  // k_EPersonaChangeStatus
    }
    void run(long calls) override {
        for (long i = 0; i < calls; ++i) host_.think(int(i));
        if (steamsim::pendingCallbacks() != 0) fail("an event frame left callbacks pending");
    }

private:
    luahost::ReferenceHost& host_;
    quillfen::CSteamID who_;
};

// The pump's host function (its trampoline) called straight from C, and the
// client's Steam_BGetCallback alone with the pump's arguments: the
// difference is the pump's own work in an idle frame.
class PumpCalls final : public Body {
public:
    PumpCalls(lua_State* L, lua_CFunction pump) : L_(L), pump_(pump) {}
    void run(long calls) override {
        for (long i = 0; i < calls; ++i) pump_(L_);
    }

private:
    lua_State* L_;
    lua_CFunction volatile pump_;
};

class FetchCalls final : public Body {
public:
    explicit FetchCalls(quillfen::HSteamPipe pipe) : pipe_(pipe) {}
    void run(long calls) override {
        for (long i = 0; i < calls; ++i) fetch_(pipe_, &message_, &handle_);
    }

private:
    using Fetch = bool (*)(quillfen::HSteamPipe, quillfen::CallbackMessage*, int32_t*);
    quillfen::HSteamPipe pipe_;
    Fetch volatile fetch_ = &Steam_BGetCallback;
    quillfen::CallbackMessage message_{};
    int32_t handle_ = 0;
};

// The client's own setPersonaState, as SetStatus makes it: what the client
// allocates for it (it queues a persona change) is the client's.
class ClientSetState final : public Body {
public:
    explicit ClientSetState(quillfen::ISteamFriends002* friends) : friends_(friends) {}
    void run(long calls) override {
        for (long i = 0; i < calls; ++i) friends_->setPersonaState(3);  // k_EPersonaStateAway
    }

private:
    quillfen::ISteamFriends002* friends_;
};

// A world of `friends` friends, and a Think hook that walks the whole friend
// list by index every frame, as a friends panel does: the simulator's answer
// to FriendByIndex must not grow with the list, so a frame costs in
// proportion to the friends walked.
void loadFriendsWorld(long friends) {
    std::string world = R"({"self": {"steamid": "76561197960265728", "name": "Walker"}, "accounts": [)";
    for (long i = 0; i < friends; ++i) {
        world += (i == 0 ? "" : ",");
        world += R"({"steamid": ")" + std::to_string(76561197960265729ull + uint64_t(i)) +
                 R"(", "relationship": "k_EFriendRelationshipFriend"})";
    }
    world += "]}";
    std::string error;
    if (!steamsim::loadScenario(world, "friends.json", &error)) fail(error);
}

class WalkFrames final : public Body {
public:
    WalkFrames(luahost::ReferenceHost& host, long friends) : host_(host), friends_(friends) {}
    void prepare(long) override { loadFriendsWorld(friends_); }
    void run(long calls) override {
        for (long i = 0; i < calls; ++i) host_.think(int(i));
    }

private:
    luahost::ReferenceHost& host_;
    long friends_;
};

// ---- measure ------------------------------------------------------------------

std::string formatResult(const Result& r);

void writeResult(const Result& r) { std::printf("%s\n", formatResult(r).c_str()); }

quillfen::ISteamClient007* steamClient() {
    auto* client = static_cast<quillfen::ISteamClient007*>(CreateInterface(QUILLFEN_STEAMCLIENT007, nullptr));
    if (client == nullptr) fail("the simulated client gives no SteamClient007");
    return client;
}

// Callbacks the client queued in reaction to a case (SetStatus queues one
// per call) are taken away between cases.
void drainCallbacks(quillfen::HSteamPipe pipe) {
    quillfen::CallbackMessage message{};
    int32_t handle = 0;
    while (Steam_BGetCallback(pipe, &message, &handle)) Steam_FreeLastCallback(pipe);
}

int runMeasure(long n) {
    steamsim::loadDemoWorld();
    steamsim::setTranscriptEnabled(false);
    steamsim::setTranscriptSink(nullptr);

    luahost::ReferenceHost host;
    std::string error;
    if (!host.loadModule(QUILLFEN_BENCH_MODULE, &error)) fail(error);
    if (host.openModule() != 0) fail("gmod_open failed");
    // One frame first, as a game's calls come after its first: the module
    // remembers the state's main thread once its Think hook ran there.
    host.think(0);
    quillfen::ISteamClient007* client = steamClient();
    const quillfen::HSteamPipe pipe = client->createPipe();
    auto* friends002 = static_cast<quillfen::ISteamFriends002*>(
        client->friendsInterface(client->connectToGlobalUser(pipe), pipe, QUILLFEN_STEAMFRIENDS002));
    if (friends002 == nullptr) fail("the simulated client gives no SteamFriends002");

    lua_State* L = host.state();
    countLuaAllocations(L);
    lua_getglobal(L, "package");
    lua_pushstring(L, QUILLFEN_BENCH_BASELINE_DIR "/?.so");
    lua_setfield(L, -2, "cpath");
    lua_pop(L, 1);
    if (luaL_loadfile(L, QUILLFEN_BENCH_CASES) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        fail(std::string("cases: ") + lua_tostring(L, -1));

    int index = 0;
    const int cases = int(lua_objlen(L, -1));
    for (int i = 1; i <= cases; ++i) {
        lua_rawgeti(L, -1, i);
        lua_getfield(L, -1, "kind");
        lua_getfield(L, -2, "name");
        lua_getfield(L, -3, "versus");
        const std::string kind = lua_tostring(L, -3), name = lua_tostring(L, -2), versus = lua_tostring(L, -1);
        lua_pop(L, 3);
        lua_getfield(L, -1, "loop");
        LuaLoop loop(L, luaL_ref(L, LUA_REGISTRYINDEX));
        lua_pop(L, 1);
        writeResult(measure(index++, name, kind, loop, n, versus));
        drainCallbacks(pipe);
    }
    lua_pop(L, 1);
    ClientSetState setState(friends002);
    writeResult(measure(index++, "the client's setPersonaState alone", "part", setState, n));
    drainCallbacks(pipe);

    // The pump: the idle frame as a whole, then its own work.
    IdleFrames idle(host);
    writeResult(measure(index++, "idle frame: hook.Call(\"Think\")", "frame", idle, n));
    lua_getglobal(L, "hook");
    lua_getfield(L, -1, "GetTable");
    lua_call(L, 0, 1);
    lua_getfield(L, -1, "Think");
    lua_getfield(L, -1, "QuillfenListenForEvents");
    lua_CFunction pump = lua_tocfunction(L, -1);
    lua_pop(L, 4);
    if (pump == nullptr) fail("the Think hook has no QuillfenListenForEvents C function");
    PumpCalls pumpCalls(L, pump);
    writeResult(measure(index++, "idle pump, called from C", "part", pumpCalls, n));
    FetchCalls fetchCalls(pipe);
    writeResult(measure(index++, "Steam_BGetCallback alone", "part", fetchCalls, n));

    if (luaL_dostring(L, "hook.Add('QuillfenFriendStatusChanged', 'bench', function(id) end)") != 0)
        fail(lua_tostring(L, -1));
    EventFrames events(host, quillfen::CSteamID::fromValue(76561197960266729ull));
    writeResult(measure(index++, "event frame: a persona event to one Lua hook", "frame", events, n));

    // Last, as they replace the world: frames walking 1,000 and 100,000
    // friends, as few frames as measure well.
    if (luaL_dostring(L, "hook.Remove('QuillfenFriendStatusChanged', 'bench')\n"
                         "hook.Add('Think', 'walk', function()\n"
                         "  for i = 0, quillfen.FriendCount(4) - 1 do local _ = quillfen.FriendByIndex(i, 4) end\n"
                         "end)") != 0)
        fail(lua_tostring(L, -1));
    for (long friends : {1000L, 100000L}) {
        WalkFrames walk(host, friends);
        const std::string name = "walk frame: every friend of " + std::string(friends == 1000 ? "1,000" : "100,000");
        writeResult(measure(index++, name, "frame", walk, std::max(1L, n / friends)));
    }
    return 0;
}

// ---- run ----------------------------------------------------------------------

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, sep)) fields.push_back(field);
    return fields;
}

// One result line; false when the line is not one.
bool parseResult(const std::string& line, Result* r) {
    const std::vector<std::string> f = split(line, '\t');
    if (f.size() != 7) return false;
    auto number = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
    *r = Result{f[0], f[1], f[2], number(f[3]), number(f[4]), number(f[5]), number(f[6])};
    return true;
}

std::string formatResult(const Result& r) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%.17g\t%.17g\t%.17g\t%.17g", r.instructions, r.wallNs, r.heapPerCall,
                  r.luaPerCall);
    return r.name + '\t' + r.kind + '\t' + r.versus + '\t' + numbers;
}

std::vector<Result> readResults(std::FILE* in) {
    std::vector<Result> results;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        Result r;
        if (parseResult(line, &r)) results.push_back(r);
    }
    return results;
}

std::vector<Result> runChild(const std::string& command) {
    std::FILE* in = popen(command.c_str(), "r");
    if (in == nullptr) fail("cannot run " + command);
    std::vector<Result> results = readResults(in);
    if (pclose(in) != 0) fail("failed: " + command);
    return results;
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) fail("cannot find this program's path");
    path[n] = '\0';
    return path;
}

// Instructions of each dump, by its label.
std::map<std::string, double> readDumps(const std::string& dir) {
    std::map<std::string, double> totals;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) fail("cannot read " + dir);
    while (dirent* entry = readdir(d)) {
        std::ifstream in(dir + "/" + entry->d_name);
        std::string line, label;
        double total = NAN;
        while (std::getline(in, line)) {
            static const std::string kTrigger = "desc: Trigger: Client Request: ";
            if (line.compare(0, kTrigger.size(), kTrigger) == 0) label = line.substr(kTrigger.size());
            else if (line.compare(0, 8, "totals: ") == 0) total = std::strtod(line.c_str() + 8, nullptr);
        }
        if (!label.empty()) totals[label] = total;
    }
    closedir(d);
    return totals;
}

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int runAll(const std::string& engine, const std::string& out, long n, const std::string& valgrind) {
    const std::string self = quoted(selfPath());
    const std::string count = " measure --n " + std::to_string(n);
    std::fprintf(stderr, "quillfen-bench: %s: wall time and allocations\n", engine.c_str());
    std::vector<Result> native = runChild(self + count);

    char dirTemplate[] = "/tmp/quillfen-bench.XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) fail("cannot make a temporary folder");
    const std::string dir = dirTemplate;
    std::fprintf(stderr, "quillfen-bench: %s: instructions under callgrind\n", engine.c_str());
    std::vector<Result> counted = runChild(quoted(valgrind) + " -q --tool=callgrind --collect-atstart=no --callgrind-out-file=" +
                                           quoted(dir + "/callgrind.out") + " " + self + count);
    const std::map<std::string, double> dumps = readDumps(dir);
    std::string remove = "rm -rf " + quoted(dir);
    if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "quillfen-bench: could not remove %s\n", dir.c_str());

    if (native.size() != counted.size()) fail("the two runs measured different cases");
    std::ofstream file(out);
    file << "engine\t" << engine << "\n";
    Result pumpCalls, fetchAlone;
    for (size_t i = 0; i < native.size(); ++i) {
        Result r = native[i];
        // The case's two dumps: k calls and 11k (k is n, or fewer for a
        // case whose calls are whole frames of a large world).
        const std::string prefix = "case=" + std::to_string(i) + ";calls=";
        std::map<long, double> byCalls;
        for (const auto& [label, total] : dumps) {
            if (label.compare(0, prefix.size(), prefix) == 0) byCalls[std::strtol(label.c_str() + prefix.size(), nullptr, 10)] = total;
        }
        if (byCalls.size() != 2 || byCalls.rbegin()->first != 11 * byCalls.begin()->first)
            fail("no dumps of k and 11k calls for case " + std::to_string(i));
        const long k = byCalls.begin()->first;
        r.instructions = (byCalls.rbegin()->second - byCalls.begin()->second) / double(10 * k);
        if (r.name == "idle pump, called from C") pumpCalls = r;
        if (r.name == "Steam_BGetCallback alone") fetchAlone = r;
        file << formatResult(r) << '\n';
    }
    // The pump's allocations are those of its calls from C: the client's
    // fetch allocates nothing.
    file << formatResult(Result{"pump's own work in an idle frame (Steam_BGetCallback excluded)",
                                "pump", "", pumpCalls.instructions - fetchAlone.instructions,
                                pumpCalls.wallNs - fetchAlone.wallNs, pumpCalls.heapPerCall, pumpCalls.luaPerCall})
         << '\n';
    std::fprintf(stderr, "quillfen-bench: %s: written to %s\n", engine.c_str(), out.c_str());
    return 0;
}

// ---- table --------------------------------------------------------------------

struct Engine {
    std::string name;
    std::vector<Result> rows;
    const Result* find(const std::string& row) const {
        for (const Result& r : rows)
            if (r.name == row) return &r;
        return nullptr;
    }
};

Engine readEngine(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    Engine e;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, '\t');
        Result r;
        if (f.size() == 2 && f[0] == "engine") e.name = f[1];
        else if (parseResult(line, &r)) e.rows.push_back(r);
    }
    return e;
}

std::string format(double x, int decimals) {
    if (std::isnan(x)) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    return text;
}

std::string allocations(const Result& r) {
    if (std::isnan(r.heapPerCall)) return "";
    return format(r.heapPerCall, 2) + " / " + format(r.luaPerCall, 2);
}

// The ratios of a row over its engine's baselines: M/H and M/F over the
// identity call's H and F (the == row over H== and F==), and M/B over the
// hand-written version of the same shape (H, Hs for a string result, H==).
struct Ratios {
    std::string overH, overF, overB;
};

Ratios ratiosOf(const Engine& e, const Result& r) {
    Ratios ratios;
    if (r.kind != "identity" && r.kind != "module") return ratios;
    const bool eq = r.versus == "==";
    const Result* h = e.find(eq ? "H==: hand-written __eq" : "H: hand-written check");
    const Result* f = e.find(eq ? "F==: bare C __eq" : "F: bare C function");
    const Result* b = r.versus == "string" ? e.find("Hs: hand-written check, string result") : h;
    if (h != nullptr) ratios.overH = format(r.instructions / h->instructions, 2);
    if (f != nullptr) ratios.overF = format(r.instructions / f->instructions, 2);
    if (b != nullptr && r.kind == "identity") ratios.overB = format(r.instructions / b->instructions, 2);
    return ratios;
}

int printTable(const std::vector<std::string>& paths) {
    std::vector<Engine> engines;
    for (const std::string& p : paths) engines.push_back(readEngine(p));
    if (engines.empty()) fail("no results");

    std::printf("| row |");
    for (const Engine& e : engines) std::printf(" %s instr | M/H | M/F | M/B | ns | allocs heap / Lua |", e.name.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < engines.size(); ++i) std::printf("---:|---:|---:|---:|---:|---:|");
    std::printf("\n");
    for (const Result& row : engines.front().rows) {
        std::string name = row.name;
        for (char& c : name)
            if (c == '|') c = '/';
        std::printf("| %s |", (row.kind == "identity" ? "**" + name + "**" : name).c_str());
        for (const Engine& e : engines) {
            const Result* r = e.find(row.name);
            if (r == nullptr) {
                std::printf(" | | | | | |");
                continue;
            }
            const Ratios ratios = ratiosOf(e, *r);
            std::printf(" %s | %s | %s | %s | %s | %s |", format(r->instructions, 1).c_str(), ratios.overH.c_str(),
                        ratios.overF.c_str(), ratios.overB.c_str(), format(r->wallNs, 1).c_str(),
                        allocations(*r).c_str());
        }
        std::printf("\n");
    }
    std::printf(
        "\ninstr: instructions per call (callgrind), the difference of a loop of n calls and one of 11n\n"
        "over 10n; ns: wall time per call the same way, for information; allocs: heap (malloc, operator\n"
        "new) and Lua allocations per call. M/H, M/F: a row over the baselines H and F of its engine (the\n"
        "== row over H== and F==, the same comparison made through __eq); M/B: an identity method over\n"
        "the hand-written version of the same shape (H, or Hs for a string result, or H==).\n");
    return 0;
}

// ---- timed-table ---------------------------------------------------------------

// One build's timed rounds (bench/timed.lua): its label, and for each row
// the shortest round's time per call.
struct TimedBuild {
    std::string label;
    std::vector<Result> rows;  // wallNs: the best round's ns per call
    const Result* find(const std::string& row) const {
        for (const Result& r : rows)
            if (r.name == row) return &r;
        return nullptr;
    }
};

TimedBuild readTimed(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    TimedBuild b;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() == 2 && f[0] == "engine") b.label = f[1];
        else if (f.size() == 5) b.rows.push_back(Result{f[0], f[1], f[2], NAN, std::strtod(f[3].c_str(), nullptr)});
    }
    if (b.rows.empty()) fail("no timed rows in " + path);
    return b;
}

// A row over its own baseline: H (H== for ==) for M/H, and for an identity
// row over the hand-written one of its shape (Hs for a string) for M/B.
double timedOver(const TimedBuild& b, const Result& r, bool ofShape) {
    const bool eq = r.versus == "==";
    const char* name = eq ? "H==: hand-written __eq"
                          : (ofShape && r.versus == "string" ? "Hs: hand-written check, string result"
                                                             : "H: hand-written check");
    const Result* base = b.find(name);
    return base != nullptr ? r.wallNs / base->wallNs : NAN;
}

// The bound every identity row keeps over the hand-written version of its
// shape.
constexpr double kTimedBound = 1.10;

double medianOf(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    const size_t n = xs.size();
    return n == 0 ? NAN : (xs[(n - 1) / 2] + xs[n / 2]) / 2;
}

// A build measured in one or more processes (its files share a label): a
// ratio of the build is the median of its processes' ratios, so that one
// process whose placement in memory happened to slow a row does not make
// the figure.
struct TimedRuns {
    std::string label;
    std::vector<TimedBuild> runs;
    // The median over the runs of a row's ratio; and, in *spread, their
    // largest minus their smallest.
    double over(const std::string& row, bool ofShape, double* spread = nullptr) const {
        std::vector<double> ratios;
        for (const TimedBuild& b : runs)
            if (const Result* r = b.find(row)) ratios.push_back(timedOver(b, *r, ofShape));
        if (spread != nullptr)
            *spread = ratios.empty() ? NAN : *std::max_element(ratios.begin(), ratios.end()) -
                                                 *std::min_element(ratios.begin(), ratios.end());
        return medianOf(ratios);
    }
};

int printTimedTable(const std::vector<std::string>& paths, const std::vector<std::string>& threadPaths) {
    std::vector<TimedRuns> builds;
    for (const std::string& p : paths) {
        TimedBuild b = readTimed(p);
        auto same = std::find_if(builds.begin(), builds.end(), [&](const TimedRuns& t) { return t.label == b.label; });
        if (same == builds.end()) builds.push_back(TimedRuns{b.label, {}}), same = builds.end() - 1;
        same->runs.push_back(std::move(b));
    }
    if (builds.empty()) fail("no results");

    std::printf("| row |");
    for (const TimedRuns& b : builds) std::printf(" %s M/H | M/B |", b.label.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < builds.size(); ++i) std::printf("---:|---:|");
    std::printf("\n");
    std::vector<std::string> over, spreads;
    for (const Result& row : builds.front().runs.front().rows) {
        std::string name = row.name;
        for (char& c : name)
            if (c == '|') c = '/';
        const bool identity = row.kind == "identity";
        std::printf("| %s |", (identity ? "**" + name + "**" : name).c_str());
        for (const TimedRuns& b : builds) {
            double spread = NAN;
            const double overB = identity ? b.over(row.name, true, &spread) : NAN;
            std::printf(" %s | %s |", format(b.over(row.name, false), 2).c_str(), format(overB, 2).c_str());
            if (identity && !(overB <= kTimedBound))
                over.push_back(b.label + ": " + row.name + " " + format(overB, 3));
        }
        std::printf("\n");
    }
    std::printf(
        "\nRatios of times per call, each the shortest of its rounds, measured in one process of each build\n"
        "(bench/timed.lua), the median of the processes run: M/H a row over H (the == rows over H==), M/B\n"
        "an identity row over the hand-written version of its shape (H, Hs for a string result, H==).\n");
    for (const TimedRuns& b : builds) {
        double widest = 0;
        for (const Result& row : b.runs.front().rows) {
            double spread = 0;
            if (row.kind == "identity") b.over(row.name, true, &spread);
            widest = std::max(widest, spread);
        }
        if (b.runs.size() == 1)
            std::printf("%s: one process.\n", b.label.c_str());
        else
            std::printf("%s: the median of %zu processes, whose identity rows' M/B are at most %s apart.\n",
                        b.label.c_str(), b.runs.size(), format(widest, 2).c_str());
    }
    if (over.empty()) {
        std::printf("Every identity row within %.2f of its hand-written version.\n", kTimedBound);
    } else {
        std::printf("Over %.2f:\n", kTimedBound);
        for (const std::string& o : over) std::printf("  %s\n", o.c_str());
    }

    if (threadPaths.empty()) return 0;
    std::printf("\n| build | GetCurrentThreadId from a function | GetCurrentThreadId | the TEB's thread id |\n"
                "|---|---:|---:|---:|\n");
    for (const std::string& p : threadPaths) {
        std::ifstream in(p);
        if (!in) fail("cannot read " + p);
        std::string line, label;
        std::map<std::string, std::string> ns;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = split(line, '\t');
            if (f.size() != 2) continue;
            if (f[0] == "engine") label = f[1];
            else {
                const double x = std::strtod(f[1].c_str(), nullptr);
                ns[f[0]] = format(std::fabs(x) < 0.005 ? 0.0 : x, 2);  // no "-0.00"
            }
        }
        std::printf("| %s | %s | %s | %s |\n", label.c_str(), ns["call"].c_str(), ns["import"].c_str(),
                    ns["TEB"].c_str());
    }
    std::printf("\nqfthreadid.exe: ns a read beyond an empty loop, the shortest of interleaved rounds.\n");
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: quillfen-bench measure [--n N]\n"
                 "       quillfen-bench run --engine NAME --out FILE [--n N] [--valgrind PATH]\n"
                 "       quillfen-bench table FILE...\n"
                 "       quillfen-bench timed-table TIMED... [-- THREADID...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "timed-table") {
        std::vector<std::string> timed, threads;
        bool afterDashes = false;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--") == 0) afterDashes = true;
            else (afterDashes ? threads : timed).push_back(argv[i]);
        }
        return printTimedTable(timed, threads);
    }
    long n = 10000;
    std::string engine = "Lua", out, valgrind = "valgrind";
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--n" && value) n = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--engine" && value) engine = argv[++i];
        else if (a == "--out" && value) out = argv[++i];
        else if (a == "--valgrind" && value) valgrind = argv[++i];
        else if (mode == "table") files.push_back(a);
        else return usage();
    }
    if (n <= 0) return usage();
    if (mode == "measure") return runMeasure(n);
    if (mode == "run" && !out.empty()) return runAll(engine, out, n, valgrind);
    if (mode == "table") return printTable(files);
    return usage();
}
