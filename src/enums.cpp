#include "enums.h"

#include <iterator>

namespace quillfen {

EnumNameTable::EnumNameTable(const SteamEnumName* fill, std::size_t count) {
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
