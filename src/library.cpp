// The quillfen table: the local user and the user's lists. Without the
// interface a function answers as a client that answers zero.
#include "enums.h"
#include "module.h"

namespace quillfen {
namespace {

// The text of argument `index`; a value that gives none is an argument error.
const char* requireText(int index) {
    const char* text = lua().getString(index);
    if (text == nullptr) lua().typeError(index, "string");
    return text;
}

}  // namespace

// localSteamID() -> id, never tested
int lib_LocalCSteamID(HostState*) {
    ISteamUser012* user = moduleState.steamUser;
    pushSteamID(user != nullptr ? steamIDFrom(user, &ISteamUser012::localSteamID) : CSteamID{});
    return 1;
}

// friendCount(flags) -> count
int lib_FriendCount(HostState*) {
    lua().checkType(1, kTypeNumber);
    const int32_t flags = lua().getInteger(1);
    ISteamFriends005* friends = moduleState.friends005;
    lua().pushNumber(friends != nullptr ? friends->friendCount(flags) : 0);
    return 1;
}

// friendByIndex(index, flags) -> id; nil for an invalid identifier
int lib_FriendByIndex(HostState*) {
    lua().checkType(1, kTypeNumber);
    lua().checkType(2, kTypeNumber);
    const int32_t index = lua().getInteger(1);
    const int32_t flags = lua().getInteger(2);
    ISteamFriends005* friends = moduleState.friends005;
    pushValidSteamID(friends != nullptr ? steamIDFrom(friends, &ISteamFriends005::friendByIndex, index, flags) : CSteamID{});
    return 1;
}

// groupCount() -> count
int lib_GroupCount(HostState*) {
    ISteamFriends005* friends = moduleState.friends005;
    lua().pushNumber(friends != nullptr ? friends->groupCount() : 0);
    return 1;
}

// groupByIndex(index) -> id; the index is taken without a type test
int lib_GroupByIndex(HostState*) {
    const int32_t index = lua().getInteger(1);
    ISteamFriends005* friends = moduleState.friends005;
    pushValidSteamID(friends != nullptr ? steamIDFrom(friends, &ISteamFriends005::groupByIndex, index) : CSteamID{});
    return 1;
}

// activateGameOverlay(dialog)
int lib_ActivateGameOverlay(HostState*) {
    const char* dialog = requireText(1);
    if (ISteamFriends005* friends = moduleState.friends005) friends->activateGameOverlay(dialog);
    return 0;
}

// addFriendByName(account name); its answer is not passed on
int lib_AddFriendByName(HostState*) {
    const char* name = requireText(1);
    if (ISteamFriends002* friends = moduleState.friends002) friends->addFriendByName(name);
    return 0;
}

// setPersonaName(name)
int lib_SetName(HostState*) {
    lua().checkType(1, kTypeString);
    const char* name = lua().getString(1);
    if (ISteamFriends005* friends = moduleState.friends005) friends->setPersonaName(name);
    return 0;
}

// personaName() -> text
int lib_GetName(HostState*) {
    ISteamFriends005* friends = moduleState.friends005;
    const char* name = friends != nullptr ? friends->personaName() : nullptr;
    pushText(name);
    return 1;
}

// setPersonaState(value of the name); a name without a value does nothing.
// The name is the text up to its first zero byte, as every text the module
// reads.
int lib_SetStatus(HostState*) {
    lua().checkType(1, kTypeString);
    const std::string_view name(lua().getString(1));
    int32_t state = 0;
    if (!EPersonaState().valueOf(name, &state)) return 0;
    if (ISteamFriends002* friends = moduleState.friends002) friends->setPersonaState(state);
    return 0;
}

// personaState() -> EPersonaState name
int lib_GetStatus(HostState*) {
    ISteamFriends005* friends = moduleState.friends005;
    const int32_t state = friends != nullptr ? friends->personaState() : 0;
    pushName(thisState().personaStateNames, EPersonaState, state);
    return 1;
}

}  // namespace quillfen
