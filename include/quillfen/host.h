// The host's Lua interface as the module sees it: the plugin interface
// between a game host and the module, version 3.
//
// The two sides are built by different compilers (on Windows the game host
// with MSVC, the module with mingw-w64 g++), so this header holds only what
// every C++ compiler of a platform lays out and calls alike. A host
// implements the three classes below; the module calls them.
//
// The rules:
//  - Each class is an interface of pure virtual functions. Its vtable is its
//    functions in declaration order; there are no overloads, no virtual
//    destructors and no data members. A host's class may inherit several of
//    them (the reference host's state is its HostEntry and its LuaHost).
//  - Only scalars (int32_t, int, bool, size_t, double), pointers and
//    function pointers cross a call, as arguments and as results. No virtual
//    function returns a class by value: MSVC and g++ pass the hidden result
//    pointer of such a call in different places. A Lua value the module
//    keeps is a reference number (see below).
//  - No C++ exception crosses a call in either direction. A host that runs
//    out of memory in its own code raises the Lua error memoryError raises;
//    the module catches its own exceptions and does the same. Lua errors do
//    cross: the operations marked "raises" end the running host function
//    with a Lua error, by a longjmp or by an unwind, whichever the host's
//    Lua engine uses. The module therefore has no object with a destructor
//    alive in its frame when it calls one of them, and holds no reference of
//    its own in a frame (only in its records), so an error loses nothing.
//    Every operation that allocates in Lua can raise a memory error.
//  - HostFunction and the two exports are cdecl; the member functions have
//    the platform's default convention for them (thiscall on 32-bit
//    Windows).
//  - Version. HostEntry's first two functions, interfaceVersion and
//    printMessage, keep their places in every version of this interface.
//    gmod_open and gmod_close first ask interfaceVersion; a host that answers
//    another number than kHostInterfaceVersion is told so on its console
//    with printMessage, and the module does nothing else in it.
//
// A host C function receives the Lua state it was called in (the thread: a
// coroutine has its own), which the module does not read but hands to
// HostModuleManager::luaHostOfThread to find that state's LuaHost, and returns the
// number of values it pushed. One process may run several Lua states, each
// with its own LuaHost; the module is opened (gmod_open) and closed
// (gmod_close) once in each. docs/hosts.md says what a host does for each
// operation, and when the module calls it.
//
// C. Compiled as C, this header declares the same interface as C structs,
// as COM's headers declare an interface for C: the name of quillfen::X is
// quillfen_X, each class is a struct whose only member is a pointer to its
// vtable (quillfen_XVtbl, its functions in the same order, each taking the
// object first), and the member functions are declared QUILLFEN_THISCALL.
// A C host fills one vtable per class with its own functions and hands
// the module pointers to its structs. C++ code that defines
// QUILLFEN_HOST_C_INTERFACE before including it gets both.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define QUILLFEN_CDECL __cdecl
#define QUILLFEN_THISCALL __thiscall
#else
#define QUILLFEN_CDECL
#define QUILLFEN_THISCALL
#endif

