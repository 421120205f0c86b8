// Identifiers, game identifiers and the client's enumerations: the values
// every other part of the Steam headers passes, and the one list of the
// enumerations' names.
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

// Both directions of a table, as every reader of the tables looks them up.
// A name that appears twice keeps its first value: its later entry counts
// for neither direction.
inline bool enumEntryCounts(const SteamEnumName* table, size_t index) {
    for (size_t i = 0; i < index; ++i)
        if (std::strcmp(table[i].name, table[index].name) == 0) return false;
    return true;
}

// The name of the one entry whose value is `value`, or null when none has it
// or several do.
inline const char* enumNameOf(const SteamEnumName* table, size_t count, int32_t value) {
    const char* found = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (table[i].value != value || !enumEntryCounts(table, i)) continue;
        if (found != nullptr) return nullptr;
        found = table[i].name;
    }
    return found;
}
template <size_t N>
inline const char* enumNameOf(const SteamEnumName (&table)[N], int32_t value) {
    return enumNameOf(table, N, value);
}

// The value of the entry named exactly `name` (its `length` bytes, a zero
// byte among them matching none); false, `value` untouched, when none is.
inline bool enumValueOf(const SteamEnumName* table, size_t count, const char* name, size_t length, int32_t* value) {
    for (size_t i = 0; i < count; ++i) {
        if (std::strlen(table[i].name) == length && std::memcmp(table[i].name, name, length) == 0) {
            *value = table[i].value;  // the first entry of the name
            return true;
        }
    }
    return false;
}
template <size_t N>
inline bool enumValueOf(const SteamEnumName (&table)[N], const char* name, size_t length, int32_t* value) {
    return enumValueOf(table, N, name, length, value);
}

}  // namespace quillfen
