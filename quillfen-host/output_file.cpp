#include "output_file.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "interrupt.h"

namespace quillfen_host {
namespace {

namespace fs = std::filesystem;

// Whether an existing file may be written: an output does not replace a
// file its owner made read-only.
bool mayWrite(const std::string& path) {
#if defined(_WIN32)
    return _access(path.c_str(), 2) == 0;
#else
    return access(path.c_str(), W_OK) == 0;
#endif
}

// A new file, made here and only here: none of that name may be there. It
// keeps the permissions and, where the process may give it, the owner of
// `modeOf` (the file it replaces), when given.
std::FILE* createNew(const std::string& path, const std::string& modeOf) {
#if defined(_WIN32)
    (void)modeOf;
    // Shared for deletion: a second Ctrl-C removes it while it is open.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS       ? EEXIST
                : code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ? ENOENT
                : code == ERROR_FILENAME_EXCED_RANGE                          ? ENAMETOOLONG
                : code == ERROR_ACCESS_DENIED                                  ? EACCES
                                                                               : EIO;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (!modeOf.empty() && stat(modeOf.c_str(), &st) == 0) {
        // The owner first: a change of owner clears the set-id bits.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, st.st_uid, gid_t(-1)) != 0) {
            // Not the process's to give: the file is its own, as any it makes.
        }
        fchmod(fd, st.st_mode & 07777);
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
    return file;
#endif
}

// The whole file in the place of `target`, in one step: a reader sees the
// old file or the new one, never a part.
bool replaceFile(const std::string& partial, const std::string& target) {
#if defined(_WIN32)
    if (MoveFileExA(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return std::rename(partial.c_str(), target.c_str()) == 0;
#endif
}

// The file's bytes on the disk before it replaces another.
bool syncFile(const std::string& path, std::FILE* file) {
#if defined(_WIN32)
    if (file != nullptr) return _commit(_fileno(file)) == 0;
    const int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
    if (fd < 0) return true;
    const bool ok = _commit(fd) == 0;
    _close(fd);
    return ok;
#else
    int fd = file != nullptr ? fileno(file) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    if (file == nullptr) ::close(fd);
    return ok;
#endif
}

// The longest name a file in `folder` may have.
size_t longestName(const std::string& folder) {
#if defined(_WIN32)
    (void)folder;
    return 255;
#else
    const long most = pathconf(folder.c_str(), _PC_NAME_MAX);
    return most > 0 ? size_t(most) : 255;
#endif
}

// `name` cut to `most` bytes at most, at a UTF-8 character's start.
std::string cutName(const std::string& name, size_t most) {
    if (name.size() <= most) return name;
    size_t n = most;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

std::string separatorsAsSlashes(std::string text) {
#if defined(_WIN32)
    for (char& c : text)
        if (c == '\\') c = '/';
#endif
    return text;
}

}  // namespace

std::string resolvedTarget(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    // Each link in turn, as open() follows them; a loop ends at 40.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code linkError;
        if (!fs::is_symlink(fs::symlink_status(p, linkError))) break;
        const fs::path next = fs::read_symlink(p, linkError);
        if (linkError) break;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    const fs::path name = p.filename();
    fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    if (ec) folder = p.parent_path();
    fs::path out = (name.empty() || name == "." || name == "..") ? fs::weakly_canonical(p, ec) : folder / name;
    return separatorsAsSlashes(out.lexically_normal().string());
}

bool OutputFile::open(const std::string& path, const char* what, Slot slot, bool keepOpen, std::string* error) {
    discard();
    what_ = what;
    path_ = path;
    slot_ = slot;
    auto refuse = [&](int code) {
        *error = "cannot write " + what_ + " " + path + ": " + std::strerror(code);
        partial_.clear();
        return false;
    };
    target_ = resolvedTarget(path);
#if defined(_WIN32)
    // A device (NUL, CON, or a Unix one under Wine) is written as it is.
    HANDLE device = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(device);
        CloseHandle(device);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            target_ = path;
            existed_ = true;
            partial_.clear();
            if (keepOpen) {
                file_ = std::fopen(target_.c_str(), "wb");
                if (file_ == nullptr) return refuse(errno);
            }
            open_ = true;
            return true;
        }
    }
#endif
    std::error_code ec;
    const fs::file_status status = fs::status(target_, ec);
    if (fs::is_directory(status)) return refuse(EISDIR);
    existed_ = fs::exists(status);
    if (existed_ && !fs::is_regular_file(status)) {
        // A device or a pipe is written as it is.
        partial_.clear();
        if (keepOpen) {
            file_ = std::fopen(target_.c_str(), "wb");
            if (file_ == nullptr) return refuse(errno);
        }
        open_ = true;
        return true;
    }
    if (existed_ && !mayWrite(target_)) return refuse(EACCES);
#if defined(_WIN32)
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    const size_t slash = target_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const size_t most = longestName(folder);
    std::FILE* made = nullptr;
    for (int attempt = 0; made == nullptr && attempt < 100; ++attempt) {
        // The temporary name fits wherever the target's does: the target's
        // name is cut to leave room for the suffix.
        const std::string suffix = ".quillfen-" + std::to_string(process) +
                                   (attempt > 0 ? "-" + std::to_string(attempt) : "") + ".partial";
        const std::string cut = most > suffix.size() + 1 ? cutName(name, most - suffix.size()) : std::string("q");
        partial_ = (folder == "/" ? "/" : folder + "/") + cut + suffix;
        made = createNew(partial_, existed_ ? target_ : std::string());
        if (made == nullptr && errno != EEXIST) break;
    }
    if (made == nullptr) return refuse(errno);
    if (keepOpen) {
        file_ = made;
    } else {
        std::fclose(made);
    }
    setPartialFile(slot_, partial_, what_ + " " + path_);
    open_ = true;
    return true;
}

bool OutputFile::commit(int writeError, std::string* error) {
    if (!open_) return true;
    int saved = writeError;
    bool ok = saved == 0;
    if (file_ != nullptr) {
        errno = 0;
        ok = ok && std::fflush(file_) == 0 && std::ferror(file_) == 0;
        if (!ok && saved == 0) saved = errno;
    }
    if (ok && !partial_.empty() && !syncFile(partial_, file_)) {
        ok = false;
        saved = errno;
    }
    if (file_ != nullptr) {
        errno = 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (ok && !closed) {
            ok = false;
            saved = errno;
        }
    }
    if (ok && !partial_.empty() && !replaceFile(partial_, target_)) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        const bool hadPartial = !partial_.empty();
        discard();
        *error = what_ + " " + path_ + " was not written whole: " + std::strerror(saved != 0 ? saved : EIO) +
                 (!hadPartial ? "" : existed_ ? "; the file there is as it was" : "; no file was made");
        return false;
    }
    setPartialFile(slot_, "", "");
    partial_.clear();
    open_ = false;
    return true;
}

void OutputFile::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!partial_.empty()) {
        std::remove(partial_.c_str());
        setPartialFile(slot_, "", "");
    }
    partial_.clear();
    open_ = false;
}

}  // namespace quillfen_host
