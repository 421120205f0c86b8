// What every identifier result goes through (steam_id.cpp).
#pragma once

#include <quillfen/steam.h>

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

bool isValidSteamID(const CSteamID& id);

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
