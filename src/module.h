// What the module's subsystems share: the one process-wide record, the class
// type ids, the Lua functions of each subsystem and the identifier helpers.
#pragma once

#include <cstdint>
#include <cstring>

#include <quillfen/host.h>
#include <quillfen/steam.h>

namespace quillfen {

enum : int32_t { kTypeCSteamID = 7029, kTypeCGameInfo = 7030, kTypeCAppInfo = 7031 };

#define QUILLFEN_CLASS_CSTEAMID "CSteamID"
#define QUILLFEN_CLASS_CGAMEINFO "CGameInfo"
#define QUILLFEN_CLASS_CAPPINFO "CAppInfo"

class EnumNameTable;

// The Lua strings of one enumeration table's names for the values below
// kValues, each made once in the module's Lua state (constantString) at its
// first push and pushed by reference after it: a name is not hashed again
// on every call.
struct NameStrings {
    static constexpr int32_t kValues = 16;
    LuaRef names[kValues];
};

// Zero at load; filled by gmod_open and not changed afterwards, except the
// event pump's fetch buffer and the name strings, each made at its first push.
struct ModuleState {
    HostModuleManager* hostManager;
    LuaHost* luaHost;
    ISteamClient007* steamClient;
    HSteamPipe pipeHandle;
    HSteamUser userHandle;
    ISteamUser012* steamUser;
    ISteamFriends002* friends002;
    ISteamFriends005* friends005;
    CallbackMessage callbackMessage;
    int32_t callHandle;
    // The names methods answer, in the Lua state of this start-up.
    NameStrings universeNames;
    NameStrings accountTypeNames;
    NameStrings personaStateNames;
    NameStrings relationshipNames;
    // Set while the pump raises an event: the callback it fetched is not yet
    // released, so a pump run again from inside (a hook function calling
    // hook.Call("Think")) would fetch that same callback once more.
    bool pumping;
};
extern ModuleState moduleState;

inline LuaHost& lua() { return *moduleState.luaHost; }

// Pushes the name of `value` in `table` ("" when it has none), from
// `strings` when the value is small enough.
void pushNewName(NameStrings& strings, const EnumNameTable& (*table)(), int32_t value);
inline void pushName(NameStrings& strings, const EnumNameTable& (*table)(), int32_t value) {
    if (uint32_t(value) < uint32_t(NameStrings::kValues) && strings.names[value].host() != nullptr)
        lua().pushRef(strings.names[value]);
    else
        pushNewName(strings, table, value);
}

// A record copied out of the memory checkType answered for its argument:
// records are read with memcpy, never through a cast pointer.
template <typename Record>
inline Record readRecord(const void* memory) {
    Record r;
    std::memcpy(&r, memory, sizeof r);
    return r;
}

// steam.cpp
void connectSteam();

// steam_id.cpp
void pushSteamID(const CSteamID& id);
bool isValidSteamID(const CSteamID& id);
int steamid_AccountUniverse(HostState*);
int steamid_AccountInstance(HostState*);
int steamid_AccountID(HostState*);
int steamid_AccountID64(HostState*);
int steamid_AccountType(HostState*);
int steamid_eq(HostState*);

// friends.cpp
int steamid_AccountStatus(HostState*);
int steamid_FriendRelationship(HostState*);
int steamid_FriendName(HostState*);
int steamid_FriendNameHistory(HostState*);
int steamid_GroupName(HostState*);
int steamid_GroupMemberCount(HostState*);
int steamid_GroupMemberByIndex(HostState*);
int steamid_SendMessage(HostState*);
int steamid_AddFriend(HostState*);
int steamid_RemoveFriend(HostState*);
int steamid_InviteToGroup(HostState*);
int steamid_IsInGroup(HostState*);
int steamid_IsFriend(HostState*);

// app_info.cpp
int appinfo_AppID(HostState*);
int appinfo_ModID(HostState*);
int appinfo_IsValid(HostState*);
int appinfo_IsMod(HostState*);
int appinfo_IsSteamApp(HostState*);
int appinfo_IsP2PFile(HostState*);
int appinfo_IsShortcut(HostState*);

// game_info.cpp
int steamid_GameInfo(HostState*);
int gameinfo_AppInfo(HostState*);
int gameinfo_ServerIP(HostState*);
int gameinfo_ServerPort(HostState*);
int gameinfo_QueryPort(HostState*);

// library.cpp
int lib_LocalCSteamID(HostState*);
int lib_FriendCount(HostState*);
int lib_FriendByIndex(HostState*);
int lib_GroupCount(HostState*);
int lib_GroupByIndex(HostState*);
int lib_ActivateGameOverlay(HostState*);
int lib_AddFriendByName(HostState*);
int lib_SetName(HostState*);
int lib_GetName(HostState*);
int lib_SetStatus(HostState*);
int lib_GetStatus(HostState*);

// events.cpp
int listenForEvents(HostState*);

}  // namespace quillfen
