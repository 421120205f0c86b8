// Every text the module shows outside Lua values: the console lines and the
// errors it raises. (The events' names are the catalogue's, in
// quillfen/steam/events.h; the hook's names are hooks.h's.)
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
inline constexpr const char* kHostVersionOtherAtClose =
    "quillfen: at gmod_close this host implements version %d of the host interface and this module needs "
    "version %d: quillfen gives back what it holds in the Lua state opened with this HostEntry and asks it "
    "nothing more\n";
inline constexpr const char* kNoMemoryToStart = "quillfen: not enough memory to start in this Lua state\n";
// Start-up that a Lua error (a memory error, say; the host reported it)
// cut short: the functions it registered raise kNotStarted. And a hook.Add
// that raised, after the rest was made.
inline constexpr const char* kStartCutShort =
    "quillfen: start-up in this Lua state was cut short by a Lua error (above): quillfen's functions raise an "
    "error in it\n";
inline constexpr const char* kNotStarted =
    "quillfen did not start in this Lua state: its start-up was cut short by a Lua error (see the console)";
inline constexpr const char* kHookNotAdded =
    "quillfen: hook.Add(\"Think\", \"QuillfenListenForEvents\", ...) raised a Lua error (above): no events "
    "arrive in this Lua state\n";
// gmod_open, and any call, from another OS thread than the one the module
// was opened on while a state is open.
inline constexpr const char* kOpenedOnOtherOSThread =
    "quillfen: gmod_open was called on another OS thread than the one the module runs on "
    "(one OS thread calls the module): quillfen does nothing in this Lua state\n";
inline constexpr const char* kClosedOnOtherOSThread =
    "quillfen: gmod_close was called on another OS thread than the one the module runs on: quillfen closes "
    "nothing\n";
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
inline constexpr const char* kLuaHostsDisagree =
    "quillfen: the host's HostModuleManager::luaHostFor answered %p for the handle %p, but its "
    "luaHostOfThread answers %p for that thread: both must answer the state's own LuaHost: quillfen does "
    "nothing in this Lua state\n";
inline constexpr const char* kOpenedAgain =
    "quillfen: gmod_open was called for a Lua state the module is open in (handle %p, LuaHost %p), with no "
    "gmod_close between: quillfen starts afresh in it, and forgets the references it held (it cannot tell the "
    "same state opened twice from a new one where a state freed without gmod_close lay)\n";
inline constexpr const char* kOtherLuaHostAtClose =
    "quillfen: at gmod_close the host's HostModuleManager::luaHostFor answered %p for the handle %p, not the "
    "LuaHost %p the state was opened with: quillfen closes the state opened with this HostEntry\n";
inline constexpr const char* kOtherHandleAtClose =
    "quillfen: at gmod_close the host's HostEntry::stateHandle answered %p, not %p as at gmod_open: quillfen "
    "closes the state opened with this HostEntry\n";
inline constexpr const char* kThinkOnOtherThread =
    "quillfen: the state's Think hook runs on the thread %p, not on %p, the thread the host's "
    "HostEntry::stateHandle answered: stateHandle must answer the state's main thread, which runs the frame's "
    "hook.Call(\"Think\") (until then every call asks the host's manager for its state)\n";
inline constexpr const char* kCallLetErrorThrough =
    "quillfen: the host's LuaHost::call let a Lua error of an event's hook functions out (it must be a "
    "protected call, as lua_pcall): the event pump goes on\n";
// A call from a thread no manager knows: the error raised in the calling
// script when one state is open, else a console line, once.
inline constexpr const char* kUnknownThread =
    "quillfen: the host's HostModuleManager::luaHostOfThread answered null for the thread %p this call came "
    "from: it must answer the state's LuaHost for each of its threads, coroutines included";
inline constexpr const char* kUnknownThreadLine = "%s; the call did nothing\n";
// Said on the console of the state whose pump fetched the event, of the
// state (its handle) that waits (printf formats: the handle, then the number
// of events a state keeps, EventQueue::kCapacity).
inline constexpr const char* kEventsNoMemory =
    "quillfen: not enough memory to keep an event for the Lua state of the handle %p: it is lost\n";
inline constexpr const char* kEventsDropped =
    "quillfen: events are waiting for the Lua state of the handle %p and its \"Think\" hook does not run: "
    "only the newest %zu are kept\n";

}  // namespace quillfen::messages
