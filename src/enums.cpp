#include "enums.h"

#include <iterator>

namespace quillfen {

EnumNameTable::EnumNameTable(const SteamEnumName* fill, std::size_t count) : fill_(fill), count_(count) {
    for (std::size_t i = 0; i < count; ++i) insert(fill[i].value, fill[i].name);
    for (int32_t v = 0; v < kDirect; ++v) direct_[v] = &stored(enumNameOf(fill, count, v));
}

void EnumNameTable::insert(int32_t value, const char* name) { entries_.emplace(name, value); }

// The table's own copy of a name the shared lookup answered; "" for none.
const std::string& EnumNameTable::stored(const char* name) const {
    if (name == nullptr) return empty_;
    return entries_.find(std::string_view(name))->first;
}

const std::string& EnumNameTable::nameOf(int32_t value) const {
    if (value >= 0 && value < kDirect) return *direct_[value];
    return stored(enumNameOf(fill_, count_, value));
}

bool EnumNameTable::valueOf(std::string_view name, int32_t* value) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return false;
    *value = it->second;
    return true;
}


// Function-local statics: built at the first lookup, destroyed at unload in
// reverse order of construction.
#define QUILLFEN_ENUM_TABLE(name, entries)                  \
    const EnumNameTable& name() {                           \
        static const EnumNameTable table(entries, std::size(entries)); \
        return table;                                       \
    }

QUILLFEN_ENUM_TABLE(EUniverse, kEUniverseNames)
QUILLFEN_ENUM_TABLE(EAccountType, kEAccountTypeNames)
QUILLFEN_ENUM_TABLE(EChatEntryType, kEChatEntryTypeNames)
QUILLFEN_ENUM_TABLE(EFriendRelationship, kEFriendRelationshipNames)
QUILLFEN_ENUM_TABLE(EPersonaState, kEPersonaStateNames)

#undef QUILLFEN_ENUM_TABLE

}  // namespace quillfen
