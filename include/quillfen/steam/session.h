// One client session: the connection to the Steam client made in the
// client's order, given back in the reverse one, and the questions that need
// more than one interface of it (the game an account plays). The module, the
// recorder and the simulator's tests connect through it.
//
// It says what happened at each step and nothing else: whoever opened it
// tells its own users what a missing step means. Header-only, with no
// allocation, no exception and nothing of the C++ runtime beyond the C
// library's: the module uses it as it is.
#pragma once

#include <cstdint>

#include <quillfen/steam/callbacks.h>
#include <quillfen/steam/ids.h>
#include <quillfen/steam/interfaces.h>

namespace quillfen {

// What connecting found. A step the client refused leaves its field at zero
// or null; the later steps are still tried with what the earlier ones gave,
// as the client's own callers do.
struct ClientSession {
    ISteamClient007* client = nullptr;  // null: no client (nothing else was tried)
    HSteamPipe pipe = 0;                // 0: no pipe
    HSteamUser user = 0;                // 0: no global user
    ISteamUser012* user012 = nullptr;
    ISteamFriends002* friends002 = nullptr;
    ISteamFriends005* friends005 = nullptr;
    bool loggedOn = false;  // SteamUser012 answered that the user is logged on
};

// SteamClient007 from the client's CreateInterface, a pipe, the global user,
// SteamUser012 (asked at once whether the user is logged on), then
// SteamFriends002 and SteamFriends005. Without CreateInterface, or when it
// answers no client, the session is empty.
inline ClientSession openClientSession(CreateInterfaceFunction createInterface) {
    ClientSession s;
    if (createInterface == nullptr) return s;
    s.client = static_cast<ISteamClient007*>(createInterface(QUILLFEN_STEAMCLIENT007, nullptr));
    if (s.client == nullptr) return s;
    s.pipe = s.client->createPipe();
    s.user = s.client->connectToGlobalUser(s.pipe);
    s.user012 = static_cast<ISteamUser012*>(s.client->userInterface(s.user, s.pipe, QUILLFEN_STEAMUSER012));
    s.loggedOn = s.user012 != nullptr && s.user012->isLoggedOn();
    s.friends002 =
        static_cast<ISteamFriends002*>(s.client->friendsInterface(s.user, s.pipe, QUILLFEN_STEAMFRIENDS002));
    s.friends005 =
        static_cast<ISteamFriends005*>(s.client->friendsInterface(s.user, s.pipe, QUILLFEN_STEAMFRIENDS005));
    return s;
}

// The user, then the pipe, given back to the client that made them; the
// interfaces are the client's and are not released. The session is empty
// afterwards, before the client is called: a second close does nothing.
inline void closeClientSession(ClientSession& session) {
    const ClientSession s = session;
    session = ClientSession{};
    if (s.client == nullptr) return;
    if (s.user != 0) s.client->ReleaseUser(s.pipe, s.user);
    if (s.pipe != 0) s.client->BReleaseSteamPipe(s.pipe);
}

// What an account plays: SteamFriends002's answer, or SteamFriends005's
// when the client has no SteamFriends002 (as client emulators have not).
// The outputs start at zero, so an account that plays nothing, or a client
// without either interface, gives an all-zero game.
struct PlayedGame {
    bool playing = false;
    CGameID game{};
    uint32_t address = 0;
    uint16_t port = 0;
    uint16_t queryPort = 0;
};

// SteamFriends005's record is read only when the client says the account
// plays, from a zeroed buffer as large as a later client writes.
inline PlayedGame gamePlayed(ISteamFriends002* friends002, ISteamFriends005* friends005, const CSteamID& id) {
    PlayedGame played;
    if (friends002 != nullptr) {
        played.playing = friends002->gamePlayed(id, &played.game, &played.address, &played.port, &played.queryPort);
        return played;
    }
    if (friends005 == nullptr) return played;
    alignas(8) uint8_t bytes[kFriendGameInfoBytes] = {};
    played.playing = friends005->friendGamePlayed(id, static_cast<void*>(bytes));
    if (!played.playing) return played;
    const FriendGameInfoRecord record = readFriendGameInfo(bytes);
    played.game = record.game;
    played.address = record.ip;
    played.port = record.port;
    played.queryPort = record.queryPort;
    return played;
}
inline PlayedGame gamePlayed(const ClientSession& session, const CSteamID& id) {
    return gamePlayed(session.friends002, session.friends005, id);
}

}  // namespace quillfen
