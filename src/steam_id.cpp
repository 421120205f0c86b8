// CSteamID: the record, the identity methods, equality, and the push and
// validity test that every identifier result goes through.
#include "enums.h"
#include "kinds.h"
#include "rows.h"
#include "steam_id.h"

namespace quillfen {

void pushSteamID(LuaHost& host, const CSteamID& id) { pushRecord<kTypeCSteamID>(host, id); }

void pushValidSteamID(LuaHost& host, const CSteamID& id) {
    if (isValidSteamID(id))
        pushSteamID(host, id);
    else
        host.pushNil();
}

// Type and universe must be in range first; only types 1 and 7 then have their account and
// instance checked.
bool isValidSteamID(const CSteamID& id) {
    const uint32_t type = id.accountType();
    const uint32_t universe = id.accountUniverse();
    if (type < 1 || type > 10) return false;
    if (universe < 1 || universe > 5) return false;
    if (type == 1) return id.accountID() != 0 && id.accountInstance() == 1;  // individual
    if (type == 7) return id.accountID() != 0 && id.accountInstance() == 0;  // clan
    // The other types pass on range alone: type 3 in universe 1 is valid even with account 0.
    return true;
}

namespace {

UniverseName steamid_AccountUniverse(const Call&, CSteamID id) { return {int32_t(id.accountUniverse())}; }
double steamid_AccountInstance(const Call&, CSteamID id) { return double(id.accountInstance()); }
double steamid_AccountID(const Call&, CSteamID id) { return double(id.accountID()); }
// The unsigned value rounded once to the nearest double.
double steamid_AccountID64(const Call&, CSteamID id) { return double(id.value()); }
AccountTypeName steamid_AccountType(const Call&, CSteamID id) { return {int32_t(id.accountType())}; }
bool steamid_eq(const Call&, CSteamID a, CSteamID b) { return a.value() == b.value(); }

// They read the record alone.
constexpr FunctionRow rows[] = {
    row<steamid_AccountUniverse>("AccountUniverse", Place::steamID),
    row<steamid_AccountInstance>("AccountInstance", Place::steamID),
    row<steamid_AccountID>      ("AccountID",       Place::steamID),
    row<steamid_AccountID64>    ("AccountID64",     Place::steamID),
    row<steamid_AccountType>    ("AccountType",     Place::steamID),
    row<steamid_eq>             ("__eq",            Place::steamIDMetamethod),
};

}  // namespace

const FunctionRows steamIDFunctions = rowsOf(rows);

}  // namespace quillfen
