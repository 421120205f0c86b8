#include "hook_warning.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include <lua.hpp>

namespace quillfen_host {
namespace {

// The number of one-letter edits from a to b, b an event name. Nothing is
// allocated: the warning is written from inside hook.Add.
size_t editDistance(std::string_view a, std::string_view b) {
    size_t row[64];
    if (b.size() >= std::size(row)) return SIZE_MAX;
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool hasEventPrefix(std::string_view name) {
    const size_t n = std::strlen(quillfen::kEventPrefix);
    return name.size() >= n && name.compare(0, n, quillfen::kEventPrefix) == 0;
}

}  // namespace

const char* closestEvent(std::string_view name, const quillfen::ModuleEventKind* events, size_t count) {
    const char* closest = nullptr;
    size_t best = SIZE_MAX;
    for (size_t i = 0; i < count; ++i) {
        if (name == events[i].name) return nullptr;
        const size_t d = editDistance(name, events[i].name);
        if (d < best) best = d, closest = events[i].name;
    }
    return closest;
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
