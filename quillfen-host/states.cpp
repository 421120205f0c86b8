#include "states.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <luahost/reference_host.h>
#include <steamsim/control.h>
#include <steamsim/frames.h>

#include "client_library.h"
#include "console.h"
#include "engine_options.h"
#include "hook_warning.h"
#include "interrupt.h"
#include "world_library.h"

namespace quillfen_host {
namespace {

// The Lua states: one, or one for each --state FILE, in their order, each
// with the module opened in it. A frame: the simulated client starts it,
// then the Think of each state in turn. Against another client library the
// host counts the frames itself.
struct States {
    explicit States(bool simulated) : simulated(simulated), world(simulated) {
        world.setFrame([this] { runFrame(); });
    }
    States(const States&) = delete;
    States& operator=(const States&) = delete;
    // The states close in their order; a finalizer run meanwhile finds the
    // frames stopped and the states before its own gone.
    ~States() {
        world.beginShutDown();
        stopLuaNoMore();  // no signal reaches a closed state
        for (auto& host : hosts) host.reset();
    }

    // A frame in every state there is (none once shut-down has begun).
    void runFrame() {
        if (hosts.empty() || !hosts.front()) return;
        int number = 0;
        if (simulated) {
            steamsim_beginFrame();
            number = steamsim_frameNumber();
        } else {
            number = hosts.front()->frameNumber() + 1;
        }
        for (auto& host : hosts)
            if (host) host->think(number);
    }

