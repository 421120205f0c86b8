// host.h's C declarations against its C++ classes, compiled by the same
// platform's C and C++ compilers: every function of each class called from C
// on an object made in C++, and from C++ on an object made in C, with
// scalars of each kind, pointers and results, each reaching its function
// with its object and arguments (32-bit Windows: thiscall on both sides).
#define QUILLFEN_HOST_C_INTERFACE
#include "calls.h"

#include <csetjmp>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// The C enumerations' values are the C++ ones.
constexpr bool same(int c, int cpp) { return c == cpp; }
static_assert(same(quillfen_kHostInterfaceVersion, quillfen::kHostInterfaceVersion));
static_assert(same(quillfen_kTypeString, quillfen::kTypeString) && same(quillfen_kTypeNumber, quillfen::kTypeNumber));
static_assert(same(quillfen_kTypeCSteamID, quillfen::kTypeCSteamID) && same(quillfen_kTypeCGameInfo, quillfen::kTypeCGameInfo) &&
              same(quillfen_kTypeCAppInfo, quillfen::kTypeCAppInfo));
static_assert(sizeof(quillfen_HostRef) == sizeof(quillfen::HostRef));
static_assert(sizeof(quillfen_LuaHostVtbl) == 29 * sizeof(void*));
static_assert(sizeof(quillfen_HostModuleManagerVtbl) == 2 * sizeof(void*));
static_assert(sizeof(quillfen_HostEntryVtbl) == 4 * sizeof(void*));

// The calls both directions make, as their callees note them.
const char kLuaHostCalls[] =
    "getGlobal(g)\nnewGlobalTable(t)\nnewTable()\nmetaTable(CSteamID, 7029)\nconstantString(k)\n"
    "checkType(2, 7030)\ngetUserData(3)\ngetString(4)\nstringLength(5)\ngetInteger(6)\n"
    "typeError(7, number)\ninvalidOption(8)\nmemoryError()\nraiseError(boom)\n"
    "pushGlobal(pg)\npushMember(pm)\npushNil()\npushBool(true)\npushBool(false)\npushNumber(-1234.5)\n"
    "pushString(ps)\npushCFunction(hostHeaderFunction)\npushRef(15)\nnewUserData(16, 24)\ncall(2, -1)\n"
    "printMessage(line)\nrefSetFunction(17, f, hostHeaderFunction)\nrefSetRef(18, r, 19)\nrefGetMember(20, m)\n"
    "refRelease(22)\n";
const char kManagerCalls[] = "luaHostFor(marker)\nluaHostOfThread(marker)\n";
const char kEntryCalls[] = "interfaceVersion()\nprintMessage(entry line)\nmoduleManager()\nstateHandle()\n";

const char* fn(quillfen::HostFunction f) {
    return f == reinterpret_cast<quillfen::HostFunction>(hostHeaderFunction) ? "hostHeaderFunction" : "another";
}
const char* marker(const void* p) { return p == hostHeaderMarker ? "marker" : "another"; }

class CppHost;
CppHost* g_cppHost = nullptr;

#define SELF() \
    if (this != static_cast<void*>(g_cppHost)) hostHeaderNote("wrong self in %s", __func__)

