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
PersonaStateName steamid_AccountStatus(const Call&, Friends005 friends, CSteamID id) {
    return {friends.ask(&ISteamFriends005::friendPersonaState, id)};
}

// friendRelationship(id) -> EFriendRelationship
RelationshipName steamid_FriendRelationship(const Call&, Friends005 friends, CSteamID id) {
    return {friends.ask(&ISteamFriends005::friendRelationship, id)};
}

// friendName(id) -> text
ClientText steamid_FriendName(const Call&, Friends005 friends, CSteamID id) {
    return {friends.ask(&ISteamFriends005::friendName, id)};
}

// friendNameHistory(id, index) -> text
ClientText steamid_FriendNameHistory(const Call&, Friends005 friends, CSteamID id, Number index) {
    return {friends.ask(&ISteamFriends005::friendNameHistory, id, index.value)};
}

// groupName(group) -> text
ClientText steamid_GroupName(const Call&, Friends005 friends, CSteamID group) {
    return {friends.ask(&ISteamFriends005::groupName, group)};
}

// groupMemberCount(group) -> count
double steamid_GroupMemberCount(const Call&, Friends005 friends, CSteamID group) {
    return friends.ask(&ISteamFriends005::groupMemberCount, group);
}

// groupMemberByIndex(group, index) -> id; nil for an invalid identifier
SteamIDOrNil steamid_GroupMemberByIndex(const Call&, Friends005 friends, CSteamID group, Number index) {
    return {friends.steamID(&ISteamFriends005::groupMemberByIndex, group, index.value)};
}

// sendMessage(id, entry type, text, byte count with the terminator)
void steamid_SendMessage(const Call&, Friends002 friends, CSteamID id, String message, EntryType entryType) {
    friends.tell(&ISteamFriends002::sendMessage, id, entryType.value, message.text,
                 int32_t(message.length + 1));
}

// addFriend(id)
void steamid_AddFriend(const Call&, Friends002 friends, CSteamID id) {
    friends.tell(&ISteamFriends002::addFriend, id);
}

// removeFriend(id)
void steamid_RemoveFriend(const Call&, Friends002 friends, CSteamID id) {
    friends.tell(&ISteamFriends002::removeFriend, id);
}

// inviteToGroup(friend, group): the receiver is invited into argument 2
void steamid_InviteToGroup(const Call&, Friends002 friends, CSteamID id, CSteamID group) {
    friends.tell(&ISteamFriends002::inviteToGroup, id, group);
}

// isInGroup(id, group) -> bool
bool steamid_IsInGroup(const Call&, Friends005 friends, CSteamID id, CSteamID group) {
    return friends.ask(&ISteamFriends005::isInGroup, id, group);
}

// isFriend(id, friend flags) -> bool
bool steamid_IsFriend(const Call&, Friends005 friends, CSteamID id, Number flags) {
    return friends.ask(&ISteamFriends005::isFriend, id, flags.value);
}

constexpr FunctionRow rows[] = {
    row<steamid_AccountStatus>     ("AccountStatus",      Place::steamID),
    row<steamid_FriendRelationship>("FriendRelationship", Place::steamID),
    row<steamid_FriendName>        ("FriendName",         Place::steamID),
    row<steamid_FriendNameHistory> ("FriendNameHistory",  Place::steamID),
    row<steamid_GroupName>         ("GroupName",          Place::steamID),
    row<steamid_GroupMemberCount>  ("GroupMemberCount",   Place::steamID),
    row<steamid_GroupMemberByIndex>("GroupMemberByIndex", Place::steamID),
    row<steamid_SendMessage>       ("SendMessage",        Place::steamID),
    row<steamid_AddFriend>         ("AddFriend",          Place::steamID),
    row<steamid_RemoveFriend>      ("RemoveFriend",       Place::steamID),
    row<steamid_InviteToGroup>     ("InviteToGroup",      Place::steamID),
    row<steamid_IsInGroup>         ("IsInGroup",          Place::steamID),
    row<steamid_IsFriend>          ("IsFriend",           Place::steamID),
};

}  // namespace

const FunctionRows friendsFunctions = rowsOf(rows);

}  // namespace quillfen
