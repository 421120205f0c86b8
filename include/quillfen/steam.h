// The Steam client interfaces, records and exports the module calls.
//
// Any library that offers these exports and these interfaces, laid out as the
// real client's, serves the module: the real client library or the simulated
// one. Identifiers and game identifiers are passed by value as their 8-byte
// records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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
// A copy constructor of its own would make the compilers pass it by reference.
static_assert(std::is_trivially_copyable_v<CSteamID>, "CSteamID travels by value, as the client's does");

// A game identifier: appID (24 bits), kind (8), modID (32), low word first.
// Aligned as the client's own record, which is one 64-bit value: the client
// writes the answer of gamePlayed through a pointer to it.
struct alignas(8) CGameID {
    uint32_t low = 0;   // appID | kind << 24
    uint32_t high = 0;  // modID

    static constexpr CGameID fromValue(uint64_t v) { return CGameID{uint32_t(v), uint32_t(v >> 32)}; }
    constexpr uint64_t value() const { return (uint64_t(high) << 32) | low; }
    constexpr uint32_t appID() const { return low & 0xFFFFFFu; }
    constexpr uint32_t kind() const { return low >> 24; }
    constexpr uint32_t modID() const { return high; }
};
static_assert(sizeof(CGameID) == 8 && alignof(CGameID) == 8, "CGameID is an 8-byte record, aligned as a 64-bit value");

// The client's enumerations, as the SDKs of these interfaces' era name them:
// the one list of their names and values, for the module, the simulated
// client and the tests.
struct SteamEnumName {
    const char* name;
    int32_t value;
};

// Bits of the persona change word of a 304 record.
enum : uint32_t {
    kPersonaChangeName = 0x1,
    kPersonaChangeStatus = 0x2,
    kPersonaChangeComeOnline = 0x4,
    kPersonaChangeGoneOffline = 0x8,
    kPersonaChangeGamePlayed = 0x10,
    kPersonaChangeGameServer = 0x20,
    kPersonaChangeAvatar = 0x40,
    kPersonaChangeJoinedSource = 0x80,
    kPersonaChangeLeftSource = 0x100,
    kPersonaChangeRelationshipChanged = 0x200,
    kPersonaChangeNameFirstSet = 0x400,
};

// EFriendRelationship, and the friend flag (EFriendFlags) each one sets.
enum : int32_t {
    kRelationshipNone = 0,
    kRelationshipBlocked = 1,
    kRelationshipRequestRecipient = 2,  // they sent the local user a request
    kRelationshipFriend = 3,
    kRelationshipRequestInitiator = 4,  // the local user sent them one
    kRelationshipIgnored = 5,
    kRelationshipIgnoredFriend = 6,
};
enum : uint32_t {
    kFriendFlagBlocked = 0x01,
    kFriendFlagFriendshipRequested = 0x02,
    kFriendFlagImmediate = 0x04,
    kFriendFlagClanMember = 0x08,
    kFriendFlagOnGameServer = 0x10,
    kFriendFlagRequestingFriendship = 0x80,
    kFriendFlagRequestingInfo = 0x100,
    kFriendFlagIgnored = 0x200,
    kFriendFlagIgnoredFriend = 0x400,
    kFriendFlagChatMember = 0x1000,
    kFriendFlagAll = 0xFFFF,
};

