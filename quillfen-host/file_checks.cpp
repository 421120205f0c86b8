#include "file_checks.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <lua.hpp>
#include <steamsim/frames.h>

#include "output_file.h"
#include "program_paths.h"

namespace quillfen_host {
namespace {

// A file's identity: its device and inode, or on Windows its volume and
// file index; `known` false when there is no such file.
struct FileId {
    bool known = false;
    uint64_t volume = 0;
    uint64_t index = 0;
    bool regular = false;
    bool volumeKnown = true;  // false: Wine answers the index of standard input's file, not its volume
    bool operator==(const FileId& o) const {
        return known && o.known && index == o.index && (!volumeKnown || !o.volumeKnown || volume == o.volume);
    }
};

#if defined(_WIN32)
// ntdll's file queries, for a handle GetFileInformationByHandle refuses
// (Wine's standard input redirected from a file): the file's index and its
// volume's serial number.
struct NtIoStatus {
    void* pointer;
    ULONG_PTR information;
};
using NtQueryFile = LONG(WINAPI*)(HANDLE, NtIoStatus*, void*, ULONG, int);

bool ntIdentity(HANDLE handle, FileId* id) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return false;
    auto queryFile = reinterpret_cast<NtQueryFile>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")));
    auto queryVolume =
        reinterpret_cast<NtQueryFile>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryVolumeInformationFile")));
    if (queryFile == nullptr || queryVolume == nullptr) return false;
    NtIoStatus io{};
    LARGE_INTEGER index{};
    if (queryFile(handle, &io, &index, sizeof index, 6 /* FileInternalInformation */) != 0) return false;
    struct {
        LARGE_INTEGER created;
        ULONG serial;
        ULONG labelLength;
        BOOLEAN objects;
        WCHAR label[64];
    } volume{};
    id->volumeKnown = queryVolume(handle, &io, &volume, sizeof volume, 1 /* FileFsVolumeInformation */) == 0;
    id->known = true;
    id->volume = volume.serial;
    id->index = uint64_t(index.QuadPart);
    id->regular = true;
    return true;
}

FileId identityOfHandle(HANDLE handle) {
    FileId id;
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK) return id;
    if (!GetFileInformationByHandle(handle, &info)) {
        ntIdentity(handle, &id);
        return id;
    }
    id.known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return id;
}

FileId identityOf(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    const FileId id = identityOfHandle(handle);
    CloseHandle(handle);
    return id;
}

FileId identityOfStandardInput() { return identityOfHandle(GetStdHandle(STD_INPUT_HANDLE)); }
#else
FileId identityOfStat(const struct stat& st) {
    FileId id;
    id.known = true;
    id.volume = uint64_t(st.st_dev);
    id.index = uint64_t(st.st_ino);
    id.regular = S_ISREG(st.st_mode);
    return id;
}

FileId identityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return identityOfStat(st);
}

FileId identityOfStandardInput() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) return {};
    return identityOfStat(st);
}
#endif

// A file the run reads: what it is, its path as given, its identity and
// where it resolves to.
struct RunFile {
    std::string what;
    std::string path;
    FileId id;
    std::string resolved;
};

// A path resolved (links followed, absolute), as compared: Windows's names
// are the same whatever their case.
std::string comparablePath(const std::string& path) {
    std::string resolved = resolvedTarget(path);
#if defined(_WIN32)
    for (char& c : resolved)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
#endif
    return resolved;
}

void addRunFile(std::vector<RunFile>* files, const std::string& what, const std::string& path) {
    if (path.empty()) return;
    files->push_back({what, path, identityOf(path), comparablePath(path)});
}

// Where `require(name)` finds its file, as the package library of a state
// made now searches (package.path, then package.cpath, then the C root's
// file of a dotted name): "" when none is found.
std::string libraryFile(const std::string& name, bool ignoreEnvironment) {
    struct Paths {
        bool noEnvironment;
        std::string path, cpath;
    } paths{ignoreEnvironment, {}, {}};
    lua_State* S = luaL_newstate();
    if (S == nullptr) return "";
    lua_cpcall(
        S,
        [](lua_State* L) {
            auto* out = static_cast<Paths*>(lua_touserdata(L, 1));
            if (out->noEnvironment) {
                lua_pushboolean(L, 1);
                lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
            }
            lua_pushcfunction(L, luaopen_package);
            lua_call(L, 0, 1);
            lua_getfield(L, -1, "path");
            lua_getfield(L, -2, "cpath");
            if (const char* p = lua_tostring(L, -2)) out->path = p;
            if (const char* c = lua_tostring(L, -1)) out->cpath = c;
            return 0;
        },
        &paths);
    lua_close(S);
    auto search = [](const std::string& templates, const std::string& module) -> std::string {
        std::string file = module;
        for (char& c : file)
            if (c == '.') c = LUA_DIRSEP[0];
        size_t from = 0;
        while (from <= templates.size()) {
            size_t end = templates.find(';', from);
            if (end == std::string::npos) end = templates.size();
            std::string candidate = templates.substr(from, end - from);
            from = end + 1;
            if (candidate.empty()) continue;
            for (size_t q = candidate.find('?'); q != std::string::npos; q = candidate.find('?', q + file.size()))
                candidate.replace(q, 1, file);
            if (std::FILE* f = std::fopen(candidate.c_str(), "rb")) {
                std::fclose(f);
                return candidate;
            }
        }
        return "";
    };
    std::string found = search(paths.path, name);
    if (found.empty()) found = search(paths.cpath, name);
    if (found.empty() && name.find('.') != std::string::npos) found = search(paths.cpath, name.substr(0, name.find('.')));
    return found;
}

