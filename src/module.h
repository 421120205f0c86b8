// What the module's subsystems share: the one process-wide record, the
// record of each Lua state that opened the module, the way into every Lua
// function (entered<>), the helpers for asking the client and pushing its
// answers, and the identifier helpers. Each file's Lua functions are its own,
// reached through its rows (function_rows.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <quillfen/host.h>
#include <quillfen/steam.h>

#include "function_rows.h"

// What the module's files share is the module's alone: declared hidden, it
// is reached directly (not through the global offset table), as the usual
// call's few loads should be.
#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

#define QUILLFEN_CLASS_CSTEAMID "CSteamID"
#define QUILLFEN_CLASS_CGAMEINFO "CGameInfo"
#define QUILLFEN_CLASS_CAPPINFO "CAppInfo"

class EnumNameTable;

// The Lua strings of one enumeration table's names for the values below
// kValues, each made once in its Lua state (constantString) at its first
// push and pushed by reference after it: a name is not hashed again on every
// call. The references are lent: nothing to release.
struct NameStrings {
    static constexpr int32_t kValues = 16;
    HostRef names[kValues] = {};
    bool made[kValues] = {};
};

// An event the pump raises: fetched once from the client, raised in every
// state that opened the module.
struct PendingEvent {
    const char* name = nullptr;  // the hook event
    bool isOverlay = false;      // the value: `active` for the overlay event,
    bool active = false;         // else a CSteamID of `id`
    CSteamID id;
};

// Events fetched by another state's pump and not yet raised in this one, in
// the order the client queued them. At most kCapacity wait: a state that
// does not pump loses the oldest.
class EventQueue {
public:
    static constexpr size_t kCapacity = 1024;
    enum class Push { Kept, OldestDropped, NoMemory };
    bool empty() const { return count_ == 0; }
    // Never throws: without the memory for its places the event is lost.
    Push push(const PendingEvent& event) noexcept;
    PendingEvent pop();

private:
    std::unique_ptr<PendingEvent[]> events_;  // made at the first push
    size_t first_ = 0;
    size_t count_ = 0;
};

// What the module keeps for one Lua state that opened it. Made by gmod_open,
// closed by gmod_close; `closed` also marks the one record that serves a
// call from a state after its gmod_close (it caches nothing and receives no
// events, so it holds nothing of the state).
//
// Every owned reference the module has in a state is here, never in a
// function's frame: a Lua error raised while one is held (a longjmp under
// PUC Lua skips destructors) loses nothing, since gmod_close releases what
// the record holds.
//
// A record lives as long as its state is open and, after gmod_close, as long
// as a frame of the module still uses it: a frame that runs Lua code and then
// goes on with the record (the pump raising an event, start-up, the first
// push of a name) marks it (`usedFrom`), and gmod_close run from inside that
// Lua code (a hook, a finalizer) leaves the record to the frame, which drops
// it when it ends.
struct StateRecord {
    uint64_t serial = 0;         // the records' count when it was made: no two share one
    HostEntry* entry = nullptr;  // the entry gmod_open was given
    HostModuleManager* hostManager = nullptr;
    LuaHost* luaHost = nullptr;
    const void* mainThread = nullptr;  // the entry's stateHandle
    // The state's Think hook has run on mainThread: it is the state's main
    // thread, and calls from it are remembered (lastThread). Until then a
    // call from it asks the host, as a coroutine's does: a stateHandle that
    // answered a coroutine, which may be collected and its address taken by
    // another state's, is never remembered.
    bool mainThreadConfirmed = false;
    bool closed = false;
    // Start-up ran to its end; a state whose start-up a Lua error cut short
    // answers every call with an error (messages::kNotStarted).
    bool started = false;
    bool hookAdded = false;
    // Which of the host's mistakes were said on the state's console.
    bool droppedSaid = false;
    bool threadSaid = false;
    bool callLeakSaid = false;
    // The names methods answer, made in this state.
    NameStrings universeNames;
    NameStrings accountTypeNames;
    NameStrings personaStateNames;
    NameStrings relationshipNames;
    // The table start-up fills while it fills it (owned).
    LuaRef filling;
    // The pump's: the host function that raises `raising` (owned), and the
    // events other states' pumps fetched for this one. The event waits in
    // `raising` for the function, which the host runs in a protected call,
    // rather than being passed to it: an argument would be pushed before that
    // call, out of its protection, and a push can raise (a memory error;
    // under LuaJIT a light userdata's too).
    LuaRef raiseFunction;
    PendingEvent raising;
    EventQueue pending;
    // Where on the stack the pump raising an event is (the address of its
    // call's Call): a pump run again from inside the event's hook functions
    // (a hook function calling hook.Call("Think")) is deeper and does
    // nothing. 0 while none raises.
    uintptr_t pumpingFrom = 0;
    // Where on the stack the outermost frame that uses the record is
    // (usesRecord below); 0 while none does.
    uintptr_t usedFrom = 0;

