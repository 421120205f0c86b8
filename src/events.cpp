// The event pump: once per frame, in each Lua state that opened the module,
// at most one Steam callback becomes a hook event raised through hook.Call.
//
// The client's callbacks are one queue for the process. A state's pump
// raises the oldest event fetched for it by another state's pump; when there
// is none it fetches the next callback itself, and hands a copy of its event
// to every other open state. So each state sees every event once, in the
// client's order, one a frame.
#include <new>

#include "enums.h"
#include "messages.h"
#include "module.h"

namespace quillfen {

EventQueue::Push EventQueue::push(const PendingEvent& event) noexcept {
    if (!events_) events_.reset(new (std::nothrow) PendingEvent[kCapacity]);
    if (!events_) return Push::NoMemory;
    const bool room = count_ < kCapacity;
    if (!room) {
        first_ = (first_ + 1) % kCapacity;  // the oldest goes
        --count_;
    }
    events_[(first_ + count_) % kCapacity] = event;
    ++count_;
    return room ? Push::Kept : Push::OldestDropped;
}

PendingEvent EventQueue::pop() {
    const PendingEvent event = events_[first_];
    first_ = (first_ + 1) % kCapacity;
    --count_;
    return event;
}

namespace {

// The catalogue's event for a persona change: the first whose bit is set,
// in the catalogue's order; for the game-played bit, the one whose
// condition the account meets now.
const char* personaEvent(const CSteamID& id, uint32_t flags) {
    for (const ModuleEventKind& kind : kModuleEvents) {
        if (kind.callbackId != kCallbackPersonaStateChange || (flags & kind.changeBit) == 0) continue;
        if (kind.condition == EventCondition::none) return kind.name;
        const bool playing = gamePlayed(id).playing;
        for (const ModuleEventKind& k : kModuleEvents)
            if (k.callbackId == kind.callbackId && k.changeBit == kind.changeBit &&
                k.condition == (playing ? EventCondition::playing : EventCondition::notPlaying))
                return k.name;
        return nullptr;
    }
    return nullptr;
}

// The catalogue's event of a callback that has one of its own.
const char* callbackEvent(int32_t callbackId) {
    for (const ModuleEventKind& kind : kModuleEvents)
        if (kind.callbackId == callbackId) return kind.name;
    return nullptr;
}

// The event of a fetched callback; none for another callback, and none for
// a record shorter than its layout (it is not read past its end).
PendingEvent eventOf(const CallbackMessage& message) {
    PendingEvent event;
    const uint8_t* data = message.data;
    if (data == nullptr) return event;
    if (message.callbackId == kCallbackGameOverlayActivated &&
        message.size >= int32_t(sizeof(GameOverlayActivatedRecord))) {
        event.name = callbackEvent(kCallbackGameOverlayActivated);
        event.isOverlay = true;
        event.active = data[offsetof(GameOverlayActivatedRecord, active)] != 0;
    } else if (message.callbackId == kCallbackPersonaStateChange &&
               message.size >= int32_t(sizeof(PersonaStateChangeRecord))) {
        uint32_t flags;
        std::memcpy(&event.id, data + offsetof(PersonaStateChangeRecord, steamID), sizeof event.id);
        std::memcpy(&flags, data + offsetof(PersonaStateChangeRecord, changeFlags), sizeof flags);
        event.name = personaEvent(event.id, flags);
    }
    return event;
}

// Hands the event to every open state but this one; a state whose queue is
// full loses its oldest, and one without the memory for its queue this
// event, said once on its console.
void shareEvent(const PendingEvent& event, const StateRecord& record) {
    for (const std::unique_ptr<StateRecord>& r : moduleState.states) {
        if (r.get() == &record) continue;
        const EventQueue::Push pushed = r->pending.push(event);
        if (pushed == EventQueue::Push::Kept || r->droppedSaid) continue;
        r->droppedSaid = true;
        r->luaHost->printMessage(pushed == EventQueue::Push::NoMemory ? messages::kEventsNoMemory
                                                                       : messages::kEventsDropped);
    }
}

// Raises the oldest event another pump fetched for this state or, when none
// waits, the event of the callback just fetched, released first.
[[gnu::noinline]] void raiseNextEvent(const Call& call) {
    StateRecord& record = call.record;
    if (!record.pending.empty()) {
        record.raising = record.pending.pop();
    } else {
        ModuleState& s = moduleState;
        record.raising = eventOf(s.callbackMessage);
        s.freeLastCallback(s.pipeHandle);
        if (record.raising.name == nullptr) return;
        shareEvent(record.raising, record);
    }
    call.host.pushRef(record.raiseFunction.ref());
    record.pumping = true;
    call.host.call(0, 0);
    record.pumping = false;
}

// The callback is released before its event is raised, and the event is
// raised inside a protected call: whatever Lua raises there (a push that
// fails, a `hook` whose lookup raises) loses at most this event, and the
// next frame's pump works. Run again from inside an event's hook functions
// (a hook function calling hook.Call("Think")), the pump does nothing.
void listenForEvents(const Call& call) {
    StateRecord& record = call.record;
    if (record.pumping || record.closed) return;
    ModuleState& s = moduleState;
    if (record.pending.empty() &&
        (s.getCallback == nullptr || !s.getCallback(s.pipeHandle, &s.callbackMessage, &s.callHandle)))
        return;  // an idle frame, or no client library
    raiseNextEvent(call);
}

// The event fetched (or waiting) raised, as listenForEvents raises it.
void raiseFetchedEvent(const Call& call) { raiseNextEvent(call); }

// The pump's entry: listenForEvents', but an idle frame's usual call takes
// its path before the entry's exception guard, since nothing on it can
// throw (the record's flags, and the client's fetch, a C function), and so
// keeps nothing for the guard across the fetch. The state found afterwards
// is the one found before: the fetch runs no Lua. Every other call, and a
// frame with an event to raise, goes through the guard as any function.
// The usual call's record is an open state's (lastThread never holds the
// closed record: findState remembers open states only, and gmod_close
// forgets a record before it goes), so only the other calls test `closed`.
[[gnu::noinline]] int pumpElsewhere(LuaThread* thread) { return entered<listenForEvents>(thread); }
[[gnu::noinline]] int raiseInLastState() { return runIn<raiseFetchedEvent>(*lastThread.host, *lastThread.record); }

int QUILLFEN_CDECL pumpEntered(LuaThread* thread) {
    if (!usualCall(thread)) return pumpElsewhere(thread);
    const StateRecord& record = *lastThread.record;
    if (record.pumping) return 0;
    ModuleState& s = moduleState;
    if (record.pending.empty() &&
        (s.getCallback == nullptr || !s.getCallback(s.pipeHandle, &s.callbackMessage, &s.callHandle)))
        return 0;  // an idle frame, or no client library
    return raiseInLastState();
}

constexpr FunctionRow pumpRow() {
    FunctionRow r =
        row<listenForEvents>(messages::kHookEntry, Place::thinkHook, "", Gives::nothing, Needs::nothing, Without::unchanged);
    r.function = pumpEntered;
    return r;
}

// Start-up adds it to the hook "Think"; a script reaches it there too.
constexpr FunctionRow rows[] = {pumpRow()};
static_assert(rowsAgree(rows), "a row's takes or gives is not what its function's parameters or result say");

}  // namespace

const FunctionRows eventFunctions = rowsOf(rows);

// hook.Call(event, nil, value), with `hook` and its Call looked up as Lua
// code would. The lookups may run metamethods and the pushes finalizers, in
// which another state's calls may run: this call goes on in its own.
void raisePendingEvent(const Call& call) {
    const PendingEvent& event = call.record.raising;
    pushHookMember(call.host, "Call");
    call.host.pushString(event.name);
    call.host.pushNil();
    if (event.isOverlay)
        call.host.pushBool(event.active);
    else
        pushSteamID(call, event.id);
    call.host.call(3, 0);
}

}  // namespace quillfen