inline constexpr SteamEnumName kEUniverseNames[] = {
    {"k_EUniverseInvalid", 0}, {"k_EUniversePublic", 1}, {"k_EUniverseBeta", 2}, {"k_EUniverseInternal", 3},
    {"k_EUniverseDev", 4},     {"k_EUniverseRC", 5},     {"k_EUniverseMax", 6},
};
inline constexpr SteamEnumName kEAccountTypeNames[] = {
    {"k_EAccountTypeInvalid", 0},       {"k_EAccountTypeIndividual", 1},    {"k_EAccountTypeMultiseat", 2},
    {"k_EAccountTypeGameServer", 3},    {"k_EAccountTypeAnonGameServer", 4}, {"k_EAccountTypePending", 5},
    {"k_EAccountTypeContentServer", 6}, {"k_EAccountTypeClan", 7},          {"k_EAccountTypeChat", 8},
    {"k_EAccountTypeP2PSuperSeeder", 9}, {"k_EAccountTypeAnonUser", 10},    {"k_EAccountTypeMax", 11},
};
inline constexpr SteamEnumName kEChatEntryTypeNames[] = {
    {"k_EChatEntryTypeChatMsg", 1}, {"k_EChatEntryTypeTyping", 2},         {"k_EChatEntryTypeInviteGame", 3},
    {"k_EChatEntryTypeEmote", 4},   {"k_EChatEntryTypeLobbyGameStart", 5},
};
inline constexpr SteamEnumName kEFriendRelationshipNames[] = {
    {"k_EFriendRelationshipNone", kRelationshipNone},
    {"k_EFriendRelationshipBlocked", kRelationshipBlocked},
    {"k_EFriendRelationshipRequestRecipient", kRelationshipRequestRecipient},
    {"k_EFriendRelationshipFriend", kRelationshipFriend},
    {"k_EFriendRelationshipRequestInitiator", kRelationshipRequestInitiator},
    {"k_EFriendRelationshipIgnored", kRelationshipIgnored},
    {"k_EFriendRelationshipIgnoredFriend", kRelationshipIgnoredFriend},
};
inline constexpr SteamEnumName kEPersonaStateNames[] = {
    {"k_EPersonaStateOffline", 0}, {"k_EPersonaStateOnline", 1}, {"k_EPersonaStateBusy", 2},
    {"k_EPersonaStateAway", 3},    {"k_EPersonaStateSnooze", 4}, {"k_EPersonaStateMax", 5},
};
inline constexpr SteamEnumName kEPersonaChangeNames[] = {
    {"k_EPersonaChangeName", kPersonaChangeName},
    {"k_EPersonaChangeStatus", kPersonaChangeStatus},
    {"k_EPersonaChangeComeOnline", kPersonaChangeComeOnline},
    {"k_EPersonaChangeGoneOffline", kPersonaChangeGoneOffline},
    {"k_EPersonaChangeGamePlayed", kPersonaChangeGamePlayed},
    {"k_EPersonaChangeGameServer", kPersonaChangeGameServer},
    {"k_EPersonaChangeAvatar", kPersonaChangeAvatar},
    {"k_EPersonaChangeJoinedSource", kPersonaChangeJoinedSource},
    {"k_EPersonaChangeLeftSource", kPersonaChangeLeftSource},
    {"k_EPersonaChangeRelationshipChanged", kPersonaChangeRelationshipChanged},
    {"k_EPersonaChangeNameFirstSet", kPersonaChangeNameFirstSet},
};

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

// The hook events the module raises: the one catalogue of their names, the
// callback each comes from and the change bit that chooses it, in the order
// the event pump tries them. The module's pump selects from it; a host that
// wants to know the module's events (to warn about a misspelt one, to record
// them) reads it here.
//
// The pump raises at most one event for a callback:
//  - 331 (overlay activated): its one event, with the record's `active` as
//    the value (a boolean);
//  - 304 (persona state change): the first event of 304 below whose change
//    bit is set in the record's change word, with a CSteamID of the account
//    as the value. The game-played bit names two events: the one whose
//    condition the account meets when the pump asks the client, playing a
//    game or not.

// Every event's name begins so.
inline constexpr const char kEventPrefix[] = "Quillfen";

// What the account must do besides its change bit for the event to be the
// one raised.
enum class EventCondition : uint8_t { none, playing, notPlaying };

struct ModuleEventKind {
    const char* name;
    int32_t callbackId;        // kCallbackGameOverlayActivated or kCallbackPersonaStateChange
    uint32_t changeBit;        // for 304: the bit that chooses it; 0 for 331
    EventCondition condition;  // for the game-played bit
};

