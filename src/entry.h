// The way into every Lua function of the module: the state found, the
// arguments checked and read by their kinds, the function run, its result
// pushed (entered<F>, runIn<F>).
#pragma once

#include <cstddef>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include <quillfen/host.h>

#include "call.h"
#include "event_pump.h"
#include "kinds.h"
#include "thread_memo.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// ---- the entry ----------------------------------------------------------------
template <class Function>
struct FunctionShape;
template <class Result, class... Arguments>
struct FunctionShape<Result (*)(const Call&, Arguments...)> {
    static constexpr char takes[] = {ArgumentKind<Arguments>::letter..., '\0'};
    static constexpr Gives gives = [] {
        if constexpr (std::is_void_v<Result>) return Gives::nothing;
        else return ResultKind<Result>::gives;
    }();

    // Every argument checked, in order, then every one read, then the
    // function, then its result pushed. Nothing here has a destructor: a
    // check or a push may end the call with a Lua error (a longjmp under
    // PUC Lua).
    template <Result (*F)(const Call&, Arguments...), size_t... I>
    static int run(const Call& call, std::index_sequence<I...>) {
        static_assert(std::is_void_v<Result> || std::is_trivially_destructible_v<Result>);
        const std::tuple<typename ArgumentKind<Arguments>::Checked...> checked{
            ArgumentKind<Arguments>::check(call.host, int(I) + 1)...};
        const std::tuple<Arguments...> arguments{
            ArgumentKind<Arguments>::read(call.host, int(I) + 1, std::get<I>(checked))...};
        (void)checked;
        if constexpr (std::is_void_v<Result>) {
            F(call, std::get<I>(arguments)...);
            return 0;
        } else {
            ResultKind<Result>::push(call, F(call, std::get<I>(arguments)...));
            return 1;
        }
    }
};

// The function F run in a call's state. No C++ exception leaves it: one is
// caught here and, once its handler has ended, raised as Lua's memory
// error. Only the standard library's exceptions are caught: a Lua error
// unwinding through (LuaJIT's) is not one and passes.
template <auto F>
inline int runIn(LuaHost& host, StateRecord& record) {
    using Shape = FunctionShape<decltype(F)>;
    try {
        const Call call{host, record};
        return Shape::template run<F>(call, std::make_index_sequence<sizeof Shape::takes - 1>{});
    } catch (const std::exception&) {
    }
    raiseMemoryError(host);
}

// A call that is not the usual one: its state asked of the host.
// The event pump (event_pump.h): its thread confirms a state's main thread.
template <auto F>
inline constexpr bool isPump = false;
template <>
inline constexpr bool isPump<&listenForEvents> = true;

template <auto F>
[[gnu::noinline]] int enteredElsewhere(LuaThread* thread) {
    constexpr bool pump = isPump<F>;
    const FoundState found = findState(thread, pump);
    if (found.host == nullptr) return 0;
    if (!found.record->started && !found.record->closed) {
        if (pump) return 0;
        raiseNotStarted(*found.host);
    }
    return runIn<F>(*found.host, *found.record);
}

// Whether a call is the usual one, whose state is the last main thread's
// (lastThread): two compares, the last main thread, on the module's OS
// thread.
inline bool usualCall(const LuaThread* thread) {
    return __builtin_expect(lastThread.osThread.load(std::memory_order_relaxed) == runningOSThread() &&
                                lastThread.thread == thread,
                            1);
}

// Every Lua function of the module, registered so.
template <auto F>
int QUILLFEN_CDECL entered(LuaThread* thread) {
    if (!usualCall(thread)) return enteredElsewhere<F>(thread);
    return runIn<F>(*lastThread.host, *lastThread.record);
}

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
