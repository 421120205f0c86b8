// The k_E names of the enumerations a scenario file may spell out: persona
// state, friend relationship and persona change bits.
#pragma once

#include <cstdint>
#include <string_view>

namespace steamsim {

struct EnumName {
    const char* name;
    int64_t value;
};

struct EnumTable {
    const char* what;  // how messages call a value of it: "persona state"
    const char* prefix;  // the common prefix of its names, for messages
    const EnumName* entries;
    int count;

    // True with `value` set when `name` is one of the table's names (exact).
    bool valueOf(std::string_view name, int64_t* value) const;
};

extern const EnumTable kPersonaStates;
extern const EnumTable kFriendRelationships;
extern const EnumTable kPersonaChanges;

// The friend flag bit (EFriendFlags) that an account with this relationship
// sets; 0 for None and for values without a bit.
uint32_t friendFlagOf(int32_t relationship);

enum : int32_t {
    kRelationshipNone = 0,
    kRelationshipBlocked = 1,
    kRelationshipRequestRecipient = 2,
    kRelationshipFriend = 3,
    kRelationshipRequestInitiator = 4,
    kRelationshipIgnored = 5,
    kRelationshipIgnoredFriend = 6,
};

enum : uint32_t {
    kChangeName = 0x1,
    kChangeStatus = 0x2,
    kChangeRelationship = 0x200,
};

}  // namespace steamsim
