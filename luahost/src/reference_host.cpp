#include <luahost/reference_host.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "module_interface.h"
#include <luahost/shared_library.h>

#if defined(_WIN32)
namespace quillfen_runtime {
void takeEmergencyPoolLock() noexcept;  // src/windows_runtime.cpp
}
#endif

namespace luahost {

using detail::nameHostFunction;
using detail::ModuleInterface;

namespace {

void writeTo(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

struct OpenCall {
    quillfen::GmodOpenFunction open;
    quillfen::GmodCloseFunction close;
    quillfen::HostEntry* entry;
    int result;
};

// The thunks below run the host's entry points inside a protected call. Each
// is a closure over the place where the entry point leaves what it asks
// (Impl::request), so that the entry point pushes nothing but the thunk
// itself outside the protection: a light userdata made there could raise,
// since LuaJIT's 64-bit light userdata may allocate.
template <typename T>
T& requestOf(lua_State* L) {
    return *static_cast<T*>(*static_cast<void**>(lua_touserdata(L, lua_upvalueindex(1))));
}

// What to load: a file (null for standard input) or a buffer.
struct LoadRequest {
    bool file;
    const char* path;
    std::string_view code;
    const char* name;
};

// Loads the request inside a protected call: the
// loaders allocate outside their own protection (the chunk's name, a
// collection step after parsing), and an allocation may run a finalizer that
// raises. Answers the loader's status and the chunk or its message.
int loadThunk(lua_State* L) {
    const LoadRequest* r = &requestOf<const LoadRequest>(L);
    const int status = r->file ? luaL_loadfile(L, r->path) : luaL_loadbuffer(L, r->code.data(), r->code.size(), r->name);
    lua_pushinteger(L, status);
    lua_insert(L, -2);
    return 2;
}

// The strings of a vector, as results: a script's arguments, pushed inside a
// protected call.
int pushStringsThunk(lua_State* L) {
    const auto* strings = &requestOf<const std::vector<std::string>>(L);
    luaL_checkstack(L, int(strings->size()), "too many script arguments");
    for (const std::string& s : *strings) lua_pushlstring(L, s.data(), s.size());
    return int(strings->size());
}

struct ArgTable {
    const std::vector<std::string>* argv;
    int script;
};

// The global `arg` (from an ArgTable), made inside a protected call.
int setArgsThunk(lua_State* L) {
    const ArgTable* a = &requestOf<const ArgTable>(L);
    const int argc = int(a->argv->size());
    lua_createtable(L, argc > a->script ? argc - a->script - 1 : 0, a->script + 1);
    for (int i = 0; i < argc; ++i) {
        lua_pushlstring(L, (*a->argv)[i].data(), (*a->argv)[i].size());
        lua_rawseti(L, -2, i - a->script);
    }
    lua_setglobal(L, "arg");
    return 0;
}

// require(name) for a name (a std::string), inside a protected call.
int requireThunk(lua_State* L) {
    const std::string* name = &requestOf<const std::string>(L);
    lua_getglobal(L, "require");
    lua_pushlstring(L, name->data(), name->size());
    lua_call(L, 1, 0);
    return 0;
}

int openThunk(lua_State* L) {
    OpenCall* c = &requestOf<OpenCall>(L);
    c->result = c->open != nullptr ? c->open(c->entry) : c->close(c->entry);
    return 0;
}

// Runs hook.Call(event, nil) as the game host does: `hook` and its `Call`
// looked up as a script's hook.Call is (metamethods included), with the two
// names as upvalues, so that a frame hashes no text.
int callEventThunk(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));  // "hook"
    lua_gettable(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, lua_upvalueindex(2));  // "Call"
    lua_gettable(L, -2);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    lua_call(L, 2, 0);
    return 0;
}

// Tab completion's lookups go this deep into __index chains (which may loop).
constexpr int kIndexDepth = 16;

// What complete() looks up: the names of the path, then the start of the
// last one, and whether ':' comes before it.
struct CompletionRequest {
    std::vector<std::string_view> path;
    std::string_view start;
    bool method;
};

// Letters, digits and '_', not starting with a digit (a keyword's start is
// one too).
bool isNameStart(std::string_view text) {
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') return false;
    for (char c : text)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// A name Lua code can write after '.' or ':' (LuaJIT reserves goto too).
bool isIdentifier(std::string_view name) {
    static const char* const kKeywords[] = {"and",   "break", "do",     "else", "elseif", "end",   "false", "for",
                                            "function", "goto", "if",  "in",   "local",  "nil",   "not",   "or",
                                            "repeat", "return", "then", "true", "until",  "while"};
    if (name.empty() || !isNameStart(name)) return false;
    for (const char* keyword : kKeywords)
        if (name == keyword) return false;
    return true;
}

// Pushes the __index table of the metatable of the value at `index`; false,
// with nothing pushed, when there is none.
bool pushIndexTable(lua_State* L, int index) {
    if (!lua_getmetatable(L, index)) return false;
    lua_pushliteral(L, "__index");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// Replaces the value on top by its field `name`, looked up raw through the
// __index tables; nil when there is none.
void fieldRaw(lua_State* L, std::string_view name) {
    for (int depth = 0; depth < kIndexDepth; ++depth) {
        if (lua_istable(L, -1)) {
            lua_pushlstring(L, name.data(), name.size());
            lua_rawget(L, -2);
            if (!lua_isnil(L, -1)) {
                lua_remove(L, -2);
                return;
            }
            lua_pop(L, 1);
        }
        if (!pushIndexTable(L, -1)) break;
        lua_remove(L, -2);
    }
    lua_pop(L, 1);
    lua_pushnil(L);
}

// Collects, in a table of name -> type name, the names complete() offers
// (for a CompletionRequest).
int completeThunk(lua_State* L) {
    const CompletionRequest* r = &requestOf<const CompletionRequest>(L);
    lua_newtable(L);  // 1: the names found
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (std::string_view name : r->path) fieldRaw(L, name);
    // The value's own names first: they hide those of its __index tables.
    for (int depth = 0; depth < kIndexDepth; ++depth) {
        if (lua_istable(L, -1)) {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0) {
                size_t len = 0;
                const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &len) : nullptr;
                const std::string_view name(key != nullptr ? key : "", len);
                if (key != nullptr && name.substr(0, r->start.size()) == r->start && isIdentifier(name) &&
                    (!r->method || lua_isfunction(L, -1))) {
                    lua_pushvalue(L, -2);
                    lua_rawget(L, 1);
                    const bool known = !lua_isnil(L, -1);
                    lua_pop(L, 1);
                    if (!known) {
                        lua_pushvalue(L, -2);
                        lua_pushstring(L, luaL_typename(L, -2));
                        lua_rawset(L, 1);
                    }
                }
                lua_pop(L, 1);
            }
        }
        if (!pushIndexTable(L, -1)) break;
        lua_remove(L, -2);
    }
    lua_settop(L, 1);
    return 1;
}

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}


}  // namespace

