// The files a run writes: the transcript (--transcript) and the recording
// (--record), each made before the run so that a place that cannot be
// written is refused then, and put in its place, whole, when the run ends
// (os.exit and a signal included).
#pragma once

#include "options.h"
#include "recorder.h"

namespace quillfen_host {

// --transcript: the file (standard error for '-') the simulator writes the
// transcript to. Answers kGoOn, or the status that ends the run.
int openTranscript(const Options& options);
// The transcript ends with the run (`refused`: a run refused before its Lua
// ran, which keeps the old file); a file not written whole makes the run's
// status kUnusable. Answers the run's status.
int closeTranscript(int status, bool refused);

// --record: the file is made before the run, so a place that cannot be
// written is refused now; Ctrl-C, SIGTERM, SIGHUP and SIGPIPE then end the
// run the orderly way.
int openRecording(const Options& options, Recorder& recorder);
// The recording is written when the run ends, however it ended (a refused
// run writes none: the file there stays); one not written whole makes the
// status kUnusable.
int closeRecording(Recorder& recorder, int status, bool refused);

}  // namespace quillfen_host
