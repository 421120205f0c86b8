// The quillfen table: the local user and the user's lists. Without the
// interface a function answers as a client that answers zero.
#include "enums.h"
#include "kinds.h"
#include "rows.h"

namespace quillfen {
namespace {

// localSteamID() -> id, never tested
CSteamID lib_LocalCSteamID(const Call&, User user) { return user.steamID(&ISteamUser012::localSteamID); }

// friendCount(flags) -> count
double lib_FriendCount(const Call&, Friends005 friends, Number flags) { return friends->friendCount(flags.value); }

// friendByIndex(index, flags) -> id; nil for an invalid identifier
SteamIDOrNil lib_FriendByIndex(const Call&, Friends005 friends, Number index, Number flags) {
    return {friends.steamID(&ISteamFriends005::friendByIndex, index.value, flags.value)};
}

// groupCount() -> count
double lib_GroupCount(const Call&, Friends005 friends) { return friends->groupCount(); }

// groupByIndex(index) -> id; the index is taken without a type test
SteamIDOrNil lib_GroupByIndex(const Call&, Friends005 friends, AnyNumber index) {
    return {friends.steamID(&ISteamFriends005::groupByIndex, index.value)};
}

// activateGameOverlay(dialog)
void lib_ActivateGameOverlay(const Call&, Friends005 friends, Text dialog) { friends->activateGameOverlay(dialog.text); }

// addFriendByName(account name); its answer is not passed on
void lib_AddFriendByName(const Call&, Friends002 friends, Text name) { friends->addFriendByName(name.text); }

// setPersonaName(name)
void lib_SetName(const Call&, Friends005 friends, StringText name) { friends->setPersonaName(name.text); }

// personaName() -> text
ClientText lib_GetName(const Call&, Friends005 friends) { return {friends->personaName()}; }

// setPersonaState(value of the name); a name without a value does nothing.
// The name is the text up to its first zero byte, as every text the module
// reads.
void lib_SetStatus(const Call&, Friends002 friends, StringText name) {
    int32_t state = 0;
    if (!EPersonaState().valueOf(std::string_view(name.text), &state)) return;
    friends->setPersonaState(state);
}

// personaState() -> EPersonaState name
PersonaStateName lib_GetStatus(const Call&, Friends005 friends) { return {friends->personaState()}; }

constexpr FunctionRow rows[] = {
    row<lib_LocalCSteamID>      ("LocalCSteamID",       Place::library),
    row<lib_FriendCount>        ("FriendCount",         Place::library),
    row<lib_FriendByIndex>      ("FriendByIndex",       Place::library),
    row<lib_GroupCount>         ("GroupCount",          Place::library),
    row<lib_GroupByIndex>       ("GroupByIndex",        Place::library),
    row<lib_ActivateGameOverlay>("ActivateGameOverlay", Place::library),
    row<lib_AddFriendByName>    ("AddFriendByName",     Place::library),
    row<lib_SetName>            ("SetName",             Place::library),
    row<lib_GetName>            ("GetName",             Place::library),
    row<lib_SetStatus>          ("SetStatus",           Place::library),
    row<lib_GetStatus>          ("GetStatus",           Place::library),
};

}  // namespace

const FunctionRows libraryFunctions = rowsOf(rows);

}  // namespace quillfen