struct ReferenceHost::Impl {
    lua_State* L = nullptr;
    ModuleInterface* host = nullptr;
    void* library = nullptr;
    quillfen::GmodOpenFunction open = nullptr;
    quillfen::GmodCloseFunction close = nullptr;
    bool opened = false;
    // What the running entry point asks of its thunk.
    void* request = nullptr;
    // Registry references made once, so a frame allocates nothing: the
    // hook caller, the closures through which the entry points reach the
    // state (open, strings, load, arguments, completion) and the two event
    // names.
    int callEventRef = LUA_NOREF;
    int openThunkRef = LUA_NOREF;
    int pushStringsRef = LUA_NOREF;
    int loadRef = LUA_NOREF;
    int setArgsRef = LUA_NOREF;
    int requireRef = LUA_NOREF;
    int completeRef = LUA_NOREF;
    int thinkRef = LUA_NOREF;
    int shutDownRef = LUA_NOREF;

    // The host's own entry points run on the main state.
    ModuleInterface& enter() {
        host->enterThread(L);
        return *host;
    }

    // The thunk was made at start: pushing it allocates nothing, so no
    // finalizer can run (and raise) outside the protected call.
    int runModuleEntry(quillfen::GmodOpenFunction openFn, quillfen::GmodCloseFunction closeFn) {
        ModuleInterface& stateHost = enter();
        OpenCall c{openFn, closeFn, host, -1};
        int top = lua_gettop(L);
        request = &c;
        lua_rawgeti(L, LUA_REGISTRYINDEX, openThunkRef);
        int status = stateHost.protectedCall(L, 0, 0);
        lua_settop(L, top);
        stateHost.enterThread(L);
        return status == 0 ? c.result : -1;
    }