#ifdef __cplusplus
namespace quillfen {

// The version of this interface that the module speaks.
enum : int32_t { kHostInterfaceVersion = 3 };

// A Lua thread (a state's main thread or a coroutine) as the host hands it
// to its C functions: opaque to the module, owned by the host.
struct LuaThread;
using HostFunction = int(QUILLFEN_CDECL*)(LuaThread*);

// checkType codes besides the class type ids that metaTable binds.
enum : int32_t { kTypeString = 1, kTypeNumber = 2 };

// The type ids the module binds its classes to (metaTable) and asks records
// by (checkType, newUserData). Consecutive, so that a host that caches
// classes by an id's low bits (the reference host does, by its low three)
// gives each its own place; a host that offers its own classes keeps clear
// of them.
enum : int32_t { kTypeCSteamID = 7029, kTypeCGameInfo = 7030, kTypeCAppInfo = 7031 };

// References. A Lua value the module keeps is a reference number that the
// host gave out, meaningful only to the LuaHost that gave it. Two kinds:
//  - owned (getGlobal, newTable, refGetMember): the value stays until the
//    module gives the number back with refRelease, once;
//  - lent (metaTable, constantString): the host keeps the value for the life
//    of the state; the module never releases the number.
// The module passes back only numbers this LuaHost gave it, owned ones only
// until it released them.
using HostRef = int32_t;

class LuaHost {
public:
    // Globals and tables. getGlobal and refGetMember are raw lookups: they
    // never run a metamethod.
    virtual HostRef getGlobal(const char* name) = 0;         // owned; raises
    virtual void newGlobalTable(const char* name) = 0;       // raises
    virtual HostRef newTable() = 0;                          // owned; raises
    // The class metatable bound to typeId: the same table on every request,
    // empty at the first. Lent. Raises at the first request only.
    virtual HostRef metaTable(const char* name, int32_t typeId) = 0;
    // The Lua string `text`, lent for the life of the state: the same string
    // for the same text. pushRef of it pushes the string without hashing the
    // text again; for the texts a module pushes over and over (its
    // enumeration names), not for texts that change. Raises at the first
    // request of a text only.
    virtual HostRef constantString(const char* text) = 0;

    // Arguments of the running host function, by 1-based index.
    // checkType returns only when the argument has the type (else raises);
    // for a class's type id it answers the record, the pointer
    // getUserData(index) gives, and for the codes null. A method takes its
    // records from it: one host call checks the argument and finds its
    // record.
    virtual void* checkType(int index, int32_t typeId) = 0;
    virtual void* getUserData(int index) = 0;
    // Null unless string or number; a number becomes a string in place
    // (raises, out of memory).
    virtual const char* getString(int index) = 0;
    virtual size_t stringLength(int index) = 0;              // raises, as getString
    virtual int32_t getInteger(int index) = 0;               // truncated, saturated, NaN is 0
    // Raise Lua 5.1's argument errors: "<expected> expected, got <type>" and
    // "invalid option '<text of the argument>'", and its memory error, "not
    // enough memory".
    [[noreturn]] virtual void typeError(int index, const char* expected) = 0;
    [[noreturn]] virtual void invalidOption(int index) = 0;
    [[noreturn]] virtual void memoryError() = 0;
    // Raises the error `message`, with the place of the Lua code that called
    // the running host function before it, as luaL_error writes it
    // ("script.lua:3: message"). (Since version 3: the module raises it for
    // a call from another OS thread than the module's.)
    [[noreturn]] virtual void raiseError(const char* message) = 0;

    // Lookups as Lua code makes them, metamethods included; they raise what
    // the code would ("attempt to index a nil value", or a metamethod's own
    // error). pushGlobal pushes the global `name`; pushMember replaces the
    // value on top of the stack with its field `name`.
    virtual void pushGlobal(const char* name) = 0;
    virtual void pushMember(const char* name) = 0;

    // Pushes. pushString and pushCFunction raise, out of memory.
    virtual void pushNil() = 0;
    virtual void pushBool(bool b) = 0;
    virtual void pushNumber(double x) = 0;
    virtual void pushString(const char* text) = 0;
    virtual void pushCFunction(HostFunction f) = 0;
    virtual void pushRef(HostRef ref) = 0;
    // Pushes a new userdata of `size` bytes with the metatable `meta` (a
    // metaTable reference) and returns its memory (8-byte aligned). The
    // record lives as long as Lua keeps the value; Lua's collector frees it.
    // Raises.
    virtual void* newUserData(HostRef meta, size_t size) = 0;

    // Calls the value pushed before the n arguments, protected: an error is
    // reported by the host with its traceback and call returns normally.
    virtual void call(int nargs, int nresults) = 0;
    virtual void printMessage(const char* text) = 0;

