// Shared libraries by their path, as the reference host loads its module and
// quillfen-host the client: dlopen, or LoadLibrary on Windows.
#pragma once

#include <string>

namespace luahost {

// Loads the library the path names (a relative path from the current
// folder, never a search); null on failure, with `error` the path and the
// loader's reason.
void* openSharedLibrary(const std::string& path, std::string* error);
// One of its exports by name; null when it has none.
void* sharedLibrarySymbol(void* library, const char* name);
void closeSharedLibrary(void* library);

}  // namespace luahost
