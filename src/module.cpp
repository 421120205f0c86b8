// gmod_open and gmod_close, the module's records, finding the state of a
// call, and the registration of everything Lua sees: the three classes, the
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
CurrentState currentState;

namespace {

// The state of the last call from another state than the one put back after
// it (CallFromElsewhere).
CurrentState otherState;

}  // namespace

namespace {

// Serves a call from a state whose record gmod_close dropped.
StateRecord closedState = [] {
    StateRecord r;
    r.closed = true;
    return r;
}();

StateRecord* recordOf(const LuaHost* host) {
    for (const std::unique_ptr<StateRecord>& r : moduleState.states)
        if (r->luaHost == host) return r.get();
    return nullptr;
}

void setCurrent(HostState* thread, StateRecord* record) {
    // A coroutine is not remembered (see CurrentState).
    currentState.thread = thread != nullptr && thread == record->mainThread ? thread : nullptr;
    currentState.host = record->luaHost;
    currentState.record = record;
}

// A call from a state the module no longer keeps (a finalizer while its
// state closes): served through its host, keeping nothing.
bool enterClosed(HostModuleManager* manager, LuaHost* host) {
    closedState.hostManager = manager;
    closedState.luaHost = host;
    setCurrent(nullptr, &closedState);
    return true;
}

}  // namespace

namespace {

// A call from another thread than the last one: its state's host, asked of
// the managers of the open states, then of the last state that closed.
bool enterState(HostState* thread) {
    for (const std::unique_ptr<StateRecord>& r : moduleState.states) {
        LuaHost* host = r->hostManager->luaHostOfThread(thread);
        if (host == nullptr) continue;
        if (StateRecord* record = recordOf(host)) {
            setCurrent(thread, record);
            return true;
        }
        return enterClosed(r->hostManager, host);
    }
    HostModuleManager* lastClosed = closedState.hostManager;
    if (lastClosed == nullptr) return false;
    LuaHost* host = lastClosed->luaHostOfThread(thread);
    return host != nullptr && enterClosed(lastClosed, host);
}

}  // namespace

bool CallFromElsewhere::enter(HostState* thread) {
    if (thread == otherState.thread && thread != nullptr) {
        currentState = otherState;
        return true;
    }
    return enterState(thread);
}

CallFromElsewhere::~CallFromElsewhere() {
    if (currentState.record == saved_.record && currentState.host == saved_.host) return;
    otherState = currentState;
    currentState = saved_;
}

void pushHookMember(const char* name) {
    const OwnState own;
    luaHost().pushGlobal("hook");
    own.back();
    luaHost().pushMember(name);
    own.back();
}

// The host is taken once: making the string may collect, and a finalizer
// may run another state's calls (OwnState).
void pushNewName(NameStrings& strings, const EnumNameTable& (*table)(), int32_t value) {
    LuaHost& host = luaHost();
    if (uint32_t(value) < uint32_t(NameStrings::kValues) && !stateRecord().closed) {
        const HostRef name = host.constantString(table().nameOf(value).c_str());
        strings.names[value] = name;
        strings.made[value] = true;
        host.pushRef(name);
        return;
    }
    host.pushString(table().nameOf(value).c_str());
}

// A text of the client's usual length (a name: 128 bytes at the most) is
// copied on the stack, a longer one into the record.
void pushText(const char* text) {
    constexpr size_t kOnStack = 512;
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    if (length < kOnStack) {
        char copy[kOnStack];
        std::memcpy(copy, text, length + 1);
        luaHost().pushString(copy);
        return;
    }
    std::list<std::string>& held = stateRecord().longTexts;
    held.emplace_front(text, length);
    const auto copy = held.begin();
    luaHost().pushString(copy->c_str());
    held.erase(copy);
}

void raiseMemoryError() {
    luaHost().memoryError();
    std::abort();  // not reached: memoryError raises
}

namespace first_interface {

// The host interface before it had versions: the entry's first two
// functions were moduleManager and stateHandle, and the LuaHost's 23rd was
// printMessage. Such a host answers interfaceVersion with its manager's
// address, never a number below 0x10000; through these few calls, none of
// which passes or answers a class, it is told why the module does nothing.
// (Not in an unnamed namespace: with no class of this file deriving from
// them, the compiler would take their calls for unreachable.)
class FirstLuaHost {
public:
    // getGlobal to call: never called here.
    virtual void s0() = 0; virtual void s1() = 0; virtual void s2() = 0; virtual void s3() = 0;
    virtual void s4() = 0; virtual void s5() = 0; virtual void s6() = 0; virtual void s7() = 0;
    virtual void s8() = 0; virtual void s9() = 0; virtual void s10() = 0; virtual void s11() = 0;
    virtual void s12() = 0; virtual void s13() = 0; virtual void s14() = 0; virtual void s15() = 0;
    virtual void s16() = 0; virtual void s17() = 0; virtual void s18() = 0; virtual void s19() = 0;
    virtual void s20() = 0; virtual void s21() = 0;
    virtual void printMessage(const char* text) = 0;
};
class FirstModuleManager {
public:
    virtual FirstLuaHost* luaHostFor(void* stateHandle) = 0;
};
class FirstHostEntry {
public:
    virtual FirstModuleManager* moduleManager() = 0;
    virtual void* stateHandle() = 0;
};

}  // namespace first_interface

namespace {

// Sets each function of `place` into `table`, in the order of the tables and
// their rows.
void setFunctions(HostRef table, Place place) {
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows)
            if (row.place == place) luaHost().refSetFunction(table, row.name, row.function);
}

