/* The simulated client driven by any host, in plain C: load its world, begin
 * its frames, write its transcript. For a host built by another compiler or
 * with another C++ runtime than the simulator (an MSVC-ABI game host, a
 * libc++ one), which cannot call the C++ control API (steamsim/control.h):
 * only scalars and C texts cross, every function is cdecl, none raises or
 * throws, and nothing the simulator allocates is handed over.
 *
 * The simulator's library exports them: libsteamsim.so, which the simulated
 * steamclient.so loads (dlsym on the handle of steamclient.so finds them),
 * and steamsim.dll, beside the simulated steamclient.dll (steamclient64.dll)
 * and loaded with it (GetProcAddress on GetModuleHandleA("steamsim.dll")).
 *
 * Without a call of these, the first operation that needs a world (the
 * module's first call, a frame) loads the scenario file that the
 * environment variable STEAMSIM_SCENARIO names, read then and only then
 * (a pipe or a FIFO works), or the built-in demo world; a world loaded
 * before that is the one used, and STEAMSIM_SCENARIO is never read. Loading
 * the library reads and allocates nothing. No frame begins by itself, so
 * the timeline waits.
 *
 * Threads: the simulator is not thread-safe. It takes no lock: every call
 * of these functions and every call the module makes on the simulated
 * client must come from one thread at a time (a host's frame loop and the
 * module's calls on the same thread, as a game host has them, or a lock of
 * the host's around both).
 *
 * Texts a function answers about a failure are written into the caller's
 * buffer `error` of `errorSize` bytes, cut to fit (at a UTF-8 character's
 * start) and always ended by a zero byte; a null `error` or a size of 0
 * writes nothing.
 */
#ifndef STEAMSIM_FRAMES_H
#define STEAMSIM_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(STEAMSIM_BUILDING)
#define STEAMSIM_FRAMES __declspec(dllexport)
#elif defined(_WIN32)
#define STEAMSIM_FRAMES __declspec(dllimport)
#else
#define STEAMSIM_FRAMES __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define STEAMSIM_CDECL __cdecl
#else
#define STEAMSIM_CDECL
#endif

/* The environment variable naming the scenario file the simulator loads
 * when it starts. */
#define STEAMSIM_SCENARIO_VARIABLE "STEAMSIM_SCENARIO"

#ifdef __cplusplus
extern "C" {
#endif

/* Worlds. Each load replaces the whole world (accounts, groups, timeline,
 * queued callbacks, frame counter back to 0, transcript kept in memory).
 * loadScenarioFile answers 1, or 0 with the world unchanged and `error`
 * naming the file, the place (JSON pointer or line:column) and the fault.
 * A path is the C runtime's fopen's (UTF-8 on Linux, the ANSI code page on
 * Windows). */
STEAMSIM_FRAMES int32_t STEAMSIM_CDECL steamsim_loadScenarioFile(const char* path, char* error, size_t errorSize);
/* The same from the scenario's text (`size` bytes, no zero byte needed);
 * `sourceName` names it in `error`. */
STEAMSIM_FRAMES int32_t STEAMSIM_CDECL steamsim_loadScenarioText(const char* json, size_t size,
                                                                 const char* sourceName, char* error,
                                                                 size_t errorSize);
STEAMSIM_FRAMES void STEAMSIM_CDECL steamsim_loadDemoWorld(void);

/* Frames. beginFrame: the next frame starts (frames count from 1) and its
 * timeline entries happen; a host calls it once a frame, before the frame's
 * hook.Call("Think"). The counter stops at 2147483647 (the last frame a
 * timeline can name) rather than wrap: frameNumber answers that from then
 * on. */
STEAMSIM_FRAMES void STEAMSIM_CDECL steamsim_beginFrame(void);
STEAMSIM_FRAMES int32_t STEAMSIM_CDECL steamsim_frameNumber(void);
/* 1 when no timeline entry is due after this frame (and no overlay close
 * is pending). */
STEAMSIM_FRAMES int32_t STEAMSIM_CDECL steamsim_timelineDone(void);
/* The frame of the timeline's last entry; 0 for none. */
STEAMSIM_FRAMES int32_t STEAMSIM_CDECL steamsim_lastTimelineFrame(void);
/* Callbacks queued and not yet fetched. */
STEAMSIM_FRAMES int32_t STEAMSIM_CDECL steamsim_pendingCallbacks(void);
/* Callbacks fetched and not yet freed: 0 or 1. */
STEAMSIM_FRAMES int32_t STEAMSIM_CDECL steamsim_unreleasedCallbacks(void);
/* Callbacks dropped since the process began: at most 65536 wait to be
 * fetched, and past it the oldest goes (said once a world on standard
 * error, and a transcript line each: "op":"callbackDropped"). */
STEAMSIM_FRAMES uint64_t STEAMSIM_CDECL steamsim_droppedCallbacks(void);

/* The transcript: one JSON object per line for each operation the module
 * makes on the client, from this call on. `path` is a file, made anew (or
 * emptied), or "-" for the simulator's standard error; null or "" turns it
 * off. Each line is flushed as written. Turning it off (or to another file)
 * closes the file before: answers 0 when that file was not written whole,
 * or when the new one cannot be made (the transcript is then off), with
 * `error` saying which and why; else 1. */
STEAMSIM_FRAMES int32_t STEAMSIM_CDECL steamsim_writeTranscript(const char* path, char* error, size_t errorSize);

/* Each function's pointer type, for what dlsym or GetProcAddress answers:
 * steamsim_NAMEFunction for steamsim_NAME. (ISO C converts no object
 * pointer to a function pointer: copy dlsym's answer into one of these
 * with memcpy.) */
typedef int32_t(STEAMSIM_CDECL* steamsim_loadScenarioFileFunction)(const char* path, char* error, size_t errorSize);
typedef int32_t(STEAMSIM_CDECL* steamsim_loadScenarioTextFunction)(const char* json, size_t size,
                                                                    const char* sourceName, char* error,
                                                                    size_t errorSize);
typedef void(STEAMSIM_CDECL* steamsim_loadDemoWorldFunction)(void);
typedef void(STEAMSIM_CDECL* steamsim_beginFrameFunction)(void);
typedef int32_t(STEAMSIM_CDECL* steamsim_frameNumberFunction)(void);
typedef int32_t(STEAMSIM_CDECL* steamsim_timelineDoneFunction)(void);
typedef int32_t(STEAMSIM_CDECL* steamsim_lastTimelineFrameFunction)(void);
typedef int32_t(STEAMSIM_CDECL* steamsim_pendingCallbacksFunction)(void);
typedef int32_t(STEAMSIM_CDECL* steamsim_unreleasedCallbacksFunction)(void);
typedef int32_t(STEAMSIM_CDECL* steamsim_writeTranscriptFunction)(const char* path, char* error, size_t errorSize);

#ifdef __cplusplus
}
#endif

#endif