    // The loader's status with the chunk or its message on top, or -1 with
    // nothing pushed when loading raised (reported and counted).
    int load(const LoadRequest& request) {
        ModuleInterface& stateHost = *host;
        this->request = const_cast<LoadRequest*>(&request);
        lua_rawgeti(L, LUA_REGISTRYINDEX, loadRef);
        if (stateHost.protectedCall(L, 0, 2) != 0) {
            lua_pop(L, 2);
            return -1;
        }
        const int status = int(lua_tointeger(L, -2));
        lua_remove(L, -2);
        return status;
    }

    void callEvent(int eventRef) {
        ModuleInterface& stateHost = enter();
        int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, callEventRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, eventRef);
        stateHost.protectedCall(L, 1, 0);
        lua_settop(L, top);
        stateHost.enterThread(L);
    }
};

namespace {

// An error outside every protected call, as luaL_newstate's own states
// report it (Lua then ends the process).
int panic(lua_State* L) {
    const char* text = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", text != nullptr ? text : "?");
    return 0;
}

}  // namespace

ReferenceHost::ReferenceHost(Output output) : ReferenceHost(std::move(output), nullptr, nullptr) {}

#if defined(_WIN32)
namespace {
// Before the host allocates anything: the first host of the process makes
// the C++ runtime ready for a full heap.
int readyForFullHeap() noexcept {
    static const int ready = (::quillfen_runtime::takeEmergencyPoolLock(), 1);
    return ready;
}
}  // namespace
#endif

ReferenceHost::ReferenceHost(Output output, Allocator allocator, void* data)
#if defined(_WIN32)
    : impl_((readyForFullHeap(), std::make_unique<Impl>())) {
#else
    : impl_(std::make_unique<Impl>()) {
#endif
    if (!output.console) output.console = [](std::string_view text) { writeTo(stdout, text); };
    if (!output.error) output.error = [](std::string_view text) { writeTo(stderr, text); };
    lua_State* L = allocator != nullptr ? lua_newstate(allocator, data) : luaL_newstate();
    if (L == nullptr) throw std::bad_alloc();
    lua_atpanic(L, panic);
    nameHostFunction(callEventThunk, "the host", true);
    nameHostFunction(openThunk, "the host's call of gmod_open or gmod_close", false);
    nameHostFunction(loadThunk, "the host's loading of a chunk", false);
    impl_->L = L;
    luaL_openlibs(L);
    // -l's require is called from C, where Lua cannot name it.
    lua_getglobal(L, "require");
    if (lua_tocfunction(L, -1) != nullptr) nameHostFunction(lua_tocfunction(L, -1), "function 'require'", false);
    lua_pop(L, 1);
    nameHostFunction(requireThunk, "the host's -l", false);
    impl_->host = new ModuleInterface(L, std::move(output));
    lua_pushliteral(L, "hook");
    lua_pushliteral(L, "Call");
    lua_pushcclosure(L, callEventThunk, 2);
    impl_->callEventRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &impl_->request);
    lua_pushcclosure(L, openThunk, 1);
    impl_->openThunkRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &impl_->request);
    lua_pushcclosure(L, pushStringsThunk, 1);
    impl_->pushStringsRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &impl_->request);
    lua_pushcclosure(L, loadThunk, 1);
    impl_->loadRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &impl_->request);
    lua_pushcclosure(L, setArgsThunk, 1);
    impl_->setArgsRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &impl_->request);
    lua_pushcclosure(L, requireThunk, 1);
    impl_->requireRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &impl_->request);
    lua_pushcclosure(L, completeThunk, 1);
    impl_->completeRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "Think");
    impl_->thinkRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "ShutDown");
    impl_->shutDownRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_settop(L, 0);
}

ReferenceHost::~ReferenceHost() {
    if (impl_->opened) closeModule();
    lua_close(impl_->L);
    ModuleInterface::close(impl_->host);
    if (impl_->library != nullptr) closeSharedLibrary(impl_->library);
}

lua_State* ReferenceHost::state() { return impl_->L; }
quillfen::HostEntry& ReferenceHost::entry() { return *impl_->host; }
quillfen::LuaHost& ReferenceHost::luaHost() { return *impl_->host; }

