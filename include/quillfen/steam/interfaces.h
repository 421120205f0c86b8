// The Steam client's interfaces, laid out as its vtables, and the client
// library's exports.
#pragma once

#include <cstdint>

#include <quillfen/steam/callbacks.h>
#include <quillfen/steam/ids.h>

namespace quillfen {

#define QUILLFEN_STEAMCLIENT007 "SteamClient007"
#define QUILLFEN_STEAMUSER012 "SteamUser012"
#define QUILLFEN_STEAMFRIENDS002 "SteamFriends002"
#define QUILLFEN_STEAMFRIENDS005 "SteamFriends005"

// The interfaces are laid out slot for slot as the real client's vtables:
// every slot up to the last one the module calls, in the client's order. A
// slot the module calls has the module's operation name; the others keep the
// client's own name. No destructor and no overloads, so that the order of
// declaration is the order of the slots under every compiler.
//
// A slot that answers a CSteamID follows the client's convention. On Windows,
// 32-bit and 64-bit alike, the client is built with MSVC, which returns it
// through a hidden result pointer (passed first after `this`, returned in
// EAX/RAX); mingw-w64 g++ returns an 8-byte record in registers instead
// (EDX:EAX, RAX), and gives MSVC's convention only when the result pointer is
// declared. Elsewhere the client is built with GCC and the plain return is the
// right one. This is the one place that decides, with the client library's
// name below:
#if defined(_WIN32) && !defined(_MSC_VER)
#define QUILLFEN_STEAMID_SLOT(name, ...) virtual CSteamID* name(CSteamID* result, __VA_ARGS__) = 0
#define QUILLFEN_STEAMID_SLOT0(name) virtual CSteamID* name(CSteamID* result) = 0
#else
#define QUILLFEN_STEAMID_SLOT(name, ...) virtual CSteamID name(__VA_ARGS__) = 0
#define QUILLFEN_STEAMID_SLOT0(name) virtual CSteamID name() = 0
#endif

// Calls a slot that answers a CSteamID, whichever way the platform declares
// it: steamIDFrom(friends, &ISteamFriends005::friendByIndex, index, flags).
template <class Interface, class... Parameters, class... Arguments>
CSteamID steamIDFrom(Interface* object, CSteamID* (Interface::*slot)(CSteamID*, Parameters...), Arguments... arguments) {
    CSteamID result;
    (object->*slot)(&result, arguments...);
    return result;
}
template <class Interface, class... Parameters, class... Arguments>
CSteamID steamIDFrom(Interface* object, CSteamID (Interface::*slot)(Parameters...), Arguments... arguments) {
    return (object->*slot)(arguments...);
}

// "SteamClient007"
class ISteamClient007 {
public:
    virtual HSteamPipe createPipe() = 0;                                          // 0 CreateSteamPipe
    virtual bool BReleaseSteamPipe(HSteamPipe pipe) = 0;                          // 1
    virtual HSteamUser connectToGlobalUser(HSteamPipe pipe) = 0;                  // 2 ConnectToGlobalUser
    virtual HSteamUser CreateLocalUser(HSteamPipe* pipe) = 0;                     // 3
    virtual void ReleaseUser(HSteamPipe pipe, HSteamUser user) = 0;               // 4
    // Both answer an interface of the version asked for, or null.
    virtual void* userInterface(HSteamUser user, HSteamPipe pipe, const char* version) = 0;  // 5 GetISteamUser
    virtual void* GetISteamGameServer(HSteamUser user, HSteamPipe pipe, const char* version) = 0;  // 6
    virtual void SetLocalIPBinding(uint32_t ip, uint16_t port) = 0;                // 7
    virtual void* friendsInterface(HSteamUser user, HSteamPipe pipe, const char* version) = 0;  // 8 GetISteamFriends

protected:
    ~ISteamClient007() = default;
};

// "SteamUser012"
class ISteamUser012 {
public:
    virtual HSteamUser GetHSteamUser() = 0;  // 0
    virtual bool isLoggedOn() = 0;           // 1 BLoggedOn
    QUILLFEN_STEAMID_SLOT0(localSteamID);    // 2 GetSteamID

protected:
    ~ISteamUser012() = default;
};

// "SteamFriends005": queries about the local user, friends and groups.
class ISteamFriends005 {
public:
    virtual const char* personaName() = 0;                                  // 0 GetPersonaName
    virtual void setPersonaName(const char* name) = 0;                      // 1 SetPersonaName
    virtual int32_t personaState() = 0;                                     // 2 GetPersonaState
    virtual int32_t friendCount(int32_t flags) = 0;                         // 3 GetFriendCount
    QUILLFEN_STEAMID_SLOT(friendByIndex, int32_t index, int32_t flags);     // 4 GetFriendByIndex
    virtual int32_t friendRelationship(CSteamID id) = 0;                    // 5 GetFriendRelationship
    virtual int32_t friendPersonaState(CSteamID id) = 0;                    // 6 GetFriendPersonaState
    virtual const char* friendName(CSteamID id) = 0;                        // 7 GetFriendPersonaName
    virtual int32_t GetFriendAvatar(CSteamID id, int32_t size) = 0;         // 8
    // Fills a FriendGameInfo record (below) when the account plays.
    virtual bool friendGamePlayed(CSteamID id, void* gameInfo) = 0;         // 9 GetFriendGamePlayed
    virtual const char* friendNameHistory(CSteamID id, int32_t index) = 0;  // 10 GetFriendPersonaNameHistory
    virtual bool isFriend(CSteamID id, int32_t flags) = 0;                  // 11 HasFriend
    virtual int32_t groupCount() = 0;                                       // 12 GetClanCount
    QUILLFEN_STEAMID_SLOT(groupByIndex, int32_t index);                     // 13 GetClanByIndex
    virtual const char* groupName(CSteamID group) = 0;                      // 14 GetClanName
    virtual int32_t groupMemberCount(CSteamID group) = 0;                   // 15 GetFriendCountFromSource
    QUILLFEN_STEAMID_SLOT(groupMemberByIndex, CSteamID group, int32_t index);  // 16 GetFriendFromSourceByIndex
    virtual bool isInGroup(CSteamID id, CSteamID group) = 0;                // 17 IsUserInSource
    virtual void SetInGameVoiceSpeaking(CSteamID id, bool speaking) = 0;    // 18
    virtual void activateGameOverlay(const char* dialog) = 0;               // 19 ActivateGameOverlay

protected:
    ~ISteamFriends005() = default;
};

// "SteamFriends002": actions, and the game an account plays.
class ISteamFriends002 {
public:
    virtual const char* GetPersonaName() = 0;                                // 0
    virtual void SetPersonaName(const char* name) = 0;                       // 1
    virtual int32_t GetPersonaState() = 0;                                   // 2
    virtual void setPersonaState(int32_t state) = 0;                         // 3 SetPersonaState
    virtual int32_t GetFriendCount(int32_t flags) = 0;                       // 4
    QUILLFEN_STEAMID_SLOT(GetFriendByIndex, int32_t index, int32_t flags);   // 5
    virtual int32_t GetFriendRelationship(CSteamID id) = 0;                  // 6
    virtual int32_t GetFriendPersonaState(CSteamID id) = 0;                  // 7
    virtual const char* GetFriendPersonaName(CSteamID id) = 0;               // 8
    virtual void SetFriendRegValue(CSteamID id, const char* key, const char* value) = 0;  // 9
    virtual const char* GetFriendRegValue(CSteamID id, const char* key) = 0;  // 10
    // Writes the game identifier, the server's IPv4 address and its two ports.
    virtual bool gamePlayed(CSteamID id, CGameID* game, uint32_t* ip, uint16_t* port, uint16_t* queryPort) = 0;  // 11 GetFriendGamePlayed
    virtual const char* GetFriendPersonaNameHistory(CSteamID id, int32_t index) = 0;  // 12
    virtual bool addFriend(CSteamID id) = 0;                                 // 13 AddFriend
    virtual bool removeFriend(CSteamID id) = 0;                              // 14 RemoveFriend
    virtual bool HasFriend(CSteamID id, int32_t flags) = 0;                  // 15
    virtual int32_t addFriendByName(const char* accountName) = 0;            // 16 AddFriendByName
    virtual bool InviteFriendByEmail(const char* email) = 0;                 // 17
    virtual int32_t GetChatMessage(CSteamID id, int32_t chatID, void* data, int32_t size, int32_t* entryType) = 0;  // 18
    virtual bool sendMessage(CSteamID id, int32_t entryType, const char* message, int32_t byteCount) = 0;  // 19 SendMsgToFriend
    virtual int32_t GetChatIDOfChatHistoryStart(CSteamID id) = 0;            // 20
    virtual void SetChatHistoryStart(CSteamID id, int32_t chatID) = 0;       // 21
    virtual void ClearChatHistory(CSteamID id) = 0;                          // 22
    virtual int32_t GetClanCount() = 0;                                      // 23
    QUILLFEN_STEAMID_SLOT(GetClanByIndex, int32_t index);                    // 24
    virtual const char* GetClanName(CSteamID group) = 0;                     // 25
    virtual bool inviteToGroup(CSteamID id, CSteamID group) = 0;             // 26 InviteFriendToClan

protected:
    ~ISteamFriends002() = default;
};

// The client library's three exports, all cdecl.
using CreateInterfaceFunction = void* (*)(const char* version, int32_t* returnCode);
using GetCallbackFunction = bool (*)(HSteamPipe pipe, CallbackMessage* message, int32_t* callHandle);
using FreeLastCallbackFunction = void (*)(HSteamPipe pipe);

}  // namespace quillfen

