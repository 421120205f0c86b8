// gmod_open and gmod_close, the module's records, finding the state of a
// call, and the registration of everything Lua sees: the three classes, the
// quillfen table and the hook.
#include <algorithm>
#include <cstddef>

#include "enums.h"
#include "messages.h"
#include "module.h"

namespace quillfen {

ModuleState moduleState;
CurrentState currentState;

namespace {

// Serves a call from a state whose record gmod_close dropped.
StateRecord closedState = [] {
    StateRecord r;
    r.closed = true;
    return r;
}();

StateRecord* recordOf(const LuaHost* host) {
    for (const std::unique_ptr<StateRecord>& r : moduleState.states)
        if (r->luaHost == host) return r.get();
    return nullptr;
}

void setCurrent(HostState* thread, StateRecord* record) {
    // A coroutine is not remembered (see CurrentState).
    currentState.thread = thread != nullptr && thread == record->mainThread ? thread : nullptr;
    currentState.host = record->luaHost;
    currentState.record = record;
}

// A call from a state the module no longer keeps (a finalizer while its
// state closes): served through its host, keeping nothing.
bool enterClosed(HostModuleManager* manager, LuaHost* host) {
    closedState.hostManager = manager;
    closedState.luaHost = host;
    setCurrent(nullptr, &closedState);
    return true;
}

}  // namespace

// A call from another thread than the last one: its state's host, asked of
// the managers of the open states, then of the last state that closed.
bool enterState(HostState* thread) {
    for (const std::unique_ptr<StateRecord>& r : moduleState.states) {
        LuaHost* host = r->hostManager->luaHostOf(thread);
        if (host == nullptr) continue;
        if (StateRecord* record = recordOf(host)) {
            setCurrent(thread, record);
            return true;
        }
        return enterClosed(r->hostManager, host);
    }
    HostModuleManager* lastClosed = closedState.hostManager;
    if (lastClosed == nullptr) return false;
    LuaHost* host = lastClosed->luaHostOf(thread);
    return host != nullptr && enterClosed(lastClosed, host);
}

void pushNewName(NameStrings& strings, const EnumNameTable& (*table)(), int32_t value) {
    if (uint32_t(value) < uint32_t(NameStrings::kValues) && !thisState().closed) {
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
    {"AppID",      entered<appinfo_AppID>},
    {"ModID",      entered<appinfo_ModID>},
    {"IsValid",    entered<appinfo_IsValid>},
    {"IsMod",      entered<appinfo_IsMod>},
    {"IsSteamApp", entered<appinfo_IsSteamApp>},
    {"IsP2PFile",  entered<appinfo_IsP2PFile>},
    {"IsShortcut", entered<appinfo_IsShortcut>},
};

const Function gameInfoMethods[] = {
    {"AppInfo",    entered<gameinfo_AppInfo>},
    {"ServerIP",   entered<gameinfo_ServerIP>},
    {"ServerPort", entered<gameinfo_ServerPort>},
    {"QueryPort",  entered<gameinfo_QueryPort>},
};

const Function steamIDMethods[] = {
    {"GameInfo",           entered<steamid_GameInfo>},
    {"AccountUniverse",    entered<steamid_AccountUniverse>},
    {"AccountInstance",    entered<steamid_AccountInstance>},
    {"AccountID",          entered<steamid_AccountID>},
    {"AccountID64",        entered<steamid_AccountID64>},
    {"AccountType",        entered<steamid_AccountType>},
    {"AccountStatus",      entered<steamid_AccountStatus>},
    {"FriendRelationship", entered<steamid_FriendRelationship>},
    {"FriendName",         entered<steamid_FriendName>},
    {"FriendNameHistory",  entered<steamid_FriendNameHistory>},
    {"GroupName",          entered<steamid_GroupName>},
    {"GroupMemberCount",   entered<steamid_GroupMemberCount>},
    {"GroupMemberByIndex", entered<steamid_GroupMemberByIndex>},
    {"SendMessage",        entered<steamid_SendMessage>},
    {"AddFriend",          entered<steamid_AddFriend>},
    {"RemoveFriend",       entered<steamid_RemoveFriend>},
    {"InviteToGroup",      entered<steamid_InviteToGroup>},
    {"IsInGroup",          entered<steamid_IsInGroup>},
    {"IsFriend",           entered<steamid_IsFriend>},
};

const Function libraryFunctions[] = {
    {"LocalCSteamID",       entered<lib_LocalCSteamID>},
    {"FriendCount",         entered<lib_FriendCount>},
    {"FriendByIndex",       entered<lib_FriendByIndex>},
    {"GroupCount",          entered<lib_GroupCount>},
    {"GroupByIndex",        entered<lib_GroupByIndex>},
    {"ActivateGameOverlay", entered<lib_ActivateGameOverlay>},
    {"AddFriendByName",     entered<lib_AddFriendByName>},
    {"SetName",             entered<lib_SetName>},
    {"GetName",             entered<lib_GetName>},
    {"SetStatus",           entered<lib_SetStatus>},
    {"GetStatus",           entered<lib_GetStatus>},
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

// hook.Add("Think", "QuillfenListenForEvents", listenForEvents), with `hook`
// and its Add looked up as Lua code would: inside a protected call, since the
// lookups may raise.
int addHookNow(HostState*) {
    lua().pushGlobal("hook");
    lua().pushMember("Add");
    lua().pushString(messages::kHookThink);
    lua().pushString(messages::kHookEntry);
    lua().pushCFunction(entered<listenForEvents>);
    lua().call(3, 0);
    return 0;
}

void addHook() {
    lua().pushCFunction(entered<addHookNow>);
    lua().call(0, 0);
}

// The host function the pump raises its events through, as a value kept for
// the state: pushing it again makes nothing new.
LuaRef makeRaiseFunction() {
    LuaRef holder = lua().newTable();
    holder.setFunction("raise", entered<raisePendingEvent>);
    LuaRef raise = holder.getMember("raise");
    holder.release();
    return raise;
}

}  // namespace
}  // namespace quillfen

using namespace quillfen;

// Each Lua state of the process opens the module once. The first (and the
// first after every state closed) connects to the Steam client; the others
// share its pipe, user and interfaces.
QUILLFEN_MODULE_EXPORT int gmod_open(HostEntry* entry) {
    HostModuleManager* manager = entry->moduleManager();
    LuaHost* host = manager->luaHostFor(entry->stateHandle());
    if (host == nullptr || recordOf(host) != nullptr) return 0;  // no state, or opened already
    const bool first = moduleState.states.empty();
    auto record = std::make_unique<StateRecord>();
    record->hostManager = manager;
    record->luaHost = host;
    record->mainThread = entry->stateHandle();
    setCurrent(nullptr, record.get());
    moduleState.states.push_back(std::move(record));

    if (first) connectSteam();

    registerClass(QUILLFEN_CLASS_CAPPINFO, kTypeCAppInfo, appInfoMethods);
    registerClass(QUILLFEN_CLASS_CGAMEINFO, kTypeCGameInfo, gameInfoMethods);
    registerClass(QUILLFEN_CLASS_CSTEAMID, kTypeCSteamID, steamIDMethods, entered<steamid_eq>);

    lua().newGlobalTable("quillfen");
    LuaRef lib = lua().getGlobal("quillfen");
    setFunctions(lib, libraryFunctions);
    lib.release();

    thisState().raiseFunction = makeRaiseFunction();
    addHook();
    return 0;
}

// The state is closing: the module forgets it (its events, its cached
// names). The pipe, the user, and in Lua the tables and the hook entry stay.
QUILLFEN_MODULE_EXPORT int gmod_close(HostEntry* entry) {
    if (entry == nullptr) return 0;
    LuaHost* host = entry->moduleManager()->luaHostFor(entry->stateHandle());
    std::vector<std::unique_ptr<StateRecord>>& states = moduleState.states;
    auto found = std::find_if(states.begin(), states.end(), [&](const auto& r) { return r->luaHost == host; });
    if (found == states.end()) return 0;
    // What calls from the state while it closes are served through.
    closedState.hostManager = (*found)->hostManager;
    closedState.luaHost = host;
    if (currentState.record == found->get()) setCurrent(nullptr, &closedState);
    states.erase(found);  // releases its references while the state works
    return 0;
}
