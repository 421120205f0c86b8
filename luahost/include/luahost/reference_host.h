// The reference host: a Lua state with the standard libraries, the `hook`
// library and FrameNumber(), implementing the host interface that the module
// sees (include/quillfen/host.h). quillfen-host and the tests embed it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace luahost {

struct Output {
    // Console lines (printMessage, print). Default: standard output.
    std::function<void(std::string_view)> console;
    // Lua errors with their tracebacks. Default: standard error.
    std::function<void(std::string_view)> error;
};

class ReferenceHost {
public:
    explicit ReferenceHost(Output output = {});
    ~ReferenceHost();
    ReferenceHost(const ReferenceHost&) = delete;
    ReferenceHost& operator=(const ReferenceHost&) = delete;

    lua_State* state();

    // Loads the module library and finds its gmod_open and gmod_close. On
    // failure `error` names the path and the loader's reason.
    bool loadModule(const std::string& path, std::string* error);
    int openModule();   // gmod_open with this host's entry
    int closeModule();  // gmod_close

    // Run Lua. An error is reported on the error output with its traceback,
    // counted, and the call answers false.
    bool runString(std::string_view code, const std::string& chunkName);
    bool runFile(const std::string& path);
    // Sets the global `arg` as the lua interpreter does: script at 0, the
    // script's arguments from 1, the interpreter and options below 0.
    void setArgs(const std::vector<std::string>& argv, int scriptIndex);

    // Frames: FrameNumber() answers `frame`; then hook.Call("Think").
    void think(int frame);
    void shutDown();  // hook.Call("ShutDown")

    int errorCount() const;  // Lua errors so far: script, hooks, ShutDown

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace luahost