class CppHost final : public quillfen::LuaHost {
public:
    quillfen::HostRef getGlobal(const char* name) override { SELF(); hostHeaderNote("getGlobal(%s)", name); return 11; }
    void newGlobalTable(const char* name) override { SELF(); hostHeaderNote("newGlobalTable(%s)", name); }
    quillfen::HostRef newTable() override { SELF(); hostHeaderNote("newTable()"); return 12; }
    quillfen::HostRef metaTable(const char* name, int32_t typeId) override {
        SELF();
        hostHeaderNote("metaTable(%s, %d)", name, static_cast<int>(typeId));
        return 13;
    }
    quillfen::HostRef constantString(const char* text) override { SELF(); hostHeaderNote("constantString(%s)", text); return 14; }
    void* checkType(int index, int32_t typeId) override {
        SELF();
        hostHeaderNote("checkType(%d, %d)", index, static_cast<int>(typeId));
        return hostHeaderMarker;
    }
    void* getUserData(int index) override { SELF(); hostHeaderNote("getUserData(%d)", index); return hostHeaderMarker + 1; }
    const char* getString(int index) override { SELF(); hostHeaderNote("getString(%d)", index); return "text"; }
    size_t stringLength(int index) override { SELF(); hostHeaderNote("stringLength(%d)", index); return 123456789u; }
    int32_t getInteger(int index) override { SELF(); hostHeaderNote("getInteger(%d)", index); return -7; }
    void typeError(int index, const char* expected) override {
        SELF();
        hostHeaderNote("typeError(%d, %s)", index, expected);
        std::longjmp(hostHeaderRaise, 1);
    }
    void invalidOption(int index) override { SELF(); hostHeaderNote("invalidOption(%d)", index); std::longjmp(hostHeaderRaise, 1); }
    void memoryError() override { SELF(); hostHeaderNote("memoryError()"); std::longjmp(hostHeaderRaise, 1); }
    void raiseError(const char* message) override { SELF(); hostHeaderNote("raiseError(%s)", message); std::longjmp(hostHeaderRaise, 1); }
    void pushGlobal(const char* name) override { SELF(); hostHeaderNote("pushGlobal(%s)", name); }
    void pushMember(const char* name) override { SELF(); hostHeaderNote("pushMember(%s)", name); }
    void pushNil() override { SELF(); hostHeaderNote("pushNil()"); }
    void pushBool(bool b) override { SELF(); hostHeaderNote("pushBool(%s)", b ? "true" : "false"); }
    void pushNumber(double x) override { SELF(); hostHeaderNote("pushNumber(%.17g)", x); }
    void pushString(const char* text) override { SELF(); hostHeaderNote("pushString(%s)", text); }
    void pushCFunction(quillfen::HostFunction f) override { SELF(); hostHeaderNote("pushCFunction(%s)", fn(f)); }
    void pushRef(quillfen::HostRef ref) override { SELF(); hostHeaderNote("pushRef(%d)", static_cast<int>(ref)); }
    void* newUserData(quillfen::HostRef meta, size_t size) override {
        SELF();
        hostHeaderNote("newUserData(%d, %lu)", static_cast<int>(meta), static_cast<unsigned long>(size));
        return hostHeaderMarker + 2;
    }
    void call(int nargs, int nresults) override { SELF(); hostHeaderNote("call(%d, %d)", nargs, nresults); }
    void printMessage(const char* text) override { SELF(); hostHeaderNote("printMessage(%s)", text); }
    void refSetFunction(quillfen::HostRef table, const char* name, quillfen::HostFunction f) override {
        SELF();
        hostHeaderNote("refSetFunction(%d, %s, %s)", static_cast<int>(table), name, fn(f));
    }
    void refSetRef(quillfen::HostRef table, const char* name, quillfen::HostRef value) override {
        SELF();
        hostHeaderNote("refSetRef(%d, %s, %d)", static_cast<int>(table), name, static_cast<int>(value));
    }
    quillfen::HostRef refGetMember(quillfen::HostRef table, const char* name) override {
        SELF();
        hostHeaderNote("refGetMember(%d, %s)", static_cast<int>(table), name);
        return 21;
    }
    void refRelease(quillfen::HostRef ref) override { SELF(); hostHeaderNote("refRelease(%d)", static_cast<int>(ref)); }
};

class CppManager;
CppManager* g_cppManager = nullptr;
class CppManager final : public quillfen::HostModuleManager {
public:
    quillfen::LuaHost* luaHostFor(void* stateHandle) override {
        if (this != g_cppManager) hostHeaderNote("wrong self in luaHostFor");
        hostHeaderNote("luaHostFor(%s)", marker(stateHandle));
        return g_cppHost;
    }
    quillfen::LuaHost* luaHostOfThread(quillfen::LuaThread* thread) override {
        if (this != g_cppManager) hostHeaderNote("wrong self in luaHostOfThread");
        hostHeaderNote("luaHostOfThread(%s)", marker(thread));
        return g_cppHost;
    }
};

class CppEntry;
CppEntry* g_cppEntry = nullptr;
class CppEntry final : public quillfen::HostEntry {
public:
    int32_t interfaceVersion() override { check("interfaceVersion"); hostHeaderNote("interfaceVersion()"); return quillfen::kHostInterfaceVersion; }
    void printMessage(const char* text) override { check("printMessage"); hostHeaderNote("printMessage(%s)", text); }
    quillfen::HostModuleManager* moduleManager() override { check("moduleManager"); hostHeaderNote("moduleManager()"); return g_cppManager; }
    void* stateHandle() override { check("stateHandle"); hostHeaderNote("stateHandle()"); return hostHeaderMarker; }

private:
    void check(const char* name) {
        if (this != g_cppEntry) hostHeaderNote("wrong self in %s", name);
    }
};

