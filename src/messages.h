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
// A host's answers the module cannot work with (printf formats: the
// addresses the host answered).
inline constexpr const char* kNoManager =
    "quillfen: the host's HostEntry::moduleManager answered null: quillfen does nothing in this Lua state\n";
inline constexpr const char* kNoLuaHost =
    "quillfen: the host's HostModuleManager::luaHostFor answered null for the handle %p that its "
    "HostEntry::stateHandle answered: quillfen does nothing in this Lua state\n";
inline constexpr const char* kStateHandleOther =
    "quillfen: the host's HostEntry::stateHandle answered %p, but the host functions gmod_open runs on the "
    "state's main thread receive %p: stateHandle must answer that LuaThread* (calls from the main thread then "
    "ask the manager each time)\n";
// A call from a thread no manager knows: the error raised in the calling
// script when one state is open, else a console line, once.
inline constexpr const char* kUnknownThread =
    "quillfen: the host's HostModuleManager::luaHostOfThread answered null for the thread %p this call came "
    "from: it must answer the state's LuaHost for each of its threads, coroutines included";
inline constexpr const char* kUnknownThreadLine = "%s; the call did nothing\n";
inline constexpr const char* kEventsNoMemory =
    "quillfen: not enough memory to keep an event for this Lua state: it is lost\n";
inline constexpr const char* kEventsDropped =
    "quillfen: events are waiting for this Lua state and its \"Think\" hook does not run: "
    "only the newest 1024 are kept\n";

inline constexpr const char* kHookThink = "Think";
inline constexpr const char* kHookEntry = "QuillfenListenForEvents";

}  // namespace quillfen::messages
