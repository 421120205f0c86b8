// The symbolic names of the Steam client's enumerations, in both directions,
// from the client's tables in steam.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <quillfen/steam.h>

namespace quillfen {

class EnumNameTable {
public:
    // Inserts the entries in order; a repeated name keeps its first value.
    EnumNameTable(const SteamEnumName* fill, std::size_t count);

    // The name of the one entry with `value`, or "" when none or several have it.
    const std::string& nameOf(int32_t value) const;
    // The value of the entry named exactly `name`; false, `value` untouched, if none.
    bool valueOf(std::string_view name, int32_t* value) const;

private:
    void insert(int32_t value, const char* name);
    const std::string& stored(const char* name) const;

    // The client's table it was filled from: both directions answer as the
    // shared lookups (enumNameOf, enumValueOf) do, the entries being their
    // index.
    const SteamEnumName* fill_;
    std::size_t count_;

    std::map<std::string, int32_t, std::less<>> entries_;
    // nameOf for small values without walking the entries: the answer for
    // each value in [0, kDirect), worked out once after the fill.
    static constexpr int32_t kDirect = 64;
    const std::string* direct_[kDirect];
    const std::string empty_;
};

// The five tables the module names values by, each built on its first use and destroyed at unload.
const EnumNameTable& EUniverse();
const EnumNameTable& EAccountType();
const EnumNameTable& EChatEntryType();
const EnumNameTable& EFriendRelationship();
const EnumNameTable& EPersonaState();

}  // namespace quillfen