inline constexpr ModuleEventKind kModuleEvents[] = {
    {"QuillfenGameOverlayToggled", kCallbackGameOverlayActivated, 0, EventCondition::none},
    {"QuillfenFriendNameChanged", kCallbackPersonaStateChange, kPersonaChangeName, EventCondition::none},
    {"QuillfenFriendRelationshipChanged", kCallbackPersonaStateChange, kPersonaChangeRelationshipChanged,
     EventCondition::none},
    {"QuillfenFriendAvatarChanged", kCallbackPersonaStateChange, kPersonaChangeAvatar, EventCondition::none},
    {"QuillfenFriendStatusChanged", kCallbackPersonaStateChange, kPersonaChangeStatus, EventCondition::none},
    {"QuillfenFriendGameLaunched", kCallbackPersonaStateChange, kPersonaChangeGamePlayed, EventCondition::playing},
    {"QuillfenFriendGameClosed", kCallbackPersonaStateChange, kPersonaChangeGamePlayed, EventCondition::notPlaying},
    {"QuillfenFriendServerStatusChanged", kCallbackPersonaStateChange, kPersonaChangeGameServer,
     EventCondition::none},
};
inline constexpr size_t kModuleEventCount = sizeof kModuleEvents / sizeof kModuleEvents[0];

// The catalogue's entry named `name`, or null: for those who have a name
// and want its callback and bit.
inline const ModuleEventKind* findModuleEvent(const char* name) {
    if (name == nullptr) return nullptr;
    for (const ModuleEventKind& kind : kModuleEvents) {
        const char* a = kind.name;
        const char* b = name;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == *b) return &kind;
    }
    return nullptr;
}

#define QUILLFEN_STEAMCLIENT007 "SteamClient007"
#define QUILLFEN_STEAMUSER012 "SteamUser012"
#define QUILLFEN_STEAMFRIENDS002 "SteamFriends002"
#define QUILLFEN_STEAMFRIENDS005 "SteamFriends005"

// The interfaces are laid out slot for slot as the real client's vtables:
// every slot up to the last one the module calls, in the client's order. A
// slot the module calls has the module's operation name; the others keep the
// client's own name. No destructor and no overloads, so that the order of
// declaration is the order of the slots under every compiler.
//
// A slot that answers a CSteamID follows the client's convention. On Windows,
// 32-bit and 64-bit alike, the client is built with MSVC, which returns it
// through a hidden result pointer (passed first after `this`, returned in
// EAX/RAX); mingw-w64 g++ returns an 8-byte record in registers instead
// (EDX:EAX, RAX), and gives MSVC's convention only when the result pointer is
// declared. Elsewhere the client is built with GCC and the plain return is the
// right one. This is the one place that decides, with the client library's
// name below:
#if defined(_WIN32) && !defined(_MSC_VER)
#define QUILLFEN_STEAMID_SLOT(name, ...) virtual CSteamID* name(CSteamID* result, __VA_ARGS__) = 0
#define QUILLFEN_STEAMID_SLOT0(name) virtual CSteamID* name(CSteamID* result) = 0
#else
#define QUILLFEN_STEAMID_SLOT(name, ...) virtual CSteamID name(__VA_ARGS__) = 0
#define QUILLFEN_STEAMID_SLOT0(name) virtual CSteamID name() = 0
#endif

// Calls a slot that answers a CSteamID, whichever way the platform declares
// it: steamIDFrom(friends, &ISteamFriends005::friendByIndex, index, flags).
template <class Interface, class... Parameters, class... Arguments>
CSteamID steamIDFrom(Interface* object, CSteamID* (Interface::*slot)(CSteamID*, Parameters...), Arguments... arguments) {
    CSteamID result;
    (object->*slot)(&result, arguments...);
    return result;
}
template <class Interface, class... Parameters, class... Arguments>
CSteamID steamIDFrom(Interface* object, CSteamID (Interface::*slot)(Parameters...), Arguments... arguments) {
    return (object->*slot)(arguments...);
}