#if defined(_WIN32)
#define QUILLFEN_STEAM_API extern "C" __declspec(dllimport)
#else
#define QUILLFEN_STEAM_API extern "C" __attribute__((visibility("default")))
#endif

// The client library, already loaded by the game: the real client's file
// name on each platform. On Windows the module links it by import (the DLL
// of that name in the process); on Linux it finds the loaded object of that
// file name, wherever the game loaded it from and whatever its SONAME.
#if defined(_WIN64)
#define QUILLFEN_CLIENT_LIBRARY "steamclient64.dll"
#elif defined(_WIN32)
#define QUILLFEN_CLIENT_LIBRARY "steamclient.dll"
#else
#define QUILLFEN_CLIENT_LIBRARY "steamclient.so"
#endif

// The client library's exports. On Windows CreateInterface is found at run
// time by name and the other two are linked by import; on Linux all three
// are found at run time.
QUILLFEN_STEAM_API void* CreateInterface(const char* version, int32_t* returnCode);
QUILLFEN_STEAM_API bool Steam_BGetCallback(quillfen::HSteamPipe pipe, quillfen::CallbackMessage* message,
                                           int32_t* callHandle);
QUILLFEN_STEAM_API void Steam_FreeLastCallback(quillfen::HSteamPipe pipe);

