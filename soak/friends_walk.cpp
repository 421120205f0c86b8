// friends_walk: a script that walks the whole friends list every frame, as a
// scoreboard or a friends panel does, in worlds of 1,000 and 100,000
// friends. Each frame's Think walks FriendByIndex(i, 4) for every i below
// FriendCount(4) and asks each friend's name and status. Reported for each
// world: the fastest of the frames, per frame and per friend, and the ratio
// of the large world's frame to the small one's.
//
//   friends_walk [--frames N] [--check]
//
// --check: exit status 1 when the large world's frame takes more than 150
// times the small one's (100 times the friends: the walk is to stay linear,
// with room for the caches a list a hundred times larger misses).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <luahost/reference_host.h>
#include <steamsim/control.h>

extern "C" {
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr double kBound = 150.0;

// A world of `friends` accounts, every one a friend of the local user.
std::string worldOf(int friends) {
    std::string json = R"({"self": {"steamid": "76561197960265730", "name": "Alice"}, "accounts": [)";
    for (int i = 0; i < friends; ++i) {
        if (i > 0) json += ',';
        json += R"({"steamid": ")" + std::to_string(76561197960265731ull + uint64_t(i)) +
                R"(", "name": "friend )" + std::to_string(i) +
                R"(", "state": "k_EPersonaStateOnline", "relationship": "k_EFriendRelationshipFriend"})";
    }
    json += "]}";
    return json;
}

const char kScript[] = R"lua(
local q = quillfen
walked = 0
hook.Add("Think", "friends_walk", function()
  local n = 0
  for i = 0, q.FriendCount(4) - 1 do
    local friend = q.FriendByIndex(i, 4)
    local _ = friend:FriendName()
    local _ = friend:AccountStatus()
    n = n + 1
  end
  walked = n
end)
)lua";

struct Walk {
    int friends = 0;
    double bestNs = 0;  // the fastest frame
};

// Runs `frames` frames in a world of `friends`; false when the host or the
// script fails.
bool walk(int friends, int frames, Walk* out) {
    std::string error;
    if (!steamsim::loadScenario(worldOf(friends), "friends_walk", &error)) {
        std::fprintf(stderr, "friends_walk: %s\n", error.c_str());
        return false;
    }
    luahost::Output output;
    output.console = [](std::string_view) {};
    luahost::ReferenceHost host(output);
    if (!host.loadModule(QUILLFEN_MODULE_PATH, &error) || host.openModule() != 0) {
        std::fprintf(stderr, "friends_walk: cannot open the module: %s\n", error.c_str());
        return false;
    }
    if (!host.runString(kScript, "=friends_walk")) return false;
    double best = 0;
    for (int frame = 1; frame <= frames; ++frame) {
        steamsim::beginFrame();
        const auto start = std::chrono::steady_clock::now();
        host.think(frame);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (frame == 1 || ns < best) best = ns;
    }
    lua_getglobal(host.state(), "walked");
    const int walked = int(lua_tointeger(host.state(), -1));
    lua_pop(host.state(), 1);
    if (host.errorCount() != 0 || walked != friends) {
        std::fprintf(stderr, "friends_walk: the walk saw %d of %d friends\n", walked, friends);
        return false;
    }
    host.shutDown();
    *out = Walk{friends, best};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 20;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check") {
            check = true;
        } else if (a == "--frames" && i + 1 < argc) {
            frames = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: friends_walk [--frames N] [--check]\n");
            return 2;
        }
    }
    steamsim::setTranscriptEnabled(false);
#if defined(LUA_JITLIBNAME)
    const char* engine = "LuaJIT";
#else
    const char* engine = LUA_RELEASE;
#endif
    Walk small, large;
    if (!walk(1000, frames, &small) || !walk(100000, frames, &large)) return 2;
    const double ratio = large.bestNs / small.bestNs;
    std::printf("friends_walk: %s, the fastest of %d frames\n", engine, frames);
    std::printf("%9s  %12s  %10s\n", "friends", "ns/frame", "ns/friend");
    for (const Walk& w : {small, large})
        std::printf("%9d  %12.0f  %10.1f\n", w.friends, w.bestNs, w.bestNs / w.friends);
    std::printf("100,000 friends take %.1f times as long as 1,000 (bound %.0f)\n", ratio, kBound);
    return check && ratio > kBound ? 1 : 0;
}
