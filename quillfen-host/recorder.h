// quillfen-host --record FILE: what the Steam client shows during a run,
// written when the run ends as a scenario file that gives the simulated
// client the same world and the module the same events on the same frames.
//
// The recorder asks the client through the interfaces and exports the module
// uses (a client session of its own, client_look.h: queries only, it changes
// nothing and fetches no callback), once before the scripts run and again
// about the account of each event the module raises, which the host sees as
// the module raises it. What it saw is written through the simulator's own
// scenario model and writer (steamsim/scenario.h), which its loader reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <luahost/reference_host.h>

namespace quillfen_host {

class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Makes the file the recording is written to now, a temporary one beside
    // `path` (a file that is there stays until the recording replaces it
    // whole), so that a place that cannot be written is refused before the
    // run starts. False, with `error` saying why. `anonymise`: names and
    // identifiers are made up when written. A program that ends by exit()
    // (Lua's os.exit) still writes the recording, and ends with status 2 when
    // it was not written.
    bool open(const std::string& path, bool anonymise, std::string* error);
    bool isOpen() const;

    // Connects to the client library through its CreateInterface and looks
    // at the world as it is now: the local user, every account listed with
    // the flag "all", the local user's groups. `simulated`: the client is
    // the simulator, whose transcript does not show the recorder's calls.
    void start(void* createInterface, bool simulated);

    // Hears the events the module raises in `host`'s state from now on (in
    // each state it is given: an event every state raises is recorded once):
    // each is a timeline entry at its frame, with the account's values as
    // the client gives them when the event is raised.
    void listen(luahost::ReferenceHost& host);

    // Writes the scenario and puts it in the place of `path`. False, with
    // `error`, when it was not written whole: the file there stays as it
    // was, or none is made. `note`, when given, says what a replay does
    // otherwise than the run (events written at later frames).
    bool finish(std::string* error, std::string* note = nullptr);

    // The run was refused before it began: nothing is written, the file
    // there stays as it was.
    void abandon();

private:
    // The events as heard: the overlay's, and a persona change's with the
    // change bit that chose it.
    void overlayEvent(int frame, bool active);
    void personaEvent(int frame, uint64_t persona, uint32_t change);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen_host
