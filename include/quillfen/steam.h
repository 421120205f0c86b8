// The Steam client as the module reaches it: every header of
// include/quillfen/steam/, in layers (each includes only those above it).
//
//   ids.h         identifiers, game identifiers, the client's enumerations
//   callbacks.h   the callback message and the records it hands over
//   events.h      the module's own Lua events and what chooses each
//   interfaces.h  the client's interfaces, laid out as its vtables, and its
//                 library's exports
//   session.h     one client session: connecting, giving it back, and the
//                 game an account plays
//
// Any library that offers these exports and these interfaces, laid out as the
// real client's, serves the module: the real client library or the simulated
// one. Identifiers and game identifiers are passed by value as their 8-byte
// records.
#pragma once

#include <quillfen/steam/ids.h>
#include <quillfen/steam/callbacks.h>
#include <quillfen/steam/events.h>
#include <quillfen/steam/interfaces.h>
#include <quillfen/steam/session.h>
