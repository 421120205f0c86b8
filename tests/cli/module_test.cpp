// quillfen-host's command line as a user runs it (harness.h): --module.

#include "harness.h"

namespace quillfen::cli {
namespace {

// What a Windows host says of a file that is no DLL of its kind: the
// 64-bit build is the one whose client library is steamclient64.dll.
const std::string kNotADll = kClientLibrary == "steamclient64.dll" ? "not a 64-bit Windows DLL" : "not a 32-bit Windows DLL";

TEST_F(CliTest, ModuleIsLoadedFromTheGivenPath) {
    Outcome r = runHost(
        {"--module", kModule, "-e", "print(type(quillfen), hook.GetTable().Think.QuillfenListenForEvents ~= nil)"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "table\ttrue\n") << r;
}

// A module that cannot be loaded: status 2, nothing run, and one message
// that names the path (once) and the loader's reason.
TEST_F(CliTest, BadModulesAreRefusedWithThePathAndTheReason) {
    struct Case {
        const char* what;
        std::string module;
        std::string shown;   // the path as the message gives it
        std::string reason;
    };
    const Case cases[] = {
        {"missing", dir / ("missing" + kLibrarySuffix), dir / ("missing" + kLibrarySuffix), "No such file or directory"},
        {"not a library", dir.write("text" + kLibrarySuffix, std::string(20, '#') + " this text file is not a shared library " + std::string(20, '#') + "\n"), dir / ("text" + kLibrarySuffix),
         kWindows ? kNotADll : "invalid ELF header"},
        {"a library without gmod_open", kCModDir + "/cmod" + kLibrarySuffix, kCModDir + "/cmod" + kLibrarySuffix, "not a module: no gmod_open export"},
        // A bare name is a file in the current folder, not a search of the library path.
        {"a bare name", "gm_quillfen" + kLibrarySuffix, "./gm_quillfen" + kLibrarySuffix, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = runHost(Launch{{"--module", c.module, "-e", "print('ran')",
                                "-e", "hook.Add('ShutDown', 's', function() print('shutdown') end)"},
                               dir.path(),
                               {}});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err.rfind("quillfen-host: cannot load the module " + c.shown, 0), 0u) << r;
        EXPECT_EQ(occurrences(r.err, c.shown), 1u) << r;
        EXPECT_TRUE(contains(r.err, c.reason)) << r;
        EXPECT_EQ(linesOf(r.err).size(), 1u) << r;
    }
}

// A relative path is the file in the current folder, even where the host's
// own folder holds a module of the same name (on Windows the loader would
// look there first).
TEST_F(CliTest, ARelativeModulePathIsTheFileInTheCurrentFolder) {
    const std::string name = "gm_quillfen" + kLibrarySuffix;
    dir.write("here/" + name, std::string(20, '#') + " this text file is not a shared library " + std::string(20, '#') + "\n");
    dir.write("here/sub/" + name, std::string(20, '#') + " this text file is not a shared library " + std::string(20, '#') + "\n");
    const std::string reason = kWindows ? kNotADll : "invalid ELF header";
    for (const std::string& module : {name, "sub/" + name, "./sub/" + name}) {
        SCOPED_TRACE(module);
        Outcome r = runHost(Launch{{"--module", module, "-e", "print('ran')"}, dir / "here", {}});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_TRUE(contains(r.err, reason)) << r;
    }
}

}  // namespace
}  // namespace quillfen::cli
