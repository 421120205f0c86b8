#include "platform.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#endif

namespace quillfen::testing {

namespace {

std::string readAll(std::FILE* pipe) {
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    return output;
}

}  // namespace

#if defined(_WIN32)
// cmd.exe runs the line: each argument in double quotes and the whole line
// in one more pair, which cmd takes off. cmd would still read quotes, %, ^
// and its operators inside an argument: the tests pass none.
std::string runHostProgram(const std::vector<std::string>& arguments, int* status, bool withErrors) {
    for (const std::string& a : arguments) {
        if (a.find_first_of("\"%^&|<>") != std::string::npos) {
            *status = -1;
            return "runHostProgram: an argument that cmd.exe would read: " + a;
        }
    }
    std::string host = QUILLFEN_HOST_PATH;
    for (char& c : host)
        if (c == '/') c = '\\';
    std::string line = "\"\"" + host + "\"";
    for (const std::string& a : arguments) line += " \"" + a + "\"";
    line += withErrors ? " 2>&1\"" : " 2>NUL\"";
    std::FILE* pipe = _popen(line.c_str(), "rb");
    if (pipe == nullptr) {
        *status = -1;
        return {};
    }
    std::string output = readAll(pipe);
    *status = _pclose(pipe);
    return output;
}

void* openLibrary(const std::string& path, std::string* error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr && error != nullptr) *error = path + ": error " + std::to_string(GetLastError());
    return library;
}

void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
std::string runHostProgram(const std::vector<std::string>& arguments, int* status, bool withErrors) {
    auto quoted = [](const std::string& text) {
        std::string q = "'";
        for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string line = quoted(QUILLFEN_HOST_PATH);
    for (const std::string& a : arguments) line += " " + quoted(a);
    line += withErrors ? " 2>&1" : " 2>/dev/null";
    std::FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return {};
    }
    std::string output = readAll(pipe);
    const int result = pclose(pipe);
    *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

void* openLibrary(const std::string& path, std::string* error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) *error = dlerror();
    return library;
}

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

void closeLibrary(void* library) { dlclose(library); }
#endif

}  // namespace quillfen::testing
