// The simulated client's face: the three exports and the four interfaces,
// laid out slot for slot as the real client's vtables, every slot forwarding
// to the simulator (steamsim/backend.h).
//
// Declared here from the real client's slot tables, deliberately not from
// the module's header: a slot or a calling convention that the module gets
// wrong then calls another method or corrupts its call, and a test sees it.
// A slot the module uses has the name of its operation everywhere (the
// module's header, which gives the client's name beside it, the backend's
// steamsim_ function and the transcript); the others keep the client's names. It is built the way the real client
// is: with MSVC's C++ ABI on Windows (clang, no C runtime: nothing here may
// need one), with GCC's elsewhere. Each compiler then gives the methods that
// answer a SteamID the real client's convention by itself.
#include <stdint.h>

#include <steamsim/backend.h>

#if defined(_WIN32)
#define FACE_EXPORT extern "C" __declspec(dllexport)
#else
#define FACE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The 8-byte identifier record, low word first; trivially copyable, as the
// client's own is, so that it travels by value.
struct SteamID {
    uint32_t low;
    uint32_t high;
};

// Packed as the client packs its callback structures: to 8 on Windows, to 4
// on Linux (20 bytes on 64-bit Linux).
#if !defined(_WIN32)
#pragma pack(push, 4)
#endif
struct CallbackMsg {
    int32_t user;
    int32_t callbackId;
    uint8_t* data;
    int32_t size;
};
#if !defined(_WIN32)
#pragma pack(pop)
#endif

SteamID idOf(uint64_t value) { return SteamID{uint32_t(value), uint32_t(value >> 32)}; }
uint64_t valueOf(SteamID id) { return (uint64_t(id.high) << 32) | id.low; }

const char kClient[] = "SteamClient007";
const char kUser[] = "SteamUser012";
const char kFriends002[] = "SteamFriends002";
const char kFriends005[] = "SteamFriends005";

// A slot the module has no operation for: in the transcript, answering zero.
int32_t unused(const char* version, int32_t slot, const char* method) {
    steamsim_unusedSlot(version, slot, method);
    return 0;
}

class SteamUser012 {
public:
    virtual int32_t GetHSteamUser() { return unused(kUser, 0, "GetHSteamUser"); }
    virtual bool isLoggedOn() { return steamsim_isLoggedOn() != 0; }
    virtual SteamID localSteamID() { return idOf(steamsim_localSteamID()); }
};

class SteamFriends005 {
public:
    virtual const char* personaName() { return steamsim_personaName(); }
    virtual void setPersonaName(const char* name) { steamsim_setPersonaName(name); }
    virtual int32_t personaState() { return steamsim_personaState(); }
    virtual int32_t friendCount(int32_t flags) { return steamsim_friendCount(flags); }
    virtual SteamID friendByIndex(int32_t index, int32_t flags) { return idOf(steamsim_friendByIndex(index, flags)); }
    virtual int32_t friendRelationship(SteamID id) { return steamsim_friendRelationship(valueOf(id)); }
    virtual int32_t friendPersonaState(SteamID id) { return steamsim_friendPersonaState(valueOf(id)); }
    virtual const char* friendName(SteamID id) { return steamsim_friendName(valueOf(id)); }
    virtual int32_t GetFriendAvatar(SteamID, int32_t) { return unused(kFriends005, 8, "GetFriendAvatar"); }
    virtual bool friendGamePlayed(SteamID id, void* gameInfo) {
        return steamsim_friendGamePlayed(valueOf(id), gameInfo) != 0;
    }
    virtual const char* friendNameHistory(SteamID id, int32_t index) {
        return steamsim_friendNameHistory(valueOf(id), index);
    }
    virtual bool isFriend(SteamID id, int32_t flags) { return steamsim_isFriend(valueOf(id), flags) != 0; }
    virtual int32_t groupCount() { return steamsim_groupCount(); }
    virtual SteamID groupByIndex(int32_t index) { return idOf(steamsim_groupByIndex(index)); }
    virtual const char* groupName(SteamID clan) { return steamsim_groupName(valueOf(clan)); }
    virtual int32_t groupMemberCount(SteamID source) { return steamsim_groupMemberCount(valueOf(source)); }
    virtual SteamID groupMemberByIndex(SteamID source, int32_t index) {
        return idOf(steamsim_groupMemberByIndex(valueOf(source), index));
    }
    virtual bool isInGroup(SteamID user, SteamID source) {
        return steamsim_isInGroup(valueOf(user), valueOf(source)) != 0;
    }
    virtual void SetInGameVoiceSpeaking(SteamID, bool) { unused(kFriends005, 18, "SetInGameVoiceSpeaking"); }
    virtual void activateGameOverlay(const char* dialog) { steamsim_activateGameOverlay(dialog); }
};

