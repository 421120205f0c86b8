// gmod_open and gmod_close, the module's records, finding the state a call
// comes from, and the registration of everything Lua sees: the three classes, the
// quillfen table and the hook.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "enums.h"
#include "messages.h"
#include "module.h"

namespace quillfen {

ModuleState moduleState;
std::atomic<const void*> moduleOSThread{nullptr};
LastThread lastThread;

namespace {

// Claimed by the first gmod_open while no state is open, by its OS thread,
// and given up by the last gmod_close: a gmod_open from another OS thread
// while it is held does nothing.
std::atomic<const void*> openingOSThread{nullptr};

// The manager of the first state opened on the module's OS thread: the one
// a call from another OS thread is answered through, since the records of
// the open states are the module's thread's alone.
std::atomic<HostModuleManager*> firstManager{nullptr};

// Serves a call from a state whose record gmod_close dropped: it caches
// nothing and receives no events.
StateRecord closedRecord = [] {
    StateRecord r;
    r.closed = true;
    return r;
}();
// The manager of the last state that closed, which knows its thread while
// its finalizers run.
HostModuleManager* lastClosedManager = nullptr;

StateRecord* recordOf(const LuaHost* host) {
    for (const std::unique_ptr<StateRecord>& r : moduleState.states)
        if (r->luaHost == host) return r.get();
    return nullptr;
}

// Whether a call from a thread no manager knew was said on a console.
bool unknownThreadSaid = false;

// A call from another OS thread than the module's: the Lua error that says
// so, raised in its own state when its manager knows it.
[[gnu::cold]] FoundState callFromOtherOSThread(LuaThread* thread) {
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
[[gnu::cold]] FoundState callFromUnknownThread(LuaThread* thread) {
    char message[320];
    std::snprintf(message, sizeof message, messages::kUnknownThread, static_cast<const void*>(thread));
    std::vector<std::unique_ptr<StateRecord>>& states = moduleState.states;
    if (states.size() == 1 && lastClosedManager == nullptr) states.front()->luaHost->raiseError(message);
    if (!states.empty() && !unknownThreadSaid) {
        unknownThreadSaid = true;
        char line[400];
        std::snprintf(line, sizeof line, messages::kUnknownThreadLine, message);
        states.front()->luaHost->printMessage(line);
    }
    return {};
}

}  // namespace

// The thread's state: asked of the managers of the open states, then of the
// last state that closed. A state's main thread is remembered for the next
// call.
FoundState findState(LuaThread* thread) {
    if (runningOSThread() != moduleOSThread.load(std::memory_order_relaxed)) return callFromOtherOSThread(thread);
    for (const std::unique_ptr<StateRecord>& r : moduleState.states) {
        LuaHost* host = r->hostManager->luaHostOfThread(thread);
        if (host == nullptr) continue;
        StateRecord* record = recordOf(host);
        if (record == nullptr) return {host, &closedRecord};
        if (thread != nullptr && thread == record->mainThread) lastThread.remember(thread, host, record);
        return {host, record};
    }
    LuaHost* host = lastClosedManager != nullptr ? lastClosedManager->luaHostOfThread(thread) : nullptr;
    if (host == nullptr) return callFromUnknownThread(thread);
    return {host, &closedRecord};
}

void pushHookMember(LuaHost& host, const char* name) {
    host.pushGlobal("hook");
    host.pushMember(name);
}

// A name not made yet in the state: made once (constantString), unless the
// state is closed or the value too large to keep.
void pushNewName(const Call& call, NameStrings& strings, const EnumNameTable& (*table)(), int32_t value) {
    if (uint32_t(value) < uint32_t(NameStrings::kValues) && !call.record.closed) {
        const HostRef name = call.host.constantString(table().nameOf(value).c_str());
        strings.names[value] = name;
        strings.made[value] = true;
        call.host.pushRef(name);
        return;
    }
    call.host.pushString(table().nameOf(value).c_str());
}

// A text of the client's usual length (a name: 128 bytes at the most) is
// copied on the stack, a longer one into the record.
void pushText(const Call& call, const char* text) {
    constexpr size_t kOnStack = 512;
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    if (length < kOnStack) {
        char copy[kOnStack];
        std::memcpy(copy, text, length + 1);
        call.host.pushString(copy);
        return;
    }
    std::list<std::string>& held = call.record.longTexts;
    held.emplace_front(text, length);
    const auto copy = held.begin();
    call.host.pushString(copy->c_str());
    held.erase(copy);
}

void raiseMemoryError(LuaHost& host) {
    host.memoryError();
    std::abort();  // not reached: memoryError raises
}

namespace {

// Sets each function of `place` into `table`, in the order of the tables and
// their rows.
void setFunctions(LuaHost& host, HostRef table, Place place) {
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows)
            if (row.place == place) host.refSetFunction(table, row.name, row.function);
}

// Start-up fills one owned table at a time, held by the state's record
// (`filling`) while it is filled: should a step raise, gmod_close releases it.
HostRef fill(const Call& call, HostRef owned) {
    call.record.filling = LuaRef::owned(&call.host, owned);
    return owned;
}

// A class: its metatable's "__index" holds the methods of `place`, and the
// metatable itself the functions of `metamethods`.
void registerClass(const Call& call, const char* name, int32_t typeId, Place place,
                   std::initializer_list<Place> metamethods = {}) {
    const HostRef meta = call.host.metaTable(name, typeId);  // lent
    const HostRef table = fill(call, call.host.newTable());
    setFunctions(call.host, table, place);
    call.host.refSetRef(meta, "__index", table);
    for (Place p : metamethods) setFunctions(call.host, meta, p);
    call.record.filling.release();
}

// hook.Add("Think", name, function) for the Think hook's row, with `hook`
// and its Add looked up as Lua code would: inside a protected call, since
// the lookups may raise.
void addHookNow(const Call& call) {
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows) {
            if (row.place != Place::thinkHook) continue;
            pushHookMember(call.host, "Add");
            call.host.pushString(messages::kHookThink);
            call.host.pushString(row.name);
            call.host.pushCFunction(row.function);
            call.host.call(3, 0);
        }
}

// The thread start-up's protected call ran on, noted by the function it
// runs: the state's main thread, which the entry's stateHandle must name.
LuaThread* startUpThread = nullptr;
int QUILLFEN_CDECL addHookNoting(LuaThread* thread) {
    startUpThread = thread;
    return entered<addHookNow>(thread);
}

void addHook(const Call& call) {
    call.host.pushCFunction(addHookNoting);
    call.host.call(0, 0);
}

// The host function the pump raises its events through, as a value kept for
// the state (record.raiseFunction): pushing it again makes nothing new.
void makeRaiseFunction(const Call& call) {
    const HostRef holder = fill(call, call.host.newTable());
    call.host.refSetFunction(holder, "raise", entered<raisePendingEvent>);
    call.record.raiseFunction = LuaRef::owned(&call.host, call.host.refGetMember(holder, "raise"));
    call.record.filling.release();
}

// The record of a state opening the module, kept in moduleState.states; null
// without the memory for it.
StateRecord* addRecord(HostModuleManager* manager, LuaHost* host, const void* mainThread) noexcept {
    try {
        auto record = std::make_unique<StateRecord>();
        record->hostManager = manager;
        record->luaHost = host;
        record->mainThread = mainThread;
        moduleState.states.push_back(std::move(record));
        return moduleState.states.back().get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Registers everything Lua sees in the call's state.
void registerAll(const Call& call) {
    registerClass(call, QUILLFEN_CLASS_CAPPINFO, kTypeCAppInfo, Place::appInfo);
    registerClass(call, QUILLFEN_CLASS_CGAMEINFO, kTypeCGameInfo, Place::gameInfo);
    registerClass(call, QUILLFEN_CLASS_CSTEAMID, kTypeCSteamID, Place::steamID, {Place::steamIDEq});

    call.host.newGlobalTable("quillfen");
    setFunctions(call.host, fill(call, call.host.getGlobal("quillfen")), Place::library);
    call.record.filling.release();

    makeRaiseFunction(call);
    addHook(call);
}

// Whether the host speaks this module's version of the interface; when it
// does not, its console says so (through the entry's printMessage, which
// every version keeps in its place) and the module does nothing more.
bool speaksOurInterface(HostEntry* entry) {
    const int32_t version = entry->interfaceVersion();
    if (version == kHostInterfaceVersion) return true;
    char line[256];
    std::snprintf(line, sizeof line, messages::kHostVersionOther, int(version), int(kHostInterfaceVersion));
    entry->printMessage(line);
    return false;
}

// Whether the running OS thread may open a state: it is the module's, or no
// state is open and it claims the module.
bool onModuleOSThread() {
    const void* self = runningOSThread();
    const void* holder = nullptr;
    if (!openingOSThread.compare_exchange_strong(holder, self) && holder != self) return false;
    moduleOSThread.store(self, std::memory_order_relaxed);
    return true;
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
    HostModuleManager* manager = entry->moduleManager();
    void* mainThread = manager != nullptr ? entry->stateHandle() : nullptr;
    LuaHost* host = manager != nullptr ? manager->luaHostFor(mainThread) : nullptr;
    if (manager == nullptr) {
        entry->printMessage(messages::kNoManager);
    } else if (host == nullptr) {
        char line[256];
        std::snprintf(line, sizeof line, messages::kNoLuaHost, mainThread);
        entry->printMessage(line);
    } else if (recordOf(host) == nullptr) {  // else opened already
        const bool first = moduleState.states.empty();
        if (StateRecord* record = addRecord(manager, host, mainThread)) {
            if (first) firstManager.store(manager);
            const Call call{*host, *record};
            if (first) connectSteam(call.host);
            startUpThread = nullptr;
            registerAll(call);
            if (startUpThread != nullptr && startUpThread != mainThread) {
                char line[320];
                std::snprintf(line, sizeof line, messages::kStateHandleOther, mainThread,
                              static_cast<const void*>(startUpThread));
                host->printMessage(line);
            }
            return 0;
        }
        entry->printMessage(messages::kNoMemoryToStart);
    }
    if (moduleState.states.empty()) openingOSThread.store(nullptr);
    return 0;
}

// The state is closing: the module forgets it (its events, its cached
// names). The pipe, the user, and in Lua the tables and the hook entry stay.
QUILLFEN_MODULE_EXPORT int QUILLFEN_CDECL gmod_close(HostEntry* entry) {
    if (entry == nullptr || entry->interfaceVersion() != kHostInterfaceVersion) return 0;
    if (runningOSThread() != moduleOSThread.load(std::memory_order_relaxed)) return 0;
    HostModuleManager* manager = entry->moduleManager();
    LuaHost* host = manager != nullptr ? manager->luaHostFor(entry->stateHandle()) : nullptr;
    if (host == nullptr) return 0;
    std::vector<std::unique_ptr<StateRecord>>& states = moduleState.states;
    auto found = std::find_if(states.begin(), states.end(), [&](const auto& r) { return r->luaHost == host; });
    if (found == states.end()) return 0;
    // Who answers for the state's thread while its finalizers run.
    lastClosedManager = (*found)->hostManager;
    if (lastThread.record == found->get()) lastThread.forget();
    states.erase(found);  // releases its references while the state works
    if (states.empty()) {
        firstManager.store(nullptr);
        openingOSThread.store(nullptr);
    }
    return 0;
}
