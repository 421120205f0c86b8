// The connection to the Steam client, made once at start-up.
#include "messages.h"
#include "module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "glibc_versions.h"
#endif

namespace quillfen {
namespace {

// The client library's exports, from the library that is already in the
// process; the module never loads it itself.
struct ClientExports {
    CreateInterfaceFunction createInterface = nullptr;
    GetCallbackFunction getCallback = nullptr;
    FreeLastCallbackFunction freeLastCallback = nullptr;
};

#if defined(_WIN32)
// The DLL of that name in the process: CreateInterface by name, the
// callback exports by import.
ClientExports findClient() {
    ClientExports found;
    HMODULE library = GetModuleHandleA(QUILLFEN_CLIENT_LIBRARY);
    if (library == nullptr) return found;
    found.createInterface =
        reinterpret_cast<CreateInterfaceFunction>(reinterpret_cast<void*>(GetProcAddress(library, "CreateInterface")));
    found.getCallback = &Steam_BGetCallback;
    found.freeLastCallback = &Steam_FreeLastCallback;
    return found;
}
#else
// The path of the first loaded object whose file name is the client's
// (games open it by a full path of their own), or "" when none is.
struct ClientSearch {
    char path[4096] = "";
};

int matchClient(dl_phdr_info* object, size_t, void* data) {
    const char* path = object->dlpi_name;
    if (path == nullptr || *path == '\0') return 0;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (std::strcmp(name, QUILLFEN_CLIENT_LIBRARY) != 0) return 0;
    auto* search = static_cast<ClientSearch*>(data);
    if (std::strlen(path) >= sizeof search->path) return 0;
    std::strcpy(search->path, path);
    return 1;
}

// The library stays open by the module as long as the process runs, so the
// exports it answers stay valid whatever the game does with its own handle.
ClientExports findClient() {
    ClientExports found;
    ClientSearch search;
    if (dl_iterate_phdr(matchClient, &search) == 0) return found;
    void* library = dlopen(search.path, RTLD_NOLOAD | RTLD_NOW);
    if (library == nullptr) return found;
    found.createInterface = reinterpret_cast<CreateInterfaceFunction>(dlsym(library, "CreateInterface"));
    found.getCallback = reinterpret_cast<GetCallbackFunction>(dlsym(library, "Steam_BGetCallback"));
    found.freeLastCallback = reinterpret_cast<FreeLastCallbackFunction>(dlsym(library, "Steam_FreeLastCallback"));
    if (found.getCallback == nullptr || found.freeLastCallback == nullptr) {
        dlclose(library);
        return ClientExports{};
    }
    return found;
}
#endif

}  // namespace

void connectSteam(LuaHost& host) {
    ModuleState& s = moduleState;
    // A connection made afresh: nothing of an earlier one stays.
    s.pipeHandle = 0;
    s.userHandle = 0;
    s.steamUser = nullptr;
    s.friends002 = nullptr;
    s.friends005 = nullptr;
    const ClientExports client = findClient();
    s.getCallback = client.getCallback;
    s.freeLastCallback = client.freeLastCallback;
    CreateInterfaceFunction create = client.createInterface;
    s.steamClient = create != nullptr ? static_cast<ISteamClient007*>(create(QUILLFEN_STEAMCLIENT007, nullptr)) : nullptr;
    if (s.steamClient == nullptr) {
        host.printMessage(messages::kNoSteamClient);
        return;
    }

    s.pipeHandle = s.steamClient->createPipe();
    if (s.pipeHandle == 0) host.printMessage(messages::kNoPipe);

    s.userHandle = s.steamClient->connectToGlobalUser(s.pipeHandle);
    if (s.userHandle == 0) host.printMessage(messages::kNoUser);

    s.steamUser = static_cast<ISteamUser012*>(s.steamClient->userInterface(s.userHandle, s.pipeHandle, QUILLFEN_STEAMUSER012));
    if (s.steamUser != nullptr && !s.steamUser->isLoggedOn()) host.printMessage(messages::kOffline);

    s.friends002 = static_cast<ISteamFriends002*>(s.steamClient->friendsInterface(s.userHandle, s.pipeHandle, QUILLFEN_STEAMFRIENDS002));
    s.friends005 = static_cast<ISteamFriends005*>(s.steamClient->friendsInterface(s.userHandle, s.pipeHandle, QUILLFEN_STEAMFRIENDS005));
}

}  // namespace quillfen
