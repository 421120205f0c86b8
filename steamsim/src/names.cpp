#include "names.h"

namespace steamsim {
namespace {

constexpr EnumName kPersonaStateNames[] = {
    {"k_EPersonaStateOffline", 0}, {"k_EPersonaStateOnline", 1}, {"k_EPersonaStateBusy", 2},
    {"k_EPersonaStateAway", 3},    {"k_EPersonaStateSnooze", 4}, {"k_EPersonaStateMax", 5},
};

constexpr EnumName kFriendRelationshipNames[] = {
    {"k_EFriendRelationshipNone", 0},          {"k_EFriendRelationshipBlocked", 1},
    {"k_EFriendRelationshipRequestRecipient", 2}, {"k_EFriendRelationshipFriend", 3},
    {"k_EFriendRelationshipRequestInitiator", 4}, {"k_EFriendRelationshipIgnored", 5},
    {"k_EFriendRelationshipIgnoredFriend", 6},
};

constexpr EnumName kPersonaChangeNames[] = {
    {"k_EPersonaChangeName", 0x1},           {"k_EPersonaChangeStatus", 0x2},
    {"k_EPersonaChangeComeOnline", 0x4},     {"k_EPersonaChangeGoneOffline", 0x8},
    {"k_EPersonaChangeGamePlayed", 0x10},    {"k_EPersonaChangeGameServer", 0x20},
    {"k_EPersonaChangeAvatar", 0x40},        {"k_EPersonaChangeJoinedSource", 0x80},
    {"k_EPersonaChangeLeftSource", 0x100},   {"k_EPersonaChangeRelationshipChanged", 0x200},
    {"k_EPersonaChangeNameFirstSet", 0x400},
};

template <int N>
constexpr int countOf(const EnumName (&)[N]) {
    return N;
}

}  // namespace

const EnumTable kPersonaStates{"persona state", "k_EPersonaState", kPersonaStateNames, countOf(kPersonaStateNames)};
const EnumTable kFriendRelationships{"friend relationship", "k_EFriendRelationship", kFriendRelationshipNames,
                                     countOf(kFriendRelationshipNames)};
const EnumTable kPersonaChanges{"persona change", "k_EPersonaChange", kPersonaChangeNames, countOf(kPersonaChangeNames)};

bool EnumTable::valueOf(std::string_view name, int64_t* value) const {
    for (int i = 0; i < count; ++i) {
        if (name == entries[i].name) {
            *value = entries[i].value;
            return true;
        }
    }
    return false;
}

uint32_t friendFlagOf(int32_t relationship) {
    switch (relationship) {
        case kRelationshipBlocked: return 0x01;
        case kRelationshipRequestRecipient: return 0x02;  // they sent the local user a request
        case kRelationshipFriend: return 0x04;
        case kRelationshipRequestInitiator: return 0x80;  // the local user sent them one
        case kRelationshipIgnored: return 0x200;
        case kRelationshipIgnoredFriend: return 0x400;
        default: return 0;
    }
}

}  // namespace steamsim
