#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include <steamsim/control.h>
#include <steamsim/frames.h>

#include "client_library.h"
#include "program_paths.h"

namespace quillfen_host {

// The world is loaded through the simulator's plain C interface, as any
// host does (steamsim/frames.h).
int loadWorld(const Options& options) {
    if (!options.client.empty()) return kGoOn;
    // The world library's Transcript answers from the world's start.
    steamsim::setTranscriptEnabled(true);
    std::string scenario = options.scenario;
    if (const char* named = std::getenv(STEAMSIM_SCENARIO_VARIABLE); scenario.empty() && named != nullptr)
        scenario = named;
    char error[4096];
    if (scenario.empty()) {
        steamsim_loadDemoWorld();
    } else if (!steamsim_loadScenarioFile(scenario.c_str(), error, sizeof error)) {
        std::fprintf(stderr, "quillfen-host: %s\n", error);
        return kUnusable;
    }
    if (options.frames < 0 && !options.interactive && steamsim_lastTimelineFrame() > kFrameLimit) {
        std::fprintf(stderr, "quillfen-host: %s: the timeline's last entry is at frame %d, past the %ld frames the host runs (give --frames)\n",
                     scenario.empty() ? "demo.json" : scenario.c_str(), int(steamsim_lastTimelineFrame()), kFrameLimit);
        return kUnusable;
    }
    return kGoOn;
}

int loadClient(const Options& options, std::string* modulePath) {
    std::string error;
    if (!loadClientLibrary(clientPath(options), &error)) {
        std::fprintf(stderr, "quillfen-host: cannot load the client library %s\n", error.c_str());
        return kUnusable;
    }
    *modulePath = quillfen_host::modulePath(options);
    return kGoOn;
}

}  // namespace quillfen_host
