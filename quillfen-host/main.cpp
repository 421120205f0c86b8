// quillfen-host, the program script authors try their scripts in. Loads the simulated Steam
// client's world (or, with --client, another client library), then the
// client library and the module, runs Lua (-e chunks, a script, an
// interactive console) and the host's frames, as the game host would. Its
// parts are the quillfen_host library: the command line (options.cpp), the
// file checks (file_checks.cpp), the first steps (startup.cpp), the files it
// writes (run_outputs.cpp) and the states with their frames (states.cpp).

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <string>

#include <steamsim/frames.h>

#include "console.h"
#include "file_checks.h"
#include "interrupt.h"
#include "options.h"
#include "recorder.h"
#include "run_outputs.h"
#include "startup.h"
#include "states.h"

using namespace quillfen_host;

namespace {

// Output as written, line breaks included: what a script prints is the same
// bytes on every platform.
void writeOutputAsIs() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    writeOutputAsIs();
    rememberStartFolder();
    Options options;
    if (int status = parseCommandLine(argc, argv, &options); status != kGoOn) return status;
    if (options.version) {
        std::printf("%s\n", versionLine().c_str());
        std::fflush(stdout);
        // Alone, as lua -v: nothing else runs.
        if (options.script < 0 && options.chunks.empty() && options.states.empty() && !options.interactive)
            return kSucceeded;
    }
    if (int status = checkOutputFiles(options, argv); status != kGoOn) return status;
    if (int status = loadWorld(options); status != kGoOn) return status;
    if (int status = checkScripts(options, argv); status != kGoOn) return status;
    Recorder recorder;
    if (int status = openRecording(options, recorder); status != kGoOn) return status;
    if (int status = openTranscript(options); status != kGoOn) return status;
    std::string modulePath;
    int status = loadClient(options, &modulePath);
    if (status == kGoOn) status = runStates(options, argc, argv, modulePath, recorder);
    // A run refused before its Lua ran (a module that cannot be loaded)
    // leaves the files there as they were.
    const bool refused = status == kUnusable;
    // A bounded queue that dropped callbacks says so, counted.
    if (options.client.empty() && steamsim_droppedCallbacks() > 0)
        std::fprintf(stderr,
                     "quillfen-host: the simulated client dropped %llu callbacks, the oldest, when more than 65536 "
                     "waited to be fetched (the transcript names each)\n",
                     static_cast<unsigned long long>(steamsim_droppedCallbacks()));
    status = closeTranscript(closeRecording(recorder, status, refused), refused);
    // A run a signal ended says so, unless a file was not written.
    return status != kUnusable && interrupted() ? interruptedStatus() : status;
}
