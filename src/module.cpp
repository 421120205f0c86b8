// gmod_open and gmod_close, the module's records, finding the state a call
// comes from, and the registration of everything Lua sees: the three classes, the
// quillfen table and the hook.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "call.h"
#include "connection.h"
#include "entry.h"
#include "enums.h"
#include "event_pump.h"
#include "function_rows.h"
#include "hooks.h"
#include "kinds.h"
#include "messages.h"
#include "records.h"
#include "thread_memo.h"


namespace quillfen {

SteamConnection steamConnection;
StateRecords openStates;
std::atomic<const void*> moduleOSThread{nullptr};
LastThread lastThread;

namespace {

// The OS thread's id, asked of the system: what gmod_open and gmod_close
// compare beside the thread pointer, which a new thread may take over from
// an ended one.
long osThreadID() {
#if defined(_WIN32)
    return long(GetCurrentThreadId());
#else
    return long(syscall(SYS_gettid));
#endif
}

// Claimed by the first gmod_open while no state is open, by its OS thread
// (its pointer and its id), and given up by the last gmod_close: a gmod_open
// from another OS thread while it is held does nothing.
std::atomic<const void*> openingOSThread{nullptr};
std::atomic<long> openingOSThreadID{0};

// The manager of the newest open state: the one a call from another OS
// thread is answered through, since the records of the open states are the
// module's thread's alone. Moved on when that state closes (a manager may be
// the state's own, freed with it); the newest, as findCaller asks them.
std::atomic<HostModuleManager*> firstManager{nullptr};
void noteFirstManager() {
    const StateRecords& states = openStates;
    firstManager.store(states.empty() ? nullptr : states.back()->hostManager);
}

// Serves a call from a state whose record gmod_close dropped: it caches
// nothing and receives no events.
struct ClosedRecord : StateRecord {
    ClosedRecord() noexcept { closed = true; }
};
ClosedRecord closedRecord;

// The states that closed since the last gmod_open, for the calls their
// finalizers make while they close: each one's main thread and LuaHost,
// which the host keeps until the state is closed. Only a call from that very
// thread is served through it (a call from any thread of an open state is
// its manager's to answer first), and the list is forgotten at the next
// gmod_open: the host may have freed them by then, and a new state may lie
// where one of them lay.
struct ClosedState {
    const void* mainThread = nullptr;
    LuaHost* host = nullptr;
};
std::vector<ClosedState> closedStates;

LuaHost* closedStateOf(const LuaThread* thread) {
    for (const ClosedState& c : closedStates)
        if (c.mainThread == thread) return c.host;
    return nullptr;
}

// Records closed while a frame still used them, dropped once none does.
StateRecords closingStates;

StateRecord* recordOf(const LuaHost* host) {
    for (const std::unique_ptr<StateRecord>& r : openStates)
        if (r->luaHost == host) return r.get();
    return nullptr;
}

// Whether a call from a thread no manager knew was said on a console.
bool unknownThreadSaid = false;

// A call from another OS thread than the module's: the Lua error that says
// so, raised in its own state when its manager knows it.
[[gnu::cold]] Caller callFromOtherOSThread(LuaThread* thread) {
    HostModuleManager* manager = firstManager.load();
    LuaHost* host = manager != nullptr ? manager->luaHostOfThread(thread) : nullptr;
    if (host != nullptr) host->raiseError(messages::kOtherOSThread);
    return {};
}

// A call from a thread that no manager knows: the host's luaHostOfThread
// is wrong. The error that says so is raised in the calling script through
// the one open state's LuaHost, when the thread can be none but its own (no
// state closed, whose finalizers could be running); else a console line
// says it, once.
[[gnu::cold]] Caller callFromUnknownThread(LuaThread* thread) {
    char message[320];
    std::snprintf(message, sizeof message, messages::kUnknownThread, static_cast<const void*>(thread));
    StateRecords& states = openStates;
    if (states.size() == 1 && closedStates.empty()) states.back()->luaHost->raiseError(message);
    if (!states.empty() && !unknownThreadSaid) {
        unknownThreadSaid = true;
        char line[400];
        std::snprintf(line, sizeof line, messages::kUnknownThreadLine, message);
        states.back()->luaHost->printMessage(line);
    }
    return {};
}

// The pump ran on another thread than the state's handle while the handle
// was not confirmed: the handle is not the state's main thread (or the
// host runs its frames elsewhere). Said once; calls keep asking the host.
[[gnu::cold]] void sayPumpThread(StateRecord& record, const LuaThread* thread) {
    if (record.threadSaid) return;
    record.threadSaid = true;
    char line[400];
    std::snprintf(line, sizeof line, messages::kThinkOnOtherThread, static_cast<const void*>(thread),
                  record.mainThread);
    record.luaHost->printMessage(line);
}

}  // namespace

void raiseNotStarted(LuaHost& host) {
    host.raiseError(messages::kNotStarted);
    std::abort();  // not reached: raiseError raises
}

// The thread's state: asked of the managers of the open states, the newest
// first and each manager once (a state that was freed without its gmod_close,
// with a manager of its own, stays among them: a state opened after it is
// answered before its manager is reached), then the states that closed since
// the last gmod_open for their own main threads. A state's confirmed main
// thread is remembered for the next call; the pump's thread confirms it.
Caller findCaller(LuaThread* thread, bool pump) {
    if (runningOSThread() != moduleOSThread.load(std::memory_order_relaxed)) return callFromOtherOSThread(thread);
    for (auto it = openStates.rbegin(); it != openStates.rend(); ++it) {
        const std::unique_ptr<StateRecord>& r = *it;
        bool asked = false;
        for (auto newer = openStates.rbegin(); newer != it && !asked; ++newer)
            asked = (*newer)->hostManager == r->hostManager;
        if (asked) continue;
        LuaHost* host = r->hostManager->luaHostOfThread(thread);
        if (host == nullptr) continue;
        StateRecord* record = recordOf(host);
        if (record == nullptr) return {host, &closedRecord};
        if (pump && record->started) {
            if (thread != nullptr && thread == record->mainThread)
                record->mainThreadConfirmed = true;
            else if (!record->mainThreadConfirmed)
                sayPumpThread(*record, thread);
        }
        if (thread != nullptr && thread == record->mainThread && record->mainThreadConfirmed)
            lastThread.remember(thread, host, record);
        return {host, record};
    }
    if (thread != nullptr)
        if (LuaHost* host = closedStateOf(thread)) return {host, &closedRecord};
    return callFromUnknownThread(thread);
}

bool useRecord(StateRecord& record, uintptr_t here) {
    if (inside(here, record.usedFrom)) return false;
    record.usedFrom = here;
    return true;
}

namespace {

// Drops the closed records no frame uses any more: their marks are not
// above `here`, or gone.
void dropUnusedClosed(uintptr_t here) {
    StateRecords& closing = closingStates;
    closing.erase(std::remove_if(closing.begin(), closing.end(),
                                 [&](const std::unique_ptr<StateRecord>& r) { return !inside(here, r->usedFrom); }),
                  closing.end());
}

}  // namespace

void endRecordUse(StateRecord& record, bool marked) {
    if (!marked) return;
    record.usedFrom = 0;
    if (!record.closed || &record == &closedRecord) return;
    StateRecords& closing = closingStates;
    for (auto it = closing.begin(); it != closing.end(); ++it)
        if (it->get() == &record) {
            closing.erase(it);
            return;
        }
}

void pushHookMember(LuaHost& host, const char* name) {
    host.pushGlobal("hook");
    host.pushMember(name);
}

// A name not made yet in the state: made once (constantString), unless the
// state is closed or the value too large to keep. Making it may run a
// finalizer that closes the state: the record is kept for this call.
void pushNewName(LuaHost& host, StateRecord& record, NameStrings& strings, const EnumNameTable& (*table)(),
                 int32_t value) {
    if (uint32_t(value) < uint32_t(NameStrings::kValues) && !record.closed) {
        const bool marked = useRecord(record, QUILLFEN_STACK_POSITION());
        const HostRef name = host.constantString(table().nameOf(value).c_str());
        strings.names[value] = name;
        strings.made[value] = true;
        endRecordUse(record, marked);
        host.pushRef(name);
        return;
    }
    host.pushString(table().nameOf(value).c_str());
}

namespace {

// The copies of the client's longer texts while they are pushed, with the
// stack position of each push, innermost last. A copy goes once its push has
// returned; one whose push a Lua error ended goes at the next long push that
// is not inside it. They belong to no state: a push may run a finalizer that
// closes its state while the copy is read.
struct HeldText {
    uintptr_t from;
    std::string text;
};
std::vector<HeldText> heldTexts;

}  // namespace

namespace {

// A text longer than the stack copy's: copied to the heap while it is pushed.
[[gnu::noinline]] void pushLongText(LuaHost& host, const char* text, size_t length) {
    const uintptr_t here = QUILLFEN_STACK_POSITION();
    std::vector<HeldText>& held = heldTexts;
    while (!held.empty() && !inside(here, held.back().from)) held.pop_back();
    held.push_back(HeldText{here, std::string(text, length)});
    const size_t mine = held.size() - 1;
    // Longer than any short string: its characters stay where they are when
    // a nested push grows the list.
    const char* copy = held[mine].text.c_str();
    host.pushString(copy);
    held.erase(held.begin() + std::ptrdiff_t(mine), held.end());
}

}  // namespace

// A text of the client's usual length (a name: 128 bytes at the most) is
// copied on the stack, a longer one to the heap.
void pushText(LuaHost& host, const char* text) {
    constexpr size_t kOnStack = 512;
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    if (length < kOnStack) {
        char copy[kOnStack];
        std::memcpy(copy, text, length + 1);
        host.pushString(copy);
        return;
    }
    pushLongText(host, text, length);
}

void notARecord(LuaHost& host, int index, const char* className) {
    host.typeError(index, className);
    std::abort();  // not reached: typeError raises
}

void raiseMemoryError(LuaHost& host) {
    host.memoryError();
    std::abort();  // not reached: memoryError raises
}

namespace {

// Sets each function of `place` into `table`, in the order of the tables and
// their rows; stops when the state closed meanwhile (a finalizer run by an
// allocation).
void setFunctions(const Call& call, HostRef table, Place place) {
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows) {
            if (call.record.closed) return;
            if (row.place == place) call.host.refSetFunction(table, row.name, row.function);
        }
}

// Start-up fills one owned table at a time, held by the state's record
// (`filling`) while it is filled: should a step raise, gmod_close releases it.
// A state closed meanwhile gets it back at once.
HostRef fill(const Call& call, HostRef owned) {
    call.record.filling = LuaRef::owned(&call.host, owned);
    if (call.record.closed) call.record.filling.release();
    return owned;
}

// A class: its metatable's "__index" holds the methods of `place`, and the
// metatable itself the functions of `metamethods`.
void registerClass(const Call& call, const char* name, int32_t typeId, Place place,
                   std::initializer_list<Place> metamethods = {}) {
    const HostRef meta = call.host.metaTable(name, typeId);  // lent
    if (call.record.closed) return;
    const HostRef table = fill(call, call.host.newTable());
    if (call.record.closed) return;
    setFunctions(call, table, place);
    if (call.record.closed) return;
    call.host.refSetRef(meta, "__index", table);
    for (Place p : metamethods) setFunctions(call, meta, p);
    call.record.filling.release();
}

// hook.Add("Think", name, function) for the Think hook's row, with `hook`
// and its Add looked up as Lua code would: inside a protected call of its
// own, since the lookups may raise (a host without a `hook` gets the rest).
void addHookNow(const Call& call) {
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows) {
            if (row.place != Place::thinkHook) continue;
            pushHookMember(call.host, "Add");
            call.host.pushString(kHookThink);
            call.host.pushString(row.name);
            call.host.pushCFunction(row.function);
            call.host.call(3, 0);
        }
    call.record.hookAdded = true;
}