    const bool simulated;
    Recorder* recorder = nullptr;  // --record's, listening in every state
    // The library's control outlives the states, whose finalizers may still
    // call it while they close.
    WorldControl world;
    std::vector<std::unique_ptr<luahost::ReferenceHost>> hosts;
};

// LUA_INIT, as lua runs it first: its code, or the file it names after '@'.
// A file the run reads later (a --state file, LUA_INIT's), by the path
// given; once a script has changed the current folder, by the path it had
// when the run started, so a chdir changes nothing.
struct StartFolder {
    std::string path;
    StartFolder() {
        std::error_code ignored;
        path = std::filesystem::current_path(ignored).string();
    }
    std::string fileFromStart(const std::string& file) const {
        std::error_code ignored;
        if (path.empty() || std::filesystem::path(file).is_absolute() ||
            std::filesystem::current_path(ignored).string() == path)
            return file;
        return (std::filesystem::path(path) / file).string();
    }
};

const StartFolder& startFolder() {
    static const StartFolder folder;
    return folder;
}

bool runInit(luahost::ReferenceHost& host) {
    const char* init = std::getenv("LUA_INIT");
    if (init == nullptr) return true;
    if (init[0] == '@') return host.runFile(startFolder().fileFromStart(init + 1), {});
    return host.runString(init, "=LUA_INIT");
}

// Makes the states, each with the world library and the module
// loaded, then opens the module and runs the -e chunks and the file in each,
// in their order. An error in -e stops that state's file.
int startStates(States& states, const Options& options, int argc, char** argv, const std::string& modulePath) {
    luahost::Output output;
    output.console = [](std::string_view text) { consoleWrite(stdout, text); };
    output.error = [](std::string_view text) { consoleWrite(stderr, text); };
    output.taken = [&states](std::string_view text) {
        return states.world.takeError(states.simulated ? steamsim_frameNumber() : states.hosts.front()->frameNumber(), text);
    };
    const size_t count = options.states.empty() ? 1 : options.states.size();
    for (size_t i = 0; i < count; ++i) {
        states.hosts.push_back(std::make_unique<luahost::ReferenceHost>(output));
        stopLuaOnSignal(states.hosts.back()->state());
        if (states.recorder != nullptr) states.recorder->listen(*states.hosts.back());
        warnOfMisspeltEvents(*states.hosts.back(), output.error);
        openWorldLibrary(*states.hosts.back(), states.world);
        std::string error;
        if (!states.hosts.back()->loadModule(modulePath, &error)) {
            std::fprintf(stderr, "quillfen-host: cannot load the module %s\n", error.c_str());
            return kUnusable;
        }
    }
    const std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 0; i < count; ++i) {
        luahost::ReferenceHost& host = *states.hosts[i];
        host.setArgs(args, options.script >= 0 ? options.script : argc);
        host.openModule();
        if (options.ignoreEnvironment) ignoreLuaEnvironment(host);
        bool ok = options.ignoreEnvironment || runInit(host);
        for (const Options::Chunk& chunk : options.chunks) {
            if (!ok) break;
            ok = chunk.engine != 0 ? runEngineOption(host, chunk.engine, chunk.text)
                 : chunk.library   ? host.requireLibrary(chunk.text)
                                   : host.runString(chunk.text, "=(command line)");
        }
        if (ok && !options.states.empty()) {
            host.runFile(startFolder().fileFromStart(options.states[i]), {});
        } else if (ok && options.script >= 0) {
            host.runFile(argv[options.script], std::vector<std::string>(argv + options.script + 1, argv + argc));
        }
    }
    return kGoOn;
}

// The simulated world has nothing more to do: its timeline is done and no
// callback waits, or none can ever be fetched (a client without the
// interface or a pipe hands the module none).
bool settled() {
    if (!steamsim_timelineDone()) return false;
    const steamsim::ClientFlags flags = steamsim::clientFlags();
    return steamsim_pendingCallbacks() == 0 || !flags.interface || !flags.pipe;
}

// The frames after the scripts: --frames of them, or, without -i, until the
// simulated world settles. Answers false when it did not settle within
// kFrameLimit frames.
bool runFrames(States& states, const Options& options) {
    if (options.frames >= 0) {
        // A real client's events come in real time: its frames are paced.
        for (long f = 0; f < options.frames && !interrupted(); ++f) {
            if (!states.simulated && f > 0) sleepUnlessInterrupted(1.0 / options.fps);
            if (interrupted()) break;  // it came while the host waited
            states.world.runFrame();
        }
        return true;
    }
    if (options.interactive || !states.simulated) return true;
    for (long f = 0; !settled() && !interrupted(); ++f) {
        if (f == kFrameLimit) {
            std::fprintf(stderr, "quillfen-host: stopped after %ld frames: the world did not settle\n", kFrameLimit);
            return false;
        }
        states.world.runFrame();
    }
    return true;
}

// -i: the console in the first state, with the frames going on at --fps
// (not while the world library has paused its clock).
void runConsole(States& states, const Options& options) {
    WorldControl& world = states.world;
    quillfen_host::runConsole(
        *states.hosts.front(), options.fps, [&] {
            if (!world.paused()) world.runFrame();
        },
        [&] { return world.paused(); });
}

// ShutDown and gmod_close in each state. Answers the Lua errors of the
// whole run.
int shutDown(States& states) {
    states.world.beginShutDown();
    int errors = 0;
    for (auto& host : states.hosts) {
        host->shutDown();
        host->closeModule();
        errors += host->errorCount();
    }
    return errors;
}

int exitStatus(int luaErrors, bool settled) {
    if (luaErrors > 0) return kLuaError;
    return settled ? kSucceeded : kUnsettled;
}

}  // namespace

void rememberStartFolder() { startFolder(); }

int runStates(const Options& options, int argc, char** argv, const std::string& modulePath,
              Recorder& recorder) {
    States states(options.client.empty());
    if (recorder.isOpen()) {
        recorder.start(clientExport("CreateInterface"), states.simulated);
        states.recorder = &recorder;
    }
    if (int status = startStates(states, options, argc, argv, modulePath); status != kGoOn) return status;
    const bool settled = interrupted() || runFrames(states, options);
    if (options.interactive && !interrupted()) runConsole(states, options);
    stopLuaNoMore();  // ShutDown runs whole
    return exitStatus(shutDown(states), settled);
}

}  // namespace quillfen_host
