// Every text the module shows outside Lua values: the console lines and the
// error of a call from another OS thread, and the name of its Think hook
// entry. (The events' names are the catalogue's, in steam.h.)
#pragma once

namespace quillfen::messages {

inline constexpr const char* kNoSteamClient = "Unable to get ISteamClient.\n";
inline constexpr const char* kNoPipe = "Unable to connect to steam instance.\n";
inline constexpr const char* kNoUser = "Unable to connect to global user, please ensure you are logged into steam.\n";
inline constexpr const char* kOffline = "The current user is offline.\n";
// Start-up, when the client handed out some interfaces and not others: "the
// client has no <interfaces>: <queries> give empty answers; <actions> do
// nothing", the lists made from the function rows.
inline constexpr const char* kMissingInterfaces = "quillfen: the client has no ";
inline constexpr const char* kGivesEmptyAnswer = " gives an empty answer";
inline constexpr const char* kGiveEmptyAnswers = " give empty answers";
inline constexpr const char* kDoesNothing = " does nothing";
inline constexpr const char* kDoNothing = " do nothing";
// gmod_open in a host of another interface version (a printf format: the
// host's version, the module's), and without the memory for the state's
// record.
inline constexpr const char* kHostVersionOther =
    "quillfen: this host implements version %d of the host interface and this module needs version %d: "
    "quillfen does nothing in this Lua state\n";
inline constexpr const char* kNoMemoryToStart = "quillfen: not enough memory to start in this Lua state\n";
// gmod_open, and any call, from another OS thread than the one the module
// was opened on while a state is open.
inline constexpr const char* kOpenedOnOtherOSThread =
    "quillfen: gmod_open was called on another OS thread than the one the module runs on "
    "(one OS thread calls the module): quillfen does nothing in this Lua state\n";
inline constexpr const char* kOtherOSThread =
    "quillfen was called on another OS thread than the one it was opened on: one OS thread calls the module";
inline constexpr const char* kEventsNoMemory =
    "quillfen: not enough memory to keep an event for this Lua state: it is lost\n";
inline constexpr const char* kEventsDropped =
    "quillfen: events are waiting for this Lua state and its \"Think\" hook does not run: "
    "only the newest 1024 are kept\n";

inline constexpr const char* kHookThink = "Think";
inline constexpr const char* kHookEntry = "QuillfenListenForEvents";

}  // namespace quillfen::messages