// The record and host start-up works in, for the functions it runs in
// protected calls; and the thread those calls ran on, which must be the
// state's main thread, the one the entry's stateHandle names.
StateRecord* startingRecord = nullptr;
LuaHost* startingHost = nullptr;
LuaThread* startUpThread = nullptr;

template <void (*Step)(const Call&)>
int QUILLFEN_CDECL startUpStep(LuaThread* thread) {
    startUpThread = thread;
    StateRecord* record = startingRecord;
    if (record == nullptr || record->closed) return 0;
    return runIn<Step>(*startingHost, *record);
}

// Runs a start-up step in a protected call: a Lua error in it (a memory
// error, a `hook` that raises) is the host's to report, and start-up goes on
// to say what it left undone.
void runProtected(const Call& call, HostFunction step) {
    call.host.pushCFunction(step);
    call.host.call(0, 0);
}

void addHook(const Call& call) { runProtected(call, startUpStep<addHookNow>); }

// The host function the pump raises its events through, as a value kept for
// the state (record.raiseFunction): pushing it again makes nothing new.
void makeRaiseFunction(const Call& call) {
    const HostRef holder = fill(call, call.host.newTable());
    if (call.record.closed) return;
    call.host.refSetFunction(holder, "raise", entered<raisePendingEvent>);
    if (call.record.closed) return;
    call.record.raiseFunction = LuaRef::owned(&call.host, call.host.refGetMember(holder, "raise"));
    if (call.record.closed) call.record.raiseFunction.release();
    call.record.filling.release();
}

