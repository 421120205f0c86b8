// What the module's subsystems share: the one process-wide record, the
// record of each Lua state that opened the module, the way into every Lua
// function (entered<>), the helpers for asking the client and pushing its
// answers, and the identifier helpers. Each file's Lua functions are its own,
// reached through its rows (function_rows.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <quillfen/host.h>
#include <quillfen/steam.h>

#include "function_rows.h"

namespace quillfen {

#define QUILLFEN_CLASS_CSTEAMID "CSteamID"
#define QUILLFEN_CLASS_CGAMEINFO "CGameInfo"
#define QUILLFEN_CLASS_CAPPINFO "CAppInfo"

class EnumNameTable;

// The Lua strings of one enumeration table's names for the values below
// kValues, each made once in its Lua state (constantString) at its first
// push and pushed by reference after it: a name is not hashed again on every
// call. The references are lent: nothing to release.
struct NameStrings {
    static constexpr int32_t kValues = 16;
    HostRef names[kValues] = {};
    bool made[kValues] = {};
};

// An event the pump raises: fetched once from the client, raised in every
// state that opened the module.
struct PendingEvent {
    const char* name = nullptr;  // the hook event
    bool isOverlay = false;      // the value: `active` for the overlay event,
    bool active = false;         // else a CSteamID of `id`
    CSteamID id;
};

// Events fetched by another state's pump and not yet raised in this one, in
// the order the client queued them. At most kCapacity wait: a state that
// does not pump loses the oldest.
class EventQueue {
public:
    static constexpr size_t kCapacity = 1024;
    enum class Push { Kept, OldestDropped, NoMemory };
    bool empty() const { return count_ == 0; }
    // Never throws: without the memory for its places the event is lost.
    Push push(const PendingEvent& event) noexcept;
    PendingEvent pop();

private:
    std::unique_ptr<PendingEvent[]> events_;  // made at the first push
    size_t first_ = 0;
    size_t count_ = 0;
};

// What the module keeps for one Lua state that opened it. Made by gmod_open,
// dropped by gmod_close; `closed` for the short-lived record that serves a
// call from a state after its gmod_close (it caches nothing and receives no
// events, so it holds nothing of the state).
//
// Every owned reference the module has in a state is here, never in a
// function's frame: a Lua error raised while one is held (a longjmp under
// PUC Lua skips destructors) loses nothing, since gmod_close drops the
// record and releases what it holds.
struct StateRecord {
    HostModuleManager* hostManager = nullptr;
    LuaHost* luaHost = nullptr;
    const void* mainThread = nullptr;  // the entry's stateHandle
    bool closed = false;
    // The names methods answer, made in this state.
    NameStrings universeNames;
    NameStrings accountTypeNames;
    NameStrings personaStateNames;
    NameStrings relationshipNames;
    // The table start-up fills while it fills it (owned).
    LuaRef filling;
    // The pump's: the host function that raises `raising` (owned), the
    // events other states' pumps fetched for this one, and whether one was
    // lost already (said once on the console). The event waits in `raising`
    // for the function, which the host runs in a protected call, rather than
    // being passed to it: an argument would be pushed before that call, out
    // of its protection, and a push can raise (a memory error; under LuaJIT
    // a light userdata's too).
    LuaRef raiseFunction;
    PendingEvent raising;
    EventQueue pending;
    bool droppedSaid = false;
    // Set while the pump raises an event, so that a pump run again from
    // inside (a hook function calling hook.Call("Think")) does nothing.
    bool pumping = false;
    // Copies of the client's longer texts while they are pushed (pushText):
    // each goes once its push has returned, or with the record when a Lua
    // error ended the push.
    std::list<std::string> longTexts;
};

// The Steam side, one per process: filled by the first gmod_open (again by
// the first after every state closed) and not changed afterwards, except the
// event pump's fetch buffer; and the states that opened the module, in order.
struct ModuleState {
    // The client library's callback exports; null when no client library is
    // in the process.
    GetCallbackFunction getCallback = nullptr;
    FreeLastCallbackFunction freeLastCallback = nullptr;
    ISteamClient007* steamClient = nullptr;
    HSteamPipe pipeHandle = 0;
    HSteamUser userHandle = 0;
    ISteamUser012* steamUser = nullptr;
    ISteamFriends002* friends002 = nullptr;
    ISteamFriends005* friends005 = nullptr;
    CallbackMessage callbackMessage{};
    int32_t callHandle = 0;
    std::vector<std::unique_ptr<StateRecord>> states;
};
extern ModuleState moduleState;

// The state the running call came from: the thread a host function was
// called with, its LuaHost and its record. Every Lua function of the module
// is registered through entered<>, which finds them when the thread is
// another than the last call's. Only a state's main thread is remembered: a
// coroutine's address may be another state's coroutine's once it is
// collected, so each call from a coroutine asks.
struct CurrentState {
    const HostState* thread = nullptr;
    LuaHost* host = nullptr;
    StateRecord* record = nullptr;
};
extern CurrentState currentState;

// The state of the call before it, kept by a call from another thread than
// the last call's (enteredElsewhere) and put back when that call returns, if
// it was another state's: a call may run Lua code (a finalizer, a metamethod,
// a hook) in which another state's calls run (the reference host's frames,
// asked for from a script), and the call that ran it goes on in its own
// state. A call from the same state leaves the state it found (its thread
// remembered), so that the next call from that thread is the usual case; one
// from another state is remembered apart (otherState), so that a game whose
// states take turns finds each without asking its host. A Lua error out of
// the inner call passes the destructor by under PUC Lua (a longjmp): the
// next call from another thread finds its state again, and a call that runs
// Lua code itself and goes on after it puts its own back (OwnState).
class CallFromElsewhere {
public:
    // False when no state the module knows, open or closed, has the thread:
    // then there is no host to answer through.
    bool enter(HostState* thread);
    ~CallFromElsewhere();

private:
    CurrentState saved_ = currentState;
};

// The running call's state, taken when it begins. A call that runs Lua code
// (a lookup whose metamethod runs, a call) and goes on after it calls back()
// then: another state's call in that code may have ended by a Lua error and
// left its own state current.
class OwnState {
public:
    void back() const { currentState = mine_; }

private:
    CurrentState mine_ = currentState;
};

// Pushes hook.<name>, looked up as Lua code would, in the running call's
// state after the lookups' metamethods.
void pushHookMember(const char* name);

template <HostFunction F>
[[gnu::noinline]] int enteredElsewhere(HostState* thread) {
    CallFromElsewhere call;
    if (!call.enter(thread)) return 0;
    return F(thread);
}

// The LuaHost and the record of the state the running call came from.
inline LuaHost& luaHost() { return *currentState.host; }
inline StateRecord& stateRecord() { return *currentState.record; }

// Lua's "not enough memory" in the running call: what a C++ exception of the
// module's own becomes. (The module's code throws only for memory: bad_alloc,
// or length_error for a size no allocator gives.)
[[noreturn, gnu::noinline, gnu::cold]] void raiseMemoryError();

// Every Lua function of the module, registered so. The usual case costs a
// compare: the same thread as the last call. No C++ exception leaves it: one
// is caught here and, once its handler has ended, raised as Lua's memory
// error. Only the standard library's exceptions are caught: a Lua error
// unwinding through (LuaJIT's) is not one and passes.
template <HostFunction F>
int QUILLFEN_CDECL entered(HostState* thread) {
    try {
        if (__builtin_expect(thread != currentState.thread, 0)) return enteredElsewhere<F>(thread);
        return F(thread);
    } catch (const std::exception&) {
    }
    raiseMemoryError();
}

// Pushes the name of `value` in `table` ("" when it has none), from
// `strings` when the value is small enough.
void pushNewName(NameStrings& strings, const EnumNameTable& (*table)(), int32_t value);
inline void pushName(NameStrings& strings, const EnumNameTable& (*table)(), int32_t value) {
    if (uint32_t(value) < uint32_t(NameStrings::kValues) && strings.made[value])
        luaHost().pushRef(strings.names[value]);
    else
        pushNewName(strings, table, value);
}

// A record copied out of the memory checkType answered for its argument:
// records are read with memcpy, never through a cast pointer.
template <typename Record>
inline Record readRecord(const void* memory) {
    Record r;
    std::memcpy(&r, memory, sizeof r);
    return r;
}

// The receiver's record (argument 1), checked to be of the class `typeId`.
template <typename Record>
inline Record receiverRecord(int32_t typeId) {
    return readRecord<Record>(luaHost().checkType(1, typeId));
}
inline CSteamID receiverSteamID() { return receiverRecord<CSteamID>(kTypeCSteamID); }

// A new value of a class holding a copy of `record`. The class's metatable
// is lent: nothing to release.
template <typename Record>
inline void pushRecord(const char* className, int32_t typeId, const Record& record) {
    LuaHost& host = luaHost();  // once: the first metaTable may collect (see pushNewName)
    const HostRef meta = host.metaTable(className, typeId);
    std::memcpy(host.newUserData(meta, sizeof record), &record, sizeof record);
}

// The one place that decides what a call answers without a client: a
// query through an interface the client did not hand out (null) answers the
// zero of its type (0, false, no text, the zero identifier), as a client
// that answers zero would, and an action does nothing.
//   ask(moduleState.friends005, &ISteamFriends005::friendName, id)
//   askSteamID(moduleState.friends005, &ISteamFriends005::friendByIndex, index, flags)
//   tell(moduleState.friends002, &ISteamFriends002::addFriend, id)
template <class Interface, class Result, class... Parameters, class... Arguments>
inline Result ask(Interface* object, Result (Interface::*slot)(Parameters...), Arguments... arguments) {
    return object != nullptr ? (object->*slot)(arguments...) : Result{};
}
template <class Interface, class Slot, class... Arguments>
inline CSteamID askSteamID(Interface* object, Slot slot, Arguments... arguments) {
    return object != nullptr ? steamIDFrom(object, slot, arguments...) : CSteamID{};
}
template <class Interface, class Result, class... Parameters, class... Arguments>
inline void tell(Interface* object, Result (Interface::*slot)(Parameters...), Arguments... arguments) {
    if (object != nullptr) (object->*slot)(arguments...);
}

// A text the client answered; none (a null pointer) is "". Copied before it
// is pushed: a push may run the collector, whose finalizers may call the
// client (or move the simulated world) and so free the text the client
// handed out, before Lua has read it.
void pushText(const char* text);

// steam.cpp
void connectSteam();

// steam_id.cpp
void pushSteamID(const CSteamID& id);
bool isValidSteamID(const CSteamID& id);
// An identifier result: the CSteamID when it is valid, else nil.
void pushValidSteamID(const CSteamID& id);

// game_info.cpp
// What gamePlayed(id, out game, out address, out port, out query port)
// answers. The outputs start at zero, so an account that plays nothing, or a
// client without the interface, gives an all-zero game.
struct PlayedGame {
    bool playing = false;
    CGameID game{};
    uint32_t address = 0;
    uint16_t port = 0;
    uint16_t queryPort = 0;
};
PlayedGame gamePlayed(const CSteamID& id);

// events.cpp: the host function through which the pump raises an event.
int raisePendingEvent(HostState*);

}  // namespace quillfen
