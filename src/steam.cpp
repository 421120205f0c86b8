// The connection to the Steam client, made once at start-up.
#include "messages.h"
#include "module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quillfen {
namespace {

// CreateInterface of the client library that is already in the process; the
// module never loads it itself.
CreateInterfaceFunction findCreateInterface() {
#if defined(_WIN32)
    HMODULE library = GetModuleHandleA(QUILLFEN_CLIENT_LIBRARY);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<CreateInterfaceFunction>(reinterpret_cast<void*>(GetProcAddress(library, "CreateInterface")));
#else
    void* library = dlopen(QUILLFEN_CLIENT_LIBRARY, RTLD_NOLOAD | RTLD_NOW);
    if (library == nullptr) return nullptr;
    auto create = reinterpret_cast<CreateInterfaceFunction>(dlsym(library, "CreateInterface"));
    dlclose(library);  // only drops the count dlopen added; the module's import keeps it loaded
    return create;
#endif
}

}  // namespace

void connectSteam() {
    ModuleState& s = moduleState;
    // A connection made afresh: nothing of an earlier one stays.
    s.pipeHandle = 0;
    s.userHandle = 0;
    s.steamUser = nullptr;
    s.friends002 = nullptr;
    s.friends005 = nullptr;
    CreateInterfaceFunction create = findCreateInterface();
    s.steamClient = create != nullptr ? static_cast<ISteamClient007*>(create(QUILLFEN_STEAMCLIENT007, nullptr)) : nullptr;
    if (s.steamClient == nullptr) {
        lua().printMessage(messages::kNoSteamClient);
        return;
    }

    s.pipeHandle = s.steamClient->createPipe();
    if (s.pipeHandle == 0) lua().printMessage(messages::kNoPipe);

    s.userHandle = s.steamClient->connectToGlobalUser(s.pipeHandle);
    if (s.userHandle == 0) lua().printMessage(messages::kNoUser);

    s.steamUser = static_cast<ISteamUser012*>(s.steamClient->userInterface(s.userHandle, s.pipeHandle, QUILLFEN_STEAMUSER012));
    if (s.steamUser != nullptr && !s.steamUser->isLoggedOn()) lua().printMessage(messages::kOffline);

    s.friends002 = static_cast<ISteamFriends002*>(s.steamClient->friendsInterface(s.userHandle, s.pipeHandle, QUILLFEN_STEAMFRIENDS002));
    s.friends005 = static_cast<ISteamFriends005*>(s.steamClient->friendsInterface(s.userHandle, s.pipeHandle, QUILLFEN_STEAMFRIENDS005));
}

}  // namespace quillfen