// "SteamClient007"
class ISteamClient007 {
public:
    virtual HSteamPipe createPipe() = 0;                                          // 0 CreateSteamPipe
    virtual bool BReleaseSteamPipe(HSteamPipe pipe) = 0;                          // 1
    virtual HSteamUser connectToGlobalUser(HSteamPipe pipe) = 0;                  // 2 ConnectToGlobalUser
    virtual HSteamUser CreateLocalUser(HSteamPipe* pipe) = 0;                     // 3
    virtual void ReleaseUser(HSteamPipe pipe, HSteamUser user) = 0;               // 4
    // Both answer an interface of the version asked for, or null.
    virtual void* userInterface(HSteamUser user, HSteamPipe pipe, const char* version) = 0;  // 5 GetISteamUser
    virtual void* GetISteamGameServer(HSteamUser user, HSteamPipe pipe, const char* version) = 0;  // 6
    virtual void SetLocalIPBinding(uint32_t ip, uint16_t port) = 0;                // 7
    virtual void* friendsInterface(HSteamUser user, HSteamPipe pipe, const char* version) = 0;  // 8 GetISteamFriends

protected:
    ~ISteamClient007() = default;
};

// "SteamUser012"
class ISteamUser012 {
public:
    virtual HSteamUser GetHSteamUser() = 0;  // 0
    virtual bool isLoggedOn() = 0;           // 1 BLoggedOn
    QUILLFEN_STEAMID_SLOT0(localSteamID);    // 2 GetSteamID

protected:
    ~ISteamUser012() = default;
};

// "SteamFriends005": queries about the local user, friends and groups.
class ISteamFriends005 {
public:
    virtual const char* personaName() = 0;                                  // 0 GetPersonaName
    virtual void setPersonaName(const char* name) = 0;                      // 1 SetPersonaName
    virtual int32_t personaState() = 0;                                     // 2 GetPersonaState
    virtual int32_t friendCount(int32_t flags) = 0;                         // 3 GetFriendCount
    QUILLFEN_STEAMID_SLOT(friendByIndex, int32_t index, int32_t flags);     // 4 GetFriendByIndex
    virtual int32_t friendRelationship(CSteamID id) = 0;                    // 5 GetFriendRelationship
    virtual int32_t friendPersonaState(CSteamID id) = 0;                    // 6 GetFriendPersonaState
    virtual const char* friendName(CSteamID id) = 0;                        // 7 GetFriendPersonaName
    virtual int32_t GetFriendAvatar(CSteamID id, int32_t size) = 0;         // 8
    // Fills a FriendGameInfo record (below) when the account plays.
    virtual bool friendGamePlayed(CSteamID id, void* gameInfo) = 0;         // 9 GetFriendGamePlayed
    virtual const char* friendNameHistory(CSteamID id, int32_t index) = 0;  // 10 GetFriendPersonaNameHistory
    virtual bool isFriend(CSteamID id, int32_t flags) = 0;                  // 11 HasFriend
    virtual int32_t groupCount() = 0;                                       // 12 GetClanCount
    QUILLFEN_STEAMID_SLOT(groupByIndex, int32_t index);                     // 13 GetClanByIndex
    virtual const char* groupName(CSteamID group) = 0;                      // 14 GetClanName
    virtual int32_t groupMemberCount(CSteamID group) = 0;                   // 15 GetFriendCountFromSource
    QUILLFEN_STEAMID_SLOT(groupMemberByIndex, CSteamID group, int32_t index);  // 16 GetFriendFromSourceByIndex
    virtual bool isInGroup(CSteamID id, CSteamID group) = 0;                // 17 IsUserInSource
    virtual void SetInGameVoiceSpeaking(CSteamID id, bool speaking) = 0;    // 18
    virtual void activateGameOverlay(const char* dialog) = 0;               // 19 ActivateGameOverlay

protected:
    ~ISteamFriends005() = default;
};