// The files of the program itself: the executable and every library
// mapped into the process now (the simulator, Lua, the C runtime).
void addProgramFiles(std::vector<RunFile>* files) {
#if defined(_WIN32)
    HMODULE modules[1024];
    DWORD needed = 0;
    if (K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) {
        const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), DWORD(std::size(modules)));
        for (DWORD i = 0; i < count; ++i) {
            char name[32768];
            const DWORD n = GetModuleFileNameA(modules[i], name, DWORD(sizeof name));
            if (n == 0 || n >= sizeof name) continue;
            const std::string path(name, n);
            const size_t slash = path.find_last_of("\\/");
            std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
            for (char& c : base) c = char(std::tolower(static_cast<unsigned char>(c)));
            addRunFile(files, i == 0 ? "the program" : base == "steamsim.dll" ? "the simulator" : "a library of the program", path);
        }
    }
#else
    std::vector<char> exe(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    const std::string program = n > 0 ? std::string(exe.data(), size_t(n)) : std::string();
    addRunFile(files, "the program", program);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return;
    std::set<std::string> seen{program};
    char line[8192];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        const char* slash = std::strchr(line, '/');
        if (slash == nullptr) continue;
        std::string path(slash);
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
        if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) continue;
        if (!seen.insert(path).second) continue;
        const std::string simulatorName = "/libsteamsim.so";
        const bool simulator = path.size() >= simulatorName.size() &&
                               path.compare(path.size() - simulatorName.size(), simulatorName.size(), simulatorName) == 0;
        addRunFile(files, simulator ? "the simulator" : "a library of the program", path);
    }
    std::fclose(maps);
#endif
}

// Whether a script file can be read ("-" is standard input); `error` says why not.
bool readable(const std::string& path, std::string* error) {
    if (path == "-") return true;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        *error = path + ": " + std::strerror(EISDIR);
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

}  // namespace

int checkOutputFiles(const Options& options, char** argv) {
    std::vector<std::pair<std::string, std::string>> outputs;  // option, path
    if (!options.record.empty()) outputs.emplace_back("--record", options.record);
    if (!options.transcript.empty() && options.transcript != "-") outputs.emplace_back("--transcript", options.transcript);
    if (outputs.empty()) return kGoOn;

    std::vector<RunFile> inputs;
    if (!options.scenario.empty()) {
        addRunFile(&inputs, "the scenario", options.scenario);
    } else if (const char* named = std::getenv(STEAMSIM_SCENARIO_VARIABLE); named != nullptr && options.client.empty()) {
        addRunFile(&inputs, STEAMSIM_SCENARIO_VARIABLE "'s scenario", named);
    }
    for (const std::string& state : options.states) addRunFile(&inputs, "the --state file", state);
    const bool fromInput = options.script >= 0 && std::strcmp(argv[options.script], "-") == 0;
    if (options.script >= 0 && !fromInput) addRunFile(&inputs, "the script", argv[options.script]);
    if (const FileId in = identityOfStandardInput(); in.known && in.regular)
        inputs.push_back({fromInput ? "the script's standard input" : "standard input", "-", in, ""});
    const char* init = options.ignoreEnvironment ? nullptr : std::getenv("LUA_INIT");
    if (init != nullptr && init[0] == '@') addRunFile(&inputs, "LUA_INIT's file", init + 1);
    for (const Options::Chunk& chunk : options.chunks)
        if (chunk.library && chunk.engine == 0)
            addRunFile(&inputs, "the library " + chunk.text + "'s file", libraryFile(chunk.text, options.ignoreEnvironment));
    addRunFile(&inputs, "the module", modulePath(options));
    addRunFile(&inputs, "the client library", clientPath(options));
    addProgramFiles(&inputs);

    std::vector<std::pair<std::string, FileId>> targets;
    for (const auto& [option, path] : outputs) {
        const std::string target = comparablePath(path);
        const FileId id = identityOf(resolvedTarget(path));
        targets.emplace_back(target, id);
        // A device or a pipe is written as it is: no file is replaced.
        if (id.known && !id.regular) continue;
        for (const RunFile& input : inputs) {
            if (id == input.id || (!input.resolved.empty() && input.resolved == target)) {
                const std::string shown = input.path == "-" ? "" : " " + input.path;
                return badCommandLine(option + " " + path + " is " + input.what + shown +
                                      ", which the run reads: give another file");
            }
        }
    }
    if (targets.size() == 2 && (targets[0].first == targets[1].first || targets[0].second == targets[1].second))
        return badCommandLine("--record and --transcript need two files");
    return kGoOn;
}

int checkScripts(const Options& options, char** argv) {
    std::vector<std::string> scripts = options.states;
    if (options.script >= 0) scripts.push_back(argv[options.script]);
    std::string error;
    for (const std::string& script : scripts) {
        if (!readable(script, &error)) {
            std::fprintf(stderr, "quillfen-host: cannot read the script %s\n", error.c_str());
            return kUnusable;
        }
    }
    return kGoOn;
}

}  // namespace quillfen_host