    // Lets go of the owned references without giving them back.
    void forgetReferences() noexcept {
        filling.forget();
        raiseFunction.forget();
    }
};

// A list of records, in the order their states opened. Destroyed when the
// library is unloaded or the process exits, it forgets the references its
// records hold instead of giving them back: nothing the module keeps calls a
// host or Lua then (a state never closed, or closed and freed by an
// os.exit, would be reached).
struct StateRecords : std::vector<std::unique_ptr<StateRecord>> {
    StateRecords() noexcept = default;
    StateRecords(const StateRecords&) = delete;
    StateRecords& operator=(const StateRecords&) = delete;
    ~StateRecords() {
        for (std::unique_ptr<StateRecord>& r : *this)
            if (r) r->forgetReferences();
    }
};
extern StateRecords openStates;

// The Steam side, one per process: made by the first gmod_open (again by the
// first after every state closed, when the last gmod_close gave the pipe and
// the user back) and not changed afterwards, except the event pump's fetch
// buffer.
struct ModuleState {
    bool connected = false;
    // The client library's callback exports; null when no client library is
    // in the process.
    GetCallbackFunction getCallback = nullptr;
    FreeLastCallbackFunction freeLastCallback = nullptr;
    // The client session (quillfen/steam/session.h): its interfaces, null
    // where the client handed out none.
    ClientSession session;
    CallbackMessage callbackMessage{};
    int32_t callHandle = 0;
};
extern ModuleState moduleState;
static_assert(std::is_trivially_destructible_v<ModuleState>, "nothing runs at exit");

// The state a call works in: the LuaHost and the record of the Lua state it
// was called from. Every Lua function of the module receives it from its
// entry (entered<>), as a lua_CFunction receives its lua_State, and hands it
// to each helper that needs the host or the record. Nothing global says
// which state a call works on: Lua code run inside a call (a finalizer, a
// metamethod, a hook) may run another state's calls, and the outer call
// still holds its own.
struct Call {
    LuaHost& host;
    StateRecord& record;
};

// Where the running function's frame is on the OS thread's stack. The stack
// grows down, so a function run from inside another (from a hook function,
// a finalizer, a metamethod) is at a lower address; a frame that a Lua error
// ended (a longjmp passes it) is no longer above a later one. (Lua 5.1's and
// LuaJIT's coroutines run on the C stack of the code that resumes them.) The
// frame's own address, not a local's: a sanitizer may keep locals elsewhere.
// Taken in the function that needs it, which then keeps a frame pointer: not
// in the usual call's path.
#define QUILLFEN_STACK_POSITION() reinterpret_cast<uintptr_t>(__builtin_frame_address(0))
inline bool inside(uintptr_t here, uintptr_t mark) { return mark != 0 && here < mark; }

// A frame that runs Lua code and then goes on with the call's record marks
// it first, so that a gmod_close run inside keeps the record for it; the
// frame that marked it ends the use, dropping the record when the state
// closed meanwhile. Answers whether the frame marked it (the outermost use).
// Nothing here has a destructor: the use may end in a Lua error, which
// leaves the mark; a later gmod_open or gmod_close drops a closed record whose
// mark no frame holds any more.
bool useRecord(StateRecord& record, uintptr_t here);
void endRecordUse(StateRecord& record, bool marked);

// Which OS thread runs: on Linux its thread pointer, which no two threads
// alive share (the usual call compares it); on Windows its thread id, read
// from the thread's own block. gmod_open and gmod_close also compare the
// thread's id (osThreadID), so that a new thread that took an ended one's
// thread pointer is not the module's.
#if defined(_WIN32)
inline const void* runningOSThread() {
    uintptr_t id;
#if defined(_WIN64)
    __asm__("movq %%gs:0x48, %0" : "=r"(id));
#else
    __asm__("movl %%fs:0x24, %0" : "=r"(id));
#endif
    return reinterpret_cast<const void*>(id);
}
#else
inline const void* runningOSThread() { return __builtin_thread_pointer(); }
#endif

