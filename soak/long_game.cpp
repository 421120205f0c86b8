// long_game: a long game in the reference host against the simulated client.
// Ten million calls that each make a new value (FriendByIndex,
// GroupMemberByIndex, GameInfo, AppInfo) from a Lua loop, then a million
// callbacks through the event pump, one per frame, with hook functions that
// take each event's value. Lua's collector runs as Lua runs it; nothing here
// forces a collection.
//
// Reported after each million calls (and each tenth of the callbacks): the
// resident memory now and at its peak, Lua's own count of its memory, and the
// heap allocations made meanwhile: C++ (operator new, whoever asked: module,
// host or client) and, outside sanitizer builds, the C heap (the malloc
// family; under PUC Lua that includes Lua's own allocator, which the
// collector frees again). A module that allocates per call shows in the C++
// column.
//
//   long_game [--calls N] [--events N] [--check]
//
// --check: exit status 1 unless no C++ allocation happened per call or per
// event once the first calls had built what is built once, and Lua's memory
// at the end stays within a bound of what it was after the first million.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <luahost/reference_host.h>
#include <quillfen/steam.h>
#include <steamsim/control.h>

extern "C" {
#include <lua.h>
#include <lualib.h>
}

// ---------------------------------------------------------------- counting

namespace {
std::atomic<long> g_news{0};
std::atomic<long> g_mallocs{0};
}  // namespace

// Not inlined, so that every use in every library of the process is this.
__attribute__((noinline)) void* operator new(std::size_t size) {
    ++g_news;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    ++g_news;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++g_news;
    return std::malloc(size == 0 ? 1 : size);
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++g_news;
    return std::malloc(size == 0 ? 1 : size);
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLFEN_SOAK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLFEN_SOAK_SANITIZED 1
#endif

#if !defined(QUILLFEN_SOAK_SANITIZED)
// The C heap, counted around glibc's own allocator. A sanitizer brings its
// own, so these stay out of sanitizer builds.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    ++g_mallocs;
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    ++g_mallocs;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    if (size != 0) ++g_mallocs;
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}
constexpr bool kCountsMalloc = true;
#else
constexpr bool kCountsMalloc = false;
#endif

namespace {

// ---------------------------------------------------------------- memory

struct Memory {
    long rssKiB = 0;
    long peakKiB = 0;
    double luaKiB = 0;
};

long statusKiB(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            value = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

Memory memoryOf(lua_State* L) {
    Memory m;
    m.rssKiB = statusKiB("VmRSS");
    m.peakKiB = statusKiB("VmHWM");
    if (m.peakKiB < 0) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        m.peakKiB = usage.ru_maxrss;
    }
    m.luaKiB = lua_gc(L, LUA_GCCOUNT, 0) + lua_gc(L, LUA_GCCOUNTB, 0) / 1024.0;
    return m;
}

// ---------------------------------------------------------------- the game

const char kWorld[] = R"json({
  "self": { "steamid": "76561197960287930", "name": "Alice", "state": "k_EPersonaStateOnline" },
  "accounts": [
    { "steamid": "76561197960265731", "name": "Bob", "relationship": "k_EFriendRelationshipFriend",
      "state": "k_EPersonaStateOnline",
      "game": { "appID": 4000, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016 } },
    { "steamid": "76561197960265732", "name": "Carol", "relationship": "k_EFriendRelationshipFriend" },
    { "steamid": "76561197960265733", "name": "Dave", "relationship": "k_EFriendRelationshipFriend",
      "game": { "appID": 440, "ip": "10.0.0.5", "port": 27020, "queryPort": 27021 } },
    { "steamid": "76561197960265734", "name": "Erin", "relationship": "k_EFriendRelationshipFriend" }
  ],
  "groups": [
    { "steamid": "103582791429521412", "name": "Lua Hackers",
      "members": ["76561197960265731", "76561197960265732", "76561197960265733"] }
  ]
})json";

