#include <luahost/shared_library.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string_view>

namespace luahost {

namespace {

// openLibrary: on failure `why` is the loader's reason; `named` says that it
// names the file itself.
#if defined(_WIN32)
std::string windowsMessage(DWORD code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "cannot be loaded";
    return message + " (error " + std::to_string(code) + ")";
}

void* openLibrary(const std::string& path, std::string* why, bool* named) {
    *named = false;
    std::string native = path;
    for (char& c : native)
        if (c == '/') c = '\\';
    // The file the path names from the current folder: LoadLibrary would
    // search a relative path in the program's folder first.
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(native.c_str(), sizeof full, full, nullptr);
    if (length > 0 && length < sizeof full) native.assign(full, length);
    if (GetFileAttributesA(native.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *why = "No such file or directory";
        return nullptr;
    }
    // No error box for a broken file: the reason goes to the caller. The
    // DLLs it imports are looked for beside it first.
    DWORD mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &mode);
    HMODULE library = LoadLibraryExA(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = library == nullptr ? GetLastError() : 0;
    SetThreadErrorMode(mode, nullptr);
    if (library == nullptr) {
        if (code == ERROR_BAD_EXE_FORMAT) *why = sizeof(void*) == 8 ? "not a 64-bit Windows DLL" : "not a 32-bit Windows DLL";
        else if (code == ERROR_MOD_NOT_FOUND) *why = "a DLL it imports from cannot be found";
        else *why = windowsMessage(code);
    }
    return library;
}

void* findSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* openLibrary(const std::string& path, std::string* why, bool* named) {
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        *why = text != nullptr ? text : "cannot be loaded";
        // The loader's message names the file itself, mostly.
        *named = text != nullptr && std::string_view(text).substr(0, path.size()) == path;
    }
    return library;
}

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void closeLibrary(void* library) { dlclose(library); }
#endif

}  // namespace

void* openSharedLibrary(const std::string& path, std::string* error) {
    std::string why;
    bool named = false;
    void* library = openLibrary(path, &why, &named);
    if (library == nullptr && error != nullptr) *error = named ? why : path + ": " + why;
    return library;
}

void* sharedLibrarySymbol(void* library, const char* name) { return findSymbol(library, name); }

void closeSharedLibrary(void* library) { closeLibrary(library); }

}  // namespace luahost
