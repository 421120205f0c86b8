// Friend and group methods of CSteamID: queries go to SteamFriends005, the
// four actions to SteamFriends002. Without the interface a query answers as
// a client that answers zero, and an action does nothing.
#include "enums.h"
#include "kinds.h"
#include "rows.h"

namespace quillfen {

ArgumentKind<EntryType>::Checked ArgumentKind<EntryType>::check(LuaHost& host, int index) {
    int32_t entryType = 1;  // k_EChatEntryTypeChatMsg
    if (const char* name = host.getString(index)) {
        if (!EChatEntryType().valueOf(std::string_view(name), &entryType))  // up to its first zero byte
            host.invalidOption(index);
    }
    return entryType;
}

namespace {

// friendPersonaState(id) -> EPersonaState
EnumName steamid_AccountStatus(const Call&, CSteamID id) {
    return {&StateRecord::personaStateNames, EPersonaState,
            ask(moduleState.session.friends005, &ISteamFriends005::friendPersonaState, id)};
}

// friendRelationship(id) -> EFriendRelationship
EnumName steamid_FriendRelationship(const Call&, CSteamID id) {
    return {&StateRecord::relationshipNames, EFriendRelationship,
            ask(moduleState.session.friends005, &ISteamFriends005::friendRelationship, id)};
}

// friendName(id) -> text
ClientText steamid_FriendName(const Call&, CSteamID id) {
    return {ask(moduleState.session.friends005, &ISteamFriends005::friendName, id)};
}

// friendNameHistory(id, index) -> text
ClientText steamid_FriendNameHistory(const Call&, CSteamID id, Number index) {
    return {ask(moduleState.session.friends005, &ISteamFriends005::friendNameHistory, id, index.value)};
}

// groupName(group) -> text
ClientText steamid_GroupName(const Call&, CSteamID group) {
    return {ask(moduleState.session.friends005, &ISteamFriends005::groupName, group)};
}

// groupMemberCount(group) -> count
double steamid_GroupMemberCount(const Call&, CSteamID group) {
    return ask(moduleState.session.friends005, &ISteamFriends005::groupMemberCount, group);
}

// groupMemberByIndex(group, index) -> id; nil for an invalid identifier
SteamIDOrNil steamid_GroupMemberByIndex(const Call&, CSteamID group, Number index) {
    return {askSteamID(moduleState.session.friends005, &ISteamFriends005::groupMemberByIndex, group, index.value)};
}

// sendMessage(id, entry type, text, byte count with the terminator)
void steamid_SendMessage(const Call& call, CSteamID id, String message, EntryType entryType) {
    const int32_t byteCount = int32_t(call.host.stringLength(2) + 1);
    tell(moduleState.session.friends002, &ISteamFriends002::sendMessage, id, entryType.value, message.text, byteCount);
}

// addFriend(id)
void steamid_AddFriend(const Call&, CSteamID id) { tell(moduleState.session.friends002, &ISteamFriends002::addFriend, id); }

// removeFriend(id)
void steamid_RemoveFriend(const Call&, CSteamID id) {
    tell(moduleState.session.friends002, &ISteamFriends002::removeFriend, id);
}

// inviteToGroup(friend, group): the receiver is invited into argument 2
void steamid_InviteToGroup(const Call&, CSteamID id, CSteamID group) {
    tell(moduleState.session.friends002, &ISteamFriends002::inviteToGroup, id, group);
}

// isInGroup(id, group) -> bool
bool steamid_IsInGroup(const Call&, CSteamID id, CSteamID group) {
    return ask(moduleState.session.friends005, &ISteamFriends005::isInGroup, id, group);
}

// isFriend(id, friend flags) -> bool
bool steamid_IsFriend(const Call&, CSteamID id, Number flags) {
    return ask(moduleState.session.friends005, &ISteamFriends005::isFriend, id, flags.value);
}

constexpr FunctionRow rows[] = {
    row<steamid_AccountStatus>     ("AccountStatus",      Place::steamID, "S",   Gives::text,         Needs::friends005, Without::offline),
    row<steamid_FriendRelationship>("FriendRelationship", Place::steamID, "S",   Gives::text,         Needs::friends005, Without::noRelationship),
    row<steamid_FriendName>        ("FriendName",         Place::steamID, "S",   Gives::text,         Needs::friends005, Without::emptyText),
    row<steamid_FriendNameHistory> ("FriendNameHistory",  Place::steamID, "Sn",  Gives::text,         Needs::friends005, Without::emptyText),
    row<steamid_GroupName>         ("GroupName",          Place::steamID, "S",   Gives::text,         Needs::friends005, Without::emptyText),
    row<steamid_GroupMemberCount>  ("GroupMemberCount",   Place::steamID, "S",   Gives::number,       Needs::friends005, Without::zero),
    row<steamid_GroupMemberByIndex>("GroupMemberByIndex", Place::steamID, "Sn",  Gives::steamIDOrNil, Needs::friends005, Without::nil),
    row<steamid_SendMessage>       ("SendMessage",        Place::steamID, "Sse", Gives::nothing,      Needs::friends002, Without::unchanged),
    row<steamid_AddFriend>         ("AddFriend",          Place::steamID, "S",   Gives::nothing,      Needs::friends002, Without::unchanged),
    row<steamid_RemoveFriend>      ("RemoveFriend",       Place::steamID, "S",   Gives::nothing,      Needs::friends002, Without::unchanged),
    row<steamid_InviteToGroup>     ("InviteToGroup",      Place::steamID, "SS",  Gives::nothing,      Needs::friends002, Without::unchanged),
    row<steamid_IsInGroup>         ("IsInGroup",          Place::steamID, "SS",  Gives::boolean,      Needs::friends005, Without::falseAnswer),
    row<steamid_IsFriend>          ("IsFriend",           Place::steamID, "Sn",  Gives::boolean,      Needs::friends005, Without::falseAnswer),
};
static_assert(rowsAgree(rows), "a row's takes or gives is not what its function's parameters or result say");

}  // namespace

const FunctionRows friendsFunctions = rowsOf(rows);

}  // namespace quillfen
