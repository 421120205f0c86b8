// CAppInfo: a game identifier taken apart.
#include "kinds.h"
#include "rows.h"

namespace quillfen {
namespace {

enum : uint32_t { kKindSteamApp = 0, kKindMod = 1, kKindShortcut = 2, kKindP2PFile = 3 };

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

double appinfo_AppID(const Call&, CGameID game) { return double(game.appID()); }
double appinfo_ModID(const Call&, CGameID game) { return double(game.modID()); }
bool appinfo_IsValid(const Call&, CGameID game) { return isValid(game); }
bool appinfo_IsMod(const Call&, CGameID game) { return game.kind() == kKindMod; }
bool appinfo_IsSteamApp(const Call&, CGameID game) { return game.kind() == kKindSteamApp; }
bool appinfo_IsP2PFile(const Call&, CGameID game) { return game.kind() == kKindP2PFile; }
bool appinfo_IsShortcut(const Call&, CGameID game) { return game.kind() == kKindShortcut; }

// They read the record alone.
constexpr FunctionRow rows[] = {
    row<appinfo_AppID>     ("AppID",      Place::appInfo),
    row<appinfo_ModID>     ("ModID",      Place::appInfo),
    row<appinfo_IsValid>   ("IsValid",    Place::appInfo),
    row<appinfo_IsMod>     ("IsMod",      Place::appInfo),
    row<appinfo_IsSteamApp>("IsSteamApp", Place::appInfo),
    row<appinfo_IsP2PFile> ("IsP2PFile",  Place::appInfo),
    row<appinfo_IsShortcut>("IsShortcut", Place::appInfo),
};

}  // namespace

const FunctionRows appInfoFunctions = rowsOf(rows);

}  // namespace quillfen