bool ReferenceHost::loadModule(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = path + ": " + why;
        return false;
    };
    if (impl_->library != nullptr) return fail("a module is loaded already");
    void* library = openSharedLibrary(path, error);
    if (library == nullptr) return false;
    void* open = sharedLibrarySymbol(library, "gmod_open");
    void* close = sharedLibrarySymbol(library, "gmod_close");
    if (open == nullptr || close == nullptr) {
        closeSharedLibrary(library);
        return fail(std::string("not a module: no ") + (open == nullptr ? "gmod_open" : "gmod_close") +
                    " export");
    }
    impl_->library = library;
    impl_->open = reinterpret_cast<quillfen::GmodOpenFunction>(open);
    impl_->close = reinterpret_cast<quillfen::GmodCloseFunction>(close);
    return true;
}

int ReferenceHost::openModule() {
    if (impl_->open == nullptr || impl_->opened) return -1;
    impl_->opened = true;
    return impl_->runModuleEntry(impl_->open, nullptr);
}

int ReferenceHost::closeModule() {
    if (!impl_->opened) return -1;
    impl_->opened = false;
    return impl_->runModuleEntry(nullptr, impl_->close);
}

bool ReferenceHost::runString(std::string_view code, const std::string& chunkName) {
    ModuleInterface& stateHost = impl_->enter();
    lua_State* L = impl_->L;
    int top = lua_gettop(L);
    bool ok = false;
    const int status = impl_->load(LoadRequest{false, nullptr, code, chunkName.c_str()});
    if (status > 0) {
        const char* text = lua_tostring(L, -1);
        stateHost.reportError(text != nullptr ? text : "(error object is not a string)");
        stateHost.countError();
    } else if (status == 0) {
        ok = stateHost.protectedCall(L, 0, 0) == 0;
    }
    lua_settop(L, top);
    stateHost.enterThread(L);
    return ok;
}

bool ReferenceHost::runFile(const std::string& path) { return runFile(path, {}); }

bool ReferenceHost::runFile(const std::string& path, const std::vector<std::string>& args) {
    ModuleInterface& stateHost = impl_->enter();
    lua_State* L = impl_->L;
    int top = lua_gettop(L);
    bool ok = false;
    const int status = impl_->load(LoadRequest{true, path == "-" ? nullptr : path.c_str(), {}, nullptr});
    if (status > 0) {
        const char* text = lua_tostring(L, -1);
        stateHost.reportError(text != nullptr ? text : "(error object is not a string)");
        stateHost.countError();
    } else if (status == 0) {
        // The arguments are made inside a protected call: making them may
        // run a finalizer, and that may raise.
        impl_->request = const_cast<std::vector<std::string>*>(&args);
        lua_rawgeti(L, LUA_REGISTRYINDEX, impl_->pushStringsRef);
        if (stateHost.protectedCall(L, 0, LUA_MULTRET) == 0) ok = stateHost.protectedCall(L, int(args.size()), 0) == 0;
    }
    lua_settop(L, top);
    stateHost.enterThread(L);
    return ok;
}

bool ReferenceHost::requireLibrary(const std::string& name) {
    ModuleInterface& stateHost = impl_->enter();
    lua_State* L = impl_->L;
    const int top = lua_gettop(L);
    impl_->request = const_cast<std::string*>(&name);
    lua_rawgeti(L, LUA_REGISTRYINDEX, impl_->requireRef);
    const bool ok = stateHost.protectedCall(L, 0, 0) == 0;
    lua_settop(L, top);
    stateHost.enterThread(L);
    return ok;
}

void ReferenceHost::setArgs(const std::vector<std::string>& argv, int scriptIndex) {
    ModuleInterface& stateHost = impl_->enter();
    lua_State* L = impl_->L;
    const int argc = int(argv.size());
    ArgTable table{&argv, scriptIndex >= 0 && scriptIndex < argc ? scriptIndex : 0};
    const int top = lua_gettop(L);
    impl_->request = &table;
    lua_rawgeti(L, LUA_REGISTRYINDEX, impl_->setArgsRef);
    stateHost.protectedCall(L, 0, 0);
    lua_settop(L, top);
    stateHost.enterThread(L);
}

