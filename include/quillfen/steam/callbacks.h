// The callbacks the module handles: what Steam_BGetCallback fills, the
// layouts of the records it hands over, and the record SteamFriends005's
// game-played query writes. Every record is read from the client's bytes
// with memcpy at its offsets, never through a cast pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <quillfen/steam/ids.h>

namespace quillfen {

// What Steam_BGetCallback fills. The client packs its callback structures to
// 8 bytes on Windows and to 4 on Linux, so on 64-bit Linux the message is 20
// bytes (24 on 64-bit Windows), with the same offsets.
#if !defined(_WIN32)
#pragma pack(push, 4)
#endif
struct CallbackMessage {
    int32_t user;
    int32_t callbackId;
    uint8_t* data;
    int32_t size;
};
#if !defined(_WIN32)
#pragma pack(pop)
#endif

// Callbacks the module handles, and the layout of their data.
enum : int32_t { kCallbackPersonaStateChange = 304, kCallbackGameOverlayActivated = 331 };

// 304: steamID (8 bytes, low word first) at 0, changeFlags (4 bytes) at 8.
// The client's record is 16 bytes on Windows (packed to 8: 4 bytes of tail
// padding) and 12 on Linux (packed to 4); the module reads bytes 0 to 11.
struct PersonaStateChangeRecord {
    CSteamID steamID;
    uint32_t changeFlags;
};
// 331: active (1 byte) at 0.
struct GameOverlayActivatedRecord {
    uint8_t active;
};

// The records are read from the client's bytes with memcpy at these offsets,
// never through a cast pointer; the layouts must match the client's.
static_assert(offsetof(PersonaStateChangeRecord, steamID) == 0 && offsetof(PersonaStateChangeRecord, changeFlags) == 8 &&
                  sizeof(PersonaStateChangeRecord) == 12,
              "the 304 record is read as steamID at 0 and changeFlags at 8, 12 bytes");
static_assert(offsetof(GameOverlayActivatedRecord, active) == 0 && sizeof(GameOverlayActivatedRecord) == 1,
              "the 331 record is one byte");
#if UINTPTR_MAX == 0xFFFFFFFFu
// A 32-bit client's message is four 4-byte words.
static_assert(offsetof(CallbackMessage, user) == 0 && offsetof(CallbackMessage, callbackId) == 4 &&
                  offsetof(CallbackMessage, data) == 8 && offsetof(CallbackMessage, size) == 12 &&
                  sizeof(CallbackMessage) == 16,
              "CallbackMessage is 16 bytes on 32-bit: user, callbackId, data, size");
#elif defined(_WIN32)
// A 64-bit Windows client's: the pointer aligned to 8, the size after it, 4
// bytes of tail padding.
static_assert(offsetof(CallbackMessage, user) == 0 && offsetof(CallbackMessage, callbackId) == 4 &&
                  offsetof(CallbackMessage, data) == 8 && offsetof(CallbackMessage, size) == 16 &&
                  sizeof(CallbackMessage) == 24,
              "CallbackMessage is 24 bytes on 64-bit Windows: user, callbackId, data, size");
#else
// A 64-bit Linux client's: the same offsets, no tail padding.
static_assert(offsetof(CallbackMessage, user) == 0 && offsetof(CallbackMessage, callbackId) == 4 &&
                  offsetof(CallbackMessage, data) == 8 && offsetof(CallbackMessage, size) == 16 &&
                  sizeof(CallbackMessage) == 20,
              "CallbackMessage is 20 bytes on 64-bit Linux: user, callbackId, data, size");
#endif

// What SteamFriends005's GetFriendGamePlayed writes, FriendGameInfo_t: the
// game identifier (the same 64-bit value as SteamFriends002's game) at 0, the
// server's IPv4 address (host order) at 8, the game port at 12, the query
// port at 14, and in later SDKs the lobby's identifier at 16. The client is
// handed a zeroed buffer of kFriendGameInfoBytes and the first 16 bytes are
// read: an older client writes no lobby. It answers false, perhaps writing
// nothing, when the account plays nothing.
struct FriendGameInfoRecord {
    CGameID game;
    uint32_t ip;
    uint16_t port;
    uint16_t queryPort;
};
inline constexpr size_t kFriendGameInfoBytes = 24;
static_assert(offsetof(FriendGameInfoRecord, game) == 0 && offsetof(FriendGameInfoRecord, ip) == 8 &&
                  offsetof(FriendGameInfoRecord, port) == 12 && offsetof(FriendGameInfoRecord, queryPort) == 14 &&
                  sizeof(FriendGameInfoRecord) == 16,
              "FriendGameInfo_t is read as game at 0, ip at 8, port at 12, query port at 14: 16 bytes");
static_assert(kFriendGameInfoBytes >= sizeof(FriendGameInfoRecord) + sizeof(CSteamID),
              "the buffer holds the lobby a later client writes after the 16 bytes read");

// The first 16 bytes of the client's record, field by field.
inline FriendGameInfoRecord readFriendGameInfo(const uint8_t (&bytes)[kFriendGameInfoBytes]) {
    FriendGameInfoRecord r;
    std::memcpy(&r.game, bytes + offsetof(FriendGameInfoRecord, game), sizeof r.game);
    std::memcpy(&r.ip, bytes + offsetof(FriendGameInfoRecord, ip), sizeof r.ip);
    std::memcpy(&r.port, bytes + offsetof(FriendGameInfoRecord, port), sizeof r.port);
    std::memcpy(&r.queryPort, bytes + offsetof(FriendGameInfoRecord, queryPort), sizeof r.queryPort);
    return r;
}

// A 304 record read from the client's bytes: the account and its change
// word; false, `record` untouched, for another callback or a record shorter
// than the layout (it is not read past its end).
inline bool readPersonaStateChange(int32_t callbackId, const uint8_t* data, size_t size,
                                   PersonaStateChangeRecord* record) {
    if (callbackId != kCallbackPersonaStateChange || data == nullptr || size < sizeof(PersonaStateChangeRecord))
        return false;
    std::memcpy(&record->steamID, data + offsetof(PersonaStateChangeRecord, steamID), sizeof record->steamID);
    std::memcpy(&record->changeFlags, data + offsetof(PersonaStateChangeRecord, changeFlags),
                sizeof record->changeFlags);
    return true;
}

}  // namespace quillfen