    // Operations on referenced tables: set a field to a host function or to
    // a referenced value, get a field (raw; owned). They raise.
    virtual void refSetFunction(HostRef table, const char* name, HostFunction f) = 0;
    virtual void refSetRef(HostRef table, const char* name, HostRef value) = 0;
    virtual HostRef refGetMember(HostRef table, const char* name) = 0;
    // Gives an owned reference back. Never raises; works until the module's
    // gmod_close for the state, and after it as long as the LuaHost exists.
    virtual void refRelease(HostRef ref) = 0;

protected:
    ~LuaHost() = default;
};

class HostModuleManager {
public:
    // The LuaHost of the Lua state being opened or closed, by the handle its
    // HostEntry gives (stateHandle).
    virtual LuaHost* luaHostFor(void* stateHandle) = 0;
    // The LuaHost of the Lua state that the thread `thread` belongs to, as a host C
    // function receives it (the main thread or any coroutine of the state),
    // or null when this manager does not know that state. A manager knows a
    // state from its gmod_open until the state is closed, its finalizers
    // included. It never raises and never allocates; the module calls it
    // only when a call comes from another thread than the one before.
    virtual LuaHost* luaHostOfThread(LuaThread* thread) = 0;

protected:
    ~HostModuleManager() = default;
};

class HostEntry {
public:
    // The version of this interface the host implements:
    // kHostInterfaceVersion. This function and the next keep their places
    // in every version.
    virtual int32_t interfaceVersion() = 0;
    // A line (ending in a line break) on the host's console, whatever the
    // version.
    virtual void printMessage(const char* text) = 0;
    virtual HostModuleManager* moduleManager() = 0;
    // The state's handle: the LuaThread* that host C functions called from
    // the state's main thread receive.
    virtual void* stateHandle() = 0;

protected:
    ~HostEntry() = default;
};

// ---- the module's side -----------------------------------------------------
// LuaRef never crosses the interface: it is the module's own holder of a
// reference number, which releases an owned one when it goes. A module keeps
// it in its records, never in a frame that calls an operation that raises
// (a longjmp would skip its destructor).
class LuaRef {
public:
    LuaRef() noexcept = default;
    static LuaRef owned(LuaHost* host, HostRef ref) noexcept { return LuaRef(host, ref, true); }
    static LuaRef lent(LuaHost* host, HostRef ref) noexcept { return LuaRef(host, ref, false); }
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

    void release() noexcept {
        if (host_ != nullptr && owned_) host_->refRelease(ref_);
        host_ = nullptr;
    }
    // Lets go of the number without giving it back: for a reference of a
    // state that may be gone.
    void forget() noexcept { host_ = nullptr; }

    LuaHost* host() const noexcept { return host_; }
    HostRef ref() const noexcept { return ref_; }

    // The table operations on the referenced table; they raise.
    void setFunction(const char* name, HostFunction f) const { host_->refSetFunction(ref_, name, f); }
    void setRef(const char* name, const LuaRef& value) const { host_->refSetRef(ref_, name, value.ref_); }
    LuaRef getMember(const char* name) const { return owned(host_, host_->refGetMember(ref_, name)); }

private:
    LuaRef(LuaHost* host, HostRef ref, bool owned) noexcept : host_(host), ref_(ref), owned_(owned) {}
    LuaHost* host_ = nullptr;
    HostRef ref_ = 0;
    bool owned_ = false;
};

}  // namespace quillfen
#endif  // __cplusplus