LineResult ReferenceHost::runConsoleLine(std::string_view chunk) {
    ModuleInterface& stateHost = impl_->enter();
    lua_State* L = impl_->L;
    const int top = lua_gettop(L);
    // "=expr" is the expression alone, as in lua.
    const bool onlyExpression = !chunk.empty() && chunk[0] == '=';
    if (onlyExpression) chunk.remove_prefix(1);
    std::string asExpression = "return ";
    asExpression += chunk;
    int status = impl_->load(LoadRequest{false, nullptr, asExpression, "=stdin"});
    if (status == 0) {
        // Run as the arguments of a call, the expression's own calls are
        // not tail calls: an error in one keeps the function's name and the
        // argument's number under LuaJIT too. The line break ends a comment
        // the expression may end with.
        std::string passed = "return (function(...) return ... end)(";
        passed.append(chunk.data(), chunk.size());
        passed += "\n)";
        const int wrapped = impl_->load(LoadRequest{false, nullptr, passed, "=stdin"});
        if (wrapped == 0) lua_remove(L, -2);
        else if (wrapped > 0) lua_pop(L, 1);  // ("x;" is an expression only as it stands)
        else status = -1;
    }
    if (status < 0) {
        lua_settop(L, top);
        return LineResult::Failed;
    }
    if (status != 0) {
        if (!onlyExpression) {
            lua_pop(L, 1);
            status = impl_->load(LoadRequest{false, nullptr, chunk, "=stdin"});
            if (status < 0) {
                lua_settop(L, top);
                return LineResult::Failed;
            }
        }
        if (status != 0) {
            size_t len = 0;
            const char* text = lua_tolstring(L, -1, &len);
            std::string_view message(text != nullptr ? text : "", len);
            // Lua's parser reports a chunk cut short as an error at the end.
            bool incomplete = status == LUA_ERRSYNTAX && endsWith(message, "'<eof>'");
            if (!incomplete) stateHost.reportError(message);
            lua_settop(L, top);
            return incomplete ? LineResult::Incomplete : LineResult::Failed;
        }
    }
    const int base = lua_gettop(L);  // the chunk
    LineResult result = LineResult::Done;
    if (stateHost.protectedCall(L, 0, LUA_MULTRET, false) != 0) {
        result = LineResult::Failed;
    } else if (int n = lua_gettop(L) - base + 1; n > 0) {
        lua_getglobal(L, "print");
        lua_insert(L, base);
        if (stateHost.protectedCall(L, n, 0, false) != 0) result = LineResult::Failed;
    }
    lua_settop(L, top);
    stateHost.enterThread(L);
    return result;
}

std::vector<ReferenceHost::Completion> ReferenceHost::complete(std::string_view word) {
    CompletionRequest request{{}, word, false};
    const size_t last = word.find_last_of(".:");
    if (last != std::string_view::npos) {
        request.start = word.substr(last + 1);
        request.method = word[last] == ':';
        std::string_view path = word.substr(0, last);
        for (;;) {
            const size_t dot = path.find('.');
            request.path.push_back(path.substr(0, dot));
            if (!isIdentifier(request.path.back())) return {};
            if (dot == std::string_view::npos) break;
            path.remove_prefix(dot + 1);
        }
    }
    if (!isNameStart(request.start)) return {};

    ModuleInterface& stateHost = impl_->enter();
    lua_State* L = impl_->L;
    const int top = lua_gettop(L);
    std::vector<Completion> found;
    impl_->request = &request;
    lua_rawgeti(L, LUA_REGISTRYINDEX, impl_->completeRef);
    if (stateHost.protectedCall(L, 0, 1, false) == 0 && lua_istable(L, -1)) {
        const std::string_view before = word.substr(0, word.size() - request.start.size());
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            found.push_back(Completion{std::string(before) + lua_tostring(L, -2), lua_tostring(L, -1)});
            lua_pop(L, 1);
        }
    }
    lua_settop(L, top);
    stateHost.enterThread(L);
    std::sort(found.begin(), found.end(), [](const Completion& x, const Completion& y) { return x.text < y.text; });
    return found;
}

void ReferenceHost::think(int frame) {
    impl_->host->setFrame(frame);
    impl_->callEvent(impl_->thinkRef);
}

void ReferenceHost::shutDown() { impl_->callEvent(impl_->shutDownRef); }

int ReferenceHost::frameNumber() const { return impl_->host->frame(); }

int ReferenceHost::errorCount() const { return impl_->host->errorCount(); }

void ReferenceHost::observeCalls(CallObserver observer) { impl_->host->observeCalls(std::move(observer)); }
void ReferenceHost::checkHookAdds(HookAddCheck check) { impl_->host->checkHookAdds(std::move(check)); }

const void* ReferenceHost::recordOf(lua_State* L, int index, int32_t typeId, size_t* size) const {
    return impl_->host->recordOf(L, index, typeId, size);
}

size_t ReferenceHost::heldReferences() const { return impl_->host->heldReferences(); }


}  // namespace luahost
