// The order of start-up's host operations, seen by a host that records them:
// the classes first (CAppInfo, CGameInfo, CSteamID, each method in its
// order), then the quillfen table, then the hook entry.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillfen/host.h>
#include <steamsim/control.h>

#include "function_rows.h"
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
    // A host's mistakes: no manager, no LuaHost for its handle, and the
    // thread its protected call of no arguments runs the pushed function on
    // (the main thread; null: it runs none), which luaHostOfThread knows
    // besides the main thread. A call with arguments (hook.Add's) runs
    // nothing.
    bool answersManager = true;
    bool answersHost = true;
    LuaThread* callThread = mainThread();
    HostModuleManager* moduleManager() override { return answersManager ? this : nullptr; }
    void* stateHandle() override { return &stateHandle_; }
    LuaHost* luaHostFor(void* handle) override {
        log.push_back(handle == &stateHandle_ ? "luaHostFor" : "luaHostFor(wrong handle)");
        return answersHost ? this : nullptr;
    }
    LuaHost* luaHostOfThread(LuaThread* state) override {
        log.push_back("luaHostOfThread");
        return state == mainThread() || (state != nullptr && state == callThread) ? this : nullptr;
    }
    LuaThread* mainThread() { return reinterpret_cast<LuaThread*>(&stateHandle_); }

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
    // Raised as a PUC Lua host raises, with a longjmp (to raiseTo), which
    // crosses the module's frames on every platform, as a C++ exception
    // between the test and the module's DLL does not.
    std::jmp_buf* raiseTo = nullptr;
    std::string raised;
    void raiseError(const char* message) override {
        if (raiseTo == nullptr) std::abort();
        raised = message;
        std::longjmp(*raiseTo, 1);
    }
    void pushNil() override { log.push_back("pushNil"); }
    void pushBool(bool) override { log.push_back("pushBool"); }
    void pushNumber(double) override { log.push_back("pushNumber"); }
    void pushString(const char* text) override { log.push_back("pushString(" + std::string(text) + ")"); }
    void pushCFunction(HostFunction f) override {
        log.push_back("pushCFunction");
        pushed = f;
        lastPushed = f;
    }
    HostFunction pushed = nullptr;
    HostFunction lastPushed = nullptr;  // hook.Add's function: the pump
    void pushRef(HostRef r) override { log.push_back("pushRef(" + std::to_string(r) + ")"); }
    void* newUserData(HostRef, size_t) override { return nullptr; }
    void call(int n, int r) override {
        log.push_back("call(" + std::to_string(n) + "," + std::to_string(r) + ")");
        if (callThread == nullptr || pushed == nullptr || n != 0) return;
        const HostFunction f = pushed;
        pushed = nullptr;
        f(callThread);  // start-up's functions, each once
    }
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

// What start-up sets into `table` for the rows of `place`, in the rows'
// order: the functions' places and order are the rows' to say (the docs
// test holds them to docs/api.md), start-up's to follow.
std::vector<std::string> functionsOf(int32_t table, Place place) {
    std::vector<std::string> lines;
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows)
            if (row.place == place) lines.push_back(std::to_string(table) + ".setFunction(" + row.name + ")");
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

    // luaHostOfThread is asked whether it agrees with luaHostFor; start-up
    // runs in a protected call of the host's, so that a Lua error that cuts it
    // short is said.
    std::vector<std::string> expected = {"interfaceVersion", "luaHostFor",        "luaHostOfThread", "pushCFunction",
                                         "call(0,0)",        "metaTable(CAppInfo,7031)=1", "newTable=2"};
    auto add = [&](std::vector<std::string> lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
    add(functionsOf(2, Place::appInfo));
    // The metatables are lent, the method tables owned: released once filled.
    add({"1.setRef(__index,2)", "release(2)", "metaTable(CGameInfo,7030)=3", "newTable=4"});
    add(functionsOf(4, Place::gameInfo));
    add({"3.setRef(__index,4)", "release(4)", "metaTable(CSteamID,7029)=5", "newTable=6"});
    add(functionsOf(6, Place::steamID));
    add({"5.setRef(__index,6)"});
    add(functionsOf(5, Place::steamIDMetamethod));
    add({"release(6)", "newGlobalTable(quillfen)", "getGlobal(quillfen)=7"});
    add(functionsOf(7, Place::quillfenTable));
    // The pump's own function, kept for the state; then hook.Add, looked up as
    // Lua code would inside a protected call of its own.
    add({"release(7)", "newTable=8", "8.setFunction(raise)", "8.getMember(raise)=9", "release(8)", "pushCFunction",
         "call(0,0)", "pushGlobal(hook)", "pushMember(Add)", "pushString(Think)", "pushString(QuillfenListenForEvents)",
         "pushCFunction", "call(3,0)"});
    EXPECT_EQ(host.log, expected);

    auto close = reinterpret_cast<GmodCloseFunction>(testing::librarySymbol(module, "gmod_close"));
    ASSERT_NE(close, nullptr);
    host.log.clear();
    EXPECT_EQ(close(&host), 0);  // forgets the state: gives back what it kept
    EXPECT_EQ(host.log, (std::vector<std::string>{"interfaceVersion", "luaHostFor", "release(9)"}));
    testing::closeLibrary(module);
}

