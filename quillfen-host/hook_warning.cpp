#include "hook_warning.h"

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <lua.hpp>
#include <steamsim/closest_name.h>

namespace quillfen_host {
namespace {

bool hasEventPrefix(std::string_view name) {
    const size_t n = std::strlen(quillfen::kEventPrefix);
    return name.size() >= n && name.compare(0, n, quillfen::kEventPrefix) == 0;
}

}  // namespace

const char* closestEvent(std::string_view name, const quillfen::ModuleEventKind* events, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (name == events[i].name) return nullptr;
    // However far: the warning is that the name is no event at all, and
    // it names the nearest there is.
    return steamsim::closestName(name, count, [events](size_t i) { return events[i].name; }, quillfen::kEventPrefix).name;
}

// The Lua operations (which may raise Lua's memory error) run while no C++
// object of this frame is alive; the name is remembered after the warning
// is written.
void warnOfMisspeltEvents(luahost::ReferenceHost& host, std::function<void(std::string_view)> write) {
    host.checkHookAdds([warned = std::set<std::string, std::less<>>(), write = std::move(write)](
                           lua_State* L, std::string_view event) mutable {
        if (!hasEventPrefix(event) || warned.count(event) != 0) return;
        const char* closest = closestEvent(event, quillfen::kModuleEvents, quillfen::kModuleEventCount);
        if (closest == nullptr) return;
        luaL_where(L, 2);
        lua_pushliteral(L, "warning: hook.Add: '");
        lua_pushlstring(L, event.data(), event.size());
        lua_pushfstring(L, "' is no event of the module; did you mean '%s'?\n", closest);
        lua_concat(L, 4);
        size_t length = 0;
        const char* warning = lua_tolstring(L, -1, &length);
        write(std::string_view(warning, length));
        lua_pop(L, 1);
        warned.emplace(event);
    });
}

}  // namespace quillfen_host
