// CGameInfo: the game an account plays and its server, and CSteamID:GameInfo.
#include <cstddef>

#include "module.h"

namespace quillfen {
namespace {

// The record inside a CGameInfo userdata: the game identifier by value and
// the server address as dotted text.
struct GameInfoRecord {
    CGameID appInfo;
    char serverIP[16];  // "255.255.255.255" and its terminator at the most
    int32_t serverPort;
    int32_t queryPort;
};

// Writes the address, most significant byte first, as "a.b.c.d".
void formatIPv4(uint32_t address, char (&text)[16]) {
    char* out = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = (address >> shift) & 0xFFu;
        if (byte >= 100) *out++ = char('0' + byte / 100);
        if (byte >= 10) *out++ = char('0' + byte / 10 % 10);
        *out++ = char('0' + byte % 10);
        if (shift != 0) *out++ = '.';
    }
    *out = '\0';
}

GameInfoRecord receiverGameInfo() { return receiverRecord<GameInfoRecord>(kTypeCGameInfo); }

}  // namespace

PlayedGame gamePlayed(const CSteamID& id) {
    PlayedGame played;
    played.playing = ask(moduleState.friends002, &ISteamFriends002::gamePlayed, id, &played.game, &played.address,
                         &played.port, &played.queryPort);
    return played;
}

namespace {

int steamid_GameInfo(HostState*) {
    const PlayedGame played = gamePlayed(receiverSteamID());
    GameInfoRecord record;
    record.appInfo = played.game;
    formatIPv4(played.address, record.serverIP);
    record.serverPort = int32_t(played.port);
    record.queryPort = int32_t(played.queryPort);
    pushRecord(QUILLFEN_CLASS_CGAMEINFO, kTypeCGameInfo, record);
    return 1;
}

// A new CAppInfo with the same game identifier.
int gameinfo_AppInfo(HostState*) {
    const char* record = static_cast<const char*>(luaHost().checkType(1, kTypeCGameInfo));
    CGameID game;
    std::memcpy(&game, record + offsetof(GameInfoRecord, appInfo), sizeof game);
    pushRecord(QUILLFEN_CLASS_CAPPINFO, kTypeCAppInfo, game);
    return 1;
}

// The text ends inside its field even in a record this module did not make
// (another module's userdata of the same size wearing this class).
int gameinfo_ServerIP(HostState*) {
    GameInfoRecord record = receiverGameInfo();
    record.serverIP[sizeof record.serverIP - 1] = '\0';
    luaHost().pushString(record.serverIP);
    return 1;
}

int gameinfo_ServerPort(HostState*) {
    luaHost().pushNumber(receiverGameInfo().serverPort);
    return 1;
}

int gameinfo_QueryPort(HostState*) {
    luaHost().pushNumber(receiverGameInfo().queryPort);
    return 1;
}

// CSteamID:GameInfo asks the client; the CGameInfo methods read the record.
const FunctionRow rows[] = {
    {"GameInfo",   entered<steamid_GameInfo>,   Place::steamID,  "S", Gives::gameInfo, Needs::friends, Without::zeroGame},
    {"AppInfo",    entered<gameinfo_AppInfo>,   Place::gameInfo, "G", Gives::appInfo,  Needs::nothing, Without::unchanged},
    {"ServerIP",   entered<gameinfo_ServerIP>,  Place::gameInfo, "G", Gives::text,     Needs::nothing, Without::unchanged},
    {"ServerPort", entered<gameinfo_ServerPort>, Place::gameInfo, "G", Gives::number,  Needs::nothing, Without::unchanged},
    {"QueryPort",  entered<gameinfo_QueryPort>, Place::gameInfo, "G", Gives::number,   Needs::nothing, Without::unchanged},
};

}  // namespace

const FunctionRows gameInfoFunctions = rowsOf(rows);

}  // namespace quillfen
