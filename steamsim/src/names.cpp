#include "names.h"

#include <iterator>

namespace steamsim {

using namespace quillfen;

const EnumTable kPersonaStates{"persona state", "k_EPersonaState", kEPersonaStateNames, int(std::size(kEPersonaStateNames))};
const EnumTable kFriendRelationships{"friend relationship", "k_EFriendRelationship", kEFriendRelationshipNames,
                                     int(std::size(kEFriendRelationshipNames))};
const EnumTable kPersonaChanges{"persona change", "k_EPersonaChange", kEPersonaChangeNames, int(std::size(kEPersonaChangeNames))};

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
        case kRelationshipBlocked: return kFriendFlagBlocked;
        case kRelationshipRequestRecipient: return kFriendFlagFriendshipRequested;
        case kRelationshipFriend: return kFriendFlagImmediate;
        case kRelationshipRequestInitiator: return kFriendFlagRequestingFriendship;
        case kRelationshipIgnored: return kFriendFlagIgnored;
        case kRelationshipIgnoredFriend: return kFriendFlagIgnoredFriend;
        default: return 0;
    }
}

}  // namespace steamsim
