// What the host keeps of one Lua state as it runs: the thread its host
// functions work on, the frame, the errors counted, and the hook.Calls and
// protected calls under way. Set by the host's entry points, the trampolines
// and the hook library; nothing here allocates or calls Lua.
#pragma once

#include <lua.hpp>

namespace luahost::detail {

class StateBookkeeping {
public:
    explicit StateBookkeeping(lua_State* L) : current_(L), main_(L) {}

    // The state whose stack the argument and push operations work on: the
    // thread that entered the running host function (a coroutine has its
    // own), the main state outside any.
    lua_State* current() const { return current_; }
    void enterThread(lua_State* L) { current_ = L; }
    // The state's main thread; null once the state is closed.
    lua_State* main() const { return main_; }
    void detach() {
        main_ = nullptr;
        current_ = nullptr;
    }

    // What FrameNumber() answers.
    int frame() const { return frame_; }
    void setFrame(int frame) { frame_ = frame; }

    // Lua errors so far: script, hooks, ShutDown.
    int errorCount() const { return errors_; }
    void countError() { ++errors_; }

    // hook.Calls under way (the hook library's), and protected calls under
    // way: when the outermost returns no Call can be, whatever raised.
    void beginHookWalk() { ++hookWalks_; }
    void endHookWalk() { --hookWalks_; }
    bool hookWalking() const { return hookWalks_ > 0; }
    void beginProtectedCall() { ++protectedCalls_; }
    void endProtectedCall() {
        if (--protectedCalls_ == 0) hookWalks_ = 0;
    }

private:
    lua_State* current_;
    lua_State* main_;
    int frame_ = 0;
    int errors_ = 0;
    int hookWalks_ = 0;
    int protectedCalls_ = 0;
};

}  // namespace luahost::detail
