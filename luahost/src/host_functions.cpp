#include "host_functions.h"

#include <algorithm>
#include <array>
#include <utility>

namespace luahost::detail {

using quillfen::HostFunction;

namespace {

// Host C functions. The trampoline runs on every call a script makes into
// the module, so it does as little as it can: it records the running thread
// as the state's current thread and tail-calls the function. Reading an
// upvalue costs about as much as the rest of the call under LuaJIT, so the
// usual trampolines read none: each of kSlots generated functions serves one
// slot of a process-wide table, and a slot belongs to one (function, state)
// pair from that state's first push of the function until its Lua state is
// closed. Past kSlots pairs, a closure over one userdata holding the pair
// serves instead.
//
// A host function that runs meanwhile on another thread (from inside call,
// through a coroutine) moves the current thread; call puts it back before
// it returns, and nothing else the host does runs Lua code that could.

struct Slot {
    HostFunction f;
    StateBookkeeping* state;  // null: free
};
constexpr int kSlots = FunctionSlots::kSlots;
Slot g_slots[kSlots];
int g_slotsInUse = 0;  // slots [0, g_slotsInUse) have been handed out once
int g_freeSlots[kSlots];  // of those, the ones given back
int g_freeSlotCount = 0;

template <int I>
int slotTrampoline(lua_State* L) {
    const Slot& slot = g_slots[I];
    slot.state->enterThread(L);
    return slot.f(reinterpret_cast<quillfen::LuaThread*>(L));
}

template <int... I>
constexpr std::array<lua_CFunction, sizeof...(I)> makeSlotTrampolines(std::integer_sequence<int, I...>) {
    return {&slotTrampoline<I>...};
}
constexpr std::array<lua_CFunction, kSlots> kSlotTrampolines =
    makeSlotTrampolines(std::make_integer_sequence<int, kSlots>{});

int closureTrampoline(lua_State* L) {
    const Slot* slot = static_cast<const Slot*>(lua_touserdata(L, lua_upvalueindex(1)));
    slot->state->enterThread(L);
    return slot->f(reinterpret_cast<quillfen::LuaThread*>(L));
}

}  // namespace

bool isHostTrampoline(lua_CFunction f) {
    if (f == closureTrampoline) return true;
    for (lua_CFunction t : kSlotTrampolines)
        if (t == f) return true;
    return false;
}

FunctionSlots::FunctionSlots(StateBookkeeping* state) : bookkeeping_(state) {
    std::fill(std::begin(table_), std::end(table_), int16_t(-1));
}

// The slot of (f, this state), taken now if need be; -1 when all are taken.
int FunctionSlots::slotFor(HostFunction f) {
    const uint64_t bits = reinterpret_cast<uintptr_t>(f);
    static_assert(kSlotTable == 1 << 10, "the hash below gives 10 bits");
    size_t place = size_t((bits * 0x9E3779B97F4A7C15u) >> 54);
    for (; table_[place] >= 0; place = (place + 1) & (kSlotTable - 1))
        if (g_slots[table_[place]].f == f) return table_[place];
    int slot = -1;
    if (g_freeSlotCount > 0) slot = g_freeSlots[--g_freeSlotCount];
    else if (g_slotsInUse < kSlots) slot = g_slotsInUse++;
    else return -1;
    table_[place] = int16_t(slot);
    g_slots[slot] = Slot{f, bookkeeping_};
    return slot;
}

void FunctionSlots::push(lua_State* L, HostFunction f) {
    int slot = slotFor(f);
    if (slot >= 0) {
        lua_pushcfunction(L, kSlotTrampolines[size_t(slot)]);
        return;
    }
    auto* pair = static_cast<Slot*>(lua_newuserdata(L, sizeof(Slot)));
    *pair = Slot{f, bookkeeping_};
    lua_pushcclosure(L, closureTrampoline, 1);
}

void FunctionSlots::releaseAll() {
    for (int16_t& slot : table_) {
        if (slot < 0) continue;
        g_slots[slot] = Slot{nullptr, nullptr};
        g_freeSlots[g_freeSlotCount++] = slot;
        slot = -1;
    }
}

}  // namespace luahost::detail
