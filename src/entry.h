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
#include "records.h"
#include "thread_memo.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// ---- the entry ----------------------------------------------------------------
// A function's parameters after the Call: the client interface it needs
// first, when it needs one (an interface kind, kinds.h), then its Lua
// arguments in order. From them and its result come all a row says besides
// its name and place: what it takes and gives, the interface it needs and
// what it answers without it.
template <class Result, class Interface, class... Arguments>
struct Shape {
    static constexpr bool needsInterface = !std::is_same_v<Interface, NoInterface>;
    static constexpr char takes[] = {ArgumentKind<Arguments>::letter..., '\0'};
    static constexpr Gives gives = [] {
        if constexpr (std::is_void_v<Result>) return Gives::nothing;
        else return ResultKind<Result>::gives;
    }();
    static constexpr Needs needs = [] {
        if constexpr (needsInterface) return Interface::needs;
        else return Needs::nothing;
    }();
    // A function that needs nothing is never without it, and an action
    // without its interface does nothing.
    static constexpr Without without = [] {
        if constexpr (!needsInterface || std::is_void_v<Result>) return Without::unchanged;
        else return ResultKind<Result>::without;
    }();

    // Every argument checked, in order, then every one read, then the
    // interface looked for: without it the zero answer of the result is
    // pushed (an action does nothing); with it the function runs and its
    // result is pushed. Nothing here has a destructor: a check or a push may
    // end the call with a Lua error (a longjmp under PUC Lua).
    template <auto F, size_t... I>
    static int run(const Call& call, std::index_sequence<I...>) {
        static_assert(std::is_void_v<Result> || std::is_trivially_destructible_v<Result>);
        const std::tuple<typename ArgumentKind<Arguments>::Checked...> checked{
            ArgumentKind<Arguments>::check(call.host, int(I) + 1)...};
        const std::tuple<Arguments...> arguments{
            ArgumentKind<Arguments>::read(call.host, int(I) + 1, std::get<I>(checked))...};
        (void)checked;
        if constexpr (needsInterface) {
            const Interface interface(call.steam);
            if (__builtin_expect(!interface.present(), 0)) return answerWithout(call);
            if constexpr (std::is_void_v<Result>) {
                F(call, interface, std::get<I>(arguments)...);
                return 0;
            } else {
                ResultKind<Result>::push(call, F(call, interface, std::get<I>(arguments)...));
                return 1;
            }
        } else if constexpr (std::is_void_v<Result>) {
            F(call, std::get<I>(arguments)...);
            return 0;
        } else {
            ResultKind<Result>::push(call, F(call, std::get<I>(arguments)...));
            return 1;
        }
    }

private:
    static int answerWithout(const Call& call) {
        if constexpr (std::is_void_v<Result>) {
            return 0;
        } else {
            ResultKind<Result>::push(call, zeroAnswer<Result>());
            return 1;
        }
    }
};

// The shape of a function's parameter list: the first parameter is its
// interface when it is of an interface kind.
template <class Result, class... Parameters>
struct ShapeOf {
    using type = Shape<Result, NoInterface, Parameters...>;
};
template <class Result, class First, class... Parameters>
struct ShapeOf<Result, First, Parameters...> {
    using type = std::conditional_t<isInterfaceKind<First>, Shape<Result, First, Parameters...>,
                                    Shape<Result, NoInterface, First, Parameters...>>;
};

template <class Function>
struct FunctionShape;
template <class Result, class... Parameters>
struct FunctionShape<Result (*)(const Call&, Parameters...)> : ShapeOf<Result, Parameters...>::type {};

// The function F run in a call's state. No C++ exception leaves it: one is
// caught here and, once its handler has ended, raised as Lua's memory
// error. Only the standard library's exceptions are caught: a Lua error
// unwinding through (LuaJIT's) is not one and passes.
template <auto F>
inline int runIn(LuaHost& host, StateRecord& record) {
    using Shape = FunctionShape<decltype(F)>;
    try {
        const Call call{host, record, steamConnection.session};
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
    const Caller found = findCaller(thread, pump);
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
