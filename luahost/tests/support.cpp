#include "support.h"

namespace luahost::testing {

quillfen::LuaHost* g_host = nullptr;

namespace {

using quillfen::LuaThread;
using quillfen::kTypeNumber;
using quillfen::kTypeString;

// FriendByIndex(n, flags): two strict numbers, answers their sum.
int friendByIndex(LuaThread*) {
    g_host->checkType(1, kTypeNumber);
    g_host->checkType(2, kTypeNumber);
    g_host->pushNumber(double(g_host->getInteger(1)) + g_host->getInteger(2));
    return 1;
}

// Concat(a, b): two strict strings.
int concat(LuaThread*) {
    g_host->checkType(1, kTypeString);
    g_host->checkType(2, kTypeString);
    std::string s = std::string(g_host->getString(1)) + g_host->getString(2);
    g_host->pushString(s.c_str());
    return 1;
}

// NewSteamID(n) / NewAppInfo(n): a record of 8 bytes holding n.
int newRecord(int32_t classId, const char* name) {
    quillfen::LuaRef meta = quillfen::LuaRef::lent(g_host, g_host->metaTable(name, classId));
    auto* record = static_cast<uint64_t*>(g_host->newUserData(meta.ref(), sizeof(uint64_t)));
    *record = uint64_t(g_host->getInteger(1));
    return 1;
}
int newSteamID(LuaThread*) { return newRecord(kSteamIDClass, "CSteamID"); }
int newAppInfo(LuaThread*) { return newRecord(kAppInfoClass, "CAppInfo"); }

// id:FriendName(): the record's value as text.
int friendName(LuaThread*) {
    g_host->checkType(1, kSteamIDClass);
    auto* record = static_cast<uint64_t*>(g_host->getUserData(1));
    g_host->pushString(std::to_string(*record).c_str());
    return 1;
}

// Integer(x), Text(x): what the unchecked readers make of any value.
int integer(LuaThread*) {
    g_host->pushNumber(g_host->getInteger(1));
    return 1;
}
int text(LuaThread*) {
    const char* s = g_host->getString(1);
    if (s == nullptr) g_host->pushNil();
    else g_host->pushString(s);
    g_host->pushNumber(double(g_host->stringLength(1)));
    return 2;
}

int typeError(LuaThread*) { g_host->typeError(2, "CSteamID"); return 0; }
int invalidOption(LuaThread*) { g_host->invalidOption(1); return 0; }

// Outer(n): calls the global `callback` through the host, then answers 10 n:
// it must still read and push on its own stack afterwards.
int outer(LuaThread*) {
    quillfen::LuaRef callback = quillfen::LuaRef::owned(g_host, g_host->getGlobal("callback"));
    g_host->pushRef(callback.ref());
    g_host->pushString("from Outer");
    g_host->call(1, 0);
    g_host->pushNumber(10.0 * g_host->getInteger(1));
    return 1;
}

// OuterName(id): checks its record, calls `callback`, then reads the record:
// its own, whatever the callback checked meanwhile.
int outerName(LuaThread*) {
    g_host->checkType(1, kSteamIDClass);
    quillfen::LuaRef callback = quillfen::LuaRef::owned(g_host, g_host->getGlobal("callback"));
    g_host->pushRef(callback.ref());
    g_host->pushString("from OuterName");
    g_host->call(1, 0);
    auto* record = static_cast<uint64_t*>(g_host->getUserData(1));
    g_host->pushNumber(double(*record));
    return 1;
}

// SetOnNil(): sets a field of a global that is not there.
int setOnNil(LuaThread*) {
    quillfen::LuaRef missing = quillfen::LuaRef::owned(g_host, g_host->getGlobal("no_such_table"));
    missing.setFunction("x", integer);
    return 0;
}

void registerFakes(quillfen::LuaHost& h) {
    quillfen::LuaRef globals = quillfen::LuaRef::owned(&h, h.getGlobal("_G"));
    globals.setFunction("FriendByIndex", friendByIndex);
    globals.setFunction("Concat", concat);
    globals.setFunction("NewSteamID", newSteamID);
    globals.setFunction("NewAppInfo", newAppInfo);
    globals.setFunction("FriendName", friendName);
    globals.setFunction("Integer", integer);
    globals.setFunction("Text", text);
    globals.setFunction("TypeError", typeError);
    globals.setFunction("InvalidOption", invalidOption);
    globals.setFunction("Outer", outer);
    globals.setFunction("SetOnNil", setOnNil);
    globals.setFunction("OuterName", outerName);

    // CSteamID values get their methods as the module gives them.
    quillfen::LuaRef meta = quillfen::LuaRef::lent(&h, h.metaTable("CSteamID", kSteamIDClass));
    quillfen::LuaRef methods = quillfen::LuaRef::owned(&h, h.newTable());
    methods.setFunction("FriendName", friendName);
    meta.setRef("__index", methods);
    quillfen::LuaRef::lent(&h, h.metaTable("CAppInfo", kAppInfoClass));
}

}  // namespace

void HostTest::SetUp() {
    Output output;
    output.console = [this](std::string_view t) { console.append(t); };
    output.error = [this](std::string_view t) { errors.append(t); };
    host = std::make_unique<ReferenceHost>(output);
    g_host = &host->luaHost();
    registerFakes(*g_host);
    ASSERT_EQ(lua_gettop(L()), 0);
}

bool HostTest::run(std::string_view code) {
    const int top = lua_gettop(L());
    const bool ok = host->runString(code, "=t");
    EXPECT_EQ(lua_gettop(L()), top) << code;
    return ok;
}

std::string HostTest::eval(std::string_view expression) {
    EXPECT_TRUE(run("__value = tostring((" + std::string(expression) + "))")) << expression << "\n" << errors;
    lua_getglobal(L(), "__value");
    std::string value = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_pop(L(), 1);
    return value;
}

std::string HostTest::errorOf(std::string_view code) {
    // Not a tail call, so the error names the function that raised it.
    const std::string chunk = "local ok, e = pcall(function() " + std::string(code) +
                              "\n local _ = 0 end)\n __err = ok and '' or tostring(e)";
    EXPECT_TRUE(run(chunk)) << code;
    lua_getglobal(L(), "__err");
    std::string message = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_pop(L(), 1);
    return message;
}

}  // namespace luahost::testing
