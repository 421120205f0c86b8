// The order of start-up's host operations, seen by a host that records them:
// the classes first (CAppInfo, CGameInfo, CSteamID, each method in its
// order), then the quillfen table, then the hook entry.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillfen/host.h>
#include <steamsim/control.h>

#include "support/platform.h"

namespace quillfen {
namespace {

class RecordingHost final : public LuaHost, public HostModuleManager, public HostEntry {
public:
    std::vector<std::string> log;

    int32_t version = kHostInterfaceVersion;
    int32_t interfaceVersion() override {
        log.push_back("interfaceVersion");
        return version;
    }
    HostModuleManager* moduleManager() override { return this; }
    void* stateHandle() override { return &stateHandle_; }
    LuaHost* luaHostFor(void* handle) override {
        log.push_back(handle == &stateHandle_ ? "luaHostFor" : "luaHostFor(wrong handle)");
        return this;
    }
    LuaHost* luaHostOfThread(HostState* state) override {
        log.push_back("luaHostOfThread");
        return state == mainThread() ? this : nullptr;
    }
    HostState* mainThread() { return reinterpret_cast<HostState*>(&stateHandle_); }

    HostRef getGlobal(const char* name) override { return ref("getGlobal(" + std::string(name) + ")"); }
    void newGlobalTable(const char* name) override { log.push_back("newGlobalTable(" + std::string(name) + ")"); }
    HostRef newTable() override { return ref("newTable"); }
    HostRef metaTable(const char* name, int32_t id) override {
        return ref("metaTable(" + std::string(name) + "," + std::to_string(id) + ")");
    }
    HostRef constantString(const char* text) override { return ref("constantString(" + std::string(text) + ")"); }
    void pushGlobal(const char* name) override { log.push_back("pushGlobal(" + std::string(name) + ")"); }
    void pushMember(const char* name) override { log.push_back("pushMember(" + std::string(name) + ")"); }
    void* checkType(int, int32_t) override {
        log.push_back("checkType");
        return nullptr;
    }
    void* getUserData(int) override { return nullptr; }
    const char* getString(int) override { return nullptr; }
    size_t stringLength(int) override { return 0; }
    int32_t getInteger(int) override { return 0; }
    void typeError(int, const char*) override { std::abort(); }
    void invalidOption(int) override { std::abort(); }
    void memoryError() override { std::abort(); }
    void pushNil() override { log.push_back("pushNil"); }
    void pushBool(bool) override { log.push_back("pushBool"); }
    void pushNumber(double) override { log.push_back("pushNumber"); }
    void pushString(const char* text) override { log.push_back("pushString(" + std::string(text) + ")"); }
    void pushCFunction(HostFunction) override { log.push_back("pushCFunction"); }
    void pushRef(HostRef r) override { log.push_back("pushRef(" + std::to_string(r) + ")"); }
    void* newUserData(HostRef, size_t) override { return nullptr; }
    void call(int n, int r) override { log.push_back("call(" + std::to_string(n) + "," + std::to_string(r) + ")"); }
    void printMessage(const char* text) override { log.push_back("printMessage(" + std::string(text) + ")"); }
    void refSetFunction(HostRef t, const char* name, HostFunction f) override {
        log.push_back(std::to_string(t) + ".setFunction(" + name + ")");
        functions[name] = f;
    }
    std::map<std::string, HostFunction> functions;  // the last one of each name
    void refSetRef(HostRef t, const char* name, HostRef v) override {
        log.push_back(std::to_string(t) + ".setRef(" + name + "," + std::to_string(v) + ")");
    }
    HostRef refGetMember(HostRef t, const char* name) override {
        return ref(std::to_string(t) + ".getMember(" + std::string(name) + ")");
    }
    void refRelease(HostRef r) override { log.push_back("release(" + std::to_string(r) + ")"); }

private:
    HostRef ref(const std::string& what) {
        log.push_back(what + "=" + std::to_string(++refs_));
        return refs_;
    }
    int stateHandle_ = 0;
    int32_t refs_ = 0;
};

std::vector<std::string> methodsOf(int32_t table, std::initializer_list<const char*> names) {
    std::vector<std::string> lines;
    for (const char* name : names) lines.push_back(std::to_string(table) + ".setFunction(" + name + ")");
    return lines;
}

TEST(StartupSequence, RegistersInTheDocumentedOrder) {
    steamsim::loadDemoWorld();
    std::string error;
    void* module = testing::openLibrary(QUILLFEN_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    auto open = reinterpret_cast<GmodOpenFunction>(testing::librarySymbol(module, "gmod_open"));
    ASSERT_NE(open, nullptr);

    RecordingHost host;
    EXPECT_EQ(open(&host), 0);

    std::vector<std::string> expected = {"interfaceVersion", "luaHostFor", "metaTable(CAppInfo,7031)=1", "newTable=2"};
    auto add = [&](std::vector<std::string> lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
    add(methodsOf(2, {"AppID", "ModID", "IsValid", "IsMod", "IsSteamApp", "IsP2PFile", "IsShortcut"}));
    // The metatables are lent, the method tables owned: released once filled.
    add({"1.setRef(__index,2)", "release(2)", "metaTable(CGameInfo,7030)=3", "newTable=4"});
    add(methodsOf(4, {"AppInfo", "ServerIP", "ServerPort", "QueryPort"}));
    add({"3.setRef(__index,4)", "release(4)", "metaTable(CSteamID,7029)=5", "newTable=6"});
    add(methodsOf(6, {"GameInfo", "AccountUniverse", "AccountInstance", "AccountID", "AccountID64", "AccountType",
                      "AccountStatus", "FriendRelationship", "FriendName", "FriendNameHistory", "GroupName",
                      "GroupMemberCount", "GroupMemberByIndex", "SendMessage", "AddFriend", "RemoveFriend",
                      "InviteToGroup", "IsInGroup", "IsFriend"}));
    add({"5.setRef(__index,6)", "5.setFunction(__eq)", "release(6)", "newGlobalTable(quillfen)",
         "getGlobal(quillfen)=7"});
    add(methodsOf(7, {"LocalCSteamID", "FriendCount", "FriendByIndex", "GroupCount", "GroupByIndex",
                      "ActivateGameOverlay", "AddFriendByName", "SetName", "GetName", "SetStatus", "GetStatus"}));
    // The pump's own function, kept for the state; then hook.Add, looked up as
    // Lua code would inside a protected call (which this host does not run).
    add({"release(7)", "newTable=8", "8.setFunction(raise)", "8.getMember(raise)=9", "release(8)", "pushCFunction",
         "call(0,0)"});
    EXPECT_EQ(host.log, expected);

    auto close = reinterpret_cast<GmodCloseFunction>(testing::librarySymbol(module, "gmod_close"));
    ASSERT_NE(close, nullptr);
    host.log.clear();
    EXPECT_EQ(close(&host), 0);  // forgets the state: gives back what it kept
    EXPECT_EQ(host.log, (std::vector<std::string>{"interfaceVersion", "luaHostFor", "release(9)"}));
    testing::closeLibrary(module);
}

// A call from the thread of the last call's state goes straight on; one
// from another thread asks the hosts whose it is, once: states that take
// turns (a game's several states, each calling every frame) are each asked
// for once.
TEST(StartupSequence, EachStatesThreadIsAskedForOnce) {
    steamsim::loadDemoWorld();
    std::string error;
    void* module = testing::openLibrary(QUILLFEN_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    auto open = reinterpret_cast<GmodOpenFunction>(testing::librarySymbol(module, "gmod_open"));
    auto close = reinterpret_cast<GmodCloseFunction>(testing::librarySymbol(module, "gmod_close"));
    RecordingHost a, b;
    ASSERT_EQ(open(&a), 0);
    ASSERT_EQ(open(&b), 0);
    const auto lookups = [&] {
        const auto n = std::count(a.log.begin(), a.log.end(), "luaHostOfThread") +
                       std::count(b.log.begin(), b.log.end(), "luaHostOfThread");
        a.log.clear();
        b.log.clear();
        return n;
    };
    lookups();
    HostFunction groupCount = a.functions.at("GroupCount");
    for (int round = 0; round < 3; ++round) {
        groupCount(a.mainThread());
        groupCount(a.mainThread());
        groupCount(b.mainThread());
        groupCount(b.mainThread());
        EXPECT_EQ(lookups(), round == 0 ? 3 : 0) << round;  // b's first: a's manager, then b's
    }
    EXPECT_EQ(close(&a), 0);
    EXPECT_EQ(close(&b), 0);
    testing::closeLibrary(module);
}

// A host of another version of the interface is told so on its console,
// and asked nothing else, by gmod_open and gmod_close alike.
TEST(StartupSequence, AHostOfAnotherVersionGetsOneLineAndNothingElse) {
    std::string error;
    void* module = testing::openLibrary(QUILLFEN_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    auto open = reinterpret_cast<GmodOpenFunction>(testing::librarySymbol(module, "gmod_open"));
    auto close = reinterpret_cast<GmodCloseFunction>(testing::librarySymbol(module, "gmod_close"));
    for (int32_t version : {1, 3, 0xFFFF}) {
        RecordingHost host;
        host.version = version;
        EXPECT_EQ(open(&host), 0);
        EXPECT_EQ(close(&host), 0);
        const std::string line = "printMessage(quillfen: this host implements version " + std::to_string(version) +
                                 " of the host interface and this module needs version 2: quillfen does nothing "
                                 "in this Lua state\n)";
        EXPECT_EQ(host.log, (std::vector<std::string>{"interfaceVersion", line, "interfaceVersion"})) << version;
    }
    testing::closeLibrary(module);
}

}  // namespace
}  // namespace quillfen
