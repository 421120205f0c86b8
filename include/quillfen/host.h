// The host's Lua interface as the module sees it.
//
// The module never includes a Lua header: every Lua operation goes through a
// LuaHost. A host C function receives the Lua state it was called in (the
// thread: a coroutine has its own), which the module does not read but hands
// to HostModuleManager::luaHostOf to find that state's LuaHost, and returns
// the number of values it pushed.
//
// One process may run several Lua states, each with its own LuaHost; the
// module is opened (gmod_open) and closed (gmod_close) once in each.
//
// Errors: checkType, typeError and invalidOption raise a Lua error and do not
// return. Depending on the Lua engine that is a longjmp or an unwind, so a
// function calls every raising operation before any object with a destructor
// exists in its frame. None of these functions is noexcept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillfen {

struct HostState;  // opaque; owned by the host
using HostFunction = int (*)(HostState*);

// checkType codes besides the class type ids that metaTable binds.
enum : int32_t { kTypeString = 1, kTypeNumber = 2 };

class LuaHost;

// A reference to a Lua value held by the host. Move-only; the destructor
// releases it, release() releases it early. A reference the host lends (the
// class metatable) costs nothing to release.
class LuaRef {
public:
    LuaRef() noexcept = default;
    LuaRef(LuaHost* host, int32_t ref, bool owned) noexcept : host_(host), ref_(ref), owned_(owned) {}
    LuaRef(LuaRef&& other) noexcept : host_(other.host_), ref_(other.ref_), owned_(other.owned_) { other.host_ = nullptr; }
    LuaRef& operator=(LuaRef&& other) noexcept {
        if (this != &other) {
            release();
            host_ = other.host_;
            ref_ = other.ref_;
            owned_ = other.owned_;
            other.host_ = nullptr;
        }
        return *this;
    }
    LuaRef(const LuaRef&) = delete;
    LuaRef& operator=(const LuaRef&) = delete;
    ~LuaRef() { release(); }

    inline void release() noexcept;
    inline void setFunction(const char* name, HostFunction f) const;
    inline void setRef(const char* name, const LuaRef& value) const;
    inline LuaRef getMember(const char* name) const;

    LuaHost* host() const noexcept { return host_; }
    int32_t ref() const noexcept { return ref_; }
    bool owned() const noexcept { return owned_; }

private:
    LuaHost* host_ = nullptr;
    int32_t ref_ = 0;
    bool owned_ = false;
};

class LuaHost {
public:
    // Globals and tables. getGlobal and LuaRef::getMember are raw lookups:
    // they never run a metamethod and never raise.
    virtual LuaRef getGlobal(const char* name) = 0;
    virtual void newGlobalTable(const char* name) = 0;
    virtual LuaRef newTable() = 0;
    // The class metatable bound to typeId: the same table on every request,
    // empty at the first. Lent by the host; never allocates after the first.
    virtual LuaRef metaTable(const char* name, int32_t typeId) = 0;
    // The Lua string `text`, lent by the host for the life of the state: the
    // same string for the same text. pushRef of it pushes the string without
    // hashing the text again; for the texts a module pushes over and over
    // (its enumeration names), not for texts that change.
    virtual LuaRef constantString(const char* text) = 0;

    // Arguments of the running host function, by 1-based index.
    // checkType returns only when the argument has the type; for a class's
    // type id it answers the record, the pointer getUserData(index) gives,
    // and for the codes null. A method takes its records from it: one host
    // call checks the argument and finds its record.
    virtual void* checkType(int index, int32_t typeId) = 0;
    virtual void* getUserData(int index) = 0;
    virtual const char* getString(int index) = 0;   // null unless string or number
    virtual size_t stringLength(int index) = 0;
    virtual int32_t getInteger(int index) = 0;      // truncated, saturated, NaN is 0
    // Raise Lua 5.1's argument errors: "<expected> expected, got <type>" and
    // "invalid option '<text of the argument>'".
    [[noreturn]] virtual void typeError(int index, const char* expected) = 0;
    [[noreturn]] virtual void invalidOption(int index) = 0;

    // Lookups as Lua code makes them, metamethods included; they raise what
    // the code would ("attempt to index a nil value", or a metamethod's own
    // error). pushGlobal pushes the global `name`; pushMember replaces the
    // value on top of the stack with its field `name`.
    virtual void pushGlobal(const char* name) = 0;
    virtual void pushMember(const char* name) = 0;

    // Pushes.
    virtual void pushNil() = 0;
    virtual void pushBool(bool b) = 0;
    virtual void pushNumber(double x) = 0;
    virtual void pushString(const char* text) = 0;
    virtual void pushCFunction(HostFunction f) = 0;
    virtual void pushRef(const LuaRef& r) = 0;
    // Pushes a new userdata of `size` bytes with the metatable `meta` and
    // returns its memory (8-byte aligned). The record lives as long as Lua
    // keeps the value; Lua's collector frees it.
    virtual void* newUserData(const LuaRef& meta, size_t size) = 0;

    // Calls the value pushed before the n arguments, protected: an error is
    // reported by the host with its traceback and call returns normally.
    virtual void call(int nargs, int nresults) = 0;
    virtual void printMessage(const char* text) = 0;

    // Reference operations behind LuaRef.
    virtual void refSetFunction(const LuaRef& table, const char* name, HostFunction f) = 0;
    virtual void refSetRef(const LuaRef& table, const char* name, const LuaRef& value) = 0;
    virtual LuaRef refGetMember(const LuaRef& table, const char* name) = 0;
    virtual void refRelease(int32_t ref) noexcept = 0;

protected:
    ~LuaHost() = default;
};

class HostModuleManager {
public:
    virtual LuaHost* luaHostFor(void* stateHandle) = 0;
    // The LuaHost of the Lua state that `state` belongs to, as a host C
    // function receives it (the main thread or any coroutine of the state),
    // or null when this manager does not know that state. A manager knows a
    // state from its gmod_open until the state is closed, its finalizers
    // included. It never raises and never allocates; the module calls it
    // only when a call comes from another thread than the one before.
    virtual LuaHost* luaHostOf(HostState* state) = 0;

protected:
    ~HostModuleManager() = default;
};

class HostEntry {
public:
    virtual HostModuleManager* moduleManager() = 0;
    // The state's handle: the HostState* that host C functions called from
    // the state's main thread receive.
    virtual void* stateHandle() = 0;

protected:
    ~HostEntry() = default;
};

inline void LuaRef::release() noexcept {
    if (host_ != nullptr && owned_) host_->refRelease(ref_);
    host_ = nullptr;
}
inline void LuaRef::setFunction(const char* name, HostFunction f) const { host_->refSetFunction(*this, name, f); }
inline void LuaRef::setRef(const char* name, const LuaRef& value) const { host_->refSetRef(*this, name, value); }
inline LuaRef LuaRef::getMember(const char* name) const { return host_->refGetMember(*this, name); }

}  // namespace quillfen

// The module's two exports.
#if defined(_WIN32)
#define QUILLFEN_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define QUILLFEN_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// gmod_open(entry) starts the module in the entry's Lua state; gmod_close(entry)
// tells it that the state is about to close, with the entry that state was
// opened with, while the state still works (its luaHostFor still answers).
// A host calls gmod_close for every state it opened the module in before it
// frees that state's LuaHost. After it the module makes no
// call on that state's LuaHost unless a script of the state calls the module
// again (a finalizer run while the state closes), and then keeps nothing of
// that call.
namespace quillfen {
using GmodOpenFunction = int (*)(HostEntry* entry);
using GmodCloseFunction = int (*)(HostEntry* entry);
}  // namespace quillfen