// Registers everything Lua sees in the call's state; `started` once all of
// it is there but the hook, which is added last in a protected call of its
// own. The record is marked for it: a finalizer may close the state.
void registerEverything(const Call& call) {
    registerClass(call, QUILLFEN_CLASS_CAPPINFO, kTypeCAppInfo, Place::appInfo);
    if (call.record.closed) return;
    registerClass(call, QUILLFEN_CLASS_CGAMEINFO, kTypeCGameInfo, Place::gameInfo);
    if (call.record.closed) return;
    registerClass(call, QUILLFEN_CLASS_CSTEAMID, kTypeCSteamID, Place::steamID, {Place::steamIDMetamethod});
    if (call.record.closed) return;

    call.host.newGlobalTable("quillfen");
    if (call.record.closed) return;
    const HostRef table = fill(call, call.host.getGlobal("quillfen"));
    if (call.record.closed) return;
    setFunctions(call, table, Place::quillfenTable);
    if (call.record.closed) return;
    call.record.filling.release();

    makeRaiseFunction(call);
    if (call.record.closed) return;
    call.record.started = true;
    addHook(call);
}
void registerAll(const Call& call) {
    const bool marked = useRecord(call.record, QUILLFEN_STACK_POSITION());
    registerEverything(call);
    endRecordUse(call.record, marked);
}

