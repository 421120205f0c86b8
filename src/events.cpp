// The event pump: once per frame, in each Lua state that opened the module,
// at most one Steam callback becomes a hook event raised through hook.Call.
//
// The client's callbacks are one queue for the process. A state's pump
// raises the oldest event fetched for it by another state's pump; when there
// is none it fetches the next callback itself, and hands a copy of its event
// to every other open state. So each state sees every event once, in the
// client's order, one a frame.
#include <cstdio>
#include <new>

#include "call.h"
#include "entry.h"
#include "enums.h"
#include "event_pump.h"
#include "event_queue.h"
#include "hooks.h"
#include "kinds.h"
#include "messages.h"
#include "records.h"
#include "rows.h"
#include "thread_memo.h"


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
const char* personaEvent(const Call& call, const CSteamID& id, uint32_t flags) {
    for (const ModuleEventKind& kind : kModuleEvents) {
        if (kind.callbackId != kCallbackPersonaStateChange || (flags & kind.changeBit) == 0) continue;
        if (kind.condition == EventCondition::none) return kind.name;
        const bool playing = gamePlayed(call.steam, id).playing;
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
PendingEvent eventOf(const Call& call, const CallbackMessage& message) {
    PendingEvent event;
    const uint8_t* data = message.data;
    if (data == nullptr) return event;
    if (message.callbackId == kCallbackGameOverlayActivated &&
        message.size >= int32_t(sizeof(GameOverlayActivatedRecord))) {
        event.name = callbackEvent(kCallbackGameOverlayActivated);
        event.isOverlay = true;
        event.active = data[offsetof(GameOverlayActivatedRecord, active)] != 0;
    } else if (PersonaStateChangeRecord change;
               message.size >= 0 && readPersonaStateChange(message.callbackId, data, size_t(message.size), &change)) {
        event.id = change.steamID;
        event.name = personaEvent(call, change.steamID, change.changeFlags);
    }
    return event;
}

// Hands the event to every open state but this one; a state whose queue is
// full loses its oldest, and one without the memory for its queue this
// event, said once on the console of the state whose pump fetched it (the
// state that waits may be one its host freed without gmod_close).
void shareEvent(const Call& call, const PendingEvent& event) {
    for (const std::unique_ptr<StateRecord>& r : openStates) {
        if (r.get() == &call.record) continue;
        const EventQueue::Push pushed = r->pending.push(event);
        if (pushed == EventQueue::Push::Kept || r->droppedSaid) continue;
        r->droppedSaid = true;
        char line[400];
        std::snprintf(line, sizeof line,
                      pushed == EventQueue::Push::NoMemory ? messages::kEventsNoMemory : messages::kEventsDropped,
                      r->mainThread, EventQueue::kCapacity);
        call.host.printMessage(line);
    }
}

// Where the running pump's entry is on the stack (pumpEntered's helpers note
// it), read before any Lua runs: the mark of a pump raising an event, to
// which a pump run from inside the event is deeper.
uintptr_t pumpPosition = 0;

// Raises the oldest event another pump fetched for this state or, when none
// waits, the event of the callback just fetched, released first. The record
// is marked for the call: a hook function may close the state.
[[gnu::noinline]] void raiseNextEvent(const Call& call) {
    StateRecord& record = call.record;
    if (!record.pending.empty()) {
        record.raising = record.pending.pop();
    } else {
        SteamConnection& s = steamConnection;
        record.raising = eventOf(call, s.callbackMessage);
        s.freeLastCallback(s.session.pipe);
        if (record.raising.name == nullptr) return;
        shareEvent(call, record.raising);
    }
    const uintptr_t here = pumpPosition;
    const bool marked = useRecord(record, here);
    call.host.pushRef(record.raiseFunction.ref());
    record.pumpingFrom = here;
    call.host.call(0, 0);
    record.pumpingFrom = 0;
    endRecordUse(record, marked);
}

// A pump run while the record's pump mark is set: from inside the event's
// hook functions (deeper than the pump that raises it, both frames made by
// a function listenForEvents calls the same way), which does nothing; or
// after a Lua error went out of the hook functions past the pump (the
// host's call must be protected), which is said once, and the pump goes on.
// Answers whether to go on.
[[gnu::cold, gnu::noinline]] bool pumpAgain(const Call& call) {
    StateRecord& record = call.record;
    if (inside(pumpPosition, record.pumpingFrom)) return false;
    record.pumpingFrom = 0;
    if (!record.callLeakSaid) {
        record.callLeakSaid = true;
        call.host.printMessage(messages::kCallLetErrorThrough);
    }
    return true;
}

}  // namespace

// The callback is released before its event is raised, and the event is
// raised inside a protected call: whatever Lua raises there (a push that
// fails, a `hook` whose lookup raises) loses at most this event, and the
// next frame's pump works. Run again from inside an event's hook functions
// (a hook function calling hook.Call("Think")), the pump does nothing.
// Without a pipe no callback is asked for.
void listenForEvents(const Call& call) {
    StateRecord& record = call.record;
    if (record.closed) return;
    if (record.pumpingFrom != 0 && !pumpAgain(call)) return;
    SteamConnection& s = steamConnection;
    if (record.pending.empty() &&
        (s.session.pipe == 0 || !s.getCallback(s.session.pipe, &s.callbackMessage, &s.callHandle)))
        return;  // an idle frame, or no pipe
    raiseNextEvent(call);
}

namespace {

// The event fetched (or waiting) raised, as listenForEvents raises it.
void raiseFetchedEvent(const Call& call) { raiseNextEvent(call); }

// The pump's entry: listenForEvents', but an idle frame's usual call takes
// its path before the entry's exception guard, since nothing on it can
// throw (the record's fields, and the client's fetch, a C function), and so
// keeps nothing for the guard across the fetch. The state found afterwards
// is the one found before: the fetch runs no Lua. Every other call, a pump
// run again while one raises, and a frame with an event to raise, goes
// through the guard as any function. The usual call's record is an open,
// started state's (lastThread holds no other: findCaller remembers a state's
// confirmed main thread only, and gmod_close forgets a record before it
// goes), so only the other calls test `closed`.
// Each of the three notes where it is on the stack (pumpPosition) before it
// goes on: called from pumpEntered alike, they are at one place for pumps at
// one depth, and a pump run from inside another's event is deeper.
[[gnu::noinline]] int pumpElsewhere(LuaThread* thread) {
    pumpPosition = QUILLFEN_STACK_POSITION();
    return entered<listenForEvents>(thread);
}
[[gnu::noinline]] int pumpInLastState() {
    pumpPosition = QUILLFEN_STACK_POSITION();
    return runIn<listenForEvents>(*lastThread.host, *lastThread.record);
}
[[gnu::noinline]] int raiseInLastState() {
    pumpPosition = QUILLFEN_STACK_POSITION();
    return runIn<raiseFetchedEvent>(*lastThread.host, *lastThread.record);
}

int QUILLFEN_CDECL pumpEntered(LuaThread* thread) {
    if (!usualCall(thread)) return pumpElsewhere(thread);
    const StateRecord& record = *lastThread.record;
    if (record.pumpingFrom != 0) return pumpInLastState();
    SteamConnection& s = steamConnection;
    if (record.pending.empty() &&
        (s.session.pipe == 0 || !s.getCallback(s.session.pipe, &s.callbackMessage, &s.callHandle)))
        return 0;  // an idle frame, or no pipe
    return raiseInLastState();
}

constexpr FunctionRow pumpRow() {
    FunctionRow r = row<listenForEvents>(kHookEntry, Place::thinkHook);
    r.function = pumpEntered;
    return r;
}

// Start-up adds it to the hook "Think"; a script reaches it there too.
constexpr FunctionRow rows[] = {pumpRow()};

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
        pushSteamID(call.host, event.id);
    call.host.call(3, 0);
}

}  // namespace quillfen
