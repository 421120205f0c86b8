// The quillfen table: the local user and the user's lists. Without the
// interface a function answers as a client that answers zero.
#include "enums.h"
#include "kinds.h"
#include "rows.h"

namespace quillfen {
namespace {

// localSteamID() -> id, never tested
CSteamID lib_LocalCSteamID(const Call&) { return askSteamID(moduleState.session.user012, &ISteamUser012::localSteamID); }

// friendCount(flags) -> count
double lib_FriendCount(const Call&, Number flags) {
    return ask(moduleState.session.friends005, &ISteamFriends005::friendCount, flags.value);
}

// friendByIndex(index, flags) -> id; nil for an invalid identifier
SteamIDOrNil lib_FriendByIndex(const Call&, Number index, Number flags) {
    return {askSteamID(moduleState.session.friends005, &ISteamFriends005::friendByIndex, index.value, flags.value)};
}

// groupCount() -> count
double lib_GroupCount(const Call&) { return ask(moduleState.session.friends005, &ISteamFriends005::groupCount); }

// groupByIndex(index) -> id; the index is taken without a type test
SteamIDOrNil lib_GroupByIndex(const Call&, AnyNumber index) {
    return {askSteamID(moduleState.session.friends005, &ISteamFriends005::groupByIndex, index.value)};
}

// activateGameOverlay(dialog)
void lib_ActivateGameOverlay(const Call&, Text dialog) {
    tell(moduleState.session.friends005, &ISteamFriends005::activateGameOverlay, dialog.text);
}

// addFriendByName(account name); its answer is not passed on
void lib_AddFriendByName(const Call&, Text name) {
    tell(moduleState.session.friends002, &ISteamFriends002::addFriendByName, name.text);
}

// setPersonaName(name)
void lib_SetName(const Call&, String name) {
    tell(moduleState.session.friends005, &ISteamFriends005::setPersonaName, name.text);
}

// personaName() -> text
ClientText lib_GetName(const Call&) { return {ask(moduleState.session.friends005, &ISteamFriends005::personaName)}; }

// setPersonaState(value of the name); a name without a value does nothing.
// The name is the text up to its first zero byte, as every text the module
// reads.
void lib_SetStatus(const Call&, String name) {
    int32_t state = 0;
    if (!EPersonaState().valueOf(std::string_view(name.text), &state)) return;
    tell(moduleState.session.friends002, &ISteamFriends002::setPersonaState, state);
}

// personaState() -> EPersonaState name
EnumName lib_GetStatus(const Call&) {
    return {&StateRecord::personaStateNames, EPersonaState, ask(moduleState.session.friends005, &ISteamFriends005::personaState)};
}

constexpr FunctionRow rows[] = {
    row<lib_LocalCSteamID>      ("LocalCSteamID",       Place::library, "",   Gives::steamID,      Needs::user,       Without::zeroID),
    row<lib_FriendCount>        ("FriendCount",         Place::library, "n",  Gives::number,       Needs::friends005, Without::zero),
    row<lib_FriendByIndex>      ("FriendByIndex",       Place::library, "nn", Gives::steamIDOrNil, Needs::friends005, Without::nil),
    row<lib_GroupCount>         ("GroupCount",          Place::library, "",   Gives::number,       Needs::friends005, Without::zero),
    row<lib_GroupByIndex>       ("GroupByIndex",        Place::library, "x",  Gives::steamIDOrNil, Needs::friends005, Without::nil),
    row<lib_ActivateGameOverlay>("ActivateGameOverlay", Place::library, "t",  Gives::nothing,      Needs::friends005, Without::unchanged),
    row<lib_AddFriendByName>    ("AddFriendByName",     Place::library, "t",  Gives::nothing,      Needs::friends002, Without::unchanged),
    row<lib_SetName>            ("SetName",             Place::library, "s",  Gives::nothing,      Needs::friends005, Without::unchanged),
    row<lib_GetName>            ("GetName",             Place::library, "",   Gives::text,         Needs::friends005, Without::emptyText),
    row<lib_SetStatus>          ("SetStatus",           Place::library, "s",  Gives::nothing,      Needs::friends002, Without::unchanged),
    row<lib_GetStatus>          ("GetStatus",           Place::library, "",   Gives::text,         Needs::friends005, Without::offline),
};
static_assert(rowsAgree(rows), "a row's takes or gives is not what its function's parameters or result say");

}  // namespace

const FunctionRows libraryFunctions = rowsOf(rows);

}  // namespace quillfen
