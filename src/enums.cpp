#include "enums.h"

#include <iterator>

namespace quillfen {

EnumNameTable::EnumNameTable(const EnumEntry* fill, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) insert(fill[i].value, fill[i].name);
    for (int32_t v = 0; v < kDirect; ++v) {
        const std::string* found = nullptr;
        for (const auto& entry : entries_) {
            if (entry.second != v) continue;
            if (found != nullptr) {  // a second entry with this value: no name
                found = &empty_;
                break;
            }
            found = &entry.first;
        }
        direct_[v] = found != nullptr ? found : &empty_;
    }
}

void EnumNameTable::insert(int32_t value, const char* name) { entries_.emplace(name, value); }

const std::string& EnumNameTable::nameOf(int32_t value) const {
    if (value >= 0 && value < kDirect) return *direct_[value];
    auto it = entries_.begin();
    while (it != entries_.end() && it->second != value) ++it;
    if (it == entries_.end()) return empty_;
    for (auto next = std::next(it); next != entries_.end(); ++next)
        if (next->second == value) return empty_;
    return it->first;
}

bool EnumNameTable::valueOf(std::string_view name, int32_t* value) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return false;
    *value = it->second;
    return true;
}

namespace {

const EnumEntry universeEntries[] = {
    {"k_EUniverseInvalid", 0}, {"k_EUniversePublic", 1}, {"k_EUniverseBeta", 2}, {"k_EUniverseInternal", 3},
    {"k_EUniverseDev", 4},     {"k_EUniverseRC", 5},     {"k_EUniverseMax", 6},
};

const EnumEntry accountTypeEntries[] = {
    {"k_EAccountTypeInvalid", 0},       {"k_EAccountTypeIndividual", 1},    {"k_EAccountTypeMultiseat", 2},
    {"k_EAccountTypeGameServer", 3},    {"k_EAccountTypeAnonGameServer", 4}, {"k_EAccountTypePending", 5},
    {"k_EAccountTypeContentServer", 6}, {"k_EAccountTypeClan", 7},          {"k_EAccountTypeChat", 8},
    {"k_EAccountTypeP2PSuperSeeder", 9}, {"k_EAccountTypeAnonUser", 10},    {"k_EAccountTypeMax", 11},
};

const EnumEntry chatEntryTypeEntries[] = {
    {"k_EChatEntryTypeChatMsg", 1}, {"k_EChatEntryTypeTyping", 2},         {"k_EChatEntryTypeInviteGame", 3},
    {"k_EChatEntryTypeEmote", 4},   {"k_EChatEntryTypeLobbyGameStart", 5},
};

const EnumEntry friendRelationshipEntries[] = {
    {"k_EFriendRelationshipNone", 0},
    {"k_EFriendRelationshipBlocked", 1},
    {"k_EFriendRelationshipRequestRecipient", 2},
    {"k_EFriendRelationshipFriend", 3},
    {"k_EFriendRelationshipRequestInitiator", 4},
    {"k_EFriendRelationshipIgnored", 5},
    {"k_EFriendRelationshipIgnoredFriend", 6},
};

const EnumEntry personaStateEntries[] = {
    {"k_EPersonaStateOffline", 0}, {"k_EPersonaStateOnline", 1}, {"k_EPersonaStateBusy", 2},
    {"k_EPersonaStateAway", 3},    {"k_EPersonaStateSnooze", 4}, {"k_EPersonaStateMax", 5},
};

const EnumEntry personaChangeEntries[] = {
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

}  // namespace

// Function-local statics: built at the first lookup, destroyed at unload in
// reverse order of construction.
#define QUILLFEN_ENUM_TABLE(name, entries)                  \
    const EnumNameTable& name() {                           \
        static const EnumNameTable table(entries, std::size(entries)); \
        return table;                                       \
    }

QUILLFEN_ENUM_TABLE(EUniverse, universeEntries)
QUILLFEN_ENUM_TABLE(EAccountType, accountTypeEntries)
QUILLFEN_ENUM_TABLE(EChatEntryType, chatEntryTypeEntries)
QUILLFEN_ENUM_TABLE(EFriendRelationship, friendRelationshipEntries)
QUILLFEN_ENUM_TABLE(EPersonaState, personaStateEntries)
QUILLFEN_ENUM_TABLE(EPersonaChange, personaChangeEntries)

#undef QUILLFEN_ENUM_TABLE

}  // namespace quillfen
