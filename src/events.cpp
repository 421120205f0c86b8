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

// The event for a persona change, by the first bit that holds in this
// order: name, relationship, avatar, status, game played, game server.
const char* personaEvent(const CSteamID& id, uint32_t flags) {
    if (flags & kPersonaChangeName) return messages::kEventNameChanged;
    if (flags & kPersonaChangeRelationshipChanged) return messages::kEventRelationshipChanged;
    if (flags & kPersonaChangeAvatar) return messages::kEventAvatarChanged;
    if (flags & kPersonaChangeStatus) return messages::kEventStatusChanged;
    if (flags & kPersonaChangeGamePlayed)
        return gamePlayed(id).playing ? messages::kEventGameLaunched : messages::kEventGameClosed;
    if (flags & kPersonaChangeGameServer) return messages::kEventServerStatusChanged;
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
        event.name = messages::kEventOverlayToggled;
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
[[gnu::noinline]] void raiseNextEvent(StateRecord& record) {
    if (!record.pending.empty()) {
        record.raising = record.pending.pop();
    } else {
        ModuleState& s = moduleState;
        record.raising = eventOf(s.callbackMessage);
        s.freeLastCallback(s.pipeHandle);
        if (record.raising.name == nullptr) return;
        shareEvent(record.raising, record);
    }
    luaHost().pushRef(record.raiseFunction.ref());
    record.pumping = true;
    luaHost().call(0, 0);
    record.pumping = false;
}

// The callback is released before its event is raised, and the event is
// raised inside a protected call: whatever Lua raises there (a push that
// fails, a `hook` whose lookup raises) loses at most this event, and the
// next frame's pump works. Run again from inside an event's hook functions
// (a hook function calling hook.Call("Think")), the pump does nothing.
int listenForEvents(HostState*) {
    StateRecord& record = stateRecord();
    if (record.pumping || record.closed) return 0;
    ModuleState& s = moduleState;
    if (record.pending.empty() &&
        (s.getCallback == nullptr || !s.getCallback(s.pipeHandle, &s.callbackMessage, &s.callHandle)))
        return 0;  // an idle frame, or no client library
    raiseNextEvent(record);
    return 0;
}

// Start-up adds it to the hook "Think"; a script reaches it there too.
const FunctionRow rows[] = {
    {messages::kHookEntry, entered<listenForEvents>, Place::thinkHook, "", Gives::nothing, Needs::nothing, Without::unchanged},
};

}  // namespace

const FunctionRows eventFunctions = rowsOf(rows);

// hook.Call(event, nil, value), with `hook` and its Call looked up as Lua
// code would. The lookups may run metamethods and the pushes finalizers, in
// which another state's calls may run (OwnState).
int raisePendingEvent(HostState*) {
    const OwnState own;
    const PendingEvent& event = stateRecord().raising;
    pushHookMember("Call");
    luaHost().pushString(event.name);
    own.back();
    luaHost().pushNil();
    if (event.isOverlay)
        luaHost().pushBool(event.active);
    else
        pushSteamID(event.id);
    own.back();
    luaHost().call(3, 0);
    return 0;
}

}  // namespace quillfen
