// The k_E names a scenario file may spell out: persona state, friend
// relationship and persona change bits, from the client's tables in steam.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <quillfen/steam.h>

namespace steamsim {

struct EnumTable {
    const char* what;  // how messages call a value of it: "persona state"
    const char* prefix;  // the common prefix of its names, for messages
    const quillfen::SteamEnumName* entries;
    int count;

    // True with `value` set when `name` is one of the table's names (exact).
    bool valueOf(std::string_view name, int64_t* value) const;
    // The table's name closest to `name`, by steamsim::closestName's rule
    // (steamsim/closest_name.h) with `prefix`; null when none is close
    // enough to be meant.
    const char* closestName(std::string_view name) const;
    // "; did you mean 'NAME'?" after a message about `name`, or nothing.
    std::string hintFor(std::string_view name) const;
};

extern const EnumTable kPersonaStates;
extern const EnumTable kFriendRelationships;
extern const EnumTable kPersonaChanges;

// The friend flag bit (EFriendFlags) that an account with this relationship
// sets; 0 for None and for values without a bit.
uint32_t friendFlagOf(int32_t relationship);

using quillfen::kRelationshipBlocked;
using quillfen::kRelationshipFriend;
using quillfen::kRelationshipIgnored;
using quillfen::kRelationshipIgnoredFriend;
using quillfen::kRelationshipNone;
using quillfen::kRelationshipRequestInitiator;
using quillfen::kRelationshipRequestRecipient;

constexpr uint32_t kChangeName = quillfen::kPersonaChangeName;
constexpr uint32_t kChangeStatus = quillfen::kPersonaChangeStatus;
constexpr uint32_t kChangeRelationship = quillfen::kPersonaChangeRelationshipChanged;

}  // namespace steamsim
