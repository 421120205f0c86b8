// The hook table the module's events go through: the names it uses in it
// and the lookup of its members.
#pragma once

#include <quillfen/host.h>

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// The hook the pump is added to, and the name of its entry there.
inline constexpr const char* kHookThink = "Think";
inline constexpr const char* kHookEntry = "QuillfenListenForEvents";

// Pushes hook.<name>, looked up as Lua code would.
void pushHookMember(LuaHost& host, const char* name);

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
