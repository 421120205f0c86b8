// The host objects handed to the module: one ModuleInterface per Lua state (per
// ReferenceHost) is at the same time its HostEntry and its LuaHost; one
// HostModuleManager, the StateManager, serves every state of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <lua.hpp>

#include <luahost/reference_host.h>
#include <quillfen/host.h>

#include "class_table.h"
#include "host_functions.h"
#include "state_bookkeeping.h"

namespace luahost::detail {

// The LuaRefs a host handed out that own a registry reference and are not
// released yet.
class ReferenceAccount {
public:
    void handOut() { ++held_; }
    // One released: true when it was the last held. A release of more than
    // were handed out counts nothing.
    bool giveBack() {
        if (held_ == 0) return false;
        return --held_ == 0;
    }
    size_t held() const { return held_; }

private:
    size_t held_ = 0;
};

// The host interface for one Lua state. Its parts: the state's bookkeeping
// (StateBookkeeping), the host functions it pushed (FunctionSlots), its class
// metatables (ClassTable), the references it handed out (ReferenceAccount),
// the constant strings and the output; the StateManager finds it.
class ModuleInterface final : public quillfen::LuaHost, public quillfen::HostEntry {
public:
    ModuleInterface(lua_State* L, Output output);
    ModuleInterface(const ModuleInterface&) = delete;
    ModuleInterface& operator=(const ModuleInterface&) = delete;

    // After the Lua state is closed. The module may keep references in its
    // static data past it, whose destructors release them later (at unload
    // or exit): while any reference handed out is not released the host
    // stays, detached, and answers refRelease with nothing; the release of
    // the last one frees it. With none out it is freed now. Either way no
    // pointer the module keeps ever reaches freed memory through the
    // manager, which is the process's, never freed.
    static void close(ModuleInterface* host);

    // The host's own entry points run on the main state, host functions on
    // the thread that called them.
    void enterThread(lua_State* L) { bookkeeping_.enterThread(L); }
    int frame() const { return bookkeeping_.frame(); }
    void setFrame(int frame) { bookkeeping_.setFrame(frame); }
    int errorCount() const { return bookkeeping_.errorCount(); }
    void countError() { bookkeeping_.countError(); }

    // Protected call of the function below nargs arguments on L's stack,
    // with the traceback handler. On error: the message and traceback go to
    // the error output (unless Output::taken takes an error that counts),
    // `count` decides whether it counts, the error value is
    // popped and nresults nils are pushed in place of the results.
    int protectedCall(lua_State* L, int nargs, int nresults, bool count = true);
    // Whether Output::taken took an error that would be counted.
    bool takenError(std::string_view message);
    // Writes a message (with a line break added) to the error output.
    void reportError(std::string_view message);
    void writeConsole(std::string_view text) noexcept;

    size_t heldReferences() const { return references_.held(); }

    void observeCalls(CallObserver observer) { callObserver_ = std::move(observer); }
    void checkHookAdds(HookAddCheck check) { hookAddCheck_ = std::move(check); }
    // hook.Add's offer of a new event to the check, on L.
    void checkHookAdd(lua_State* L, std::string_view event);

    // HostEntry (and printMessage below, which serves both)
    int32_t interfaceVersion() override { return quillfen::kHostInterfaceVersion; }
    quillfen::HostModuleManager* moduleManager() override;
    void* stateHandle() override { return bookkeeping_.main(); }