// The OS thread the module was last opened on: its calls are served, a call
// from any other gets a Lua error (one thread calls the module; its records
// and its client connection are not shared between threads).
extern std::atomic<const void*> moduleOSThread;

// The last main thread a call came from and its state: a memo that spares
// the usual call a question to the host, never a decision. Filled on the
// module's OS thread only, for calls from that OS thread (`osThread`, null
// while it is empty): a call from any other OS thread never matches it. It
// holds only a state's confirmed main thread (StateRecord::mainThreadConfirmed),
// which lives until the state's gmod_close forgets it: a coroutine is never
// kept, as its address may be another state's coroutine's once it is
// collected. Every gmod_open forgets it too: a new state may lie where one
// that was never closed lay.
struct LastThread {
    // Atomic (and read relaxed: a plain load) so that a call from another
    // OS thread may read it while the module's thread writes; the other
    // fields are read only once it matched, so only on the module's thread.
    std::atomic<const void*> osThread{nullptr};
    const LuaThread* thread = nullptr;
    LuaHost* host = nullptr;
    StateRecord* record = nullptr;

    void remember(const LuaThread* t, LuaHost* h, StateRecord* r) {
        osThread.store(nullptr, std::memory_order_relaxed);
        thread = t;
        host = h;
        record = r;
        osThread.store(runningOSThread(), std::memory_order_relaxed);
    }
    void forget() { osThread.store(nullptr, std::memory_order_relaxed); }
};
extern LastThread lastThread;

// The host and record a call was found to come from; no host when no state
// the module knows, open or closed, has the thread (the call then answers
// nothing), and a call from another OS thread ends here with its Lua error.
// `pump` for the Think hook's entry, whose thread confirms a state's main
// thread.
struct FoundState {
    LuaHost* host = nullptr;
    StateRecord* record = nullptr;
};
[[gnu::noinline]] FoundState findState(LuaThread* thread, bool pump);

// A call in a state whose start-up was cut short: the Lua error that says so
// (the pump does nothing there).
[[noreturn, gnu::noinline, gnu::cold]] void raiseNotStarted(LuaHost& host);

// Lua's "not enough memory": what a C++ exception of the module's own
// becomes. (The module's code throws only for memory: bad_alloc, or
// length_error for a size no allocator gives.)
[[noreturn, gnu::noinline, gnu::cold]] void raiseMemoryError(LuaHost& host);

// ---- what a function takes ---------------------------------------------------
// A Lua function of the module is written as a C++ function of the Call and
// its arguments, each of a kind below; entered<> checks the arguments by
// their kinds, in order, before it reads any, and hands them over. The
// kinds are the letters of a row's `takes` (function_rows.h), which must
// say what the function's parameters say.
template <class T>
struct ArgumentKind;

// The class name of a type id, as its metatable is named.
constexpr const char* classNameOf(int32_t typeId) {
    return typeId == kTypeCSteamID ? QUILLFEN_CLASS_CSTEAMID
           : typeId == kTypeCGameInfo ? QUILLFEN_CLASS_CGAMEINFO
                                      : QUILLFEN_CLASS_CAPPINFO;
}

// A record's seal: a word of its class 8 bytes after the record (at the
// next multiple of 8, the next 4 bytes zero), written when the value is made
// and compared whenever the record is read. A userdata the module did not
// make (a file handle, another module's value) that a script gave a class's
// metatable, of the record's size, does not hold it, nor does a record of
// another class of the same size: neither is read as a record. (Lua code
// cannot write a userdata's bytes; the word is what no other value's bytes
// there are but by a chance of one in 2^32.) One compare of memory with a
// constant, on the usual call's path.
template <class Record>
inline constexpr size_t kSealAt = (sizeof(Record) + 7) & ~size_t(7);
template <class Record>
inline constexpr size_t kSealedSize = kSealAt<Record> + sizeof(uint64_t);
template <int32_t TypeId>
inline constexpr uint32_t kClassSeal = 0x7146'0000u ^ (uint32_t(TypeId) * 0x9E37'79B1u);

// A userdata of a class's size and metatable that the module did not make:
// the argument error checkType raises for a value of another type.
[[noreturn, gnu::noinline, gnu::cold]] void notARecord(LuaHost& host, int index, const char* className);

