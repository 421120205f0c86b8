// The reference host: a Lua state with the standard libraries, the `hook`
// library and FrameNumber(), implementing the host interface that the module
// sees (include/quillfen/host.h). quillfen-host and the tests embed it.
//
// Lua errors. Everything that runs Lua here is protected: an error is written
// to the error output as the message followed by Lua's stack traceback and a
// line break, counted in errorCount(), and the run goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <quillfen/host.h>

struct lua_State;

namespace luahost {

struct Output {
    // Console lines (printMessage, print). Default: standard output.
    std::function<void(std::string_view)> console;
    // Lua errors with their tracebacks. Default: standard error.
    std::function<void(std::string_view)> error;
    // Offered every Lua error that would be written and counted, message and
    // traceback as `error` gets them: when it answers true the error is
    // taken, neither written nor counted. Default: none.
    std::function<bool(std::string_view)> taken;
};

// Told of each call the module makes through LuaHost::call, before it runs:
// L is the thread it runs on, with the function called and its nargs
// arguments at the top of L's stack. It runs inside the module's call: it
// must not raise a Lua error, what it leaves on the stack is taken off, and
// a C++ exception it lets out is reported on the error output and dropped.
using CallObserver = std::function<void(lua_State* L, int nargs)>;

// Offered the event name (a string) of each hook.Add of an event that has no
// entries yet, before the entry is added, on L, the thread running hook.Add:
// luaL_where(L, 2) is the place of the hook.Add. It may write a warning
// (the entry is added all the same). A Lua error it raises (Lua's memory
// error, say) ends the hook.Add as one of hook.Add's own would; a C++
// exception it lets out is reported on the error output and dropped.
using HookAddCheck = std::function<void(lua_State* L, std::string_view event)>;

// What runConsoleLine made of a line.
enum class LineResult {
    Done,        // ran; an expression's values were printed
    Failed,      // a syntax or run-time error, reported on the error output
    Incomplete,  // the chunk ends too early: add the next line and try again
};

// Lua's allocator (lua_Alloc): the state's memory through a function of the
// host's own, as a game host may have it.
using Allocator = void* (*)(void* data, void* block, size_t oldSize, size_t newSize);

class ReferenceHost {
public:
    explicit ReferenceHost(Output output = {});
    // A state whose memory comes from `allocator`, called with `data`.
    ReferenceHost(Output output, Allocator allocator, void* data);
    // Closes the module (gmod_close) if it is open, closes the Lua state and
    // unloads the module library.
    ~ReferenceHost();
    ReferenceHost(const ReferenceHost&) = delete;
    ReferenceHost& operator=(const ReferenceHost&) = delete;

    lua_State* state();

    // The host objects the module is given: its entry (moduleManager(),
    // stateHandle()) and the LuaHost that luaHostFor(stateHandle()) answers.
    // Tests may drive the LuaHost directly; outside a host function its
    // argument operations look at the main state's stack.
    quillfen::HostEntry& entry();
    quillfen::LuaHost& luaHost();

    // Loads the module library and finds its gmod_open and gmod_close. On
    // failure `error` names the path and the loader's reason.
    bool loadModule(const std::string& path, std::string* error);
    // gmod_open with this host's entry, run protected: a Lua error raised
    // during start-up is reported and counted, and the answer is -1. Also -1
    // when no module is loaded or it is open already.
    int openModule();
    int closeModule();  // gmod_close; -1 when the module is not open

    // Run Lua. An error is reported on the error output with its traceback,
    // counted, and the call answers false.
    bool runString(std::string_view code, const std::string& chunkName);
    bool runFile(const std::string& path);
    // As runFile, with `args` as the chunk's `...`. The path "-" reads
    // standard input, as the lua interpreter does.
    bool runFile(const std::string& path, const std::vector<std::string>& args);
    // require(name), as lua -l does: reported and counted on error, which
    // answers false.
    bool requireLibrary(const std::string& name);
    // Sets the global `arg` as the lua interpreter does: script at 0, the
    // script's arguments from 1, the interpreter and options below 0. A
    // scriptIndex of argv.size() means no script: argv[0] is then arg[0]
    // and the options follow it.
    void setArgs(const std::vector<std::string>& argv, int scriptIndex);

    // One line (or several, joined by line breaks) of an interactive console,
    // run like the lua console does: first as `return <chunk>`, printing its
    // values with print, else as a statement; "=<chunk>" is the expression
    // alone. An expression's calls run as a statement's do (not as tail
    // calls), so their errors name the function on both engines. Errors
    // here are reported but not counted: they are the user's typing, not
    // the program's faults.
    LineResult runConsoleLine(std::string_view chunk);

    // What the console's Tab offers for `word`, the name being typed: a
    // global, or a field after a path of names (`quillfen.Fri`, `me:Fri`,
    // after ':' only functions). Names are looked up raw, in a table and in
    // the __index tables of its metatable chain (a userdata's or a string's
    // methods so), so no Lua code runs. Each is the whole word completed,
    // with the Lua type of its value; sorted, none for a word that is not
    // such a path.
    struct Completion {
        std::string text;
        std::string type;
    };
    std::vector<Completion> complete(std::string_view word);

    // Frames: FrameNumber() answers `frame`; then hook.Call("Think").
    void think(int frame);
    void shutDown();  // hook.Call("ShutDown")
    int frameNumber() const;

    int errorCount() const;  // Lua errors so far: script, hooks, ShutDown

    // Tells `observer` of every call the module makes in this state from
    // now on (none with an empty one).
    void observeCalls(CallObserver observer);
    // Offers `check` every new event of this state's hook.Add from now on
    // (none with an empty one).
    void checkHookAdds(HookAddCheck check);
    // The references the host handed out as LuaRefs of their own (getGlobal,
    // newTable, getMember) that are not released yet.
    size_t heldReferences() const;

    // The record of a value of the class that the module bound to `typeId`
    // (a CSteamID's 8 bytes for quillfen::kTypeCSteamID), at `index` of L's stack (this host's
    // state or one of its coroutines), with its size; nullptr for any other
    // value. For the host's own libraries, which take the module's values.
    const void* recordOf(lua_State* L, int index, int32_t typeId, size_t* size = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace luahost
