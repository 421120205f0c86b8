// The event pump: once per frame, at most one Steam callback becomes a hook
// event raised through hook.Call.
#include "enums.h"
#include "messages.h"
#include "module.h"

namespace quillfen {
namespace {

// Pushes hook.Call and the event name and nil; the caller pushes the value
// and calls with three arguments.
void pushHookCall(const char* event) {
    LuaRef hook = lua().getGlobal("hook");
    LuaRef call = hook.getMember("Call");
    lua().pushRef(call);
    lua().pushString(event);
    lua().pushNil();
}

// The event for a persona change, by the first bit that holds in this
// order: name, relationship, avatar, status, game played, game server.
const char* personaEvent(const CSteamID& id, uint32_t flags) {
    if (flags & kPersonaChangeName) return messages::kEventNameChanged;
    if (flags & kPersonaChangeRelationshipChanged) return messages::kEventRelationshipChanged;
    if (flags & kPersonaChangeAvatar) return messages::kEventAvatarChanged;
    if (flags & kPersonaChangeStatus) return messages::kEventStatusChanged;
    if (flags & kPersonaChangeGamePlayed) {
        CGameID game{};
        uint32_t address = 0;
        uint16_t port = 0;
        uint16_t queryPort = 0;
        ISteamFriends002* friends = moduleState.friends002;
        const bool playing = friends != nullptr && friends->gamePlayed(id, &game, &address, &port, &queryPort);
        return playing ? messages::kEventGameLaunched : messages::kEventGameClosed;
    }
    if (flags & kPersonaChangeGameServer) return messages::kEventServerStatusChanged;
    return nullptr;
}

// A record shorter than its layout raises nothing rather than being read
// past its end.
void raiseEvent(const CallbackMessage& message) {
    const uint8_t* data = message.data;
    if (data == nullptr) return;
    if (message.callbackId == kCallbackGameOverlayActivated &&
        message.size >= int32_t(sizeof(GameOverlayActivatedRecord))) {
        const bool active = data[offsetof(GameOverlayActivatedRecord, active)] != 0;
        pushHookCall(messages::kEventOverlayToggled);
        lua().pushBool(active);
        lua().call(3, 0);
    } else if (message.callbackId == kCallbackPersonaStateChange &&
               message.size >= int32_t(sizeof(PersonaStateChangeRecord))) {
        CSteamID id;
        uint32_t flags;
        std::memcpy(&id, data + offsetof(PersonaStateChangeRecord, steamID), sizeof id);
        std::memcpy(&flags, data + offsetof(PersonaStateChangeRecord, changeFlags), sizeof flags);
        const char* event = personaEvent(id, flags);
        if (event == nullptr) return;
        pushHookCall(event);
        pushSteamID(id);
        lua().call(3, 0);
    }
}

}  // namespace

// Run again from inside an event's hook functions, the pump does nothing:
// the client would hand out the callback being raised again, and a hook
// function that runs the frame again would receive its own event again and
// again. `call` is protected, so raiseEvent always returns here.
int listenForEvents(HostState*) {
    ModuleState& s = moduleState;
    if (s.pumping) return 0;
    if (!Steam_BGetCallback(s.pipeHandle, &s.callbackMessage, &s.callHandle)) return 0;
    s.pumping = true;
    raiseEvent(s.callbackMessage);
    s.pumping = false;
    Steam_FreeLastCallback(s.pipeHandle);
    return 0;
}

}  // namespace quillfen