// Start-up fills one owned table at a time, held by the state's record
// (`filling`) while it is filled: should a step raise, gmod_close releases it.
HostRef fill(StateRecord& record, HostRef owned) {
    record.filling = LuaRef::owned(&luaHost(), owned);
    return owned;
}

// A class: its metatable's "__index" holds the methods of `place`, and the
// metatable itself the functions of `metamethods`.
void registerClass(StateRecord& record, const char* name, int32_t typeId, Place place,
                   std::initializer_list<Place> metamethods = {}) {
    const HostRef meta = luaHost().metaTable(name, typeId);  // lent
    const HostRef table = fill(record, luaHost().newTable());
    setFunctions(table, place);
    luaHost().refSetRef(meta, "__index", table);
    for (Place p : metamethods) setFunctions(meta, p);
    record.filling.release();
}

// hook.Add("Think", name, function) for the Think hook's row, with `hook`
// and its Add looked up as Lua code would: inside a protected call, since
// the lookups may raise.
int addHookNow(HostState*) {
    const OwnState own;
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows) {
            if (row.place != Place::thinkHook) continue;
            pushHookMember("Add");
            luaHost().pushString(messages::kHookThink);
            luaHost().pushString(row.name);
            luaHost().pushCFunction(row.function);
            luaHost().call(3, 0);
            own.back();
        }
    return 0;
}

void addHook() {
    luaHost().pushCFunction(entered<addHookNow>);
    luaHost().call(0, 0);
}

// The host function the pump raises its events through, as a value kept for
// the state (record.raiseFunction): pushing it again makes nothing new.
void makeRaiseFunction(StateRecord& record) {
    const HostRef holder = fill(record, luaHost().newTable());
    luaHost().refSetFunction(holder, "raise", entered<raisePendingEvent>);
    record.raiseFunction = LuaRef::owned(&luaHost(), luaHost().refGetMember(holder, "raise"));
    record.filling.release();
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

// Registers everything Lua sees in the state of `record`, the current one.
void registerAll(StateRecord& record) {
    registerClass(record, QUILLFEN_CLASS_CAPPINFO, kTypeCAppInfo, Place::appInfo);
    registerClass(record, QUILLFEN_CLASS_CGAMEINFO, kTypeCGameInfo, Place::gameInfo);
    registerClass(record, QUILLFEN_CLASS_CSTEAMID, kTypeCSteamID, Place::steamID, {Place::steamIDEq});

    luaHost().newGlobalTable("quillfen");
    setFunctions(fill(record, luaHost().getGlobal("quillfen")), Place::library);
    record.filling.release();

    makeRaiseFunction(record);
    addHook();
}

void sayToFirstInterfaceHost(HostEntry* entry) {
    using namespace first_interface;
    auto* first = reinterpret_cast<FirstHostEntry*>(entry);
    FirstModuleManager* manager = first->moduleManager();
    FirstLuaHost* host = manager != nullptr ? manager->luaHostFor(first->stateHandle()) : nullptr;
    if (host == nullptr) return;
    char line[256];
    std::snprintf(line, sizeof line, messages::kHostFirstInterface, int(kHostInterfaceVersion));
    host->printMessage(line);
}

// Whether the host speaks this module's version of the interface; when it
// does not, its console says so (through the entry's printMessage, which
// every version keeps in its place) and the module does nothing more.
bool speaksOurInterface(HostEntry* entry) {
    const int32_t version = entry->interfaceVersion();
    if (version == kHostInterfaceVersion) return true;
    char line[256];
    if (uint32_t(version) < 0x10000u) {
        std::snprintf(line, sizeof line, messages::kHostVersionOther, int(version), int(kHostInterfaceVersion));
        entry->printMessage(line);
    } else {
        sayToFirstInterfaceHost(entry);
    }
    return false;
}

}  // namespace
}  // namespace quillfen

using namespace quillfen;

// Each Lua state of the process opens the module once. The first (and the
// first after every state closed) connects to the Steam client; the others
// share its pipe, user and interfaces.
QUILLFEN_MODULE_EXPORT int QUILLFEN_CDECL gmod_open(HostEntry* entry) {
    if (entry == nullptr || !speaksOurInterface(entry)) return 0;
    HostModuleManager* manager = entry->moduleManager();
    void* mainThread = entry->stateHandle();
    LuaHost* host = manager->luaHostFor(mainThread);
    if (host == nullptr || recordOf(host) != nullptr) return 0;  // no state, or opened already
    const bool first = moduleState.states.empty();
    StateRecord* record = addRecord(manager, host, mainThread);
    if (record == nullptr) {
        entry->printMessage(messages::kNoMemoryToStart);
        return 0;
    }
    setCurrent(nullptr, record);
    if (first) connectSteam();
    registerAll(*record);
    return 0;
}

// The state is closing: the module forgets it (its events, its cached
// names). The pipe, the user, and in Lua the tables and the hook entry stay.
QUILLFEN_MODULE_EXPORT int QUILLFEN_CDECL gmod_close(HostEntry* entry) {
    if (entry == nullptr || entry->interfaceVersion() != kHostInterfaceVersion) return 0;
    LuaHost* host = entry->moduleManager()->luaHostFor(entry->stateHandle());
    std::vector<std::unique_ptr<StateRecord>>& states = moduleState.states;
    auto found = std::find_if(states.begin(), states.end(), [&](const auto& r) { return r->luaHost == host; });
    if (found == states.end()) return 0;
    // What calls from the state while it closes are served through.
    closedState.hostManager = (*found)->hostManager;
    closedState.luaHost = host;
    if (currentState.record == found->get()) setCurrent(nullptr, &closedState);
    if (otherState.record == found->get()) otherState = CurrentState{};
    states.erase(found);  // releases its references while the state works
    return 0;
}