// Four calls an iteration, each answering a new value; the values of the
// last iteration are kept, the others are garbage for the collector. Every
// event of the module (EVENTS, from the catalogue) is heard.
const char kScript[] = R"lua(
local q = quillfen
local friends = q.FriendCount(4)
local group = q.GroupByIndex(0)
local members = group:GroupMemberCount()
function play(iterations)
  local id, member, game, app
  for i = 1, iterations do
    id = q.FriendByIndex(i % friends, 4)
    member = group:GroupMemberByIndex(i % members)
    game = id:GameInfo()
    app = game:AppInfo()
  end
  last = { id, member, game, app }
end
seen = 0
local function take(value) if value ~= nil then seen = seen + 1 end end
for _, event in ipairs(EVENTS) do
  hook.Add(event, "long_game", take)
end
)lua";

struct Options {
    long calls = 10000000;
    long events = 1000000;
    bool check = false;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check") {
            o->check = true;
        } else if ((a == "--calls" || a == "--events") && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 0) return false;
            (a == "--calls" ? o->calls : o->events) = v;
        } else {
            return false;
        }
    }
    return true;
}

void printRow(const char* what, long done, const Memory& m, long news, long mallocs, long per, double seconds) {
    std::printf("%-8s %11ld  %9ld  %9ld  %10.0f  %10.4f  ", what, done, m.rssKiB, m.peakKiB, m.luaKiB,
                per > 0 ? double(news) / double(per) : 0.0);
    if (kCountsMalloc)
        std::printf("%10.4f", per > 0 ? double(mallocs) / double(per) : 0.0);
    else
        std::printf("%10s", "-");
    std::printf("  %8.1f\n", per > 0 ? seconds * 1e9 / double(per) : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr, "usage: long_game [--calls N] [--events N] [--check]\n");
        return 2;
    }
    std::string error;
    if (!steamsim::loadScenario(kWorld, "long_game", &error)) {
        std::fprintf(stderr, "long_game: %s\n", error.c_str());
        return 2;
    }
    luahost::Output output;
    long luaErrors = 0;
    output.console = [](std::string_view) {};
    output.error = [&luaErrors](std::string_view text) {
        if (luaErrors++ == 0) std::fprintf(stderr, "long_game: Lua error: %.*s", int(text.size()), text.data());
    };
    luahost::ReferenceHost host(output);
    if (!host.loadModule(QUILLFEN_MODULE_PATH, &error) || host.openModule() != 0) {
        std::fprintf(stderr, "long_game: cannot open the module: %s\n", error.c_str());
        return 2;
    }
    lua_State* L = host.state();
    lua_createtable(L, int(quillfen::kModuleEventCount), 0);
    for (size_t i = 0; i < quillfen::kModuleEventCount; ++i) {
        lua_pushstring(L, quillfen::kModuleEvents[i].name);
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_setglobal(L, "EVENTS");
    if (!host.runString(kScript, "=long_game")) return 2;

    // What is built once (the enumeration tables, the host's first pushes)
    // is built by the first calls; the counting starts after them.
    const long newsBefore = g_news;
    host.runString("play(1000) quillfen.GetStatus() quillfen.LocalCSteamID():AccountType()", "=warm");
    const long firstUse = g_news - newsBefore;

#if defined(LUA_JITLIBNAME)
    const char* engine = "LuaJIT";
#else
    const char* engine = LUA_RELEASE;
#endif
    std::printf("long_game: %s, %ld calls, %ld callbacks\n", engine, options.calls, options.events);
    std::printf("first use: %ld C++ allocations (the enumeration tables, built once)\n", firstUse);
    std::printf("%-8s %11s  %9s  %9s  %10s  %10s  %10s  %8s\n", "phase", "done", "RSS KiB", "peak KiB",
                "Lua KiB", "new/call", "malloc/call", "ns/call");

    bool ok = true;
    const long kChunk = 1000000;  // calls between reports
    long done = 0;
    long callNews = 0;
    double luaAtFirstMillion = -1;
    Memory last{};
    while (done < options.calls) {
        const long calls = std::min(kChunk, options.calls - done);
        const long iterations = calls / 4 > 0 ? calls / 4 : 1;
        const std::string chunk = "play(" + std::to_string(iterations) + ")";
        const long news0 = g_news, mallocs0 = g_mallocs;
        const auto t0 = std::chrono::steady_clock::now();
        if (!host.runString(chunk, "=play")) ok = false;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long news = g_news - news0, mallocs = g_mallocs - mallocs0;
        done += iterations * 4;
        callNews += news;
        last = memoryOf(L);
        if (luaAtFirstMillion < 0) luaAtFirstMillion = last.luaKiB;
        printRow("calls", done, last, news, mallocs, iterations * 4, seconds);
    }
    const Memory afterCalls = last;

    // The pump: callbacks queued a batch at a time (the client's queue
    // allocates; that is not counted), then one frame each. A batch is
    // never more than the client's queue holds (past it the oldest would be
    // dropped, and counted: the check below fails on any).
    const long kBatch = std::max(1L, std::min(options.events / 10, long(steamsim::kCallbackQueueLimit / 2)));
    long fetched = 0;
    long frameNews = 0;
    int frame = 0;
    const quillfen::CSteamID bob = quillfen::CSteamID::fromValue(76561197960265731u);
    const quillfen::CSteamID carol = quillfen::CSteamID::fromValue(76561197960265732u);
    while (fetched < options.events) {
        const long batch = std::min(kBatch, options.events - fetched);
        for (long i = 0; i < batch; ++i) {
            switch ((fetched + i) % 6) {
            case 0: steamsim::queuePersonaChange(bob, 0x1); break;      // NameChanged
            case 1: steamsim::queuePersonaChange(bob, 0x10); break;     // GameLaunched
            case 2: steamsim::queuePersonaChange(carol, 0x10); break;   // GameClosed
            case 3: steamsim::queueOverlay((i & 1) != 0); break;        // GameOverlayToggled
            case 4: steamsim::queuePersonaChange(carol, 0x4); break;    // no event
            default: steamsim::queueCallback(305, {1, 2, 3}); break;    // no event
            }
        }
        const long news0 = g_news, mallocs0 = g_mallocs;
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < batch; ++i) {
            steamsim::beginFrame();
            host.think(++frame);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long news = g_news - news0, mallocs = g_mallocs - mallocs0;
        frameNews += news;
        fetched += batch;
        last = memoryOf(L);
        printRow("events", fetched, last, news, mallocs, batch, seconds);
    }
    lua_getglobal(L, "seen");
    const long seen = long(lua_tonumber(L, -1));
    lua_pop(L, 1);
    long expectedSeen = 0;
    for (long i = 0; i < options.events; ++i) expectedSeen += (i % 6) < 4 ? 1 : 0;

    const uint64_t dropped = steamsim::droppedCallbacks();
    std::printf("events raised %ld of %ld callbacks (expected %ld); unreleased %zu, pending %zu, dropped %llu; "
                "Lua errors %ld\n",
                seen, options.events, expectedSeen, steamsim::unreleasedCallbacks(), steamsim::pendingCallbacks(),
                static_cast<unsigned long long>(dropped), luaErrors);
    std::printf("Lua memory: %.0f KiB after the first million calls, %.0f KiB after %ld calls, %.0f KiB at the end\n",
                luaAtFirstMillion, afterCalls.luaKiB, done, last.luaKiB);
    std::printf("C++ allocations: %ld in %ld calls, %ld in %ld frames\n", callNews, done, frameNews, fetched);

    if (options.check) {
        if (callNews != 0 || frameNews != 0) {
            std::fprintf(stderr, "long_game: the calls or the frames allocated on the C++ heap\n");
            ok = false;
        }
        if (seen != expectedSeen || steamsim::unreleasedCallbacks() != 0 || steamsim::pendingCallbacks() != 0 ||
            dropped != 0 || luaErrors != 0) {
            std::fprintf(stderr, "long_game: the events did not all arrive, or a Lua error happened\n");
            ok = false;
        }
        // The collector keeps Lua's memory near what a cycle needs: well
        // within a few times the first million's, however long the game.
        if (luaAtFirstMillion > 0 && last.luaKiB > 4 * luaAtFirstMillion + 1024) {
            std::fprintf(stderr, "long_game: Lua's memory grew from %.0f to %.0f KiB\n", luaAtFirstMillion,
                         last.luaKiB);
            ok = false;
        }
    }
    host.shutDown();
    return ok ? 0 : 1;
}
