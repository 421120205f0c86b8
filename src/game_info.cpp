// CGameInfo: the game an account plays and its server, and CSteamID:GameInfo.
#include <cstddef>

#include "kinds.h"
#include "rows.h"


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

}  // namespace

template <>
struct ArgumentKind<GameInfoRecord> : ClassArgument<GameInfoRecord, kTypeCGameInfo, 'G'> {};

namespace {

// The record of what an account plays.
GameInfoRecord gameInfoOf(const PlayedGame& played) {
    GameInfoRecord record;
    record.appInfo = played.game;
    formatIPv4(played.address, record.serverIP);
    record.serverPort = int32_t(played.port);
    record.queryPort = int32_t(played.queryPort);
    return record;
}

}  // namespace

// Without a friends interface: the record of an account that plays nothing,
// its address "0.0.0.0".
template <>
struct ResultKind<GameInfoRecord> {
    static constexpr Gives gives = Gives::gameInfo;
    static constexpr Without without = Without::zeroGame;
    static GameInfoRecord zero() { return gameInfoOf(PlayedGame{}); }
    static void push(const Call& call, const GameInfoRecord& record) {
        pushRecord<kTypeCGameInfo>(call.host, record);
    }
};

namespace {

GameInfoRecord steamid_GameInfo(const Call&, EitherFriends friends, CSteamID id) {
    return gameInfoOf(friends.gamePlayed(id));
}

// A new CAppInfo with the same game identifier.
CGameID gameinfo_AppInfo(const Call&, GameInfoRecord record) { return record.appInfo; }

// The text ends inside its field even in a record this module did not make
// (another module's userdata of the same size wearing this class).
ShortText gameinfo_ServerIP(const Call&, GameInfoRecord record) {
    ShortText address;
    static_assert(sizeof address.text == sizeof record.serverIP);
    std::memcpy(address.text, record.serverIP, sizeof address.text);
    address.text[sizeof address.text - 1] = '\0';
    return address;
}

double gameinfo_ServerPort(const Call&, GameInfoRecord record) { return record.serverPort; }
double gameinfo_QueryPort(const Call&, GameInfoRecord record) { return record.queryPort; }

// CSteamID:GameInfo asks the client; the CGameInfo methods read the record.
constexpr FunctionRow rows[] = {
    row<steamid_GameInfo>   ("GameInfo",   Place::steamID),
    row<gameinfo_AppInfo>   ("AppInfo",    Place::gameInfo),
    row<gameinfo_ServerIP>  ("ServerIP",   Place::gameInfo),
    row<gameinfo_ServerPort>("ServerPort", Place::gameInfo),
    row<gameinfo_QueryPort> ("QueryPort",  Place::gameInfo),
};

}  // namespace

const FunctionRows gameInfoFunctions = rowsOf(rows);

}  // namespace quillfen
