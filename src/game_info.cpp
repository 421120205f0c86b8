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

GameInfoRecord self() { return readRecord<GameInfoRecord>(lua().checkType(1, kTypeCGameInfo)); }

}  // namespace

// gamePlayed(id, out game, out address, out port, out query port). The
// outputs start at zero, so an account that plays nothing, or a client
// without the interface, gives an all-zero game.
int steamid_GameInfo(HostState*) {
    const CSteamID id = readRecord<CSteamID>(lua().checkType(1, kTypeCSteamID));
    CGameID game{};
    uint32_t address = 0;
    uint16_t port = 0;
    uint16_t queryPort = 0;
    if (ISteamFriends002* friends = moduleState.friends002) friends->gamePlayed(id, &game, &address, &port, &queryPort);

    GameInfoRecord record;
    record.appInfo = game;
    formatIPv4(address, record.serverIP);
    record.serverPort = int32_t(port);
    record.queryPort = int32_t(queryPort);
    LuaRef meta = lua().metaTable(QUILLFEN_CLASS_CGAMEINFO, kTypeCGameInfo);
    std::memcpy(lua().newUserData(meta, sizeof record), &record, sizeof record);
    return 1;
}

// A new CAppInfo with the same game identifier.
int gameinfo_AppInfo(HostState*) {
    const char* record = static_cast<const char*>(lua().checkType(1, kTypeCGameInfo));
    CGameID game;
    std::memcpy(&game, record + offsetof(GameInfoRecord, appInfo), sizeof game);
    LuaRef meta = lua().metaTable(QUILLFEN_CLASS_CAPPINFO, kTypeCAppInfo);
    std::memcpy(lua().newUserData(meta, sizeof game), &game, sizeof game);
    return 1;
}

// The text ends inside its field even in a record this module did not make
// (another module's userdata of the same size wearing this class).
int gameinfo_ServerIP(HostState*) {
    GameInfoRecord record = self();
    record.serverIP[sizeof record.serverIP - 1] = '\0';
    lua().pushString(record.serverIP);
    return 1;
}

int gameinfo_ServerPort(HostState*) {
    lua().pushNumber(self().serverPort);
    return 1;
}

int gameinfo_QueryPort(HostState*) {
    lua().pushNumber(self().queryPort);
    return 1;
}

}  // namespace quillfen