void expect(bool right, const char* name) {
    if (!right) hostHeaderNote("wrong answer from %s", name);
}

// The C side's calls, made through the C++ classes.
void callLuaHost(quillfen::LuaHost* h) {
    expect(h->getGlobal("g") == 11, "getGlobal");
    h->newGlobalTable("t");
    expect(h->newTable() == 12, "newTable");
    expect(h->metaTable("CSteamID", quillfen::kTypeCSteamID) == 13, "metaTable");
    expect(h->constantString("k") == 14, "constantString");
    expect(h->checkType(2, quillfen::kTypeCGameInfo) == hostHeaderMarker, "checkType");
    expect(h->getUserData(3) == hostHeaderMarker + 1, "getUserData");
    expect(std::strcmp(h->getString(4), "text") == 0, "getString");
    expect(h->stringLength(5) == 123456789u, "stringLength");
    expect(h->getInteger(6) == -7, "getInteger");
    if (setjmp(hostHeaderRaise) == 0) h->typeError(7, "number");
    if (setjmp(hostHeaderRaise) == 0) h->invalidOption(8);
    if (setjmp(hostHeaderRaise) == 0) h->memoryError();
    if (setjmp(hostHeaderRaise) == 0) h->raiseError("boom");
    h->pushGlobal("pg");
    h->pushMember("pm");
    h->pushNil();
    h->pushBool(true);
    h->pushBool(false);
    h->pushNumber(-1234.5);
    h->pushString("ps");
    h->pushCFunction(reinterpret_cast<quillfen::HostFunction>(hostHeaderFunction));
    h->pushRef(15);
    expect(h->newUserData(16, 24) == hostHeaderMarker + 2, "newUserData");
    h->call(2, -1);
    h->printMessage("line");
    h->refSetFunction(17, "f", reinterpret_cast<quillfen::HostFunction>(hostHeaderFunction));
    h->refSetRef(18, "r", 19);
    expect(h->refGetMember(20, "m") == 21, "refGetMember");
    h->refRelease(22);
}

TEST(HostHeader, CallsFromCReachEveryFunctionOfTheCppClasses) {
    CppHost host;
    CppManager manager;
    CppEntry entry;
    g_cppHost = &host;
    g_cppManager = &manager;
    g_cppEntry = &entry;
    auto* cHost = reinterpret_cast<quillfen_LuaHost*>(static_cast<quillfen::LuaHost*>(&host));
    auto* cManager = reinterpret_cast<quillfen_HostModuleManager*>(static_cast<quillfen::HostModuleManager*>(&manager));
    hostHeaderClearLog();
    hostHeaderCallLuaHost(cHost);
    EXPECT_EQ(std::string(hostHeaderLog()), kLuaHostCalls);
    hostHeaderClearLog();
    hostHeaderCallManager(cManager, cHost);
    EXPECT_EQ(std::string(hostHeaderLog()), kManagerCalls);
    hostHeaderClearLog();
    hostHeaderCallEntry(reinterpret_cast<quillfen_HostEntry*>(static_cast<quillfen::HostEntry*>(&entry)), cManager);
    EXPECT_EQ(std::string(hostHeaderLog()), kEntryCalls);
}

TEST(HostHeader, CallsFromCppReachEveryFunctionOfTheCStructs) {
    auto* host = reinterpret_cast<quillfen::LuaHost*>(hostHeaderCLuaHost());
    auto* manager = reinterpret_cast<quillfen::HostModuleManager*>(hostHeaderCManager());
    auto* entry = reinterpret_cast<quillfen::HostEntry*>(hostHeaderCEntry());
    hostHeaderClearLog();
    callLuaHost(host);
    EXPECT_EQ(std::string(hostHeaderLog()), kLuaHostCalls);
    hostHeaderClearLog();
    auto* thread = reinterpret_cast<quillfen::LuaThread*>(hostHeaderMarker);
    expect(manager->luaHostFor(hostHeaderMarker) == host, "luaHostFor");
    expect(manager->luaHostOfThread(thread) == host, "luaHostOfThread");
    EXPECT_EQ(std::string(hostHeaderLog()), kManagerCalls);
    hostHeaderClearLog();
    expect(entry->interfaceVersion() == quillfen::kHostInterfaceVersion, "interfaceVersion");
    entry->printMessage("entry line");
    expect(entry->moduleManager() == manager, "moduleManager");
    expect(entry->stateHandle() == hostHeaderMarker, "stateHandle");
    EXPECT_EQ(std::string(hostHeaderLog()), kEntryCalls);
}

}  // namespace
