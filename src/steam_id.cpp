// CSteamID: the record, the identity methods, equality, and the push and
// validity test that every identifier result goes through.
#include "enums.h"
#include "module.h"

namespace quillfen {

void pushSteamID(const CSteamID& id) { pushRecord(QUILLFEN_CLASS_CSTEAMID, kTypeCSteamID, id); }

void pushValidSteamID(const CSteamID& id) {
    if (isValidSteamID(id))
        pushSteamID(id);
    else
        luaHost().pushNil();
}

bool isValidSteamID(const CSteamID& id) {
    const uint32_t type = id.accountType();
    const uint32_t universe = id.accountUniverse();
    if (type < 1 || type > 10) return false;
    if (universe < 1 || universe > 5) return false;
    if (type == 1) return id.accountID() != 0 && id.accountInstance() == 1;  // individual
    if (type == 7) return id.accountID() != 0 && id.accountInstance() == 0;  // clan
    return true;
}

namespace {

int steamid_AccountUniverse(HostState*) {
    const CSteamID id = receiverSteamID();
    pushName(stateRecord().universeNames, EUniverse, int32_t(id.accountUniverse()));
    return 1;
}

int steamid_AccountInstance(HostState*) {
    const CSteamID id = receiverSteamID();
    luaHost().pushNumber(double(id.accountInstance()));
    return 1;
}

int steamid_AccountID(HostState*) {
    const CSteamID id = receiverSteamID();
    luaHost().pushNumber(double(id.accountID()));
    return 1;
}

// The unsigned value rounded once to the nearest double.
int steamid_AccountID64(HostState*) {
    const CSteamID id = receiverSteamID();
    luaHost().pushNumber(double(id.value()));
    return 1;
}

int steamid_AccountType(HostState*) {
    const CSteamID id = receiverSteamID();
    pushName(stateRecord().accountTypeNames, EAccountType, int32_t(id.accountType()));
    return 1;
}

int steamid_eq(HostState*) {
    const void* first = luaHost().checkType(1, kTypeCSteamID);
    const void* second = luaHost().checkType(2, kTypeCSteamID);
    const CSteamID a = readRecord<CSteamID>(first);
    const CSteamID b = readRecord<CSteamID>(second);
    luaHost().pushBool(a.value() == b.value());
    return 1;
}

// They read the record alone.
const FunctionRow rows[] = {
    {"AccountUniverse", entered<steamid_AccountUniverse>, Place::steamID,   "S",  Gives::text,    Needs::nothing, Without::unchanged},
    {"AccountInstance", entered<steamid_AccountInstance>, Place::steamID,   "S",  Gives::number,  Needs::nothing, Without::unchanged},
    {"AccountID",       entered<steamid_AccountID>,       Place::steamID,   "S",  Gives::number,  Needs::nothing, Without::unchanged},
    {"AccountID64",     entered<steamid_AccountID64>,     Place::steamID,   "S",  Gives::number,  Needs::nothing, Without::unchanged},
    {"AccountType",     entered<steamid_AccountType>,     Place::steamID,   "S",  Gives::text,    Needs::nothing, Without::unchanged},
    {"__eq",            entered<steamid_eq>,              Place::steamIDEq, "SS", Gives::boolean, Needs::nothing, Without::unchanged},
};

}  // namespace

const FunctionRows steamIDFunctions = rowsOf(rows);

}  // namespace quillfen
