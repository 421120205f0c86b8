// Host C functions as Lua functions: the trampolines that run them, and the
// slots of one state that hold its functions.
#pragma once

#include <cstdint>

#include <lua.hpp>

#include <quillfen/host.h>

#include "state_bookkeeping.h"

namespace luahost::detail {

class FunctionSlots {
public:
    static constexpr int kSlots = 512;  // trampolines, process-wide

    // The functions of the state that `state` keeps.
    explicit FunctionSlots(StateBookkeeping* state);
    FunctionSlots(const FunctionSlots&) = delete;
    FunctionSlots& operator=(const FunctionSlots&) = delete;

    // Pushes f as a Lua function: a trampoline that enters the thread it is
    // called on (StateBookkeeping::enterThread) and runs f. Raises only
    // when memory runs out.
    void push(lua_State* L, quillfen::HostFunction f);
    // Gives back every slot this state holds: its Lua state is closed.
    void releaseAll();

private:
    int slotFor(quillfen::HostFunction f);

    StateBookkeeping* bookkeeping_;
    // The slots this state holds, found by their function: an open-addressed
    // table of slot numbers, -1 where none is (never full: it has twice as
    // many places as there are slots).
    static constexpr int kSlotTable = 2 * kSlots;
    int16_t table_[kSlotTable];
};

}  // namespace luahost::detail
