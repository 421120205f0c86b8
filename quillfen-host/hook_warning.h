// quillfen-host's warning about a misspelt event: hook.Add of a name that
// begins as the module's events do but is none of them adds it all the same
// (a game host's hook library takes any name), and the first hook.Add of the
// name writes a warning with its place and the closest event, since such a
// hook never runs.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <luahost/reference_host.h>
#include <quillfen/steam.h>

namespace quillfen_host {

// The name of the event of `events` (`count` of them) closest to `name`, by
// the rule of every "did you mean" (steamsim/closest_name.h: one-letter
// edits, case aside, whole or without the event prefix, the first of the
// closest), however far; nullptr when `name` is one of them, or there is
// none.
const char* closestEvent(std::string_view name, const quillfen::ModuleEventKind* events, size_t count);

// Warns through `write` (each warning a line of its own, its break
// included) of every misspelt event of `host`'s hook.Add, once a name.
void warnOfMisspeltEvents(luahost::ReferenceHost& host, std::function<void(std::string_view)> write);

}  // namespace quillfen_host
