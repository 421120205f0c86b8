/* host.h and frames.h as C99 with -pedantic and every warning an error,
 * needing nothing of a C library: compiled into the host header's test, and
 * alone for 32-bit Windows by clang with MSVC's ABI. */
#include <quillfen/host.h>
#include <steamsim/frames.h>

#if defined(__GNUC__) && !defined(__clang__) && defined(_WIN32) && !defined(_WIN64)
#pragma GCC diagnostic ignored "-Wattributes"
#endif

/* Each of frames.h's pointer types is its function's: an assignment of the
 * function to one, in sizeof's operand, compiles without a warning only then
 * (and refers to no function at link time). */
#define SAME_TYPE(name) (void)sizeof(*(name##Function*)0 = &name)
void hostHeaderFramesTypes(void);
void hostHeaderFramesTypes(void) {
    SAME_TYPE(steamsim_loadScenarioFile);
    SAME_TYPE(steamsim_loadScenarioText);
    SAME_TYPE(steamsim_loadDemoWorld);
    SAME_TYPE(steamsim_beginFrame);
    SAME_TYPE(steamsim_frameNumber);
    SAME_TYPE(steamsim_timelineDone);
    SAME_TYPE(steamsim_lastTimelineFrame);
    SAME_TYPE(steamsim_pendingCallbacks);
    SAME_TYPE(steamsim_unreleasedCallbacks);
    SAME_TYPE(steamsim_writeTranscript);
}

/* A class's vtable filled with a C function of its member convention. */
static int32_t QUILLFEN_THISCALL version(quillfen_HostEntry* self) { return self != NULL ? quillfen_kHostInterfaceVersion : 0; }
const quillfen_HostEntryVtbl hostHeaderPartialEntry = {.interfaceVersion = version};
