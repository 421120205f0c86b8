// The Steam client interfaces, records and exports the module calls.
//
// Any library that offers these exports and these interfaces serves the
// module: the real client library or the simulated one. Identifiers and game
// identifiers are passed and returned by value as their 8-byte records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillfen {

using HSteamPipe = int32_t;
using HSteamUser = int32_t;

// A Steam identifier: one unsigned 64-bit value, low 32-bit word first.
struct CSteamID {
    uint32_t low = 0;   // accountID
    uint32_t high = 0;  // instance (20 bits), type (4), universe (8)

    static constexpr CSteamID fromValue(uint64_t v) { return CSteamID{uint32_t(v), uint32_t(v >> 32)}; }
    constexpr uint64_t value() const { return (uint64_t(high) << 32) | low; }
    constexpr uint32_t accountID() const { return low; }
    constexpr uint32_t accountInstance() const { return high & 0xFFFFFu; }
    constexpr uint32_t accountType() const { return (high >> 20) & 0xFu; }
    constexpr uint32_t accountUniverse() const { return high >> 24; }
};
static_assert(sizeof(CSteamID) == 8, "CSteamID is an 8-byte record");

// A game identifier: appID (24 bits), kind (8), modID (32), low word first.
struct CGameID {
    uint32_t low = 0;   // appID | kind << 24
    uint32_t high = 0;  // modID

    static constexpr CGameID fromValue(uint64_t v) { return CGameID{uint32_t(v), uint32_t(v >> 32)}; }
    constexpr uint64_t value() const { return (uint64_t(high) << 32) | low; }
    constexpr uint32_t appID() const { return low & 0xFFFFFFu; }
    constexpr uint32_t kind() const { return low >> 24; }
    constexpr uint32_t modID() const { return high; }
};
static_assert(sizeof(CGameID) == 8, "CGameID is an 8-byte record");

// What Steam_BGetCallback fills.
struct CallbackMessage {
    int32_t user;
    int32_t callbackId;
    uint8_t* data;
    int32_t size;
};

// Callbacks the module handles, and the layout of their data.
enum : int32_t { kCallbackPersonaStateChange = 304, kCallbackGameOverlayActivated = 331 };

// 304: steamID (8 bytes, low word first) at 0, changeFlags (4 bytes) at 8.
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
              "the 304 record is steamID at 0 and changeFlags at 8, 12 bytes");
static_assert(offsetof(GameOverlayActivatedRecord, active) == 0 && sizeof(GameOverlayActivatedRecord) == 1,
              "the 331 record is one byte");
#if defined(_WIN32) || UINTPTR_MAX == 0xFFFFFFFFu
// The real client is a 32-bit library: its message is four 4-byte words.
static_assert(sizeof(void*) == 4, "the Windows build is 32-bit, as the client library is");
static_assert(offsetof(CallbackMessage, user) == 0 && offsetof(CallbackMessage, callbackId) == 4 &&
                  offsetof(CallbackMessage, data) == 8 && offsetof(CallbackMessage, size) == 12 &&
                  sizeof(CallbackMessage) == 16,
              "CallbackMessage is 16 bytes on 32-bit: user, callbackId, data, size");
#endif

#define QUILLFEN_STEAMCLIENT007 "SteamClient007"
#define QUILLFEN_STEAMUSER012 "SteamUser012"
#define QUILLFEN_STEAMFRIENDS002 "SteamFriends002"
#define QUILLFEN_STEAMFRIENDS005 "SteamFriends005"

// "SteamClient007"
class ISteamClient007 {
public:
    virtual HSteamPipe createPipe() = 0;
    virtual HSteamUser connectToGlobalUser(HSteamPipe pipe) = 0;
    // Both answer an interface of the version asked for, or null.
    virtual void* userInterface(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* friendsInterface(HSteamUser user, HSteamPipe pipe, const char* version) = 0;

protected:
    ~ISteamClient007() = default;
};

// "SteamUser012"
class ISteamUser012 {
public:
    virtual bool isLoggedOn() = 0;
    virtual CSteamID localSteamID() = 0;

protected:
    ~ISteamUser012() = default;
};

// "SteamFriends005": queries about the local user, friends and groups.
class ISteamFriends005 {
public:
    virtual const char* personaName() = 0;
    virtual void setPersonaName(const char* name) = 0;
    virtual int32_t personaState() = 0;
    virtual int32_t friendCount(int32_t flags) = 0;
    virtual CSteamID friendByIndex(int32_t index, int32_t flags) = 0;
    virtual int32_t friendRelationship(CSteamID id) = 0;
    virtual int32_t friendPersonaState(CSteamID id) = 0;
    virtual const char* friendName(CSteamID id) = 0;
    virtual const char* friendNameHistory(CSteamID id, int32_t index) = 0;
    virtual bool isFriend(CSteamID id, int32_t flags) = 0;
    virtual int32_t groupCount() = 0;
    virtual CSteamID groupByIndex(int32_t index) = 0;
    virtual const char* groupName(CSteamID group) = 0;
    virtual int32_t groupMemberCount(CSteamID group) = 0;
    virtual CSteamID groupMemberByIndex(CSteamID group, int32_t index) = 0;
    virtual bool isInGroup(CSteamID id, CSteamID group) = 0;
    virtual void activateGameOverlay(const char* dialog) = 0;

protected:
    ~ISteamFriends005() = default;
};

// "SteamFriends002": actions, and the game an account plays.
class ISteamFriends002 {
public:
    virtual void setPersonaState(int32_t state) = 0;
    virtual int32_t addFriendByName(const char* accountName) = 0;
    virtual bool sendMessage(CSteamID id, int32_t entryType, const char* message, int32_t byteCount) = 0;
    virtual bool addFriend(CSteamID id) = 0;
    virtual bool removeFriend(CSteamID id) = 0;
    virtual bool inviteToGroup(CSteamID id, CSteamID group) = 0;
    // Writes the game identifier, the server's IPv4 address and its two ports.
    virtual bool gamePlayed(CSteamID id, CGameID* game, uint32_t* ip, uint16_t* port, uint16_t* queryPort) = 0;

protected:
    ~ISteamFriends002() = default;
};

using CreateInterfaceFunction = void* (*)(const char* version, int32_t* returnCode);

}  // namespace quillfen

#if defined(_WIN32)
#if defined(QUILLFEN_BUILDING_STEAMCLIENT)
#define QUILLFEN_STEAM_API extern "C" __declspec(dllexport)
#else
#define QUILLFEN_STEAM_API extern "C" __declspec(dllimport)
#endif
#else
#define QUILLFEN_STEAM_API extern "C" __attribute__((visibility("default")))
#endif

// The client library's exports. CreateInterface is found at run time by name;
// the other two are linked by import.
QUILLFEN_STEAM_API void* CreateInterface(const char* version, int32_t* returnCode);
QUILLFEN_STEAM_API bool Steam_BGetCallback(quillfen::HSteamPipe pipe, quillfen::CallbackMessage* message,
                                           int32_t* callHandle);
QUILLFEN_STEAM_API void Steam_FreeLastCallback(quillfen::HSteamPipe pipe);
