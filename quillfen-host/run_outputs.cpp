#include "run_outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <steamsim/frames.h>

#include "interrupt.h"
#include "output_file.h"

namespace quillfen_host {
namespace {

// --transcript: the file (standard error for '-') the simulator writes the
// transcript to (steamsim/frames.h). A file is written as the recording is:
// to a temporary file beside it, renamed over it when the run ends (os.exit
// and a signal included), so the old file stays whole until then, and stays
// when the run is refused or the transcript is not written whole.
OutputFile g_transcript;
bool g_transcriptOpen = false;

// Closes the simulator's transcript and puts the file in its place; false
// with `error` when it was not written whole. `keep`: false for a refused
// run, which keeps the old file.
bool finishTranscript(bool keep, std::string* error) {
    if (!g_transcriptOpen) return true;
    g_transcriptOpen = false;
    char message[4096];
    const bool written = steamsim_writeTranscript(nullptr, message, sizeof message) != 0;
    if (!keep) {
        g_transcript.discard();
        return true;
    }
    if (!written) {
        // The simulator names the file it wrote, the temporary one: the
        // reason is what follows its last ": ".
        std::string reason = message;
        const size_t colon = reason.rfind(": ");
        if (colon != std::string::npos) reason = reason.substr(colon + 2);
        const bool temporary = !g_transcript.direct();
        g_transcript.discard();
        *error = "the transcript " + g_transcript.path() + " was not written whole: " + reason +
                 (temporary ? "; the file there is as it was" : "");
        return false;
    }
    return g_transcript.commit(0, error);
}

// Lua's os.exit ends the program with exit(): the transcript is put in its
// place then, and one not written whole makes the status 2.
void finishTranscriptAtExit() {
    std::string error;
    if (finishTranscript(true, &error)) return;
    std::fprintf(stderr, "quillfen-host: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(kUnusable);
}

}  // namespace

int openTranscript(const Options& options) {
    if (options.transcript.empty()) return kGoOn;
    char error[4096];
    std::string path = "-";
    if (options.transcript != "-") {
        std::string refusal;
        if (!g_transcript.open(options.transcript, "the transcript", OutputFile::kTranscript, false,
                               &refusal)) {
            std::fprintf(stderr, "quillfen-host: %s\n", refusal.c_str());
            return kUnusable;
        }
        path = g_transcript.writePath();
        endRunOnSignals();
    }
    if (!steamsim_writeTranscript(path.c_str(), error, sizeof error)) {
        const int code = errno;
        g_transcript.discard();
        // A signal while a FIFO waited for its reader ends the run as any
        // signal does.
        if (code == EINTR && interrupted()) return interruptedStatus();
        std::string text = error;
        if (path != options.transcript && options.transcript != "-") {
            const size_t at = text.find(path);
            if (at != std::string::npos) text.replace(at, path.size(), options.transcript);
        }
        std::fprintf(stderr, "quillfen-host: %s\n", text.c_str());
        return kUnusable;
    }
    g_transcriptOpen = true;
    static const bool registered = std::atexit(finishTranscriptAtExit) == 0;
    (void)registered;
    return kGoOn;
}

int closeTranscript(int status, bool refused) {
    std::string error;
    if (!finishTranscript(!refused, &error)) {
        std::fprintf(stderr, "quillfen-host: %s\n", error.c_str());
        return kUnusable;
    }
    return status;
}

int openRecording(const Options& options, Recorder& recorder) {
    if (options.record.empty()) return kGoOn;
    std::string error;
    if (!recorder.open(options.record, options.anonymise, &error)) {
        std::fprintf(stderr, "quillfen-host: %s\n", error.c_str());
        return kUnusable;
    }
    endRunOnSignals();
    return kGoOn;
}

int closeRecording(Recorder& recorder, int status, bool refused) {
    if (refused) {
        recorder.abandon();
        return status;
    }
    std::string error, note;
    if (recorder.finish(&error, &note)) {
        if (!note.empty()) std::fprintf(stderr, "quillfen-host: %s\n", note.c_str());
        return status;
    }
    std::fprintf(stderr, "quillfen-host: %s\n", error.c_str());
    return kUnusable;
}

}  // namespace quillfen_host
