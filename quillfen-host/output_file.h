// The files quillfen-host writes, --record's and --transcript's: each is
// written to a temporary file beside its target and renamed over it once
// whole, so a reader, a failure or a signal finds the old file or the new
// one, never a part. Every path is absolute from the start: a script that
// changes the current folder changes nothing.
#pragma once

#include <cstdio>
#include <string>

namespace quillfen_host {

// Where a path's file is: the path made absolute, each link followed (a
// dangling one too: the file it names, not yet made), the folders resolved.
std::string resolvedTarget(const std::string& path);

class OutputFile {
public:
    // Which of the signal handler's partial files this one is (interrupt.h).
    enum Slot { kRecording = 0, kTranscript = 1 };

    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary file beside `path`'s target (a device or a pipe
    // is opened as it is, and written directly), so that a place that cannot
    // be written is refused before the run. `what` names the file in
    // messages ("the recording"). `keepOpen`: the FILE stays open for the
    // caller to write; else it is closed and another opens writePath().
    // False with `error` saying why.
    bool open(const std::string& path, const char* what, Slot slot, bool keepOpen, std::string* error);
    bool isOpen() const { return open_; }

    std::FILE* file() const { return file_; }
    // The file written now: the temporary one, or the target itself.
    const std::string& writePath() const { return partial_.empty() ? target_ : partial_; }
    const std::string& path() const { return path_; }
    bool direct() const { return partial_.empty(); }

    // The file written: closes the FILE (when kept open), then renames the
    // temporary file over the target. False with `error` when not written
    // whole (the old file then stays). `writeError`: an errno of a write
    // that failed before (0 for none).
    bool commit(int writeError, std::string* error);
    // The temporary file goes; the target stays as it was.
    void discard();

private:
    std::string what_;
    std::string path_;     // as given
    std::string target_;   // the absolute path of the file it replaces
    std::string partial_;  // the temporary file, absolute; "" for a direct one
    std::FILE* file_ = nullptr;
    bool existed_ = false;
    bool open_ = false;
    Slot slot_ = kRecording;
};

}  // namespace quillfen_host