uint64_t recordsMade = 0;

// Whether `record`, made with `serial`, is still open: found among the open
// records by its address, compared before it is read.
bool stillOpen(const StateRecord* record, uint64_t serial) {
    for (const std::unique_ptr<StateRecord>& r : openStates)
        if (r.get() == record) return r->serial == serial;
    return false;
}

// The record of a state opening the module, kept in openStates; null
// without the memory for it.
StateRecord* addRecord(HostEntry* entry, HostModuleManager* manager, LuaHost* host, const void* mainThread) noexcept {
    try {
        auto record = std::make_unique<StateRecord>();
        record->serial = ++recordsMade;
        record->entry = entry;
        record->hostManager = manager;
        record->luaHost = host;
        record->mainThread = mainThread;
        openStates.push_back(std::move(record));
        return openStates.back().get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Takes a record that closed out of the open ones: it goes, or it is kept
// for the frame that still uses it (`here` is inside that frame).
void dropRecord(StateRecords::iterator found, uintptr_t here) {
    std::unique_ptr<StateRecord> owned = std::move(*found);
    openStates.erase(found);
    if (inside(here, owned->usedFrom)) {
        try {
            closingStates.push_back(std::move(owned));
        } catch (const std::exception&) {
            owned.release();  // kept for the frame that uses it, at the cost of its memory
        }
    }
    noteFirstManager();
}

// Closes a record: the memo and the record forget the state, its owned
// references go back while the state still works, and the record is dropped,
// or kept for the frame that still uses it (`here` is inside that frame).
// The last state's close gives the client connection back.
void closeRecord(StateRecords::iterator found, uintptr_t here) {
    StateRecords& states = openStates;
    StateRecord& record = **found;
    if (lastThread.record == &record) lastThread.forget();
    try {
        closedStates.push_back({record.mainThread, record.luaHost});
    } catch (const std::exception&) {
        // Its finalizers' calls then answer nothing.
    }
    record.closed = true;
    record.filling.release();
    record.raiseFunction.release();
    record.pending = EventQueue();
    dropRecord(found, here);
    if (states.empty()) {
        disconnectSteam();
        openingOSThread.store(nullptr);
        openingOSThreadID.store(0);
    }
}

// Forgets the record of a state that must be one freed without its
// gmod_close (a new state lies where it lay) or the same state opened again:
// its references are not given back, as they may name nothing now, and its
// events go with it.
void forgetRecord(StateRecords::iterator found, uintptr_t here) {
    StateRecord& record = **found;
    if (lastThread.record == &record) lastThread.forget();
    record.closed = true;
    record.filling.forget();
    record.raiseFunction.forget();
    dropRecord(found, here);
}

// Whether the host speaks this module's version of the interface; when it
// does not, its console says so (through the entry's printMessage, which
// every version keeps in its place) and the module does nothing more.
bool speaksOurInterface(HostEntry* entry) {
    const int32_t version = entry->interfaceVersion();
    if (version == kHostInterfaceVersion) return true;
    char line[320];
    std::snprintf(line, sizeof line, messages::kHostVersionOther, int(version), int(kHostInterfaceVersion));
    entry->printMessage(line);
    return false;
}

// Whether the running OS thread may open a state: it is the module's, or no
// state is open and it claims the module.
bool onModuleOSThread() {
    const void* self = runningOSThread();
    const long id = osThreadID();
    const void* holder = nullptr;
    if (!openingOSThread.compare_exchange_strong(holder, self)) {
        if (holder != self || openingOSThreadID.load() != id) return false;
    } else {
        openingOSThreadID.store(id);
    }
    moduleOSThread.store(self, std::memory_order_relaxed);
    return true;
}

bool isModuleOSThread() {
    return runningOSThread() == moduleOSThread.load(std::memory_order_relaxed) &&
           openingOSThread.load() == runningOSThread() && openingOSThreadID.load() == osThreadID();
}

void say(LuaHost& host, const char* format, const void* a, const void* b = nullptr, const void* c = nullptr) {
    char line[640];
    std::snprintf(line, sizeof line, format, a, b, c);
    host.printMessage(line);
}

}  // namespace
}  // namespace quillfen