class SteamFriends002 {
public:
    virtual const char* GetPersonaName() {
        unused(kFriends002, 0, "GetPersonaName");
        return nullptr;
    }
    virtual void SetPersonaName(const char*) { unused(kFriends002, 1, "SetPersonaName"); }
    virtual int32_t GetPersonaState() { return unused(kFriends002, 2, "GetPersonaState"); }
    virtual void setPersonaState(int32_t state) { steamsim_setPersonaState(state); }
    virtual int32_t GetFriendCount(int32_t) { return unused(kFriends002, 4, "GetFriendCount"); }
    virtual SteamID GetFriendByIndex(int32_t, int32_t) { return idOf(uint64_t(unused(kFriends002, 5, "GetFriendByIndex"))); }
    virtual int32_t GetFriendRelationship(SteamID) { return unused(kFriends002, 6, "GetFriendRelationship"); }
    virtual int32_t GetFriendPersonaState(SteamID) { return unused(kFriends002, 7, "GetFriendPersonaState"); }
    virtual const char* GetFriendPersonaName(SteamID) {
        unused(kFriends002, 8, "GetFriendPersonaName");
        return nullptr;
    }
    virtual void SetFriendRegValue(SteamID, const char*, const char*) { unused(kFriends002, 9, "SetFriendRegValue"); }
    virtual const char* GetFriendRegValue(SteamID, const char*) {
        unused(kFriends002, 10, "GetFriendRegValue");
        return nullptr;
    }
    virtual bool gamePlayed(SteamID id, uint64_t* game, uint32_t* ip, uint16_t* port, uint16_t* queryPort) {
        return steamsim_gamePlayed(valueOf(id), game, ip, port, queryPort) != 0;
    }
    virtual const char* GetFriendPersonaNameHistory(SteamID, int32_t) {
        unused(kFriends002, 12, "GetFriendPersonaNameHistory");
        return nullptr;
    }
    virtual bool addFriend(SteamID id) { return steamsim_addFriend(valueOf(id)) != 0; }
    virtual bool removeFriend(SteamID id) { return steamsim_removeFriend(valueOf(id)) != 0; }
    virtual bool HasFriend(SteamID, int32_t) { return unused(kFriends002, 15, "HasFriend") != 0; }
    virtual int32_t addFriendByName(const char* name) { return steamsim_addFriendByName(name); }
    virtual bool InviteFriendByEmail(const char*) { return unused(kFriends002, 17, "InviteFriendByEmail") != 0; }
    virtual int32_t GetChatMessage(SteamID, int32_t, void*, int32_t, int32_t*) {
        return unused(kFriends002, 18, "GetChatMessage");
    }
    virtual bool sendMessage(SteamID id, int32_t entryType, const void* body, int32_t bytes) {
        return steamsim_sendMessage(valueOf(id), entryType, body, bytes) != 0;
    }
    virtual int32_t GetChatIDOfChatHistoryStart(SteamID) { return unused(kFriends002, 20, "GetChatIDOfChatHistoryStart"); }
    virtual void SetChatHistoryStart(SteamID, int32_t) { unused(kFriends002, 21, "SetChatHistoryStart"); }
    virtual void ClearChatHistory(SteamID) { unused(kFriends002, 22, "ClearChatHistory"); }
    virtual int32_t GetClanCount() { return unused(kFriends002, 23, "GetClanCount"); }
    virtual SteamID GetClanByIndex(int32_t) { return idOf(uint64_t(unused(kFriends002, 24, "GetClanByIndex"))); }
    virtual const char* GetClanName(SteamID) {
        unused(kFriends002, 25, "GetClanName");
        return nullptr;
    }
    virtual bool inviteToGroup(SteamID user, SteamID clan) {
        return steamsim_inviteToGroup(valueOf(user), valueOf(clan)) != 0;
    }
};

SteamUser012 theUser;
SteamFriends002 theFriends002;
SteamFriends005 theFriends005;

void* interfaceOf(int32_t which) {
    switch (which) {
        case STEAMSIM_USER012: return &theUser;
        case STEAMSIM_FRIENDS002: return &theFriends002;
        case STEAMSIM_FRIENDS005: return &theFriends005;
        default: return nullptr;
    }
}

class SteamClient007 {
public:
    virtual int32_t createPipe() { return steamsim_createPipe(); }
    virtual bool BReleaseSteamPipe(int32_t pipe) { return steamsim_releaseSteamPipe(pipe) != 0; }
    virtual int32_t connectToGlobalUser(int32_t pipe) { return steamsim_connectToGlobalUser(pipe); }
    virtual int32_t CreateLocalUser(int32_t*) { return unused(kClient, 3, "CreateLocalUser"); }
    virtual void ReleaseUser(int32_t pipe, int32_t user) { steamsim_releaseUser(pipe, user); }
    virtual void* userInterface(int32_t user, int32_t pipe, const char* version) {
        return interfaceOf(steamsim_userInterface(user, pipe, version));
    }
    virtual void* GetISteamGameServer(int32_t, int32_t, const char*) {
        unused(kClient, 6, "GetISteamGameServer");
        return nullptr;
    }
    virtual void SetLocalIPBinding(uint32_t, uint16_t) { unused(kClient, 7, "SetLocalIPBinding"); }
    virtual void* friendsInterface(int32_t user, int32_t pipe, const char* version) {
        return interfaceOf(steamsim_friendsInterface(user, pipe, version));
    }
};

SteamClient007 theClient;

}  // namespace

FACE_EXPORT void* CreateInterface(const char* version, int32_t* returnCode) {
    return steamsim_createInterface(version, returnCode) == STEAMSIM_CLIENT007 ? &theClient : nullptr;
}

FACE_EXPORT bool Steam_BGetCallback(int32_t pipe, CallbackMsg* message, int32_t* callHandle) {
    if (message == nullptr) return false;
    return steamsim_getCallback(pipe, &message->user, &message->callbackId, &message->data, &message->size,
                                callHandle) != 0;
}

FACE_EXPORT bool Steam_FreeLastCallback(int32_t pipe) {
    steamsim_freeLastCallback(pipe);
    return true;
}

#if defined(_WIN32)
// The DLL's entry point: there is no C runtime to start.
extern "C" int __stdcall FaceEntry(void*, uint32_t, void*) { return 1; }
#endif