#if !defined(__cplusplus) || defined(QUILLFEN_HOST_C_INTERFACE)
// ---- the same interface in C -----------------------------------------------
// Each vtable lists its class's functions in the order above; what each does
// is said there. g++ and gcc for 32-bit Windows warn under -Wpedantic that
// thiscall is "used for non-class method" on a C function, and apply it all
// the same: the declarations below are kept from the warning, and a C host's
// own functions of these types need the same (-Wno-attributes, or the
// pragma).
#if defined(__GNUC__) && !defined(__clang__) && defined(_WIN32) && !defined(_WIN64)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
#ifdef __cplusplus
extern "C" {
#endif

enum { quillfen_kHostInterfaceVersion = 3 };
enum { quillfen_kTypeString = 1, quillfen_kTypeNumber = 2 };
enum { quillfen_kTypeCSteamID = 7029, quillfen_kTypeCGameInfo = 7030, quillfen_kTypeCAppInfo = 7031 };

typedef struct quillfen_LuaThread quillfen_LuaThread;
typedef int(QUILLFEN_CDECL* quillfen_HostFunction)(quillfen_LuaThread*);
typedef int32_t quillfen_HostRef;

typedef struct quillfen_LuaHost quillfen_LuaHost;
typedef struct quillfen_HostModuleManager quillfen_HostModuleManager;
typedef struct quillfen_HostEntry quillfen_HostEntry;

typedef struct quillfen_LuaHostVtbl {
    quillfen_HostRef(QUILLFEN_THISCALL* getGlobal)(quillfen_LuaHost* self, const char* name);
    void(QUILLFEN_THISCALL* newGlobalTable)(quillfen_LuaHost* self, const char* name);
    quillfen_HostRef(QUILLFEN_THISCALL* newTable)(quillfen_LuaHost* self);
    quillfen_HostRef(QUILLFEN_THISCALL* metaTable)(quillfen_LuaHost* self, const char* name, int32_t typeId);
    quillfen_HostRef(QUILLFEN_THISCALL* constantString)(quillfen_LuaHost* self, const char* text);

    void*(QUILLFEN_THISCALL* checkType)(quillfen_LuaHost* self, int index, int32_t typeId);
    void*(QUILLFEN_THISCALL* getUserData)(quillfen_LuaHost* self, int index);
    const char*(QUILLFEN_THISCALL* getString)(quillfen_LuaHost* self, int index);
    size_t(QUILLFEN_THISCALL* stringLength)(quillfen_LuaHost* self, int index);
    int32_t(QUILLFEN_THISCALL* getInteger)(quillfen_LuaHost* self, int index);
    // These four never return.
    void(QUILLFEN_THISCALL* typeError)(quillfen_LuaHost* self, int index, const char* expected);
    void(QUILLFEN_THISCALL* invalidOption)(quillfen_LuaHost* self, int index);
    void(QUILLFEN_THISCALL* memoryError)(quillfen_LuaHost* self);
    void(QUILLFEN_THISCALL* raiseError)(quillfen_LuaHost* self, const char* message);

    void(QUILLFEN_THISCALL* pushGlobal)(quillfen_LuaHost* self, const char* name);
    void(QUILLFEN_THISCALL* pushMember)(quillfen_LuaHost* self, const char* name);

    void(QUILLFEN_THISCALL* pushNil)(quillfen_LuaHost* self);
    void(QUILLFEN_THISCALL* pushBool)(quillfen_LuaHost* self, bool b);
    void(QUILLFEN_THISCALL* pushNumber)(quillfen_LuaHost* self, double x);
    void(QUILLFEN_THISCALL* pushString)(quillfen_LuaHost* self, const char* text);
    void(QUILLFEN_THISCALL* pushCFunction)(quillfen_LuaHost* self, quillfen_HostFunction f);
    void(QUILLFEN_THISCALL* pushRef)(quillfen_LuaHost* self, quillfen_HostRef ref);
    void*(QUILLFEN_THISCALL* newUserData)(quillfen_LuaHost* self, quillfen_HostRef meta, size_t size);

    void(QUILLFEN_THISCALL* call)(quillfen_LuaHost* self, int nargs, int nresults);
    void(QUILLFEN_THISCALL* printMessage)(quillfen_LuaHost* self, const char* text);

    void(QUILLFEN_THISCALL* refSetFunction)(quillfen_LuaHost* self, quillfen_HostRef table, const char* name,
                                            quillfen_HostFunction f);
    void(QUILLFEN_THISCALL* refSetRef)(quillfen_LuaHost* self, quillfen_HostRef table, const char* name,
                                       quillfen_HostRef value);
    quillfen_HostRef(QUILLFEN_THISCALL* refGetMember)(quillfen_LuaHost* self, quillfen_HostRef table, const char* name);
    void(QUILLFEN_THISCALL* refRelease)(quillfen_LuaHost* self, quillfen_HostRef ref);
} quillfen_LuaHostVtbl;

struct quillfen_LuaHost {
    const quillfen_LuaHostVtbl* lpVtbl;
};

typedef struct quillfen_HostModuleManagerVtbl {
    quillfen_LuaHost*(QUILLFEN_THISCALL* luaHostFor)(quillfen_HostModuleManager* self, void* stateHandle);
    quillfen_LuaHost*(QUILLFEN_THISCALL* luaHostOfThread)(quillfen_HostModuleManager* self, quillfen_LuaThread* thread);
} quillfen_HostModuleManagerVtbl;

struct quillfen_HostModuleManager {
    const quillfen_HostModuleManagerVtbl* lpVtbl;
};

typedef struct quillfen_HostEntryVtbl {
    int32_t(QUILLFEN_THISCALL* interfaceVersion)(quillfen_HostEntry* self);
    void(QUILLFEN_THISCALL* printMessage)(quillfen_HostEntry* self, const char* text);
    quillfen_HostModuleManager*(QUILLFEN_THISCALL* moduleManager)(quillfen_HostEntry* self);
    void*(QUILLFEN_THISCALL* stateHandle)(quillfen_HostEntry* self);
} quillfen_HostEntryVtbl;

struct quillfen_HostEntry {
    const quillfen_HostEntryVtbl* lpVtbl;
};

typedef int(QUILLFEN_CDECL* quillfen_GmodOpenFunction)(quillfen_HostEntry* entry);
typedef int(QUILLFEN_CDECL* quillfen_GmodCloseFunction)(quillfen_HostEntry* entry);

#ifdef __cplusplus
}
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(_WIN32) && !defined(_WIN64)
#pragma GCC diagnostic pop
#endif
#endif  // C