    // LuaHost
    quillfen::HostRef getGlobal(const char* name) override;
    void newGlobalTable(const char* name) override;
    quillfen::HostRef newTable() override;
    quillfen::HostRef metaTable(const char* name, int32_t typeId) override;
    quillfen::HostRef constantString(const char* text) override;
    void pushGlobal(const char* name) override;
    void pushMember(const char* name) override;
    void* checkType(int index, int32_t typeId) override;
    void* getUserData(int index) override;
    const char* getString(int index) override;
    size_t stringLength(int index) override;
    int32_t getInteger(int index) override;
    [[noreturn]] void typeError(int index, const char* expected) override;
    [[noreturn]] void invalidOption(int index) override;
    [[noreturn]] void memoryError() override;
    [[noreturn]] void raiseError(const char* message) override;
    void pushNil() override;
    void pushBool(bool b) override;
    void pushNumber(double x) override;
    void pushString(const char* text) override;
    void pushCFunction(quillfen::HostFunction f) override;
    void pushRef(quillfen::HostRef ref) override;
    void* newUserData(quillfen::HostRef meta, size_t size) override;
    void call(int nargs, int nresults) override;
    void printMessage(const char* text) override;
    void refSetFunction(quillfen::HostRef table, const char* name, quillfen::HostFunction f) override;
    void refSetRef(quillfen::HostRef table, const char* name, quillfen::HostRef value) override;
    quillfen::HostRef refGetMember(quillfen::HostRef table, const char* name) override;
    void refRelease(quillfen::HostRef ref) noexcept override;

    // The record of a value of the class the module bound to `typeId` at
    // `index` of L's stack, and its size; nullptr for any other value.
    const void* recordOf(lua_State* L, int index, int32_t typeId, size_t* size) const;

private:
    friend class StateManager;
    ~ModuleInterface() = default;  // by close, or by the last release after it

    StateBookkeeping bookkeeping_;
    FunctionSlots functions_;  // after bookkeeping_, which it is given
    Output output_;

    // The StateManager's list of every host.
    ModuleInterface* nextHost_ = nullptr;
    ModuleInterface* previousHost_ = nullptr;
    ReferenceAccount references_;

    int handlerRef_ = LUA_NOREF;    // the traceback message handler
    std::map<std::string, int, std::less<>> constants_;  // text -> registry reference
    ClassTable classes_;
    CallObserver callObserver_;
    HookAddCheck hookAddCheck_;

    void detach();
    void tellCall(lua_State* L, int nargs);
    quillfen::HostRef ownedRef(int ref) {
        references_.handOut();
        return ref;
    }
    void* checkOther(int index, int32_t typeId);
    // Keeps the reference of a constant string; false without the memory.
    bool keepConstant(std::string_view text, int ref) noexcept;

    static constexpr int kArrayRefs = 128;
    static void pushRefValue(lua_State* L, quillfen::HostRef ref) { lua_rawgeti(L, LUA_REGISTRYINDEX, ref); }
    // Pushes the table behind ref, or raises when it is not a table.
    void pushTargetTable(lua_State* L, quillfen::HostRef ref, const char* name);
};

// Installs the global `hook` table into L, whose Calls under way `state`
// counts; `host` checks a new event.
void openHookLibrary(lua_State* L, StateBookkeeping* state, ModuleInterface* host);

// While an error is being handled on L inside a hook.Call: pushes where, as
// "hook 'Think', identifier 'id': " for the innermost hook.Call under way on
// L (or "hook 'Think', the gamemode's function: ", or "hook 'Think': " when
// neither ran), and answers true. Answers false, pushing nothing, outside any.
bool pushHookPlace(lua_State* L);
// The same for the hook.Call running at `ar` (a level of L's stack whose
// function is hook.Call).
bool pushHookPlaceAt(lua_State* L, lua_Debug* ar);
bool isHookCall(lua_CFunction f);

// Whether f is one of the trampolines that run the module's functions.
bool isHostTrampoline(lua_CFunction f);

// Pushes "stack traceback:" and a line for each level of L's stack from
// `level` on, as Lua's debug.traceback writes them, except that the host's
// own C functions are named: hook.Call, a hook's entry that is a module
// function, the functions given to nameHostFunction. Raises only when
// memory runs out.
void pushTraceback(lua_State* L, int level);
// Names one of the host's C functions in tracebacks: "[C]: in NAME". With
// `event`, its first argument is an event name: "[C]: in NAME's frame,
// hook.Call("Think")" for "Think", "[C]: in NAME's hook.Call("ShutDown")"
// for another. At most eight, for the process.
void nameHostFunction(lua_CFunction f, const char* name, bool event);

}  // namespace luahost::detail
