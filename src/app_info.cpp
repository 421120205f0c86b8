// CAppInfo: a game identifier taken apart.
#include "module.h"

namespace quillfen {
namespace {

enum : uint32_t { kKindSteamApp = 0, kKindMod = 1, kKindShortcut = 2, kKindP2PFile = 3 };

// The receiver's game identifier.
CGameID receiverGame() { return receiverRecord<CGameID>(kTypeCAppInfo); }

bool modMarked(const CGameID& game) { return (game.modID() & 0x80000000u) != 0; }

bool isValid(const CGameID& game) {
    switch (game.kind()) {
    case kKindSteamApp: return game.appID() != 0;
    case kKindMod: return game.appID() != 0 && modMarked(game);
    case kKindShortcut: return modMarked(game);
    case kKindP2PFile: return game.appID() == 0 && modMarked(game);
    default: return false;
    }
}

int appinfo_AppID(HostState*) {
    luaHost().pushNumber(double(receiverGame().appID()));
    return 1;
}

int appinfo_ModID(HostState*) {
    luaHost().pushNumber(double(receiverGame().modID()));
    return 1;
}

int appinfo_IsValid(HostState*) {
    luaHost().pushBool(isValid(receiverGame()));
    return 1;
}

int appinfo_IsMod(HostState*) {
    luaHost().pushBool(receiverGame().kind() == kKindMod);
    return 1;
}

int appinfo_IsSteamApp(HostState*) {
    luaHost().pushBool(receiverGame().kind() == kKindSteamApp);
    return 1;
}

int appinfo_IsP2PFile(HostState*) {
    luaHost().pushBool(receiverGame().kind() == kKindP2PFile);
    return 1;
}

int appinfo_IsShortcut(HostState*) {
    luaHost().pushBool(receiverGame().kind() == kKindShortcut);
    return 1;
}

// They read the record alone.
const FunctionRow rows[] = {
    {"AppID",      entered<appinfo_AppID>,      Place::appInfo, "A", Gives::number,  Needs::nothing, Without::unchanged},
    {"ModID",      entered<appinfo_ModID>,      Place::appInfo, "A", Gives::number,  Needs::nothing, Without::unchanged},
    {"IsValid",    entered<appinfo_IsValid>,    Place::appInfo, "A", Gives::boolean, Needs::nothing, Without::unchanged},
    {"IsMod",      entered<appinfo_IsMod>,      Place::appInfo, "A", Gives::boolean, Needs::nothing, Without::unchanged},
    {"IsSteamApp", entered<appinfo_IsSteamApp>, Place::appInfo, "A", Gives::boolean, Needs::nothing, Without::unchanged},
    {"IsP2PFile",  entered<appinfo_IsP2PFile>,  Place::appInfo, "A", Gives::boolean, Needs::nothing, Without::unchanged},
    {"IsShortcut", entered<appinfo_IsShortcut>, Place::appInfo, "A", Gives::boolean, Needs::nothing, Without::unchanged},
};

}  // namespace

const FunctionRows appInfoFunctions = rowsOf(rows);

}  // namespace quillfen