// "SteamFriends002": actions, and the game an account plays.
class ISteamFriends002 {
public:
    virtual const char* GetPersonaName() = 0;                                // 0
    virtual void SetPersonaName(const char* name) = 0;                       // 1
    virtual int32_t GetPersonaState() = 0;                                   // 2
    virtual void setPersonaState(int32_t state) = 0;                         // 3 SetPersonaState
    virtual int32_t GetFriendCount(int32_t flags) = 0;                       // 4
    QUILLFEN_STEAMID_SLOT(GetFriendByIndex, int32_t index, int32_t flags);   // 5
    virtual int32_t GetFriendRelationship(CSteamID id) = 0;                  // 6
    virtual int32_t GetFriendPersonaState(CSteamID id) = 0;                  // 7
    virtual const char* GetFriendPersonaName(CSteamID id) = 0;               // 8
    virtual void SetFriendRegValue(CSteamID id, const char* key, const char* value) = 0;  // 9
    virtual const char* GetFriendRegValue(CSteamID id, const char* key) = 0;  // 10
    // Writes the game identifier, the server's IPv4 address and its two ports.
    virtual bool gamePlayed(CSteamID id, CGameID* game, uint32_t* ip, uint16_t* port, uint16_t* queryPort) = 0;  // 11 GetFriendGamePlayed
    virtual const char* GetFriendPersonaNameHistory(CSteamID id, int32_t index) = 0;  // 12
    virtual bool addFriend(CSteamID id) = 0;                                 // 13 AddFriend
    virtual bool removeFriend(CSteamID id) = 0;                              // 14 RemoveFriend
    virtual bool HasFriend(CSteamID id, int32_t flags) = 0;                  // 15
    virtual int32_t addFriendByName(const char* accountName) = 0;            // 16 AddFriendByName
    virtual bool InviteFriendByEmail(const char* email) = 0;                 // 17
    virtual int32_t GetChatMessage(CSteamID id, int32_t chatID, void* data, int32_t size, int32_t* entryType) = 0;  // 18
    virtual bool sendMessage(CSteamID id, int32_t entryType, const char* message, int32_t byteCount) = 0;  // 19 SendMsgToFriend
    virtual int32_t GetChatIDOfChatHistoryStart(CSteamID id) = 0;            // 20
    virtual void SetChatHistoryStart(CSteamID id, int32_t chatID) = 0;       // 21
    virtual void ClearChatHistory(CSteamID id) = 0;                          // 22
    virtual int32_t GetClanCount() = 0;                                      // 23
    QUILLFEN_STEAMID_SLOT(GetClanByIndex, int32_t index);                    // 24
    virtual const char* GetClanName(CSteamID group) = 0;                     // 25
    virtual bool inviteToGroup(CSteamID id, CSteamID group) = 0;             // 26 InviteFriendToClan

protected:
    ~ISteamFriends002() = default;
};

// The client library's three exports, all cdecl.
using CreateInterfaceFunction = void* (*)(const char* version, int32_t* returnCode);
using GetCallbackFunction = bool (*)(HSteamPipe pipe, CallbackMessage* message, int32_t* callHandle);
using FreeLastCallbackFunction = void (*)(HSteamPipe pipe);

}  // namespace quillfen

#if defined(_WIN32)
#define QUILLFEN_STEAM_API extern "C" __declspec(dllimport)
#else
#define QUILLFEN_STEAM_API extern "C" __attribute__((visibility("default")))
#endif

// The client library, already loaded by the game: the real client's file
// name on each platform. On Windows the module links it by import (the DLL
// of that name in the process); on Linux it finds the loaded object of that
// file name, wherever the game loaded it from and whatever its SONAME.
#if defined(_WIN64)
#define QUILLFEN_CLIENT_LIBRARY "steamclient64.dll"
#elif defined(_WIN32)
#define QUILLFEN_CLIENT_LIBRARY "steamclient.dll"
#else
#define QUILLFEN_CLIENT_LIBRARY "steamclient.so"
#endif

// The client library's exports. On Windows CreateInterface is found at run
// time by name and the other two are linked by import; on Linux all three
// are found at run time.
QUILLFEN_STEAM_API void* CreateInterface(const char* version, int32_t* returnCode);
QUILLFEN_STEAM_API bool Steam_BGetCallback(quillfen::HSteamPipe pipe, quillfen::CallbackMessage* message,
                                           int32_t* callHandle);
QUILLFEN_STEAM_API void Steam_FreeLastCallback(quillfen::HSteamPipe pipe);
