/* The simulator as the client's face calls it: one C function per operation
 * the module makes, plus one for every slot it never calls.
 *
 * Plain C with scalar arguments only, so that a face built by another
 * compiler (MSVC's ABI on Windows, without a C runtime) calls it the same
 * way: identifiers and game identifiers are their unsigned 64-bit values,
 * bools are 32-bit integers, every function is cdecl. Each records its line
 * in the transcript, with the module's operation name, and answers as the
 * world says.
 */
#ifndef STEAMSIM_BACKEND_H
#define STEAMSIM_BACKEND_H

#include <stdint.h>

#if defined(_WIN32) && defined(STEAMSIM_BUILDING)
#define STEAMSIM_BACKEND __declspec(dllexport)
#elif defined(_WIN32)
#define STEAMSIM_BACKEND __declspec(dllimport)
#else
#define STEAMSIM_BACKEND __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interfaces the simulator hands out, as the face maps them to its objects. */
enum {
    STEAMSIM_NONE = 0,
    STEAMSIM_CLIENT007 = 1,
    STEAMSIM_USER012 = 2,
    STEAMSIM_FRIENDS002 = 3,
    STEAMSIM_FRIENDS005 = 4
};

/* Exports. */
STEAMSIM_BACKEND int32_t steamsim_createInterface(const char* version, int32_t* returnCode);
/* 1 when a callback was fetched: its fields are written. */
STEAMSIM_BACKEND int32_t steamsim_getCallback(int32_t pipe, int32_t* user, int32_t* callbackId, uint8_t** data,
                                              int32_t* size, int32_t* callHandle);
STEAMSIM_BACKEND void steamsim_freeLastCallback(int32_t pipe);

/* A slot the module has no operation for: recorded with the client's own
 * method name and slot number; the face answers zero. */
STEAMSIM_BACKEND void steamsim_unusedSlot(const char* version, int32_t slot, const char* method);

/* "SteamClient007" */
STEAMSIM_BACKEND int32_t steamsim_createPipe(void);
STEAMSIM_BACKEND int32_t steamsim_releaseSteamPipe(int32_t pipe);
STEAMSIM_BACKEND int32_t steamsim_connectToGlobalUser(int32_t pipe);
STEAMSIM_BACKEND void steamsim_releaseUser(int32_t pipe, int32_t user);
STEAMSIM_BACKEND int32_t steamsim_userInterface(int32_t user, int32_t pipe, const char* version);
STEAMSIM_BACKEND int32_t steamsim_friendsInterface(int32_t user, int32_t pipe, const char* version);

/* "SteamUser012" */
STEAMSIM_BACKEND int32_t steamsim_isLoggedOn(void);
STEAMSIM_BACKEND uint64_t steamsim_localSteamID(void);

/* "SteamFriends005" */
STEAMSIM_BACKEND const char* steamsim_personaName(void);
STEAMSIM_BACKEND void steamsim_setPersonaName(const char* name);
STEAMSIM_BACKEND int32_t steamsim_personaState(void);
STEAMSIM_BACKEND int32_t steamsim_friendCount(int32_t flags);
STEAMSIM_BACKEND uint64_t steamsim_friendByIndex(int32_t index, int32_t flags);
STEAMSIM_BACKEND int32_t steamsim_friendRelationship(uint64_t id);
STEAMSIM_BACKEND int32_t steamsim_friendPersonaState(uint64_t id);
STEAMSIM_BACKEND const char* steamsim_friendName(uint64_t id);
STEAMSIM_BACKEND const char* steamsim_friendNameHistory(uint64_t id, int32_t index);
STEAMSIM_BACKEND int32_t steamsim_isFriend(uint64_t id, int32_t flags);
STEAMSIM_BACKEND int32_t steamsim_groupCount(void);
STEAMSIM_BACKEND uint64_t steamsim_groupByIndex(int32_t index);
STEAMSIM_BACKEND const char* steamsim_groupName(uint64_t group);
STEAMSIM_BACKEND int32_t steamsim_groupMemberCount(uint64_t group);
STEAMSIM_BACKEND uint64_t steamsim_groupMemberByIndex(uint64_t group, int32_t index);
STEAMSIM_BACKEND int32_t steamsim_isInGroup(uint64_t id, uint64_t group);
STEAMSIM_BACKEND void steamsim_activateGameOverlay(const char* dialog);
/* Fills the client's FriendGameInfo_t at gameInfo (24 bytes: game id, IPv4
 * address, game port, query port, lobby id); writes nothing when the account
 * plays nothing. */
STEAMSIM_BACKEND int32_t steamsim_friendGamePlayed(uint64_t id, void* gameInfo);

/* "SteamFriends002" */
STEAMSIM_BACKEND void steamsim_setPersonaState(int32_t state);
STEAMSIM_BACKEND int32_t steamsim_addFriendByName(const char* accountName);
STEAMSIM_BACKEND int32_t steamsim_sendMessage(uint64_t id, int32_t entryType, const void* body, int32_t byteCount);
STEAMSIM_BACKEND int32_t steamsim_addFriend(uint64_t id);
STEAMSIM_BACKEND int32_t steamsim_removeFriend(uint64_t id);
STEAMSIM_BACKEND int32_t steamsim_inviteToGroup(uint64_t id, uint64_t group);
/* Writes nothing when the account plays nothing. */
STEAMSIM_BACKEND int32_t steamsim_gamePlayed(uint64_t id, uint64_t* game, uint32_t* ip, uint16_t* port,
                                             uint16_t* queryPort);

#ifdef __cplusplus
}
#endif

#endif
