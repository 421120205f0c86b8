// --client PATH: the Steam client library, loaded before the module.
#pragma once

#include <string>

namespace quillfen_host {

// Loads the client library by its path before the module, as a game host
// has it in its process: the module finds it there (on Windows it imports
// the DLL's callback exports by name). It stays loaded for the rest of the
// process. Fails, with `error` naming the path and the reason, when the file
// does not load, lacks one of the client's three exports, or has another
// file name than the one the module looks for (steamclient.dll,
// steamclient64.dll for a 64-bit Windows host, steamclient.so on Linux,
// whatever its SONAME).
bool loadClientLibrary(const std::string& path, std::string* error);
// An export of the client library loadClientLibrary loaded, by its name;
// null when there is none.
void* clientExport(const char* name);

}  // namespace quillfen_host