// A call from the main thread of the last call's state goes straight on;
// one from another thread asks the managers whose it is, once, and is then
// the one remembered: states that take turns are asked for at each turn,
// never at each call. A state's handle is remembered only once its Think
// hook ran on it (a frame): a handle that is a coroutine is never kept.
TEST(StartupSequence, AStatesThreadIsAskedForOnceATurn) {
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
    groupCount(a.mainThread());
    groupCount(a.mainThread());
    EXPECT_EQ(lookups(), 4) << "before a frame: b's manager, then a's, each time";
    ASSERT_NE(a.lastPushed, nullptr);
    a.lastPushed(a.mainThread());
    b.lastPushed(b.mainThread());
    lookups();
    for (int round = 0; round < 3; ++round) {
        groupCount(a.mainThread());
        EXPECT_EQ(lookups(), 2) << round;  // b's manager (the newest), then a's
        for (int i = 0; i < 5; ++i) groupCount(a.mainThread());
        EXPECT_EQ(lookups(), 0) << round;
        groupCount(b.mainThread());
        EXPECT_EQ(lookups(), 1) << round;  // b's manager knows it
        groupCount(b.mainThread());
        EXPECT_EQ(lookups(), 0) << round;
    }
    EXPECT_EQ(close(&a), 0);
    EXPECT_EQ(close(&b), 0);
    testing::closeLibrary(module);
}

