/*
 * Runs a test's Lua in a fresh reference host against the simulated client and brings the results
 * back as C++ values. start has to come first: it loads the world, opens the module and defines
 * the Lua helper that eval needs. eval and errorOf wrap their text in a chunk, pass it to run and
 * read the answer from a Lua global, which the next call overwrites. The simulator's transcript
 * belongs to the process, not to the fixture, so start clears it and TearDown switches it off.
 */
#include "module_fixture.h"

namespace quillfen::testing {

// Other tests rely on the order and numbers here: Bob and Carol are the only plain friends, in
// that order, and Carol's identifier is Bob's plus 1.
const char* const kSmallWorld = R"json({
  "self": { "steamid": "76561197960287930", "name": "Alice", "state": "k_EPersonaStateOnline" },
  "accounts": [
    { "steamid": "76561197960265731", "name": "Bob", "accountName": "bob",
      "state": "k_EPersonaStateAway", "relationship": "k_EFriendRelationshipFriend",
      "nameHistory": ["Bobby", "B0b"],
      "game": { "appID": 4000, "kind": 0, "modID": 0, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016 } },
    { "steamid": "76561197960265732", "name": "Carol", "accountName": "carol",
      "state": "k_EPersonaStateOnline", "relationship": "k_EFriendRelationshipFriend" },
    { "steamid": "76561197960265733", "name": "Dave", "accountName": "dave",
      "state": "k_EPersonaStateOffline", "relationship": "k_EFriendRelationshipBlocked" },
    { "steamid": "76561197960265734", "name": "Erin", "accountName": "erin",
      "state": "k_EPersonaStateBusy", "relationship": "k_EFriendRelationshipRequestRecipient" },
    { "steamid": "76561197960265735", "name": "Frank", "accountName": "frank",
      "state": "k_EPersonaStateSnooze", "relationship": "k_EFriendRelationshipRequestInitiator" },
    { "steamid": "76561197960265736", "name": "Grace", "accountName": "grace",
      "state": "k_EPersonaStateOnline", "relationship": "k_EFriendRelationshipIgnored" },
    { "steamid": "76561197960265737", "name": "Heidi", "accountName": "heidi",
      "state": "k_EPersonaStateOnline", "relationship": "k_EFriendRelationshipIgnoredFriend" },
    { "steamid": "76561197960265738", "name": "Ivan", "accountName": "ivan",
      "state": "k_EPersonaStateOnline", "relationship": "k_EFriendRelationshipNone" }
  ],
  "groups": [
    { "steamid": "103582791429521412", "name": "Lua Hackers", "members": ["76561197960265731", "76561197960265732"] },
    { "steamid": "103582791429521413", "name": "Night Owls", "members": ["76561197960265732"] }
  ]
})json";

void ModuleFixture::TearDown() {
    // The count is taken before the host closes, so it shows what the test's own frames left
    // unreleased. A test that has already reset its host skips this check.
    if (host) {
        EXPECT_EQ(steamsim::unreleasedCallbacks(), 0u) << "a fetched callback was not released";
        host.reset();
    }
    steamsim::setTranscriptEnabled(false);
}

