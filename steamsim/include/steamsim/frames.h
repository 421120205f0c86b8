/* The simulator's frames, for a host built by another compiler than the
 * simulator (an MSVC-ABI test host on Windows, without a C runtime): plain C
 * with scalar results, every function cdecl. The C++ control API
 * (steamsim/control.h) does the same and more for hosts of the simulator's
 * own compiler.
 */
#ifndef STEAMSIM_FRAMES_H
#define STEAMSIM_FRAMES_H

#include <stdint.h>

#if defined(_WIN32) && defined(STEAMSIM_BUILDING)
#define STEAMSIM_FRAMES __declspec(dllexport)
#elif defined(_WIN32)
#define STEAMSIM_FRAMES __declspec(dllimport)
#else
#define STEAMSIM_FRAMES __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* beginFrame: the next frame starts, its timeline entries happen. */
STEAMSIM_FRAMES void steamsim_beginFrame(void);
STEAMSIM_FRAMES int32_t steamsim_frameNumber(void);
/* 1 when no timeline entry is due after this frame. */
STEAMSIM_FRAMES int32_t steamsim_timelineDone(void);
/* Callbacks fetched and not yet freed: 0 or 1. */
STEAMSIM_FRAMES int32_t steamsim_unreleasedCallbacks(void);

#ifdef __cplusplus
}
#endif

#endif