// A host of another version of the interface is told so on its console,
// and asked nothing else, by gmod_open and gmod_close alike: whatever number
// it answers (the first interface's hosts had no version and answered an
// address there).
TEST(StartupSequence, AHostOfAnotherVersionGetsOneLineAndNothingElse) {
    std::string error;
    void* module = testing::openLibrary(QUILLFEN_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    auto open = reinterpret_cast<GmodOpenFunction>(testing::librarySymbol(module, "gmod_open"));
    auto close = reinterpret_cast<GmodCloseFunction>(testing::librarySymbol(module, "gmod_close"));
    for (int32_t version : {1, 2, 4, 0xFFFF, 65536, -1, 2147483647, int32_t(0x80000000u)}) {
        RecordingHost host;
        host.version = version;
        EXPECT_EQ(open(&host), 0);
        EXPECT_EQ(close(&host), 0);
        const std::string line = "printMessage(quillfen: this host implements version " + std::to_string(version) +
                                 " of the host interface and this module needs version " +
                                 std::to_string(kHostInterfaceVersion) +
                                 ": quillfen does nothing in this Lua state\n)";
        EXPECT_EQ(host.log, (std::vector<std::string>{"interfaceVersion", line, "interfaceVersion"}))<< version;
    }
    testing::closeLibrary(module);
}

// A host whose version changed between gmod_open and gmod_close is told so
// at the close, which gives back what the module held in the state and asks
// the entry nothing more.
TEST(StartupSequence, AVersionChangedAtCloseIsSaidAndTheStateClosed) {
    steamsim::loadDemoWorld();
    std::string error;
    void* module = testing::openLibrary(QUILLFEN_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    auto open = reinterpret_cast<GmodOpenFunction>(testing::librarySymbol(module, "gmod_open"));
    auto close = reinterpret_cast<GmodCloseFunction>(testing::librarySymbol(module, "gmod_close"));
    RecordingHost host;
    ASSERT_EQ(open(&host), 0);
    host.log.clear();
    host.version = 2;
    EXPECT_EQ(close(&host), 0);
    EXPECT_EQ(host.log, (std::vector<std::string>{
                            "interfaceVersion",
                            "printMessage(quillfen: at gmod_close this host implements version 2 of the host interface "
                            "and this module needs version 3: quillfen gives back what it holds in the Lua state opened "
                            "with this HostEntry and asks it nothing more\n)",
                            "release(9)"}));
    testing::closeLibrary(module);
}

// A host's wrong answers each get a line or an error that names the
// operation and what it answered, never silence.
TEST(StartupSequence, AHostsWrongAnswersAreSaid) {
    steamsim::loadDemoWorld();
    std::string error;
    void* module = testing::openLibrary(QUILLFEN_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    auto open = reinterpret_cast<GmodOpenFunction>(testing::librarySymbol(module, "gmod_open"));
    auto close = reinterpret_cast<GmodCloseFunction>(testing::librarySymbol(module, "gmod_close"));
    const auto lines = [](const RecordingHost& host) {
        std::vector<std::string> said;
        for (const std::string& entry : host.log)
            if (entry.rfind("printMessage(", 0) == 0) said.push_back(entry.substr(13, entry.size() - 14));
        return said;
    };
    const auto address = [](const void* p) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", p);
        return std::string(text);
    };

    RecordingHost noManager;
    noManager.answersManager = false;
    EXPECT_EQ(open(&noManager), 0);
    EXPECT_EQ(close(&noManager), 0);
    EXPECT_EQ(lines(noManager), (std::vector<std::string>{
        "quillfen: the host's HostEntry::moduleManager answered null: quillfen does nothing in this Lua state\n"}));

    RecordingHost noHost;
    noHost.answersHost = false;
    EXPECT_EQ(open(&noHost), 0);
    EXPECT_EQ(close(&noHost), 0);
    EXPECT_EQ(lines(noHost), (std::vector<std::string>{
        "quillfen: the host's HostModuleManager::luaHostFor answered null for the handle " +
        address(noHost.mainThread()) + " that its HostEntry::stateHandle answered: quillfen does nothing in this Lua state\n"}));
    EXPECT_EQ(std::count(noHost.log.begin(), noHost.log.end(), "newGlobalTable(quillfen)"), 0);

    // Its protected call runs on a thread that is not the one stateHandle
    // named: said once start-up is done, which went on.
    int otherThread = 0;
    RecordingHost otherHandle;
    otherHandle.callThread = reinterpret_cast<LuaThread*>(&otherThread);
    EXPECT_EQ(open(&otherHandle), 0);
    EXPECT_EQ(lines(otherHandle), (std::vector<std::string>{
        "quillfen: the host's HostEntry::stateHandle answered " + address(otherHandle.mainThread()) +
        ", but the host functions gmod_open runs on the state's main thread receive " + address(&otherThread) +
        ": stateHandle must answer that LuaThread* (calls from the main thread then ask the manager each time)\n"}));
    EXPECT_EQ(std::count(otherHandle.log.begin(), otherHandle.log.end(), "pushString(QuillfenListenForEvents)"), 1);

    // A call from a thread its luaHostOfThread does not know (a coroutine):
    // with one state open, the error in the calling script.
    int coroutine = 0;
    const std::string unknown = "quillfen: the host's HostModuleManager::luaHostOfThread answered null for the thread " +
                                address(&coroutine) +
                                " this call came from: it must answer the state's LuaHost for each of its threads, "
                                "coroutines included";
    const HostFunction groupCount = otherHandle.functions.at("GroupCount");
    std::jmp_buf raisedHere;
    otherHandle.raiseTo = &raisedHere;
    if (setjmp(raisedHere) == 0) groupCount(reinterpret_cast<LuaThread*>(&coroutine));
    otherHandle.raiseTo = nullptr;
    EXPECT_EQ(otherHandle.raised, unknown);
    EXPECT_EQ(close(&otherHandle), 0);
    testing::closeLibrary(module);
}

// With two states open the error could land in the wrong one: a console
// line says it instead, once, and the call does nothing.
TEST(StartupSequence, AnUnknownThreadAmongStatesIsSaidOnce) {
    steamsim::loadDemoWorld();
    std::string error;
    void* module = testing::openLibrary(QUILLFEN_MODULE_PATH, &error);
    ASSERT_NE(module, nullptr) << error;
    auto open = reinterpret_cast<GmodOpenFunction>(testing::librarySymbol(module, "gmod_open"));
    auto close = reinterpret_cast<GmodCloseFunction>(testing::librarySymbol(module, "gmod_close"));
    RecordingHost a, b;
    ASSERT_EQ(open(&a), 0);
    ASSERT_EQ(open(&b), 0);
    b.log.clear();
    int coroutine = 0;
    const HostFunction groupCount = a.functions.at("GroupCount");
    EXPECT_EQ(groupCount(reinterpret_cast<LuaThread*>(&coroutine)), 0);
    EXPECT_EQ(groupCount(reinterpret_cast<LuaThread*>(&coroutine)), 0);
    // On the newest state's console.
    const auto said = std::count_if(b.log.begin(), b.log.end(), [](const std::string& entry) {
        return entry.rfind("printMessage(quillfen: the host's HostModuleManager::luaHostOfThread answered null", 0) == 0 &&
               entry.find("; the call did nothing\n)") != std::string::npos;
    });
    EXPECT_EQ(said, 1);
    EXPECT_EQ(close(&a), 0);
    EXPECT_EQ(close(&b), 0);
    testing::closeLibrary(module);
}

}  // namespace
}  // namespace quillfen