void ModuleFixture::start(std::string_view scenario, bool keepStartup) {
    std::string error;
    // A failed ASSERT returns from start only, and the test body goes on; the other methods
    // therefore check for a missing host themselves.
    if (scenario.empty())
        steamsim::loadDemoWorld();
    else
        ASSERT_TRUE(steamsim::loadScenario(scenario, "test", &error)) << error;
    steamsim::setTranscriptEnabled(true);
    steamsim::clearTranscript();

    console.clear();
    errors.clear();
    luahost::Output output;
    output.console = [this](std::string_view text) { console.append(text); };
    output.error = [this](std::string_view text) { errors.append(text); };
    // The old host, if there is one, is destroyed only after the new one is made, and what it
    // prints while closing lands in the strings cleared above. Tests that start twice reset the
    // host first.
    host = std::make_unique<luahost::ReferenceHost>(output);
    ASSERT_TRUE(host->loadModule(QUILLFEN_MODULE_PATH, &error)) << error;
    ASSERT_EQ(host->openModule(), 0);
    ASSERT_EQ(lua_gettop(L()), 0);
    // select('#') counts nils that the length of a table could miss, and the inner parentheses cut
    // select to one value: (1, nil) gives 2 and "1\tnil".
    ASSERT_TRUE(host->runString(R"lua(
        function __qf_pack(...)
          local n, t = select('#', ...), {}
          for i = 1, n do t[i] = tostring((select(i, ...))) end
          return n, table.concat(t, "\t")
        end)lua", "=fixture"));
    if (!keepStartup) steamsim::clearTranscript();
}

lua_State* ModuleFixture::L() { return host->state(); }

bool ModuleFixture::run(std::string_view code) {
    if (!host) {  // start() failed and said why; go on without crashing
        ADD_FAILURE() << "no host to run: " << code;
        return false;
    }
    const int top = lua_gettop(L());
    const bool ok = host->runString(code, "=test");
    EXPECT_EQ(lua_gettop(L()), top) << "the chunk left the stack changed: " << code;
    return ok;
}

std::string ModuleFixture::eval(std::string_view expression) {
    const std::string code = "__qf_n, __qf_s = __qf_pack(" + std::string(expression) + ")";
    // Remembers where the error text ends now, so that a failure shows only what this chunk added.
    const std::size_t before = errors.size();
    EXPECT_TRUE(run(code)) << expression << "\n" << errors.substr(before);
    if (!host) return "";
    lua_getglobal(L(), "__qf_s");
    std::string result = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_pop(L(), 1);
    return result;
}

// Tells apart what eval's text cannot: a call that returns nothing counts 0, one that returns an
// empty string counts 1.
int ModuleFixture::count(std::string_view expression) {
    eval(expression);
    return lastCount();
}

int ModuleFixture::lastCount() {
    // No expression can give -1 values, so a missing host cannot pass for a real count.
    if (!host) return -1;
    lua_getglobal(L(), "__qf_n");
    const int n = int(lua_tonumber(L(), -1));
    lua_pop(L(), 1);
    return n;
}

// The code must be statements that do not end in a return, since another statement follows it. It
// stays on the chunk's first line, so its errors read "test:1: ".
std::string ModuleFixture::errorOf(std::string_view code) {
    // Not a tail call, so the error names the function that raised it.
    const std::string chunk = "local ok, e = pcall(function() " + std::string(code) +
                              "\n local _ = 0 end)\n __qf_e = ok and '' or tostring(e)";
    // pcall catches what the code raises, so a failure here usually means that the chunk did not
    // compile.
    EXPECT_TRUE(run(chunk)) << code;
    if (!host) return "";
    lua_getglobal(L(), "__qf_e");
    std::string message = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_pop(L(), 1);
    return message;
}

std::string ModuleFixture::messageOf(std::string_view code) {
    std::string message = errorOf(code);
    const std::size_t colon = message.find(':');
    // A position has no blank or quote before its first colon. In "test:1: bad" the colon is at 4,
    // the digits end at 6 and eight characters go, leaving "bad"; a message without digits and ":
    // " after that colon stays whole.
    if (colon != std::string::npos && colon > 0 && message.find_first_of(" \t'", 0) > colon) {
        std::size_t end = colon + 1;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
        if (end > colon + 1 && message.compare(end, 2, ": ") == 0) message.erase(0, end + 2);
    }
    return message;
}

void ModuleFixture::frame() {
    // The simulator's frame starts even without a host, and before think, which is given the new
    // number.
    steamsim::beginFrame();
    if (!host) return;
    const int top = lua_gettop(L());
    host->think(steamsim::frameNumber());
    EXPECT_EQ(lua_gettop(L()), top) << "a frame left the stack changed";
}

std::vector<nlohmann::json> ModuleFixture::transcript() const {
    std::vector<nlohmann::json> lines;
    for (const std::string& line : steamsim::transcript()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

std::vector<std::string> ModuleFixture::ops() const {
    std::vector<std::string> names;
    // A line without "op" gives an empty name, so the positions match those in transcript().
    for (const nlohmann::json& line : transcript()) names.push_back(line.value("op", ""));
    return names;
}

std::vector<nlohmann::json> ModuleFixture::calls(std::string_view op) const {
    std::vector<nlohmann::json> lines;
    // transcript() returns a newly parsed copy, so moving lines out of it leaves the simulator's
    // record as it was.
    for (nlohmann::json& line : transcript())
        if (line.value("op", "") == op) lines.push_back(std::move(line));
    return lines;
}

void ModuleFixture::clearTranscript() { steamsim::clearTranscript(); }

}  // namespace quillfen::testing
