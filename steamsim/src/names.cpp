#include "names.h"

#include <cstdint>
#include <iterator>
#include <string>

#include <steamsim/closest_name.h>

namespace steamsim {

using namespace quillfen;

const EnumTable kPersonaStates{"persona state", "k_EPersonaState", kEPersonaStateNames, int(std::size(kEPersonaStateNames))};
const EnumTable kFriendRelationships{"friend relationship", "k_EFriendRelationship", kEFriendRelationshipNames,
                                     int(std::size(kEFriendRelationshipNames))};
const EnumTable kPersonaChanges{"persona change", "k_EPersonaChange", kEPersonaChangeNames, int(std::size(kEPersonaChangeNames))};

bool EnumTable::valueOf(std::string_view name, int64_t* value) const {
    int32_t found = 0;
    if (!quillfen::enumValueOf(entries, size_t(count), name.data(), name.size(), &found)) return false;
    *value = found;
    return true;
}

const char* EnumTable::closestName(std::string_view name) const {
    const ClosestName closest = steamsim::closestName(name, size_t(count), [this](size_t i) { return entries[i].name; }, prefix);
    return closest.meant ? closest.name : nullptr;
}

std::string EnumTable::hintFor(std::string_view name) const {
    const char* closest = closestName(name);
    return closest != nullptr ? std::string("; did you mean '") + closest + "'?" : std::string();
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
