#include "program_paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

#include <vector>

#include <quillfen/steam.h>

namespace quillfen_host {
namespace {

#if defined(_WIN32)
const char kModuleFile[] = "gm_quillfen.dll";
#else
const char kModuleFile[] = "gm_quillfen.so";
#endif
const char kClientFile[] = QUILLFEN_CLIENT_LIBRARY;

}  // namespace

#if defined(_WIN32)
std::string executableDirectory() {
    std::vector<char> path(32768);
    DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
    if (n == 0 || n >= path.size()) return ".";
    std::string p(path.data(), n);
    size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool hasFolder(const std::string& path) { return path.find_first_of("/\\:") != std::string::npos; }
#else
// From /proc/self/exe.
std::string executableDirectory() {
    std::vector<char> path(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    std::string p(path.data(), size_t(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

bool hasFolder(const std::string& path) { return path.find('/') != std::string::npos; }
#endif

std::string filePath(const std::string& path) { return hasFolder(path) ? path : "./" + path; }

std::string modulePath(const Options& options) {
    return options.module.empty() ? executableDirectory() + "/" + kModuleFile : filePath(options.module);
}

std::string clientPath(const Options& options) {
    return options.client.empty() ? executableDirectory() + "/" + kClientFile : filePath(options.client);
}

}  // namespace quillfen_host
