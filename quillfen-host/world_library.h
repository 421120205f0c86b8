// The world library of quillfen-host: `require("quillfen.world")`
// in a script, the console or a busted test moves the simulated client's
// world (frames, accounts, groups, events, the transcript, another
// scenario). It is the host's, never the module's: a game has no such thing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <luahost/reference_host.h>

namespace quillfen_host {

// What the host shares with every state's copy of the library.
class WorldControl {
public:
    // `simulated` is false with --client, where the library refuses to
    // load. `frame` runs one frame in every state.
    explicit WorldControl(bool simulated) : simulated_(simulated) {}
    void setFrame(std::function<void()> frame) { frame_ = std::move(frame); }

    // One frame, as the host runs them. RunFrames refuses to run while one
    // is under way (from a hook).
    void runFrame();
    bool inFrame() const { return inFrame_; }
    // Shut-down has begun (ShutDown hooks, gmod_close, the states closing,
    // their finalizers): no frame runs any more, and RunFrames and Load
    // refuse.
    void beginShutDown() { shuttingDown_ = true; }
    bool shuttingDown() const { return shuttingDown_; }
    bool simulated() const { return simulated_; }

    // The Lua errors of the frames RunFrames runs, in any state: kept here
    // while it runs instead of written and counted, then raised by it.
    struct FrameErrors {
        int count = 0;
        int frame = 0;      // the first one's
        std::string first;  // its report: the hook, the message, the traceback
    };
    void beginTakingErrors() { taking_ = true, errors_ = FrameErrors{}; }
    const FrameErrors& endTakingErrors() {
        taking_ = false;
        return errors_;
    }
    // Output::taken of every state: whether the error, made in `frame`, is
    // RunFrames's.
    bool takeError(int frame, std::string_view report);

    // The clock of the frames that run while the console waits.
    bool paused() const { return paused_; }
    void setPaused(bool paused) { paused_ = paused; }

private:
    std::function<void()> frame_;
    bool simulated_;
    bool inFrame_ = false;
    bool paused_ = false;
    bool shuttingDown_ = false;
    bool taking_ = false;
    FrameErrors errors_;
};

// Makes `require("quillfen.world")` load the library in the host's state.
// `control` and `host` must outlive the state.
void openWorldLibrary(luahost::ReferenceHost& host, WorldControl& control);

}  // namespace quillfen_host
