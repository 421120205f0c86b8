#include "client_library.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <luahost/shared_library.h>
#include <quillfen/steam.h>

namespace quillfen_host {
namespace {
void* g_clientLibrary = nullptr;  // the one loadClientLibrary loaded
}  // namespace

void* clientExport(const char* name) {
    return g_clientLibrary != nullptr ? luahost::sharedLibrarySymbol(g_clientLibrary, name) : nullptr;
}

bool loadClientLibrary(const std::string& path, std::string* error) {
    void* library = luahost::openSharedLibrary(path, error);
    if (library == nullptr) return false;
    // The three exports of a client library.
    for (const char* name : {"CreateInterface", "Steam_BGetCallback", "Steam_FreeLastCallback"}) {
        if (luahost::sharedLibrarySymbol(library, name) != nullptr) continue;
        luahost::closeSharedLibrary(library);
        if (error != nullptr) *error = path + ": not a Steam client library: it has no " + name + " export";
        return false;
    }
#if defined(_WIN32)
    // The module imports the client DLL by name (steamclient.dll, or
    // steamclient64.dll on 64-bit): the loader takes the DLL of that name
    // that is already in the process.
    const bool linked = GetModuleHandleA(QUILLFEN_CLIENT_LIBRARY) == static_cast<HMODULE>(library);
    const char* const notLinked = "not named " QUILLFEN_CLIENT_LIBRARY ", so the module would not link it";
#else
    // The module finds the loaded object whose file name is steamclient.so,
    // wherever it is and whatever its SONAME.
    const size_t slash = path.rfind('/');
    const bool linked = path.substr(slash == std::string::npos ? 0 : slash + 1) == QUILLFEN_CLIENT_LIBRARY;
    const char* const notLinked = "its file name is not " QUILLFEN_CLIENT_LIBRARY ", so the module would not find it";
#endif
    if (!linked) {
        luahost::closeSharedLibrary(library);
        if (error != nullptr) *error = path + ": " + notLinked;
        return false;
    }
    g_clientLibrary = library;
    return true;
}

}  // namespace quillfen_host
