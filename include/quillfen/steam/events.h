// The module's own Lua events: the hook events it raises and the callback
// and change bit that choose each. A host that only wants to know the
// module's events includes this header alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include <quillfen/steam/callbacks.h>
#include <quillfen/steam/ids.h>

namespace quillfen {

// The hook events the module raises: the one catalogue of their names, the
// callback each comes from and the change bit that chooses it, in the order
// the event pump tries them. The module's pump selects from it; a host that
// wants to know the module's events (to warn about a misspelt one, to record
// them) reads it here.
//
// The pump raises at most one event for a callback:
//  - 331 (overlay activated): its one event, with the record's `active` as
//    the value (a boolean);
//  - 304 (persona state change): the first event of 304 below whose change
//    bit is set in the record's change word, with a CSteamID of the account
//    as the value. The game-played bit names two events: the one whose
//    condition the account meets when the pump asks the client, playing a
//    game or not.

// Every event's name begins so.
inline constexpr const char kEventPrefix[] = "Quillfen";

// What the account must do besides its change bit for the event to be the
// one raised.
enum class EventCondition : uint8_t { none, playing, notPlaying };

struct ModuleEventKind {
    const char* name;
    int32_t callbackId;        // kCallbackGameOverlayActivated or kCallbackPersonaStateChange
    uint32_t changeBit;        // for 304: the bit that chooses it; 0 for 331
    EventCondition condition;  // for the game-played bit
};

inline constexpr ModuleEventKind kModuleEvents[] = {
    {"QuillfenGameOverlayToggled", kCallbackGameOverlayActivated, 0, EventCondition::none},
    {"QuillfenFriendNameChanged", kCallbackPersonaStateChange, kPersonaChangeName, EventCondition::none},
    {"QuillfenFriendRelationshipChanged", kCallbackPersonaStateChange, kPersonaChangeRelationshipChanged,
     EventCondition::none},
    {"QuillfenFriendAvatarChanged", kCallbackPersonaStateChange, kPersonaChangeAvatar, EventCondition::none},
    {"QuillfenFriendStatusChanged", kCallbackPersonaStateChange, kPersonaChangeStatus, EventCondition::none},
    {"QuillfenFriendGameLaunched", kCallbackPersonaStateChange, kPersonaChangeGamePlayed, EventCondition::playing},
    {"QuillfenFriendGameClosed", kCallbackPersonaStateChange, kPersonaChangeGamePlayed, EventCondition::notPlaying},
    {"QuillfenFriendServerStatusChanged", kCallbackPersonaStateChange, kPersonaChangeGameServer,
     EventCondition::none},
};
inline constexpr size_t kModuleEventCount = sizeof kModuleEvents / sizeof kModuleEvents[0];

// The catalogue's entry named `name`, or null: for those who have a name
// and want its callback and bit.
inline const ModuleEventKind* findModuleEvent(const char* name) {
    if (name == nullptr) return nullptr;
    for (const ModuleEventKind& kind : kModuleEvents) {
        const char* a = kind.name;
        const char* b = name;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == *b) return &kind;
    }
    return nullptr;
}

}  // namespace quillfen