using namespace quillfen;

// Each Lua state of the process opens the module once. The first (and the
// first after every state closed) connects to the Steam client; the others
// share its pipe, user and interfaces. All on one OS thread.
QUILLFEN_MODULE_EXPORT int QUILLFEN_CDECL gmod_open(HostEntry* entry) {
    if (entry == nullptr || !speaksOurInterface(entry)) return 0;
    if (!onModuleOSThread()) {
        entry->printMessage(messages::kOpenedOnOtherOSThread);
        return 0;
    }
    // Nothing remembered of a state may serve this one, which may lie where
    // a state that was never closed lay.
    lastThread.forget();
    closedStates.clear();
    // Where this frame is (its top), for the marks of records that closed
    // while a frame used them.
    const uintptr_t position = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    dropUnusedClosed(position);

    HostModuleManager* manager = entry->moduleManager();
    void* mainThread = manager != nullptr ? entry->stateHandle() : nullptr;
    LuaHost* host = manager != nullptr ? manager->luaHostFor(mainThread) : nullptr;
    LuaHost* ofThread = host != nullptr ? manager->luaHostOfThread(static_cast<LuaThread*>(mainThread)) : nullptr;
    if (manager == nullptr) {
        entry->printMessage(messages::kNoManager);
    } else if (host == nullptr) {
        char line[256];
        std::snprintf(line, sizeof line, messages::kNoLuaHost, mainThread);
        entry->printMessage(line);
    } else if (ofThread != nullptr && ofThread != host) {
        char line[512];
        std::snprintf(line, sizeof line, messages::kLuaHostsDisagree, static_cast<void*>(host), mainThread,
                      static_cast<void*>(ofThread));
        entry->printMessage(line);
    } else {
        // A record of this LuaHost or this main thread is a state the host
        // opened again, or freed without gmod_close: started afresh.
        StateRecords& states = openStates;
        for (auto it = states.begin(); it != states.end();) {
            if ((*it)->luaHost != host && (*it)->mainThread != mainThread) {
                ++it;
                continue;
            }
            char line[640];
            std::snprintf(line, sizeof line, messages::kOpenedAgain, mainThread, static_cast<void*>(host));
            entry->printMessage(line);
            forgetRecord(it, position);
            it = states.begin();
        }
        if (StateRecord* record = addRecord(entry, manager, host, mainThread)) {
            noteFirstManager();
            const uint64_t serial = record->serial;
            const Call call{*host, *record, steamConnection.session};
            if (!steamConnection.connected) connectSteam(call.host);
            StateRecord* outerRecord = startingRecord;
            LuaHost* outerHost = startingHost;
            startingRecord = record;
            startingHost = host;
            startUpThread = nullptr;
            // Start-up runs in a protected call, where a finalizer may close
            // the state: the record is read again only while it is open.
            runProtected(call, startUpStep<registerAll>);
            startingRecord = outerRecord;
            startingHost = outerHost;
            if (stillOpen(record, serial)) {
                if (!record->started)
                    host->printMessage(messages::kStartCutShort);
                else if (!record->hookAdded)
                    host->printMessage(messages::kHookNotAdded);
                if (startUpThread != nullptr && startUpThread != mainThread)
                    say(*host, messages::kStateHandleOther, mainThread, static_cast<const void*>(startUpThread));
            }
            return 0;
        }
        entry->printMessage(messages::kNoMemoryToStart);
    }
    if (openStates.empty()) {
        openingOSThread.store(nullptr);
        openingOSThreadID.store(0);
    }
    return 0;
}

