// The quillfen table: the local user and the user's lists. Without the
// interface a function answers as a client that answers zero.
#include "enums.h"
#include "module.h"

namespace quillfen {
namespace {

// The text of argument `index`; a value that gives none is an argument error.
const char* requireText(int index) {
    const char* text = luaHost().getString(index);
    if (text == nullptr) luaHost().typeError(index, "string");
    return text;
}

// localSteamID() -> id, never tested
int lib_LocalCSteamID(HostState*) {
    pushSteamID(askSteamID(moduleState.steamUser, &ISteamUser012::localSteamID));
    return 1;
}

// friendCount(flags) -> count
int lib_FriendCount(HostState*) {
    luaHost().checkType(1, kTypeNumber);
    const int32_t flags = luaHost().getInteger(1);
    luaHost().pushNumber(ask(moduleState.friends005, &ISteamFriends005::friendCount, flags));
    return 1;
}

// friendByIndex(index, flags) -> id; nil for an invalid identifier
int lib_FriendByIndex(HostState*) {
    luaHost().checkType(1, kTypeNumber);
    luaHost().checkType(2, kTypeNumber);
    const int32_t index = luaHost().getInteger(1);
    const int32_t flags = luaHost().getInteger(2);
    pushValidSteamID(askSteamID(moduleState.friends005, &ISteamFriends005::friendByIndex, index, flags));
    return 1;
}

// groupCount() -> count
int lib_GroupCount(HostState*) {
    luaHost().pushNumber(ask(moduleState.friends005, &ISteamFriends005::groupCount));
    return 1;
}

// groupByIndex(index) -> id; the index is taken without a type test
int lib_GroupByIndex(HostState*) {
    const int32_t index = luaHost().getInteger(1);
    pushValidSteamID(askSteamID(moduleState.friends005, &ISteamFriends005::groupByIndex, index));
    return 1;
}

// activateGameOverlay(dialog)
int lib_ActivateGameOverlay(HostState*) {
    const char* dialog = requireText(1);
    tell(moduleState.friends005, &ISteamFriends005::activateGameOverlay, dialog);
    return 0;
}

// addFriendByName(account name); its answer is not passed on
int lib_AddFriendByName(HostState*) {
    const char* name = requireText(1);
    tell(moduleState.friends002, &ISteamFriends002::addFriendByName, name);
    return 0;
}

// setPersonaName(name)
int lib_SetName(HostState*) {
    luaHost().checkType(1, kTypeString);
    const char* name = luaHost().getString(1);
    tell(moduleState.friends005, &ISteamFriends005::setPersonaName, name);
    return 0;
}

// personaName() -> text
int lib_GetName(HostState*) {
    pushText(ask(moduleState.friends005, &ISteamFriends005::personaName));
    return 1;
}

// setPersonaState(value of the name); a name without a value does nothing.
// The name is the text up to its first zero byte, as every text the module
// reads.
int lib_SetStatus(HostState*) {
    luaHost().checkType(1, kTypeString);
    const std::string_view name(luaHost().getString(1));
    int32_t state = 0;
    if (!EPersonaState().valueOf(name, &state)) return 0;
    tell(moduleState.friends002, &ISteamFriends002::setPersonaState, state);
    return 0;
}

// personaState() -> EPersonaState name
int lib_GetStatus(HostState*) {
    const int32_t state = ask(moduleState.friends005, &ISteamFriends005::personaState);
    pushName(stateRecord().personaStateNames, EPersonaState, state);
    return 1;
}

const FunctionRow rows[] = {
    {"LocalCSteamID",       entered<lib_LocalCSteamID>,       Place::library, "",   Gives::steamID,      Needs::user,    Without::zeroID},
    {"FriendCount",         entered<lib_FriendCount>,         Place::library, "n",  Gives::number,       Needs::friends, Without::zero},
    {"FriendByIndex",       entered<lib_FriendByIndex>,       Place::library, "nn", Gives::steamIDOrNil, Needs::friends, Without::nil},
    {"GroupCount",          entered<lib_GroupCount>,          Place::library, "",   Gives::number,       Needs::friends, Without::zero},
    {"GroupByIndex",        entered<lib_GroupByIndex>,        Place::library, "x",  Gives::steamIDOrNil, Needs::friends, Without::nil},
    {"ActivateGameOverlay", entered<lib_ActivateGameOverlay>, Place::library, "t",  Gives::nothing,      Needs::friends, Without::unchanged},
    {"AddFriendByName",     entered<lib_AddFriendByName>,     Place::library, "t",  Gives::nothing,      Needs::friends, Without::unchanged},
    {"SetName",             entered<lib_SetName>,             Place::library, "s",  Gives::nothing,      Needs::friends, Without::unchanged},
    {"GetName",             entered<lib_GetName>,             Place::library, "",   Gives::text,         Needs::friends, Without::emptyText},
    {"SetStatus",           entered<lib_SetStatus>,           Place::library, "s",  Gives::nothing,      Needs::friends, Without::unchanged},
    {"GetStatus",           entered<lib_GetStatus>,           Place::library, "",   Gives::text,         Needs::friends, Without::offline},
};

}  // namespace

const FunctionRows libraryFunctions = rowsOf(rows);

}  // namespace quillfen
