// Control of the simulated Steam client, for the reference host and tests.
// The module never sees this header: it talks to the simulator only through
// include/quillfen/steam.h, as it would to the real client.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <quillfen/steam.h>

#if defined(_WIN32) && defined(STEAMSIM_BUILDING)
#define STEAMSIM_API __declspec(dllexport)
#elif defined(_WIN32)
#define STEAMSIM_API __declspec(dllimport)
#else
#define STEAMSIM_API __attribute__((visibility("default")))
#endif

namespace steamsim {

// Loading a world. Each call replaces the whole world: accounts, groups,
// timeline, pending callbacks, frame counter (back to 0) and transcript.
// On failure the world is left unchanged and `error` names the source, the
// place (JSON pointer or line:column) and the fault.
STEAMSIM_API bool loadScenario(std::string_view json, std::string_view sourceName, std::string* error);
// A scenario file is read to kMostScenarioBytes at the most: a larger one
// (or one without end) is refused, as is a read error, with its reason.
inline constexpr size_t kMostScenarioBytes = size_t(64) << 20;
STEAMSIM_API bool loadScenarioFile(const std::string& path, std::string* error);
STEAMSIM_API void loadDemoWorld();
// A world read once and loaded again and again (a fuzzer starts every input
// from one): loading it is loadScenario's, without reading the text again.
// readScenario answers null on failure, with `error` as loadScenario's.
struct ParsedScenario;
STEAMSIM_API std::shared_ptr<const ParsedScenario> readScenario(std::string_view json, std::string_view sourceName,
                                                               std::string* error);
STEAMSIM_API void loadScenario(const ParsedScenario& scenario);
// No world: no account, group or timeline entry, nothing queued, frame 0;
// the memory of the world before is given back.
STEAMSIM_API void clearWorld();
STEAMSIM_API const std::string& demoWorldJson();
// The loaded world without its timeline: no entry happens on a coming frame
// (what is queued already stays queued). For a world that holds still.
STEAMSIM_API void clearTimeline();

// Frames. beginFrame advances the frame counter (frames count from 1) and
// applies the timeline entries of the new frame: `set` first, then the
// callback is queued.
STEAMSIM_API void beginFrame();
STEAMSIM_API int frameNumber();
// The frame counter set as if `frame` frames had run (a test of the
// counter's end); the timeline is not applied.
STEAMSIM_API void setFrameNumber(int frame);
// timelineDone: no timeline entry after the current frame, and no overlay
// close still due from activateGameOverlay.
STEAMSIM_API bool timelineDone();
// The frame of the timeline's last entry; 0 when it has none.
STEAMSIM_API int lastTimelineFrame();
// Makes one timeline entry happen now, given as the JSON of an entry without
// its "frame" (the scenario format's keys: persona, group, set, changes,
// overlay, callback, data). On failure nothing happens and `error` says
// "<place>: <fault>", the place a JSON pointer into the entry.
STEAMSIM_API bool applyNow(std::string_view entryJson, std::string* error);
// At most kCallbackQueueLimit callbacks wait to be fetched: past it the
// oldest is dropped, said once a world on standard error, each one a
// transcript line ({"interface":"client","op":"callbackDropped","args":[its
// callback id],"result":<the count so far>}) and counted by
// droppedCallbacks(), since the process began.
inline constexpr size_t kCallbackQueueLimit = 65536;
STEAMSIM_API uint64_t droppedCallbacks();
STEAMSIM_API size_t pendingCallbacks();     // queued and not yet fetched
STEAMSIM_API size_t unreleasedCallbacks();  // fetched and not yet freed (0 or 1)
// The pipes and users the client handed out since the process started, and
// how many of each were given back (BReleaseSteamPipe, ReleaseUser).
struct Connections {
    int pipesMade = 0;
    int pipesReleased = 0;
    int usersConnected = 0;
    int usersReleased = 0;
};
STEAMSIM_API Connections connections();
// The callback Steam_BGetCallback handed out last, freed or not (a module
// may free it before it raises its event); false when none was fetched
// since the world was loaded.
STEAMSIM_API bool lastFetchedCallback(int32_t* callbackId, std::vector<uint8_t>* data);

// Callbacks, handed out by Steam_BGetCallback in the order queued.
STEAMSIM_API void queueCallback(int32_t callbackId, const std::vector<uint8_t>& data);
STEAMSIM_API void queuePersonaChange(quillfen::CSteamID id, uint32_t changeFlags);
STEAMSIM_API void queueOverlay(bool active);

// Start-up failures, as the scenario's "client" object sets them.
struct ClientFlags {
    bool interface = true;          // CreateInterface("SteamClient007") answers
    bool pipe = true;               // createPipe answers a pipe
    bool user = true;               // connectToGlobalUser answers a user
    bool userInterface = true;      // userInterface answers
    bool friendsInterfaces = true;  // friendsInterface answers (both versions)
    bool friends002 = true;         // ... and answers for "SteamFriends002"
    bool friends005 = true;         // ... and for "SteamFriends005"
    bool loggedOn = true;           // isLoggedOn answers true
};
STEAMSIM_API void setClientFlags(const ClientFlags& flags);
STEAMSIM_API ClientFlags clientFlags();

// Transcript: one JSON object per line for every operation the module makes.
// Lines are kept in memory while enabled (off at load), and written to
// `sink` whenever one is set (the host's --transcript), enabled or not.
// transcript() is the lines kept of the current world (since it was loaded
// or the transcript cleared). Memory keeps at least the last
// transcriptKeptLines() lines: once it holds twice as many, that many of the
// oldest are dropped. Lines are numbered from the process's start:
// transcriptFirstLine() is transcript()[0]'s, transcriptWorldStart() the
// current world's first one's.
STEAMSIM_API void setTranscriptEnabled(bool enabled);
STEAMSIM_API void setTranscriptSink(std::FILE* sink);
// While paused no line is made: the host's own look at the client (its
// recording) is not the module's work.
STEAMSIM_API void setTranscriptPaused(bool paused);
STEAMSIM_API const std::vector<std::string>& transcript();
STEAMSIM_API uint64_t transcriptFirstLine();
STEAMSIM_API uint64_t transcriptWorldStart();
STEAMSIM_API size_t transcriptKeptLines();
STEAMSIM_API void clearTranscript();

}  // namespace steamsim