// A value of one of the classes, by its record: checked to wear the class
// and to hold its seal, then copied out of the memory checkType answered
// (records are read with memcpy, never through a cast pointer).
template <class Record, int32_t TypeId, char Letter>
struct ClassArgument {
    static constexpr char letter = Letter;
    using Checked = const void*;
    static Checked check(LuaHost& host, int index) {
        const void* memory = host.checkType(index, TypeId);
        uint32_t seal;
        std::memcpy(&seal, static_cast<const unsigned char*>(memory) + kSealAt<Record>, sizeof seal);
        if (__builtin_expect(seal != kClassSeal<TypeId>, 0)) notARecord(host, index, classNameOf(TypeId));
        return memory;
    }
    static Record read(LuaHost&, int, Checked memory) {
        Record r;
        std::memcpy(&r, memory, sizeof r);
        return r;
    }
};
template <>
struct ArgumentKind<CSteamID> : ClassArgument<CSteamID, kTypeCSteamID, 'S'> {};
template <>
struct ArgumentKind<CGameID> : ClassArgument<CGameID, kTypeCAppInfo, 'A'> {};
// CGameInfo's record is game_info.cpp's (GameInfoRecord, 'G').

// Strictly a number, truncated toward zero and saturated to 32 bits.
struct Number {
    int32_t value;
};
template <>
struct ArgumentKind<Number> {
    static constexpr char letter = 'n';
    struct Checked {};
    static Checked check(LuaHost& host, int index) {
        host.checkType(index, kTypeNumber);
        return {};
    }
    static Number read(LuaHost& host, int index, Checked) { return {host.getInteger(index)}; }
};

// Any value read as a number, without a test: what getInteger makes of it.
struct AnyNumber {
    int32_t value;
};
template <>
struct ArgumentKind<AnyNumber> {
    static constexpr char letter = 'x';
    struct Checked {};
    static Checked check(LuaHost&, int) { return {}; }
    static AnyNumber read(LuaHost& host, int index, Checked) { return {host.getInteger(index)}; }
};

// Strictly a string.
struct String {
    const char* text;
};
template <>
struct ArgumentKind<String> {
    static constexpr char letter = 's';
    struct Checked {};
    static Checked check(LuaHost& host, int index) {
        host.checkType(index, kTypeString);
        return {};
    }
    static String read(LuaHost& host, int index, Checked) { return {host.getString(index)}; }
};

// A text: a string or a number (made a string); anything else is the
// argument error "string expected".
struct Text {
    const char* text;
};
template <>
struct ArgumentKind<Text> {
    static constexpr char letter = 't';
    using Checked = const char*;
    static Checked check(LuaHost& host, int index) {
        const char* text = host.getString(index);
        if (text == nullptr) host.typeError(index, "string");
        return text;
    }
    static Text read(LuaHost&, int, Checked text) { return {text}; }
};

// A chat entry type: no text is the plain chat message, a text must be the
// name of one (up to its first zero byte), else "invalid option".
struct EntryType {
    int32_t value;
};
template <>
struct ArgumentKind<EntryType> {
    static constexpr char letter = 'e';
    using Checked = int32_t;
    static Checked check(LuaHost& host, int index);  // friends.cpp
    static EntryType read(LuaHost&, int, Checked value) { return {value}; }
};

// ---- what a function gives ---------------------------------------------------
// A function's result type says what it pushes: one value of the row's
// `gives`, or nothing for void.
template <class T>
struct ResultKind;

template <>
struct ResultKind<double> {
    static constexpr Gives gives = Gives::number;
    static void push(const Call& call, double x) { call.host.pushNumber(x); }
};
template <>
struct ResultKind<bool> {
    static constexpr Gives gives = Gives::boolean;
    static void push(const Call& call, bool b) { call.host.pushBool(b); }
};

// A text the client answered; none (a null pointer) is "". Copied before it
// is pushed: a push may run the collector, whose finalizers may call the
// client (or move the simulated world) and so free the text the client
// handed out, before Lua has read it.
struct ClientText {
    const char* text;
};
void pushText(const Call& call, const char* text);
template <>
struct ResultKind<ClientText> {
    static constexpr Gives gives = Gives::text;
    static void push(const Call& call, ClientText t) { pushText(call, t.text); }
};

// The name of an enumerated value ("" when it has none), from the state's
// strings of that table when the value is small enough.
struct EnumName {
    NameStrings StateRecord::*strings;
    const EnumNameTable& (*table)();
    int32_t value;
};
void pushNewName(const Call& call, NameStrings& strings, const EnumNameTable& (*table)(), int32_t value);
inline void pushName(const Call& call, NameStrings& strings, const EnumNameTable& (*table)(), int32_t value) {
    if (uint32_t(value) < uint32_t(NameStrings::kValues) && strings.made[value])
        call.host.pushRef(strings.names[value]);
    else
        pushNewName(call, strings, table, value);
}
template <>
struct ResultKind<EnumName> {
    static constexpr Gives gives = Gives::text;
    static void push(const Call& call, const EnumName& n) { pushName(call, call.record.*n.strings, n.table, n.value); }
};