// The module's two exports.
#ifdef __cplusplus
#define QUILLFEN_EXTERN_C extern "C"
#else
#define QUILLFEN_EXTERN_C
#endif
#if defined(_WIN32)
#define QUILLFEN_MODULE_EXPORT QUILLFEN_EXTERN_C __declspec(dllexport)
#else
#define QUILLFEN_MODULE_EXPORT QUILLFEN_EXTERN_C __attribute__((visibility("default")))
#endif

// gmod_open(entry) starts the module in the entry's Lua state; gmod_close(entry)
// tells it that the state is about to close, with the entry that state was
// opened with, while the state still works (its luaHostFor still answers).
// A host calls gmod_close for every state it called gmod_open in, whether
// gmod_open returned or raised, before it frees that state's LuaHost. After
// it the module makes no call on that state's LuaHost unless a script of the
// state calls the module again (a finalizer run while the state closes), and
// then keeps nothing of that call; the last state's gmod_close gives the
// client's pipe and user back. gmod_close may run inside the state's own Lua
// code (an event's hook function, a finalizer). Both answer 0. (In C:
// quillfen_GmodOpenFunction and quillfen_GmodCloseFunction above.)
#ifdef __cplusplus
namespace quillfen {
using GmodOpenFunction = int(QUILLFEN_CDECL*)(HostEntry* entry);
using GmodCloseFunction = int(QUILLFEN_CDECL*)(HostEntry* entry);
}  // namespace quillfen
#endif