// The state is closing: the module forgets it (its events, its cached
// names) and gives back what it holds in it; the last state's close gives the
// pipe and the user back. In Lua the tables and the hook entry stay. The
// state is the one opened with this entry and its handle; a host whose
// luaHostFor answers otherwise now is told so.
QUILLFEN_MODULE_EXPORT int QUILLFEN_CDECL gmod_close(HostEntry* entry) {
    if (entry == nullptr) return 0;
    const uintptr_t position = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    StateRecords& states = openStates;
    const auto byEntry = [&](bool handleKnown, const void* handle) {
        return std::find_if(states.begin(), states.end(), [&](const auto& r) {
            return r->entry == entry && (!handleKnown || r->mainThread == handle);
        });
    };
    const int32_t version = entry->interfaceVersion();
    if (version != kHostInterfaceVersion) {
        // A host of another version from the start was told at gmod_open.
        // One whose version changed since is told now; its entry may be laid
        // out otherwise, so it is asked nothing more.
        if (!isModuleOSThread()) return 0;
        auto found = byEntry(false, nullptr);
        if (found == states.end()) return 0;
        char line[320];
        std::snprintf(line, sizeof line, messages::kHostVersionOtherAtClose, int(version), int(kHostInterfaceVersion));
        entry->printMessage(line);
        if (std::count_if(states.begin(), states.end(), [&](const auto& r) { return r->entry == entry; }) == 1)
            closeRecord(found, position);
        return 0;
    }
    if (!isModuleOSThread()) {
        if (!states.empty()) entry->printMessage(messages::kClosedOnOtherOSThread);
        return 0;
    }
    dropUnusedClosed(position);
    HostModuleManager* manager = entry->moduleManager();
    void* handle = manager != nullptr ? entry->stateHandle() : nullptr;
    LuaHost* host = manager != nullptr ? manager->luaHostFor(handle) : nullptr;
    auto found = byEntry(true, handle);
    if (found == states.end() && host != nullptr)
        found = std::find_if(states.begin(), states.end(),
                             [&](const auto& r) { return r->luaHost == host && r->mainThread == handle; });
    if (found == states.end()) {
        // The entry's one state, whose handle is another now: closed, and
        // said. With no state of this entry, it is not open (or closed
        // already): nothing to do.
        auto ofEntry = byEntry(false, nullptr);
        if (ofEntry == states.end() ||
            std::count_if(states.begin(), states.end(), [&](const auto& r) { return r->entry == entry; }) != 1)
            return 0;
        say(*(*ofEntry)->luaHost, messages::kOtherHandleAtClose, handle, (*ofEntry)->mainThread);
        closeRecord(ofEntry, position);
        return 0;
    }
    if (host != (*found)->luaHost)
        say(*(*found)->luaHost, messages::kOtherLuaHostAtClose, static_cast<void*>(host), handle,
            static_cast<void*>((*found)->luaHost));
    closeRecord(found, position);
    return 0;
}