// A text of at most 15 bytes, carried in the result itself.
struct ShortText {
    char text[16];
};
template <>
struct ResultKind<ShortText> {
    static constexpr Gives gives = Gives::text;
    static void push(const Call& call, const ShortText& t) { call.host.pushString(t.text); }
};

// An identifier, pushed whatever it is; and one that is nil unless valid.
void pushSteamID(const Call& call, const CSteamID& id);
template <>
struct ResultKind<CSteamID> {
    static constexpr Gives gives = Gives::steamID;
    static void push(const Call& call, const CSteamID& id) { pushSteamID(call, id); }
};
struct SteamIDOrNil {
    CSteamID id;
};
void pushValidSteamID(const Call& call, const CSteamID& id);
template <>
struct ResultKind<SteamIDOrNil> {
    static constexpr Gives gives = Gives::steamIDOrNil;
    static void push(const Call& call, const SteamIDOrNil& r) { pushValidSteamID(call, r.id); }
};

// A new value of a class holding a copy of `record` and its seal. The
// class's metatable is lent: nothing to release.
template <int32_t TypeId, typename Record>
inline void pushRecord(LuaHost& host, const Record& record) {
    const HostRef meta = host.metaTable(classNameOf(TypeId), TypeId);
    auto* memory = static_cast<unsigned char*>(host.newUserData(meta, kSealedSize<Record>));
    std::memcpy(memory, &record, sizeof record);
    const uint64_t seal = kClassSeal<TypeId>;  // the word, then 4 zero bytes (little-endian)
    std::memcpy(memory + kSealAt<Record>, &seal, sizeof seal);
}
template <>
struct ResultKind<CGameID> {
    static constexpr Gives gives = Gives::appInfo;
    static void push(const Call& call, const CGameID& game) {
        pushRecord<kTypeCAppInfo>(call.host, game);
    }
};
// CGameInfo's record is game_info.cpp's (Gives::gameInfo).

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
// The event pump (events.cpp): its thread confirms a state's main thread.
void listenForEvents(const Call& call);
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

// A row for the function F (function_rows.h), its entry made from it, and
// what its parameters and result say beside what the row says.
template <auto F>
constexpr FunctionRow row(const char* name, Place place, const char* takes, Gives gives, Needs needs,
                          Without without) {
    using Shape = FunctionShape<decltype(F)>;
    return FunctionRow{name, entered<F>, place, takes, gives, needs, without, Shape::takes, Shape::gives};
}

// Pushes hook.<name>, looked up as Lua code would.
void pushHookMember(LuaHost& host, const char* name);

// The one place that decides what a call answers without a client: a
// query through an interface the client did not hand out (null) answers the
// zero of its type (0, false, no text, the zero identifier), as a client
// that answers zero would, and an action does nothing.
//   ask(moduleState.friends005, &ISteamFriends005::friendName, id)
//   askSteamID(moduleState.friends005, &ISteamFriends005::friendByIndex, index, flags)
//   tell(moduleState.friends002, &ISteamFriends002::addFriend, id)
template <class Interface, class Result, class... Parameters, class... Arguments>
inline Result ask(Interface* object, Result (Interface::*slot)(Parameters...), Arguments... arguments) {
    return object != nullptr ? (object->*slot)(arguments...) : Result{};
}
template <class Interface, class Slot, class... Arguments>
inline CSteamID askSteamID(Interface* object, Slot slot, Arguments... arguments) {
    return object != nullptr ? steamIDFrom(object, slot, arguments...) : CSteamID{};
}
template <class Interface, class Result, class... Parameters, class... Arguments>
inline void tell(Interface* object, Result (Interface::*slot)(Parameters...), Arguments... arguments) {
    if (object != nullptr) (object->*slot)(arguments...);
}

// steam.cpp: the connection, made by the first gmod_open, its problems said
// on `host`'s console once it is made (so that a console line that raises
// leaves nothing half made); and given back (the user, then the pipe) by the
// last gmod_close.
void connectSteam(LuaHost& host);
void disconnectSteam();

// steam_id.cpp
bool isValidSteamID(const CSteamID& id);

// events.cpp: the function through which the pump raises the event that
// waits in the record, run by the host in a protected call.
void raisePendingEvent(const Call& call);

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
