// Friend and group methods of CSteamID: queries go to SteamFriends005, the
// four actions to SteamFriends002. Without the interface a query answers as
// a client that answers zero, and an action does nothing.
#include "enums.h"
#include "module.h"

namespace quillfen {
namespace {

// A receiver and a second argument of type `type2`.
CSteamID receiverWith(int32_t type2) {
    const void* receiver = luaHost().checkType(1, kTypeCSteamID);
    luaHost().checkType(2, type2);
    return readRecord<CSteamID>(receiver);
}

// A receiver and a second CSteamID; both checked before either is read.
void receiverAndSteamID(CSteamID* id, CSteamID* other) {
    const void* receiver = luaHost().checkType(1, kTypeCSteamID);
    const void* second = luaHost().checkType(2, kTypeCSteamID);
    *id = readRecord<CSteamID>(receiver);
    *other = readRecord<CSteamID>(second);
}

// friendPersonaState(id) -> EPersonaState
int steamid_AccountStatus(HostState*) {
    const CSteamID id = receiverSteamID();
    const int32_t state = ask(moduleState.friends005, &ISteamFriends005::friendPersonaState, id);
    pushName(stateRecord().personaStateNames, EPersonaState, state);
    return 1;
}

// friendRelationship(id) -> EFriendRelationship
int steamid_FriendRelationship(HostState*) {
    const CSteamID id = receiverSteamID();
    const int32_t relationship = ask(moduleState.friends005, &ISteamFriends005::friendRelationship, id);
    pushName(stateRecord().relationshipNames, EFriendRelationship, relationship);
    return 1;
}

// friendName(id) -> text
int steamid_FriendName(HostState*) {
    const CSteamID id = receiverSteamID();
    pushText(ask(moduleState.friends005, &ISteamFriends005::friendName, id));
    return 1;
}

// friendNameHistory(id, index) -> text
int steamid_FriendNameHistory(HostState*) {
    const CSteamID id = receiverWith(kTypeNumber);
    const int32_t index = luaHost().getInteger(2);
    pushText(ask(moduleState.friends005, &ISteamFriends005::friendNameHistory, id, index));
    return 1;
}

// groupName(group) -> text
int steamid_GroupName(HostState*) {
    const CSteamID group = receiverSteamID();
    pushText(ask(moduleState.friends005, &ISteamFriends005::groupName, group));
    return 1;
}

// groupMemberCount(group) -> count
int steamid_GroupMemberCount(HostState*) {
    const CSteamID group = receiverSteamID();
    luaHost().pushNumber(ask(moduleState.friends005, &ISteamFriends005::groupMemberCount, group));
    return 1;
}

// groupMemberByIndex(group, index) -> id; nil for an invalid identifier
int steamid_GroupMemberByIndex(HostState*) {
    const CSteamID group = receiverWith(kTypeNumber);
    const int32_t index = luaHost().getInteger(2);
    pushValidSteamID(askSteamID(moduleState.friends005, &ISteamFriends005::groupMemberByIndex, group, index));
    return 1;
}

// sendMessage(id, entry type, text, byte count with the terminator)
int steamid_SendMessage(HostState*) {
    const void* receiver = luaHost().checkType(1, kTypeCSteamID);
    luaHost().checkType(2, kTypeString);
    int32_t entryType = 1;  // k_EChatEntryTypeChatMsg
    if (const char* name = luaHost().getString(3)) {
        if (!EChatEntryType().valueOf(std::string_view(name), &entryType))  // up to its first zero byte
            luaHost().invalidOption(3);
    }
    const CSteamID id = readRecord<CSteamID>(receiver);
    const char* message = luaHost().getString(2);
    const int32_t byteCount = int32_t(luaHost().stringLength(2) + 1);
    tell(moduleState.friends002, &ISteamFriends002::sendMessage, id, entryType, message, byteCount);
    return 0;
}

// addFriend(id)
int steamid_AddFriend(HostState*) {
    const CSteamID id = receiverSteamID();
    tell(moduleState.friends002, &ISteamFriends002::addFriend, id);
    return 0;
}

// removeFriend(id)
int steamid_RemoveFriend(HostState*) {
    const CSteamID id = receiverSteamID();
    tell(moduleState.friends002, &ISteamFriends002::removeFriend, id);
    return 0;
}

// inviteToGroup(friend, group): the receiver is invited into argument 2
int steamid_InviteToGroup(HostState*) {
    CSteamID id, group;
    receiverAndSteamID(&id, &group);
    tell(moduleState.friends002, &ISteamFriends002::inviteToGroup, id, group);
    return 0;
}

// isInGroup(id, group) -> bool
int steamid_IsInGroup(HostState*) {
    CSteamID id, group;
    receiverAndSteamID(&id, &group);
    luaHost().pushBool(ask(moduleState.friends005, &ISteamFriends005::isInGroup, id, group));
    return 1;
}

// isFriend(id, friend flags) -> bool
int steamid_IsFriend(HostState*) {
    const CSteamID id = receiverWith(kTypeNumber);
    const int32_t flags = luaHost().getInteger(2);
    luaHost().pushBool(ask(moduleState.friends005, &ISteamFriends005::isFriend, id, flags));
    return 1;
}

const FunctionRow rows[] = {
    {"AccountStatus",      entered<steamid_AccountStatus>,      Place::steamID, "S",   Gives::text,         Needs::friends, Without::offline},
    {"FriendRelationship", entered<steamid_FriendRelationship>, Place::steamID, "S",   Gives::text,         Needs::friends, Without::noRelationship},
    {"FriendName",         entered<steamid_FriendName>,         Place::steamID, "S",   Gives::text,         Needs::friends, Without::emptyText},
    {"FriendNameHistory",  entered<steamid_FriendNameHistory>,  Place::steamID, "Sn",  Gives::text,         Needs::friends, Without::emptyText},
    {"GroupName",          entered<steamid_GroupName>,          Place::steamID, "S",   Gives::text,         Needs::friends, Without::emptyText},
    {"GroupMemberCount",   entered<steamid_GroupMemberCount>,   Place::steamID, "S",   Gives::number,       Needs::friends, Without::zero},
    {"GroupMemberByIndex", entered<steamid_GroupMemberByIndex>, Place::steamID, "Sn",  Gives::steamIDOrNil, Needs::friends, Without::nil},
    {"SendMessage",        entered<steamid_SendMessage>,        Place::steamID, "Sse", Gives::nothing,      Needs::friends, Without::unchanged},
    {"AddFriend",          entered<steamid_AddFriend>,          Place::steamID, "S",   Gives::nothing,      Needs::friends, Without::unchanged},
    {"RemoveFriend",       entered<steamid_RemoveFriend>,       Place::steamID, "S",   Gives::nothing,      Needs::friends, Without::unchanged},
    {"InviteToGroup",      entered<steamid_InviteToGroup>,      Place::steamID, "SS",  Gives::nothing,      Needs::friends, Without::unchanged},
    {"IsInGroup",          entered<steamid_IsInGroup>,          Place::steamID, "SS",  Gives::boolean,      Needs::friends, Without::falseAnswer},
    {"IsFriend",           entered<steamid_IsFriend>,           Place::steamID, "Sn",  Gives::boolean,      Needs::friends, Without::falseAnswer},
};

}  // namespace

const FunctionRows friendsFunctions = rowsOf(rows);

}  // namespace quillfen
