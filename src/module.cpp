// gmod_open and gmod_close, the module's one record, and the registration of
// everything Lua sees: the three classes, the quillfen table and the hook.
#include <cstddef>

#include "enums.h"
#include "messages.h"
#include "module.h"

namespace quillfen {

ModuleState moduleState;

void pushNewName(NameStrings& strings, const EnumNameTable& (*table)(), int32_t value) {
    if (uint32_t(value) < uint32_t(NameStrings::kValues)) {
        LuaRef& name = strings.names[value];
        if (name.host() == nullptr) name = lua().constantString(table().nameOf(value).c_str());
        lua().pushRef(name);
        return;
    }
    lua().pushString(table().nameOf(value).c_str());
}

namespace {

struct Function {
    const char* name;
    HostFunction function;
};

const Function appInfoMethods[] = {
    {"AppID",      appinfo_AppID},
    {"ModID",      appinfo_ModID},
    {"IsValid",    appinfo_IsValid},
    {"IsMod",      appinfo_IsMod},
    {"IsSteamApp", appinfo_IsSteamApp},
    {"IsP2PFile",  appinfo_IsP2PFile},
    {"IsShortcut", appinfo_IsShortcut},
};

const Function gameInfoMethods[] = {
    {"AppInfo",    gameinfo_AppInfo},
    {"ServerIP",   gameinfo_ServerIP},
    {"ServerPort", gameinfo_ServerPort},
    {"QueryPort",  gameinfo_QueryPort},
};

const Function steamIDMethods[] = {
    {"GameInfo",           steamid_GameInfo},
    {"AccountUniverse",    steamid_AccountUniverse},
    {"AccountInstance",    steamid_AccountInstance},
    {"AccountID",          steamid_AccountID},
    {"AccountID64",        steamid_AccountID64},
    {"AccountType",        steamid_AccountType},
    {"AccountStatus",      steamid_AccountStatus},
    {"FriendRelationship", steamid_FriendRelationship},
    {"FriendName",         steamid_FriendName},
    {"FriendNameHistory",  steamid_FriendNameHistory},
    {"GroupName",          steamid_GroupName},
    {"GroupMemberCount",   steamid_GroupMemberCount},
    {"GroupMemberByIndex", steamid_GroupMemberByIndex},
    {"SendMessage",        steamid_SendMessage},
    {"AddFriend",          steamid_AddFriend},
    {"RemoveFriend",       steamid_RemoveFriend},
    {"InviteToGroup",      steamid_InviteToGroup},
    {"IsInGroup",          steamid_IsInGroup},
    {"IsFriend",           steamid_IsFriend},
};

const Function libraryFunctions[] = {
    {"LocalCSteamID",       lib_LocalCSteamID},
    {"FriendCount",         lib_FriendCount},
    {"FriendByIndex",       lib_FriendByIndex},
    {"GroupCount",          lib_GroupCount},
    {"GroupByIndex",        lib_GroupByIndex},
    {"ActivateGameOverlay", lib_ActivateGameOverlay},
    {"AddFriendByName",     lib_AddFriendByName},
    {"SetName",             lib_SetName},
    {"GetName",             lib_GetName},
    {"SetStatus",           lib_SetStatus},
    {"GetStatus",           lib_GetStatus},
};

template <std::size_t N>
void setFunctions(const LuaRef& table, const Function (&functions)[N]) {
    for (const Function& f : functions) table.setFunction(f.name, f.function);
}

// A class: its metatable's "__index" holds the methods, and `eq`, when
// given, is its "__eq".
template <std::size_t N>
void registerClass(const char* name, int32_t typeId, const Function (&methods)[N], HostFunction eq = nullptr) {
    LuaRef meta = lua().metaTable(name, typeId);
    LuaRef table = lua().newTable();
    setFunctions(table, methods);
    meta.setRef("__index", table);
    if (eq != nullptr) meta.setFunction("__eq", eq);
    table.release();
    meta.release();
}

// hook.Add("Think", "QuillfenListenForEvents", listenForEvents)
void addHook() {
    LuaRef hook = lua().getGlobal("hook");
    LuaRef add = hook.getMember("Add");
    lua().pushRef(add);
    lua().pushString(messages::kHookThink);
    lua().pushString(messages::kHookEntry);
    lua().pushCFunction(listenForEvents);
    lua().call(3, 0);
}

}  // namespace
}  // namespace quillfen

using namespace quillfen;

// A second call, from a host that made a new Lua state, starts the module
// afresh in that state.
QUILLFEN_MODULE_EXPORT int gmod_open(HostEntry* entry) {
    moduleState = ModuleState{};
    moduleState.hostManager = entry->moduleManager();
    void* handle = entry->stateHandle();
    moduleState.luaHost = moduleState.hostManager->luaHostFor(handle);

    connectSteam();

    registerClass(QUILLFEN_CLASS_CAPPINFO, kTypeCAppInfo, appInfoMethods);
    registerClass(QUILLFEN_CLASS_CGAMEINFO, kTypeCGameInfo, gameInfoMethods);
    registerClass(QUILLFEN_CLASS_CSTEAMID, kTypeCSteamID, steamIDMethods, steamid_eq);

    lua().newGlobalTable("quillfen");
    LuaRef lib = lua().getGlobal("quillfen");
    setFunctions(lib, libraryFunctions);
    lib.release();

    addHook();
    return 0;
}

// The pipe, the user, the tables and the hook entry all stay.
QUILLFEN_MODULE_EXPORT int gmod_close() { return 0; }
