#include "names.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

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

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The number of one-letter edits (insert, delete, replace) from a to b.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

const char* EnumTable::closestName(std::string_view name) const {
    const size_t shared = std::string_view(prefix).size();
    const std::string wanted = lowered(name);
    const char* closest = nullptr;
    size_t best = SIZE_MAX;
    for (int i = 0; i < count; ++i) {
        const std::string full = lowered(entries[i].name);
        const size_t d = std::min(editDistance(wanted, full), editDistance(wanted, std::string_view(full).substr(std::min(shared, full.size()))));
        if (d < best) best = d, closest = entries[i].name;
    }
    // A name that shares no more than half its letters with any is no
    // misspelling of one.
    return best <= std::max<size_t>(1, wanted.size() / 2) ? closest : nullptr;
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
