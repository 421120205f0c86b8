// The quillfen table: the local user and the user's lists. Without the
// interface a function answers as a client that answers zero.
#include "enums.h"
#include "kinds.h"
#include "rows.h"

namespace quillfen {
namespace {

// localSteamID() -> id, never tested
CSteamID table_LocalCSteamID(const Call&, User user) { return user.steamID(&ISteamUser012::localSteamID); }

// friendCount(flags) -> count
double table_FriendCount(const Call&, Friends005 friends, Number flags) {
    return friends.ask(&ISteamFriends005::friendCount, flags.value);
}

// friendByIndex(index, flags) -> id; nil for an invalid identifier
SteamIDOrNil table_FriendByIndex(const Call&, Friends005 friends, Number index, Number flags) {
    return {friends.steamID(&ISteamFriends005::friendByIndex, index.value, flags.value)};
}

// groupCount() -> count
double table_GroupCount(const Call&, Friends005 friends) {
    return friends.ask(&ISteamFriends005::groupCount);
}

// groupByIndex(index) -> id; the index is taken without a type test
SteamIDOrNil table_GroupByIndex(const Call&, Friends005 friends, AnyNumber index) {
    return {friends.steamID(&ISteamFriends005::groupByIndex, index.value)};
}

// activateGameOverlay(dialog)
void table_ActivateGameOverlay(const Call&, Friends005 friends, Text dialog) {
    friends.tell(&ISteamFriends005::activateGameOverlay, dialog.text);
}

// addFriendByName(account name); its answer is not passed on
void table_AddFriendByName(const Call&, Friends002 friends, Text name) {
    friends.tell(&ISteamFriends002::addFriendByName, name.text);
}

// setPersonaName(name)
void table_SetName(const Call&, Friends005 friends, StringText name) {
    friends.tell(&ISteamFriends005::setPersonaName, name.text);
}

// personaName() -> text
ClientText table_GetName(const Call&, Friends005 friends) {
    return {friends.ask(&ISteamFriends005::personaName)};
}

// setPersonaState(value of the name); a name without a value does nothing.
// The name is the text up to its first zero byte, as every text the module
// reads.
void table_SetStatus(const Call&, Friends002 friends, StringText name) {
    int32_t state = 0;
    if (!EPersonaState().valueOf(std::string_view(name.text), &state)) return;
    friends.tell(&ISteamFriends002::setPersonaState, state);
}

// personaState() -> EPersonaState name
PersonaStateName table_GetStatus(const Call&, Friends005 friends) {
    return {friends.ask(&ISteamFriends005::personaState)};
}

constexpr FunctionRow rows[] = {
    row<table_LocalCSteamID>      ("LocalCSteamID",       Place::quillfenTable),
    row<table_FriendCount>        ("FriendCount",         Place::quillfenTable),
    row<table_FriendByIndex>      ("FriendByIndex",       Place::quillfenTable),
    row<table_GroupCount>         ("GroupCount",          Place::quillfenTable),
    row<table_GroupByIndex>       ("GroupByIndex",        Place::quillfenTable),
    row<table_ActivateGameOverlay>("ActivateGameOverlay", Place::quillfenTable),
    row<table_AddFriendByName>    ("AddFriendByName",     Place::quillfenTable),
    row<table_SetName>            ("SetName",             Place::quillfenTable),
    row<table_GetName>            ("GetName",             Place::quillfenTable),
    row<table_SetStatus>          ("SetStatus",           Place::quillfenTable),
    row<table_GetStatus>          ("GetStatus",           Place::quillfenTable),
};

}  // namespace

const FunctionRows quillfenTableFunctions = rowsOf(rows);

}  // namespace quillfen
