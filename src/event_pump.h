// The event pump (events.cpp): its entry in the hook "Think", and the
// function through which it raises an event.
#pragma once

#include "call.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// The pump, run from the hook "Think" once a frame.
void listenForEvents(const Call& call);

// The function through which the pump raises the event that
// waits in the record, run by the host in a protected call.
void raisePendingEvent(const Call& call);

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
