// What the module keeps: the record of each Lua state that opened it, the
// list of those records, and the one process-wide record of the Steam side.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include <quillfen/host.h>
#include <quillfen/steam.h>

#include "event_queue.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// The Lua strings of one enumeration table's names for the values below
// kValues, each made once in its Lua state (constantString) at its first
// push and pushed by reference after it: a name is not hashed again on every
// call. The references are lent: nothing to release.
struct NameStrings {
    static constexpr int32_t kValues = 16;
    HostRef names[kValues] = {};
    bool made[kValues] = {};
};

// What the module keeps for one Lua state that opened it. Made by gmod_open,
// closed by gmod_close; `closed` also marks the one record that serves a
// call from a state after its gmod_close (it caches nothing and receives no
// events, so it holds nothing of the state).
//
// Every owned reference the module has in a state is here, never in a
// function's frame: a Lua error raised while one is held (a longjmp under
// PUC Lua skips destructors) loses nothing, since gmod_close releases what
// the record holds.
//
// A record lives as long as its state is open and, after gmod_close, as long
// as a frame of the module still uses it: a frame that runs Lua code and then
// goes on with the record (the pump raising an event, start-up, the first
// push of a name) marks it (`usedFrom`), and gmod_close run from inside that
// Lua code (a hook, a finalizer) leaves the record to the frame, which drops
// it when it ends.
struct StateRecord {
    uint64_t serial = 0;         // the records' count when it was made: no two share one
    HostEntry* entry = nullptr;  // the entry gmod_open was given
    HostModuleManager* hostManager = nullptr;
    LuaHost* luaHost = nullptr;
    const void* mainThread = nullptr;  // the entry's stateHandle
    // The state's Think hook has run on mainThread: it is the state's main
    // thread, and calls from it are remembered (lastThread). Until then a
    // call from it asks the host, as a coroutine's does: a stateHandle that
    // answered a coroutine, which may be collected and its address taken by
    // another state's, is never remembered.
    bool mainThreadConfirmed = false;
    bool closed = false;
    // Start-up ran to its end; a state whose start-up a Lua error cut short
    // answers every call with an error (messages::kNotStarted).
    bool started = false;
    bool hookAdded = false;
    // Which of the host's mistakes were said on the state's console.
    bool droppedSaid = false;
    bool threadSaid = false;
    bool callLeakSaid = false;
    // The names methods answer, made in this state.
    NameStrings universeNames;
    NameStrings accountTypeNames;
    NameStrings personaStateNames;
    NameStrings relationshipNames;
    // The table start-up fills while it fills it (owned).
    LuaRef filling;
    // The pump's: the host function that raises `raising` (owned), and the
    // events other states' pumps fetched for this one. The event waits in
    // `raising` for the function, which the host runs in a protected call,
    // rather than being passed to it: an argument would be pushed before that
    // call, out of its protection, and a push can raise (a memory error;
    // under LuaJIT a light userdata's too).
    LuaRef raiseFunction;
    PendingEvent raising;
    EventQueue pending;
    // Where on the stack the pump raising an event is (the address of its
    // call's Call): a pump run again from inside the event's hook functions
    // (a hook function calling hook.Call("Think")) is deeper and does
    // nothing. 0 while none raises.
    uintptr_t pumpingFrom = 0;
    // Where on the stack the outermost frame that uses the record is
    // (usesRecord below); 0 while none does.
    uintptr_t usedFrom = 0;

    // Lets go of the owned references without giving them back.
    void forgetReferences() noexcept {
        filling.forget();
        raiseFunction.forget();
    }
};

// A list of records, in the order their states opened. Destroyed when the
// library is unloaded or the process exits, it forgets the references its
// records hold instead of giving them back: nothing the module keeps calls a
// host or Lua then (a state never closed, or closed and freed by an
// os.exit, would be reached).
struct StateRecords : std::vector<std::unique_ptr<StateRecord>> {
    StateRecords() noexcept = default;
    StateRecords(const StateRecords&) = delete;
    StateRecords& operator=(const StateRecords&) = delete;
    ~StateRecords() {
        for (std::unique_ptr<StateRecord>& r : *this)
            if (r) r->forgetReferences();
    }
};
extern StateRecords openStates;

// The Steam side, one per process: made by the first gmod_open (again by the
// first after every state closed, when the last gmod_close gave the pipe and
// the user back) and not changed afterwards, except the event pump's fetch
// buffer.
struct SteamConnection {
    bool connected = false;
    // The client library's callback exports; null when no client library is
    // in the process.
    GetCallbackFunction getCallback = nullptr;
    FreeLastCallbackFunction freeLastCallback = nullptr;
    // The client session (quillfen/steam/session.h): its interfaces, null
    // where the client handed out none.
    ClientSession session;
    CallbackMessage callbackMessage{};
    int32_t callHandle = 0;
};
extern SteamConnection steamConnection;
static_assert(std::is_trivially_destructible_v<SteamConnection>, "nothing runs at exit");

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
