// Every text the module shows outside Lua values: the start-up console lines
// and the names of the hook events.
#pragma once

namespace quillfen::messages {

inline constexpr const char* kNoSteamClient = "Unable to get ISteamClient.\n";
inline constexpr const char* kNoPipe = "Unable to connect to steam instance.\n";
inline constexpr const char* kNoUser = "Unable to connect to global user, please ensure you are logged into steam.\n";
inline constexpr const char* kOffline = "The current user is offline.\n";
// gmod_open in a host of another interface version (a printf format: the
// host's version, the module's), in a host of the first interface, which had
// no version, and without the memory for the state's record.
inline constexpr const char* kHostVersionOther =
    "quillfen: this host implements version %d of the host interface and this module needs version %d: "
    "quillfen does nothing in this Lua state\n";
inline constexpr const char* kHostFirstInterface =
    "quillfen: this host implements the first host interface, which has no version, and this module needs "
    "version %d: quillfen does nothing in this Lua state\n";
inline constexpr const char* kNoMemoryToStart = "quillfen: not enough memory to start in this Lua state\n";
inline constexpr const char* kEventsNoMemory =
    "quillfen: not enough memory to keep an event for this Lua state: it is lost\n";
inline constexpr const char* kEventsDropped =
    "quillfen: events are waiting for this Lua state and its \"Think\" hook does not run: "
    "only the newest 1024 are kept\n";

inline constexpr const char* kHookThink = "Think";
inline constexpr const char* kHookEntry = "QuillfenListenForEvents";

inline constexpr const char* kEventOverlayToggled = "QuillfenGameOverlayToggled";
inline constexpr const char* kEventNameChanged = "QuillfenFriendNameChanged";
inline constexpr const char* kEventRelationshipChanged = "QuillfenFriendRelationshipChanged";
inline constexpr const char* kEventAvatarChanged = "QuillfenFriendAvatarChanged";
inline constexpr const char* kEventStatusChanged = "QuillfenFriendStatusChanged";
inline constexpr const char* kEventGameLaunched = "QuillfenFriendGameLaunched";
inline constexpr const char* kEventGameClosed = "QuillfenFriendGameClosed";
inline constexpr const char* kEventServerStatusChanged = "QuillfenFriendServerStatusChanged";

// Every event the module calls, for those who list them.
inline constexpr const char* kEvents[] = {
    kEventOverlayToggled, kEventNameChanged,   kEventRelationshipChanged, kEventAvatarChanged,
    kEventStatusChanged,  kEventGameLaunched, kEventGameClosed,          kEventServerStatusChanged,
};

}  // namespace quillfen::messages
