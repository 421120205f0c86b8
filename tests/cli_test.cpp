// quillfen-host as a user runs it: the built program started with a command
// line, its standard output, standard error and exit status read back, files
// of scenarios and scripts written to a temporary folder. The console is
// driven through a pipe and through a pseudo-terminal.
//
// Every child runs under a hang guard: a host that does not finish within
// kHangGuard is killed and the test fails, instead of CI waiting forever.
// The guard is not a measure of speed; nothing here times the host.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kHangGuard = std::chrono::seconds(20);

// The host under test is this build's, or another build's named by the
// environment: QUILLFEN_TEST_HOST (the program), QUILLFEN_TEST_MODULE (its
// module), QUILLFEN_TEST_CMOD_DIR (the C module for require, built for it)
// QUILLFEN_TEST_OTHER_CLIENT_DIR and QUILLFEN_TEST_EMULATOR_CLIENT_DIR (client
// libraries not the simulator, built for it) and QUILLFEN_TEST_RUNNER (a program the host is started through:
// Wine's, for the Windows build).
std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kHost = setting("QUILLFEN_TEST_HOST", QUILLFEN_HOST_PATH);
const std::string kModule = setting("QUILLFEN_TEST_MODULE", QUILLFEN_MODULE_PATH);
const std::string kSourceDir = QUILLFEN_SOURCE_DIR;
const std::string kCModDir = setting("QUILLFEN_TEST_CMOD_DIR", QUILLFEN_CMOD_DIR);
const std::string kRunner = setting("QUILLFEN_TEST_RUNNER", "");
// A client library built for the tests, not the simulator (and a copy the
// module would not link), for --client.
const std::string kOtherClientDir = setting("QUILLFEN_TEST_OTHER_CLIENT_DIR", QUILLFEN_OTHER_CLIENT_DIR);
// A client library without SteamFriends002, as client emulators are.
const std::string kEmulatorClientDir = setting("QUILLFEN_TEST_EMULATOR_CLIENT_DIR", QUILLFEN_EMULATOR_CLIENT_DIR);
// Windows: what a Windows build names and says differently.
const bool kWindows = kModule.size() > 4 && kModule.compare(kModule.size() - 4, 4, ".dll") == 0;
const std::string kLibrarySuffix = kWindows ? ".dll" : ".so";
// The file name of the client library the module links: steamclient.so, or
// the Windows architecture's (steamclient.dll, steamclient64.dll).
const std::string kClientLibrary = setting("QUILLFEN_TEST_CLIENT_LIBRARY", kWindows ? "steamclient.dll" : "steamclient.so");
// What a Windows host says of a file that is no DLL of its kind: the
// 64-bit build is the one whose client library is steamclient64.dll.
const std::string kNotADll = kClientLibrary == "steamclient64.dll" ? "not a 64-bit Windows DLL" : "not a 32-bit Windows DLL";

// ---------------------------------------------------------------------------
// Running the host

struct Outcome {
    int status = -1;  // the exit status; 128 + the signal when one ended it
    std::string out;  // standard output (with a terminal: everything it showed)
    std::string err;  // standard error
    bool hung = false;
};

std::ostream& operator<<(std::ostream& os, const Outcome& r) {
    return os << "exit status " << r.status << (r.hung ? " (killed: it hung)" : "") << "\n--- stdout ---\n"
              << r.out << "\n--- stderr ---\n"
              << r.err << "\n---";
}

struct Launch {
    std::vector<std::string> args;  // after the program's name
    std::string cwd;                // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;  // added to the environment
    long fileSizeLimit = 0;  // the most bytes a file it writes may hold (a full disk); 0: no limit
    bool keepFileSizeSignal = false;  // SIGXFSZ left as it is (it ends a program that does not handle it)
};

// One quillfen-host process. With pipes, its standard input, output and
// error are three pipes; with a terminal, all three are one pseudo-terminal
// (80x24, TERM=vt100; give it a HOME without an .editrc). The environment is
// the test's, without the Lua search paths, with launch.env on top.
class Child {
public:
    enum class Mode { Pipes, Terminal };

    Child(const Launch& launch, Mode mode = Mode::Pipes) : mode_(mode), deadline_(Clock::now() + kHangGuard) {
        // Everything exec needs is made before fork.
        std::vector<std::string> args;
        if (!kRunner.empty()) args.push_back(kRunner);
        args.push_back(kHost);
        args.insert(args.end(), launch.args.begin(), launch.args.end());
        std::vector<std::pair<std::string, std::string>> added = launch.env;
        if (mode == Mode::Terminal) added.emplace_back("TERM", "vt100");
        std::vector<std::string> dropped{"LUA_PATH", "LUA_CPATH", "LUA_INIT", "EDITRC"};
        for (const auto& variable : added) dropped.push_back(variable.first);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view entry = *e;
            bool drop = false;
            for (const std::string& name : dropped)
                drop = drop || (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                                entry[name.size()] == '=');
            if (!drop) env.emplace_back(entry);
        }
        for (const auto& [name, value] : added) env.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* cwd = launch.cwd.empty() ? nullptr : launch.cwd.c_str();

        // A host that is gone must not end the test when it writes to it.
        signal(SIGPIPE, SIG_IGN);

        if (mode == Mode::Terminal) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = 80;
            int master = -1;
            pid_ = forkpty(&master, nullptr, nullptr, &size);
            if (pid_ == 0) exec(argv, envp, cwd, launch.fileSizeLimit, launch.keepFileSizeSignal);
            in_ = out_ = master;
        } else {
            int in[2], out[2], err[2];
            if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
                ADD_FAILURE() << "pipe: " << std::strerror(errno);
                return;
            }
            pid_ = fork();
            if (pid_ == 0) {
                dup2(in[0], 0);
                dup2(out[1], 1);
                dup2(err[1], 2);
                exec(argv, envp, cwd, launch.fileSizeLimit, launch.keepFileSizeSignal);
            }
            close(in[0]);
            close(out[1]);
            close(err[1]);
            in_ = in[1];
            out_ = out[0];
            err_ = err[0];
        }
        if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
        for (int fd : {in_, out_, err_})
            if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeAll();
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Writes all of `text` to the host's input (keys, on a terminal).
    void write(std::string_view text) {
        while (!text.empty() && in_ >= 0) {
            if (!pump(true)) return;
            ssize_t n = ::write(in_, text.data(), text.size());
            if (n > 0) text.remove_prefix(size_t(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // it stopped reading
        }
    }

    // Sends the host a signal (SIGINT: Ctrl-C).
    void sendSignal(int number) {
        if (pid_ > 0 && !reaped_) kill(pid_, number);
    }

    // End of input, for pipes.
    void closeInput() {
        if (mode_ == Mode::Pipes && in_ >= 0) {
            close(in_);
            in_ = -1;
        }
    }

    // Waits until `text` appears in the output after what the last waitFor
    // found. False when the host ended or the guard ran out first.
    bool waitFor(std::string_view text) {
        for (;;) {
            size_t at = out.find(text, mark_);
            if (at != std::string::npos) {
                mark_ = at + text.size();
                return true;
            }
            if (out_ < 0 || !pump(false)) return false;
        }
    }

    // Ends input, reads everything up to the host's end and its exit status.
    Outcome finish() {
        closeInput();
        while ((out_ >= 0 || err_ >= 0) && pump(false)) {
        }
        Outcome r;
        r.out = out;
        r.err = err;
        while (!reaped_) {
            int status = 0;
            pid_t p = waitpid(pid_, &status, WNOHANG);
            if (p == pid_) {
                reaped_ = true;
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (p < 0 && errno != EINTR) {
                break;
            } else if (Clock::now() >= deadline_) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                reaped_ = true;
                r.status = 128 + SIGKILL;
                r.hung = true;
            } else {
                usleep(5000);
            }
        }
        r.hung = r.hung || hung_;
        if (r.hung) ADD_FAILURE() << "quillfen-host did not finish within the hang guard\n" << r;
        closeAll();
        return r;
    }

    std::string out;  // standard output so far (with a terminal, all it showed)
    std::string err;  // standard error so far

private:
    [[noreturn]] static void exec(std::vector<char*>& argv, std::vector<char*>& envp, const char* cwd, long fileSizeLimit,
                                  bool keepFileSizeSignal) {
        signal(SIGPIPE, SIG_DFL);
        if (fileSizeLimit > 0) {
            // A write past the limit fails (EFBIG), as on a full disk; else
            // SIGXFSZ comes first, as from a shell's ulimit -f.
            signal(SIGXFSZ, keepFileSizeSignal ? SIG_DFL : SIG_IGN);
            const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    // One wait for output (and, when `writing`, for room in the input).
    // Reads what came. False when the hang guard ran out (the host is
    // killed then) or there is nothing left to wait for.
    bool pump(bool writing) {
        auto now = Clock::now();
        if (now >= deadline_) {
            if (!reaped_ && pid_ > 0) kill(pid_, SIGKILL);
            hung_ = true;
            closeAll();
            return false;
        }
        // A terminal's one descriptor is both the input and the output.
        const short inputEvent = writing && in_ >= 0 ? POLLOUT : 0;
        pollfd fds[3];
        nfds_t n = 0;
        if (out_ >= 0) fds[n++] = {out_, short(POLLIN | (in_ == out_ ? inputEvent : 0)), 0};
        if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
        if (inputEvent != 0 && in_ != out_) fds[n++] = {in_, inputEvent, 0};
        if (n == 0) return false;
        int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count()) + 1;
        if (poll(fds, n, wait) < 0 && errno != EINTR) return false;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (fds[i].fd == out_) drain(out_, out);
                else if (fds[i].fd == err_) drain(err_, err);
            }
        }
        return true;
    }

    void drain(int& fd, std::string& into) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                into.append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            // End of output; a terminal answers EIO once the host is gone.
            if (fd == in_) in_ = -1;
            close(fd);
            fd = -1;
            return;
        }
    }

    void closeAll() {
        if (in_ >= 0 && in_ != out_) close(in_);
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
        in_ = out_ = err_ = -1;
    }

    Mode mode_;
    Clock::time_point deadline_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool hung_ = false;
    int in_ = -1, out_ = -1, err_ = -1;
    size_t mark_ = 0;
};

// Runs the host to its end with `input` as its whole standard input.
// Under Wine, Wine itself is now and then killed (SIGKILL, SIGQUIT), or dies
// of a segmentation fault, as a program ends (a fault of the Windows program is an exception
// code, not a signal): such a run is made again, twice at most, as
// scripts/wine-run --again-if-wine-crashes does for the test programs.
Outcome runHost(const Launch& launch, std::string_view input = {}) {
    for (int run = 1;; ++run) {
        Child child(launch);
        child.write(input);
        Outcome r = child.finish();
        // (SIGQUIT: the Wine server ends a process's threads with it.) And a
        // run that failed without a word, which quillfen-host never does (a
        // Lua error and a refused command line both say why): Wine did not
        // start it, as a busy machine makes it now and then.
        const bool wineDied = !kRunner.empty() && !r.hung &&
                              (r.status == 128 + SIGKILL || r.status == 128 + SIGSEGV || r.status == 128 + SIGQUIT);
        const bool notStarted = !kRunner.empty() && !r.hung && r.status != 0 && r.out.empty() && r.err.empty();
        if ((!wineDied && !notStarted) || run == 3) return r;
        if (wineDied)
            std::fprintf(stderr, "cli_test: Wine ended by signal %d; running the host again\n", r.status - 128);
        else
            std::fprintf(stderr, "cli_test: Wine did not start the host (status %d, no output); running it again\n",
                         r.status);
    }
}

Outcome runHost(std::vector<std::string> args, std::string_view input = {}) {
    return runHost(Launch{std::move(args), {}, {}}, input);
}

// ---------------------------------------------------------------------------
// Reading what it printed

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The lines that start with `prefix`, in order.
std::vector<std::string> linesStarting(std::string_view text, std::string_view prefix) {
    std::vector<std::string> picked;
    for (const std::string& line : linesOf(text))
        if (line.compare(0, prefix.size(), prefix) == 0) picked.push_back(line);
    return picked;
}

size_t occurrences(std::string_view text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The transcript's lines; each must be one JSON object.
std::vector<json> transcriptOf(std::string_view text) {
    std::vector<json> lines;
    for (const std::string& line : linesOf(text)) {
        json j = json::parse(line, nullptr, false);
        EXPECT_TRUE(j.is_object()) << "not a JSON object: " << line;
        if (j.is_object()) lines.push_back(std::move(j));
    }
    return lines;
}

std::vector<json> callsOf(const std::vector<json>& transcript, std::string_view op) {
    std::vector<json> picked;
    for (const json& j : transcript)
        if (j.value("op", "") == op) picked.push_back(j);
    return picked;
}

// ---------------------------------------------------------------------------
// A temporary folder for scenarios and scripts

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillfen-cli-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Writes a file (and its folders) and answers its path.
    std::string write(std::string_view name, std::string_view text) const {
        std::string file = *this / name;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    std::string read(std::string_view name) const {
        std::ifstream in(*this / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

// ---------------------------------------------------------------------------
// Worlds and Lua used by several tests

// Alice with a friend (Bob, in a game), an incoming request (Carol) and a
// stranger (Dave), both of them in her group; nothing happens.
const char* const kWorld = R"json({
  "self": { "steamid": "76561197960287930", "name": "Alice", "state": "k_EPersonaStateOnline" },
  "accounts": [
    { "steamid": "76561197960265731", "name": "Bob", "accountName": "bob",
      "state": "k_EPersonaStateAway", "relationship": "k_EFriendRelationshipFriend",
      "game": { "appID": 4000, "ip": "192.168.1.10", "port": 27015, "queryPort": 27016 } },
    { "steamid": "76561197960265732", "name": "Carol", "accountName": "carol",
      "state": "k_EPersonaStateOnline", "relationship": "k_EFriendRelationshipRequestRecipient" },
    { "steamid": "76561197960265733", "name": "Dave", "accountName": "dave",
      "state": "k_EPersonaStateOnline" }
  ],
  "groups": [
    { "steamid": "103582791429521412", "name": "Lua Hackers",
      "members": ["76561197960265731", "76561197960265733"] }
  ]
})json";

// kWorld with a timeline: the given entries (a JSON array's contents).
std::string worldWith(std::string_view timeline) {
    std::string world = kWorld;
    world.erase(world.rfind('}'));
    return world + ",\n  \"timeline\": [" + std::string(timeline) + "]\n}";
}

// Prints one line for each of the eight events:
//   EVENT <name> <frame> <who> <state> <relationship>   (a friend event)
//   EVENT <name> <frame> <true|false>                   (the overlay)
// <who> is "self" for the local user, else the account's name.
// The module's eight events, as a Lua list named `events`.
const std::string kEightEvents = R"lua(
local events = { "QuillfenGameOverlayToggled", "QuillfenFriendNameChanged",
  "QuillfenFriendRelationshipChanged", "QuillfenFriendAvatarChanged",
  "QuillfenFriendStatusChanged", "QuillfenFriendGameLaunched",
  "QuillfenFriendGameClosed", "QuillfenFriendServerStatusChanged" }
)lua";

const std::string kEventPrinter = kEightEvents + R"lua(
for _, name in ipairs(events) do
  hook.Add(name, "cli-test", function(v)
    if type(v) == "boolean" then
      print("EVENT " .. name .. " " .. FrameNumber() .. " " .. tostring(v))
    else
      local who = v == quillfen.LocalCSteamID() and "self" or v:FriendName()
      print("EVENT " .. name .. " " .. FrameNumber() .. " " .. who .. " " ..
            v:AccountStatus():gsub("k_EPersonaState", "") .. " " ..
            v:FriendRelationship():gsub("k_EFriendRelationship", ""))
    end
  end)
end
)lua";

// Counts the frames and says so in ShutDown: "SHUTDOWN <frames> <FrameNumber()>".
const char* const kFrameCounter = R"lua(
local thinks = 0
hook.Add("Think", "cli-test-count", function() thinks = thinks + 1 end)
hook.Add("ShutDown", "cli-test-count", function() print("SHUTDOWN " .. thinks .. " " .. FrameNumber()) end)
)lua";

// The program's own files, copied to `to`: the host, the module, the client
// library and the simulator (and, on Windows, Lua), as a user's bin folder
// holds them. Answers the host's copy.
std::string copyProgram(const std::string& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    const fs::path from = fs::path(kHost).parent_path();
    const std::vector<std::string> names =
        kWindows ? std::vector<std::string>{fs::path(kHost).filename().string(), "gm_quillfen.dll", kClientLibrary,
                                            "steamsim.dll", "lua51.dll"}
                 : std::vector<std::string>{fs::path(kHost).filename().string(), "gm_quillfen.so", "steamclient.so",
                                            "libsteamsim.so"};
    for (const std::string& name : names) {
        std::error_code ignored;
        fs::copy_file(from / name, fs::path(to) / name, fs::copy_options::overwrite_existing, ignored);
    }
    return (fs::path(to) / fs::path(kHost).filename()).string();
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `line` with /bin/sh in `cwd`, `env` added: its status and output.
// For a host run from a copy of the program or with a file as its standard
// input, which Child does not start.
Outcome runShell(const std::string& line, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string out = cwd + "/.shell-out", err = cwd + "/.shell-err";
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        for (const char* name : {"LUA_PATH", "LUA_CPATH", "LUA_INIT"}) {
            bool given = false;
            for (const auto& e : env) given = given || e.first == name;
            if (!given) unsetenv(name);
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const std::string command = "exec > .shell-out 2> .shell-err; " + line;
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = fileBytes(out);
    r.err = fileBytes(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// A command line for the shell: each argument quoted.
std::string shellLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        std::string quoted = "'";
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += (line.empty() ? "" : " ") + quoted + "'";
    }
    return line;
}

// The host (through Wine's runner when there is one) and its arguments.
std::vector<std::string> hostCommand(const std::string& host, std::vector<std::string> args) {
    std::vector<std::string> argv;
    if (!kRunner.empty()) argv.push_back(kRunner);
    argv.push_back(host);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

class CliTest : public ::testing::Test {
protected:
    TempDir dir;
};

// ---------------------------------------------------------------------------
// --help and the command line

TEST_F(CliTest, HelpListsEveryOptionAndRunsNothing) {
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        Outcome r = runHost({"-e", "print('CHUNK RAN')", help, "-e", "print('CHUNK RAN TOO')"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out.rfind("usage: quillfen-host [options] [script.lua [args...]]\n", 0), 0u) << r;
        for (const char* option : {"--scenario FILE", "--frames N", "--transcript FILE", "--record FILE", "--anonymise",
                                   "--module PATH", "-e CODE", "-l NAME", "-v, --version", "LUA_INIT", "named '-'",
                                   "-i ", "--fps N", "--help", "exit status", "-j CMD", "-O[OPT]", "-E "})
            EXPECT_TRUE(contains(r.out, option)) << option << "\n" << r;
        EXPECT_FALSE(contains(r.out, "CHUNK RAN")) << r;
        EXPECT_EQ(r.err, "");
    }
}

// A bad command line is refused with status 2 before anything runs: the -e
// chunk in front never prints, and the message says what is wrong.
TEST_F(CliTest, BadCommandLinesAreRefusedWithStatus2) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-i=1"}, "unknown option '-i=1'"},
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "-1"}, "--frames needs a count, not '-1'"},
        {{"--frames", "3x"}, "--frames needs a count, not '3x'"},
        {{"--frames=abc"}, "--frames needs a count, not 'abc'"},
        {{"--frames", "99999999999"}, "--frames needs a count, not '99999999999'"},
        {{"--scenario"}, "--scenario needs a value"},
        {{"--scenario="}, "--scenario needs a value"},
        {{"--transcript"}, "--transcript needs a value"},
        {{"--module"}, "--module needs a value"},
        {{"--module="}, "--module needs a value"},
        {{"-e"}, "-e needs a value"},
        {{"-l"}, "-l needs a value"},
        {{"--fps", "0"}, "--fps needs a rate from 1e-9 to 1000, not '0'"},
        {{"--fps", "fast"}, "--fps needs a rate from 1e-9 to 1000, not 'fast'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-e", "print('ran')"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front());
        Outcome r = runHost(args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err, "quillfen-host: " + c.message + "\ntry 'quillfen-host --help'\n") << r;
    }
}

// --frames and --fps take numbers written one way, and refuse the rest alike:
// no space on either side, no sign, for the rate no hexadecimal, infinity or
// NaN, and no rate whose period (1/rate seconds) the clock cannot wait.
TEST_F(CliTest, FramesAndFpsTakeTheSameFormsAndRefuseTheRest) {
    const std::string rate = "--fps needs a rate from 1e-9 to 1000, not '";
    const std::string count = "--frames needs a count, not '";
    struct Case {
        std::string option, value;
        bool taken;
    };
    const Case cases[] = {
        {"--frames", "05", true},   {"--frames", " 5", false}, {"--frames", "5 ", false},  {"--frames", "+5", false},
        {"--frames", "1e2", false}, {"--fps", "2.5", true},    {"--fps", ".5", true},      {"--fps", "1e3", true},
        {"--fps", "1e-9", true},    {"--fps", " 5", false},    {"--fps", "5 ", false},     {"--fps", "+5", false},
        {"--fps", "0x10", false},   {"--fps", "inf", false},   {"--fps", "nan", false},    {"--fps", "1e-300", false},
        {"--fps", "1e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " '" + c.value + "'");
        std::vector<std::string> args{c.option, c.value, "-e", "print('ran')"};
        if (c.option == "--fps") args.insert(args.end(), {"--frames", "0"});
        Outcome r = runHost(args);
        if (c.taken) {
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_EQ(r.out, "ran\n") << r;
        } else {
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_EQ(r.err, "quillfen-host: " + (c.option == "--fps" ? rate : count) + c.value +
                                 "'\ntry 'quillfen-host --help'\n")
                << r;
        }
    }
}

// The LuaJIT build takes luajit's own -j CMD and -O[OPT] as luajit does, in
// order with -e, and -E leaves LUA_INIT and LUA_PATH unread; it refuses -b.
// A build on PUC Lua refuses all four, saying whose they are.
TEST_F(CliTest, LuaJITsOwnOptionsAreTheLuaJITBuilds) {
    const bool luajit = contains(runHost({"-v"}).out, "LuaJIT");
    const std::string status = "print((jit.status()), (select(2, jit.status()) and table.concat({ select(2, jit.status()) }, ' ') or ''))";
    if (!luajit) {
        for (const char* option : {"-joff", "-j", "-O3", "-O", "-E", "-b"}) {
            SCOPED_TRACE(option);
            Outcome r = runHost({"-e", "print('ran')", option, "x.lua"});
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_EQ(r.out, "") << r;
            EXPECT_TRUE(contains(r.err, "quillfen-host: " + std::string(option, 2) +
                                            " is an option of LuaJIT's, and this quillfen-host runs PUC Lua 5.1"))
                << r;
        }
        return;
    }
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;  // a part of standard output
        std::string absent;  // not in it; empty: nothing
    };
    const Case cases[] = {
        {"-joff", {"-joff", "-e", status}, "false\t", ""},
        {"-j off", {"-j", "off", "-e", status}, "false\t", ""},
        {"in order with -e", {"-e", "jit.off()", "-jon", "-e", status}, "true\t", ""},
        {"-jflush", {"-jflush", "-e", status}, "true\t", ""},
        {"-O-fold", {"-O-fold", "-e", status}, " cse", " fold"},
        {"-O with arguments", {"-Ohotloop=10,-loop,-dce", "-e", status}, " fold", " loop"},
        {"-O3", {"-O-fold", "-O3", "-e", status}, " fold", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = runHost(c.args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(contains(r.out, c.out)) << r;
        if (!c.absent.empty()) EXPECT_FALSE(contains(r.out, c.absent)) << r;
    }
    // A module's command with its argument: -jv=FILE writes jit.v's report there.
    const std::string report = dir / "v.txt";
    Outcome v = runHost({"-jv=" + report, "-e", "local n = 0 for i = 1, 1000 do n = n + i end"});
    EXPECT_EQ(v.status, 0) << v;
    EXPECT_TRUE(contains(dir.read("v.txt"), "TRACE")) << dir.read("v.txt");
    // An unknown command is the command line's Lua error: the rest does not run.
    Outcome unknown = runHost({"-jnope", "-e", "print('ran')"});
    EXPECT_EQ(unknown.status, 1) << unknown;
    EXPECT_EQ(unknown.out, "") << unknown;
    EXPECT_TRUE(contains(unknown.err, "-j nope: no such LuaJIT command")) << unknown;
    // -E: neither LUA_INIT nor LUA_PATH; without it, both.
    const std::vector<std::pair<std::string, std::string>> env{{"LUA_PATH", "/nowhere/?.lua"}, {"LUA_INIT", "print('LUA_INIT ran')"}};
    Outcome ignored = runHost(Launch{{"-E", "-e", "print(package.path)"}, {}, env});
    EXPECT_EQ(ignored.status, 0) << ignored;
    EXPECT_FALSE(contains(ignored.out, "LUA_INIT ran")) << ignored;
    EXPECT_FALSE(contains(ignored.out, "/nowhere/")) << ignored;
    EXPECT_TRUE(contains(ignored.out, "?.lua")) << ignored;
    Outcome read = runHost(Launch{{"-e", "print(package.path)"}, {}, env});
    EXPECT_EQ(read.out, "LUA_INIT ran\n/nowhere/?.lua\n") << read;

    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-b", "x.lua", "x.out"}, "-b is LuaJIT's bytecode tool, which quillfen-host does not run: use luajit -b"},
             {{"-Ex"}, "-E takes no value"},
             {{"-j"}, "-j needs a value"}}) {
        SCOPED_TRACE(args.front());
        Outcome r = runHost(args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.err, "quillfen-host: " + message + "\ntry 'quillfen-host --help'\n") << r;
    }
}

// ---------------------------------------------------------------------------
// --scenario

TEST_F(CliTest, ScenarioGivesTheWorldAndTheDemoWorldIsTheDefault) {
    const std::string script = std::string("print(quillfen.GetName(), quillfen.FriendCount(0x04), ") +
                               "quillfen.FriendCount(0x02), quillfen.GroupCount())";
    Outcome own = runHost({"--scenario", dir.write("world.json", kWorld), "-e", script});
    EXPECT_EQ(own.status, 0) << own;
    EXPECT_EQ(own.out, "Alice\t1\t1\t1\n") << own;

    Outcome demo = runHost({"-e", script});
    EXPECT_EQ(demo.status, 0) << demo;
    EXPECT_EQ(demo.out, "Quill\t6\t1\t2\n") << demo;  // examples/demo.json

    Outcome attached = runHost({"--scenario=" + (dir / "world.json"), "-e", script});
    EXPECT_EQ(attached.out, own.out) << attached;

    // STEAMSIM_SCENARIO is the default; --scenario is taken before it, and a
    // file it names that cannot be used is refused as --scenario's.
    Outcome named = runHost(Launch{{"-e", script}, {}, {{"STEAMSIM_SCENARIO", dir / "world.json"}}});
    EXPECT_EQ(named.status, 0) << named;
    EXPECT_EQ(named.out, own.out) << named;
    EXPECT_EQ(named.err, "") << named;
    const std::string missing = dir / "missing.json";
    Outcome given = runHost(Launch{{"--scenario", dir / "world.json", "-e", script}, {}, {{"STEAMSIM_SCENARIO", missing}}});
    EXPECT_EQ(given.status, 0) << given;
    EXPECT_EQ(given.out, own.out) << given;
    // The variable is read once, by the host, and only when its world is
    // the one used: nothing said of it when --scenario decides.
    EXPECT_EQ(given.err, "") << given;
    Outcome unusable = runHost(Launch{{"-e", script}, {}, {{"STEAMSIM_SCENARIO", missing}}});
    EXPECT_EQ(unusable.status, 2) << unusable;
    EXPECT_EQ(unusable.out, "") << unusable;
    EXPECT_EQ(unusable.err, "quillfen-host: " + missing + ": cannot read the file: No such file or directory\n") << unusable;
    // Read once: a pipe gives its world (it would be empty the second time).
    if (kRunner.empty()) {
        Outcome piped = runShell(shellLine(hostCommand(kHost, {"-e", script})) + " 3< " + shellLine({dir / "world.json"}),
                                 dir.path(), {{"STEAMSIM_SCENARIO", "/dev/fd/3"}});
        EXPECT_EQ(piped.status, 0) << piped;
        EXPECT_EQ(piped.out, own.out) << piped;
        Outcome fromPipe = runShell("cat " + shellLine({dir / "world.json"}) + " | " + shellLine(hostCommand(kHost, {"-e", script})),
                                    dir.path(), {{"STEAMSIM_SCENARIO", "/dev/stdin"}});
        EXPECT_EQ(fromPipe.status, 0) << fromPipe;
        EXPECT_EQ(fromPipe.out, own.out) << fromPipe;
    }
}

// A file that cannot be used ends the host with status 2 before any Lua runs;
// the message names the file, the place and the fault.
TEST_F(CliTest, UnusableScenariosAreRefusedWithFilePlaceAndFault) {
    struct Case {
        const char* name;
        const char* text;
        const char* fault;  // after "<file>: "
    };
    const Case cases[] = {
        {"syntax", "{\n  \"self\": {\n    \"name\": \"A\",\n  }\n}\n",
         "4:3: syntax error while parsing object key - unexpected '}'; expected string literal"},
        {"wrong-type", R"({ "self": { "name": 5 } })", "/self/name: expected a string, got number 5"},
        {"unknown-enum",
         R"({ "accounts": [ { "steamid": "76561197960265731", "state": "k_EPersonaStateAwya" } ] })",
         "/accounts/0/state: unknown persona state name 'k_EPersonaStateAwya'; did you mean 'k_EPersonaStateAway'?"},
        {"unknown-key", R"({ "self": { "nmae": "A" } })",
         "/self/nmae: unknown key 'nmae' (expected one of steamid, name, state, nameHistory, game)"},
        {"frame-0", R"({ "timeline": [ { "frame": 0, "overlay": true } ] })",
         "/timeline/0/frame: frames count from 1, got 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.write(std::string(c.name) + ".json", c.text);
        Outcome r = runHost({"--scenario", file, "-e", "print('ran')"});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err, "quillfen-host: " + file + ": " + c.fault + "\n") << r;
    }

    Outcome missing = runHost({"--scenario", dir / "missing.json", "-e", "print('ran')"});
    EXPECT_EQ(missing.status, 2) << missing;
    EXPECT_EQ(missing.out, "") << missing;
    EXPECT_EQ(missing.err, "quillfen-host: " + (dir / "missing.json") + ": cannot read the file: No such file or directory\n")
        << missing;

    Outcome folder = runHost({"--scenario", dir.path(), "-e", "print('ran')"});
    EXPECT_EQ(folder.status, 2) << folder;
    EXPECT_EQ(folder.err, "quillfen-host: " + dir.path() + ": cannot read the file: Is a directory\n") << folder;
}

// Every mistake of a file is said, one a line, by --scenario and by
// world.Load, of a file or of a table (at its Lua places there).
TEST_F(CliTest, AScenarioWithSeveralMistakesHasEachSaid) {
    const std::string file = dir.write("two.json", R"({ "self": { "nmae": "A" },
  "accounts": [ { "steamid": "76561197960265731", "state": "k_EPersonaStateAwya" } ] })");
    const std::string said = file + ": /self/nmae: unknown key 'nmae' (expected one of steamid, name, state, nameHistory, game)\n" +
                             file + ": /accounts/0/state: unknown persona state name 'k_EPersonaStateAwya'; did you mean "
                             "'k_EPersonaStateAway'?";
    Outcome r = runHost({"--scenario", file, "-e", "print('ran')"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, "quillfen-host: " + said + "\n") << r;

    const std::string script = dir.write("load.lua", R"lua(local world = require("quillfen.world")
print(select(2, pcall(world.Load, arg[1])))
print(select(2, pcall(function()
  world.Load({ accounts = { { steamid = "1", state = "x" }, { steamid = "2", relationship = "y" } }, groups = 5 })
end)))
)lua");
    r = runHost({"--frames", "0", script, file});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "quillfen.world: " + said + "\n" + script +
                         ":4: bad argument #1 to 'Load' (accounts[1].state: unknown persona state name 'x'\n"
                         "accounts[2].relationship: unknown friend relationship name 'y'\n"
                         "groups: expected an array, got number 5)\n")
        << r;
}

// ---------------------------------------------------------------------------
// --frames, FrameNumber and ShutDown

// How many frames run: exactly N with --frames N; by default until the
// timeline is done and no callback is pending (which counts callbacks the
// script's own actions queued).
TEST_F(CliTest, FramesRunAsManyAsAskedOrUntilTheWorldSettles) {
    const std::string fourFrames = worldWith(R"({ "frame": 4, "overlay": true })");
    const std::string threeOnFrame2 = worldWith(R"(
        { "frame": 2, "overlay": true }, { "frame": 2, "overlay": false },
        { "frame": 2, "persona": "76561197960265731", "changes": ["k_EPersonaChangeAvatar"] })");
    struct Case {
        const char* what;
        std::vector<std::string> frames;  // the --frames option, if any
        std::string world;
        std::string script;
        int expected;  // frames run, and FrameNumber() in ShutDown
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"--frames 0", {"--frames", "0"}, fourFrames, "", 0, {}},
        {"--frames 6 beyond the timeline",
         {"--frames", "6"},
         fourFrames,
         "",
         6,
         {"EVENT QuillfenGameOverlayToggled 4 true"}},
        {"--frames=2 before the timeline's entry", {"--frames=2"}, fourFrames, "", 2, {}},
        {"default: the timeline's last frame", {}, fourFrames, "", 4, {"EVENT QuillfenGameOverlayToggled 4 true"}},
        {"default: nothing happens", {}, kWorld, "", 0, {}},
        {"default: a change the script made", {}, kWorld, "quillfen.SetStatus('k_EPersonaStateBusy')", 1,
         {"EVENT QuillfenFriendStatusChanged 1 self Busy None"}},
        {"default: the overlay's close on the next frame",
         {},
         kWorld,
         "quillfen.ActivateGameOverlay('Friends')",
         2,
         {"EVENT QuillfenGameOverlayToggled 1 true", "EVENT QuillfenGameOverlayToggled 2 false"}},
        {"default: three callbacks of one frame",
         {},
         threeOnFrame2,
         "",
         4,
         {"EVENT QuillfenGameOverlayToggled 2 true", "EVENT QuillfenGameOverlayToggled 3 false",
          "EVENT QuillfenFriendAvatarChanged 4 Bob Away Friend"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--scenario", dir.write("world.json", c.world)};
        args.insert(args.end(), c.frames.begin(), c.frames.end());
        args.insert(args.end(), {"-e", kEventPrinter, "-e", kFrameCounter, "-e", c.script});
        Outcome r = runHost(args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(linesStarting(r.out, "EVENT "), c.events) << r;
        EXPECT_EQ(linesStarting(r.out, "SHUTDOWN "),
                  std::vector<std::string>{"SHUTDOWN " + std::to_string(c.expected) + " " + std::to_string(c.expected)})
            << r;
    }
}

// A world that never settles (the script makes the client report something
// every frame) stops at the frame limit with status 3, after ShutDown; a Lua
// error still makes it 1.
TEST_F(CliTest, AWorldThatNeverSettlesStopsAtTheFrameLimitWithStatus3) {
    const char* const restless = "hook.Add('Think', 'restless', function() quillfen.SetStatus('k_EPersonaStateOnline') end)";
    Outcome r = runHost({"-e", kFrameCounter, "-e", restless});
    EXPECT_EQ(r.status, 3) << r;
    EXPECT_EQ(r.err, "quillfen-host: stopped after 100000 frames: the world did not settle\n") << r;
    EXPECT_EQ(linesStarting(r.out, "SHUTDOWN "), std::vector<std::string>{"SHUTDOWN 100000 100000"}) << r;

    Outcome failed = runHost({"-e", restless, "-e", "hook.Add('ShutDown', 'fails', function() error('late') end)"});
    EXPECT_EQ(failed.status, 1) << failed;
}

// -i with --frames: the frames first, then the console, whose frames go on
// from there.
TEST_F(CliTest, ConsoleAfterTheFramesAsked) {
    Outcome r = runHost(Launch{{"--frames", "3", "--fps", "0.001", "-i", "-e", kFrameCounter}, {}, {}},
                        "print('console', FrameNumber())\n");
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "console\t3\nSHUTDOWN 3 3\n") << r;
}

// Ctrl-C while a typed line runs stops that Lua with "interrupted!", and the
// console goes on.
TEST_F(CliTest, ConsoleOnATerminalInterruptsTheLuaThatRuns) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    const TempDir home;
    Child term(Launch{{"-i"}, {}, {{"HOME", home.path()}}}, Child::Mode::Terminal);
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("print('spin' .. 'ning') local t = os.clock() while os.clock() - t < 60 do end\r");
    ASSERT_TRUE(term.waitFor("\r\nspinning\r\n")) << term.out;
    term.write("\x03");
    ASSERT_TRUE(term.waitFor("interrupted!\r\n")) << term.out;  // "stdin:1: " before it when the stop hit a line
    EXPECT_FALSE(contains(term.out, "compiled")) << term.out;  // it could be stopped
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("print(40 + 2)\r");
    ASSERT_TRUE(term.waitFor("\r\n42\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("\x04");
    Outcome r = term.finish();
    EXPECT_EQ(r.status, 0) << r;  // a typed line's error is not the program's
}

// Ctrl-C on compiled LuaJIT code, which runs no hooks: the console says at
// once that it cannot stop it and that a second Ctrl-C ends the host, which
// it then does.
TEST_F(CliTest, ConsoleSaysWhenCompiledCodeCannotBeStopped) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    if (!contains(runHost({"-v"}).out, "LuaJIT")) GTEST_SKIP() << "PUC Lua compiles nothing: its Ctrl-C always stops";
    const TempDir home;
    Child term(Launch{{"-i"}, {}, {{"HOME", home.path()}}}, Child::Mode::Terminal);
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("print('spin' .. 'ning') while true do end\r");
    ASSERT_TRUE(term.waitFor("\r\nspinning\r\n")) << term.out;
    term.write("\x03");
    ASSERT_TRUE(term.waitFor("the running code is compiled and cannot be stopped; Ctrl-C again ends quillfen-host"))
        << term.out;
    term.write("\x03");
    Outcome r = term.finish();
    EXPECT_EQ(r.status, 128 + SIGINT) << r;
    EXPECT_FALSE(contains(r.out, "interrupted!")) << r;
}

// FrameNumber() is 0 while the script runs, the frame's number in each
// frame's hooks, the last frame's in ShutDown; ShutDown runs once, last.
TEST_F(CliTest, FrameNumberAndShutDownComeInOrder) {
    std::string script = dir.write("frames.lua", R"lua(
print("script " .. FrameNumber())
hook.Add("Think", "t", function() print("think " .. FrameNumber()) end)
hook.Add("ShutDown", "s", function() print("shutdown " .. FrameNumber()) end)
)lua");
    Outcome r = runHost({"--scenario", dir.write("world.json", kWorld), "--frames", "3", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "script 0\nthink 1\nthink 2\nthink 3\nshutdown 3\n") << r;
    EXPECT_EQ(r.err, "") << r;
}

// ---------------------------------------------------------------------------
// Events: the timeline's on their frames, the client's reactions after

TEST_F(CliTest, TimelineEventsArriveOnTheirFrames) {
    std::string world = worldWith(R"(
        { "frame": 2, "persona": "76561197960265731", "changes": ["k_EPersonaChangeStatus"],
          "set": { "state": "k_EPersonaStateOnline" } },
        { "frame": 5, "persona": "76561197960265732", "changes": ["k_EPersonaChangeRelationshipChanged"],
          "set": { "relationship": "k_EFriendRelationshipFriend" } },
        { "frame": 7, "persona": "76561197960265731", "changes": ["k_EPersonaChangeGamePlayed"],
          "set": { "game": null } },
        { "frame": 8, "persona": "76561197960265733", "changes": ["k_EPersonaChangeGamePlayed"],
          "set": { "game": { "appID": 440 } } },
        { "frame": 9, "persona": "76561197960265731", "changes": ["k_EPersonaChangeComeOnline"] })");
    Outcome r = runHost({"--scenario", dir.write("world.json", world), "-e", kEventPrinter, "-e", kFrameCounter});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(linesStarting(r.out, "EVENT "), (std::vector<std::string>{
                                                  "EVENT QuillfenFriendStatusChanged 2 Bob Online Friend",
                                                  "EVENT QuillfenFriendRelationshipChanged 5 Carol Online Friend",
                                                  "EVENT QuillfenFriendGameClosed 7 Bob Online Friend",
                                                  "EVENT QuillfenFriendGameLaunched 8 Dave Online None",
                                              }))
        << r;
    // Coming online alone raises nothing, but its frame still runs.
    EXPECT_EQ(linesStarting(r.out, "SHUTDOWN "), std::vector<std::string>{"SHUTDOWN 9 9"}) << r;
}

// What the simulated client does about the script's actions reaches the
// script as an event on a later frame.
TEST_F(CliTest, TheClientsReactionsArriveAsEventsOnLaterFrames) {
    struct Case {
        const char* what;
        std::string action;  // run by the script, on frame 0
        std::vector<std::string> events;
    };
    const std::string dave = "quillfen.GroupByIndex(0):GroupMemberByIndex(1)";
    const Case cases[] = {
        {"SetName", "quillfen.SetName('Alice the Bold')",
         {"EVENT QuillfenFriendNameChanged 1 self Online None"}},
        {"SetStatus", "quillfen.SetStatus('k_EPersonaStateSnooze')",
         {"EVENT QuillfenFriendStatusChanged 1 self Snooze None"}},
        {"AddFriend of a stranger", dave + ":AddFriend()",
         {"EVENT QuillfenFriendRelationshipChanged 1 Dave Online RequestInitiator"}},
        {"AddFriendByName of a stranger", "quillfen.AddFriendByName('dave')",
         {"EVENT QuillfenFriendRelationshipChanged 1 Dave Online RequestInitiator"}},
        {"RemoveFriend", "quillfen.FriendByIndex(0, 0x04):RemoveFriend()",
         {"EVENT QuillfenFriendRelationshipChanged 1 Bob Away None"}},
        {"ActivateGameOverlay", "quillfen.ActivateGameOverlay('Friends')",
         {"EVENT QuillfenGameOverlayToggled 1 true", "EVENT QuillfenGameOverlayToggled 2 false"}},
        {"AddFriend of a friend changes nothing", "quillfen.FriendByIndex(0, 0x04):AddFriend()", {}},
        {"AddFriendByName of an unknown name", "quillfen.AddFriendByName('nobody')", {}},
        {"two actions, in their order",
         "quillfen.SetStatus('k_EPersonaStateBusy') quillfen.SetName('Al')",
         {"EVENT QuillfenFriendStatusChanged 1 self Busy None", "EVENT QuillfenFriendNameChanged 2 self Busy None"}},
    };
    std::string world = dir.write("world.json", kWorld);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = runHost({"--scenario", world, "--frames", "4", "-e", kEventPrinter, "-e", c.action});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(linesStarting(r.out, "EVENT "), c.events) << r;
    }

    // An action taken in an event's function, on frame 2, arrives on frame 3.
    std::string later = dir.write("later.json", worldWith(R"({ "frame": 2, "overlay": true })"));
    Outcome r = runHost({"--scenario", later, "--frames", "4", "-e", kEventPrinter, "-e",
                     "hook.Add('QuillfenGameOverlayToggled', 'act', function() quillfen.SetName('Later') end)"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(linesStarting(r.out, "EVENT "), (std::vector<std::string>{"EVENT QuillfenGameOverlayToggled 2 true",
                                                                         "EVENT QuillfenFriendNameChanged 3 self Online None"}))
        << r;
}

// ---------------------------------------------------------------------------
// --transcript

TEST_F(CliTest, TranscriptHasOneJsonLinePerOperation) {
    std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("calls.lua", R"lua(
print(quillfen.GetName(), quillfen.GetName())
quillfen.FriendByIndex(0, 0x04):SendMessage("gg!")
quillfen.SetName("Al")
)lua");
    Outcome toFile = runHost({"--scenario", world, "--transcript", dir / "t.jsonl", script});
    ASSERT_EQ(toFile.status, 0) << toFile;
    EXPECT_EQ(toFile.out, "Alice\tAlice\n") << toFile;
    EXPECT_EQ(toFile.err, "") << toFile;

    std::vector<json> t = transcriptOf(dir.read("t.jsonl"));
    ASSERT_FALSE(t.empty());
    const std::set<std::string> interfaces{"exports", "SteamClient007", "SteamUser012", "SteamFriends002",
                                           "SteamFriends005"};
    const std::set<std::string> fields{"frame", "interface", "op", "args", "result", "callbackId",
                                       "data", "game", "ip", "port", "queryPort"};
    for (const json& line : t) {
        SCOPED_TRACE(line.dump());
        ASSERT_TRUE(line.contains("frame") && line["frame"].is_number_integer());
        ASSERT_TRUE(line.contains("interface") && line["interface"].is_string());
        EXPECT_TRUE(interfaces.count(line["interface"].get<std::string>()));
        ASSERT_TRUE(line.contains("op") && line["op"].is_string());
        ASSERT_TRUE(line.contains("args") && line["args"].is_array());
        for (const auto& [key, value] : line.items()) EXPECT_TRUE(fields.count(key)) << key;
    }

    // Start-up, then the script's calls on frame 0, one line each, in order.
    std::vector<std::string> ops;
    for (const json& line : t)
        if (line["frame"] == 0) ops.push_back(line["op"]);
    EXPECT_EQ(ops, (std::vector<std::string>{"CreateInterface", "createPipe", "connectToGlobalUser", "userInterface",
                                             "isLoggedOn", "friendsInterface", "friendsInterface", "personaName",
                                             "personaName", "friendByIndex", "sendMessage", "setPersonaName"}));
    EXPECT_EQ(t[0], json::parse(R"({"frame":0,"interface":"exports","op":"CreateInterface",
                                    "args":["SteamClient007"],"result":true})"));
    EXPECT_EQ(callsOf(t, "personaName").front(),
              json::parse(R"({"frame":0,"interface":"SteamFriends005","op":"personaName","args":[],"result":"Alice"})"));
    std::vector<json> sent = callsOf(t, "sendMessage");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["interface"], "SteamFriends002");
    EXPECT_EQ(sent[0]["args"], json::parse(R"(["76561197960265731", 1, "gg!", 4])"));
    EXPECT_EQ(callsOf(t, "setPersonaName").at(0)["args"], json::parse(R"(["Al"])"));

    // The name change is fetched on frame 1, and freed.
    std::vector<json> fetched = callsOf(t, "Steam_BGetCallback");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0]["frame"], 1);
    EXPECT_EQ(fetched[0]["callbackId"], 304);
    EXPECT_EQ(fetched[0]["result"], true);
    ASSERT_EQ(callsOf(t, "Steam_FreeLastCallback").size(), 1u);
    EXPECT_EQ(callsOf(t, "Steam_FreeLastCallback")[0]["frame"], 1);

    // '-' writes the same lines to standard error, and nothing else there.
    Outcome toStderr = runHost({"--scenario", world, "--transcript", "-", script});
    EXPECT_EQ(toStderr.status, 0) << toStderr;
    EXPECT_EQ(toStderr.out, toFile.out) << toStderr;
    EXPECT_EQ(toStderr.err, dir.read("t.jsonl")) << toStderr;
}

TEST_F(CliTest, TranscriptThatCannotBeWrittenIsRefusedWithStatus2) {
    std::string path = dir / "no-such-folder/t.jsonl";
    Outcome r = runHost({"--transcript", path, "-e", "print('ran')"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, "quillfen-host: cannot write the transcript " + path + ": No such file or directory\n") << r;

    // A transcript cut short by a full disk is not a success.
    Outcome full = runHost({"--transcript", "/dev/full", "-e", "print('ran')"});
    EXPECT_EQ(full.status, 2) << full;
    EXPECT_EQ(full.out, "ran\n") << full;
    EXPECT_EQ(full.err, "quillfen-host: the transcript /dev/full was not written whole: No space left on device\n") << full;
}

// ---------------------------------------------------------------------------
// --module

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

// ---------------------------------------------------------------------------
// -e, the script and its arguments

TEST_F(CliTest, ChunksRunInOrderBeforeTheScript) {
    std::string script = dir.write("order.lua", "order[#order + 1] = 'script' print(table.concat(order, ','))");
    Outcome r = runHost({"-e", "order = {'first'}", "-eorder[#order + 1] = 'attached'", "-e",
                     "order[#order + 1] = 'third'", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "first,attached,third,script\n") << r;
}

// An error in a -e chunk skips the chunks after it and the script; the
// frames and ShutDown still run, and the status is 1.
// As lua: LUA_INIT (code, or '@' and a file) runs first, then -e and -l in
// their order (-l NAME is require(NAME)), then the script; an error in any
// of them stops the rest, and the frames still run.
TEST_F(CliTest, LuaInitAndLibrariesRunBeforeTheScriptAsInLua) {
    dir.write("lib/greet.lua", "order[#order + 1] = 'greet:' .. ... return {}\n");
    const std::string init = dir.write("init.lua", "order = { 'init file' }\n");
    const std::string script = dir.write("order.lua", "order[#order + 1] = 'script' print(table.concat(order, ','))");
    const std::string path = dir / "lib/?.lua";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string init;  // LUA_INIT; empty: unset
        int status;
        std::string out;
        std::string error;  // a part of standard error; empty: none
    };
    const Case cases[] = {
        {"code", {"-l", "greet", "-e", "order[#order + 1] = 'e'", "-lgreet", script}, "order = { 'init' }", 0,
         "init,greet:greet,e,script\nSHUTDOWN 1 1\n", ""},
        {"a file", {"-e", "order[#order + 1] = 'e'", script}, "@" + init, 0, "init file,e,script\nSHUTDOWN 1 1\n", ""},
        // (the frame counter is an -e chunk too)
        {"an error in LUA_INIT", {"-e", "print('e')", script}, "error('no init')", 1, "", "LUA_INIT:1: no init"},
        {"a file that cannot be read", {script}, "@" + dir / "missing.lua", 1, "", "missing.lua"},
        {"a library that is not there", {"-lnope", "-e", "print('e')", script}, "order = {}", 1, "SHUTDOWN 1 1\n",
         "module 'nope' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> env{{"LUA_PATH", path}};
        if (!c.init.empty()) env.emplace_back("LUA_INIT", c.init);
        std::vector<std::string> args{"--frames", "1", "-e", kFrameCounter};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = runHost(Launch{args, {}, env});
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.out, c.out) << r;
        if (c.error.empty()) EXPECT_EQ(r.err, "") << r;
        else EXPECT_TRUE(contains(r.err, c.error)) << r;
    }
    // In every state, before its file.
    const std::string state = dir.write("state.lua", "print(table.concat(order, ','))");
    Outcome states = runHost(Launch{{"--frames", "0", "--state", state, "--state", state}, {}, {{"LUA_INIT", "order = { 'init' }"}}});
    EXPECT_EQ(states.status, 0) << states;
    EXPECT_EQ(states.out, "init\ninit\n") << states;
}

// -v and --version: the host's version and its Lua engine's; alone, nothing
// else runs (no frames, no ShutDown), else the rest runs after it.
TEST_F(CliTest, VersionNamesTheHostAndItsLuaEngine) {
    static const std::regex line(R"(quillfen-host \d+\.\d+\.\d+ \((LuaJIT 2\.\d[^)]*|Lua 5\.1\.\d)\)\n)");
    for (const char* option : {"-v", "--version"}) {
        SCOPED_TRACE(option);
        Outcome alone = runHost(Launch{{option}, {}, {{"LUA_INIT", "print('init')"}}});
        EXPECT_EQ(alone.status, 0) << alone;
        EXPECT_TRUE(std::regex_match(alone.out, line)) << alone;
        EXPECT_EQ(alone.err, "") << alone;
        Outcome more = runHost({option, "-e", "print('e')"});
        EXPECT_EQ(more.status, 0) << more;
        EXPECT_EQ(more.out, alone.out + "e\n") << more;
    }
    Outcome attached = runHost({"-v1"});
    EXPECT_EQ(attached.status, 2) << attached;
}

TEST_F(CliTest, AnErrorInAChunkSkipsTheRestButNotTheFrames) {
    std::string script = dir.write("script.lua", "print('script')");
    Outcome r = runHost({"--scenario", dir.write("world.json", kWorld), "--frames", "2", "-e", kFrameCounter, "-e",
                     "error('chunk failed')", "-e", "print('second chunk')", script});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "SHUTDOWN 2 2\n") << r;
    EXPECT_TRUE(contains(r.err, "(command line):1: chunk failed")) << r;
    EXPECT_TRUE(contains(r.err, "stack traceback:")) << r;
}

// The script's arguments reach it as `...` and in `arg`, as `lua` gives
// them: arg[0] the script, its arguments from 1, the host and its options
// below 0. Everything after the script is the script's, options included.
TEST_F(CliTest, ScriptArgumentsAreInArgAndDots) {
    std::string script = dir.write("args.lua", R"lua(
print("dots", select("#", ...), ...)
local t = {}
for i = -5, #arg do t[#t + 1] = i .. "=" .. tostring(arg[i]) end
print("arg", table.concat(t, " "))
print("frames", FrameNumber())
)lua");
    Outcome r = runHost({"--frames", "0", "-e", "x = 1", script, "one", "two words", "--frames", "9", "-e", ""});
    // The program's own name as the system gives it: Wine gives a Windows
    // program its path on the drive that holds the root folder.
    std::string program = kHost;
    if (kWindows) {
        for (char& c : program)
            if (c == '/') c = '\\';
        program = "Z:" + program;
    }
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{
                                  "dots\t6\tone\ttwo words\t--frames\t9\t-e\t",
                                  "arg\t-5=" + program + " -4=--frames -3=0 -2=-e -1=x = 1 0=" + script +
                                      " 1=one 2=two words 3=--frames 4=9 5=-e 6=",
                                  "frames\t0",
                              }))
        << r;
}

TEST_F(CliTest, ScriptFromStandardInputAndAfterDoubleDash) {
    // '-' reads the script from standard input, with its arguments.
    Outcome in = runHost({"-", "a", "b"}, "print('stdin', arg[0], ...)");
    EXPECT_EQ(in.status, 0) << in;
    EXPECT_EQ(in.out, "stdin\t-\ta\tb\n") << in;

    // After '--' a script may start with '-'.
    dir.write("-dash.lua", "print('dash', ...)");
    Outcome dash = runHost(Launch{{"--", "-dash.lua", "--help"}, dir.path(), {}});
    EXPECT_EQ(dash.status, 0) << dash;
    EXPECT_EQ(dash.out, "dash\t--help\n") << dash;
}

// ---------------------------------------------------------------------------
// Exit status and Lua errors

// 0 when no Lua error happened, 1 when any did: in the script, in a hook (the
// frames go on), in ShutDown. Each error is on standard error with its
// traceback, a hook's after its event and identifier; ShutDown always runs.
TEST_F(CliTest, ExitStatusSaysWhetherALuaErrorHappened) {
    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string error;  // a part of standard error ("": it is empty)
        std::vector<std::string> out;
        std::string place = {};  // what comes before it on its line: a hook's event and identifier
    };
    const std::string shutDown = "hook.Add('ShutDown', 's', function() print('shutdown ' .. FrameNumber()) end)\n";
    const Case cases[] = {
        {"clean", shutDown + "print('ok')", 0, "", {"ok", "shutdown 3"}},
        {"an error in the script", shutDown + "print('before')\nerror('boom in script')\nprint('after')", 1,
         "script.lua:3: boom in script", {"before", "shutdown 3"}},
        {"a syntax error in the script", shutDown + "print(", 1, "script.lua:2:", {}},
        {"an error in a Think hook, the frames go on",
         shutDown + "hook.Add('Think', 't', function()\n  print('think ' .. FrameNumber())\n"
                    "  if FrameNumber() == 2 then error('boom in think') end\nend)",
         1, "script.lua:4: boom in think", {"think 1", "think 2", "think 3", "shutdown 3"},
         "hook 'Think', identifier 't': "},
        {"an error in an event's hook, later events arrive",
         shutDown + "hook.Add('QuillfenGameOverlayToggled', 'o', function(active)\n"
                    "  print('overlay ' .. tostring(active) .. ' ' .. FrameNumber())\n"
                    "  if active then error('boom in event') end\nend)\n"
                    "quillfen.ActivateGameOverlay('Friends')",
         1, "script.lua:4: boom in event", {"overlay true 1", "overlay false 2", "shutdown 3"},
         "hook 'QuillfenGameOverlayToggled', identifier 'o': "},
        {"an error in ShutDown",
         "hook.Add('ShutDown', 's', function() print('shutdown') error('boom in shutdown') end)", 1,
         "script.lua:1: boom in shutdown", {"shutdown"}, "hook 'ShutDown', identifier 's': "},
        {"an error caught by pcall", shutDown + "print(pcall(error, 'caught'))", 0, "", {"false\tcaught", "shutdown 3"}},
        // As lua: a nil error value is counted and not written.
        {"a nil error in the script", shutDown + "print('before')\nerror()", 1, "", {"before", "shutdown 3"}},
        {"a nil error in a hook, named", shutDown + "hook.Add('Think', 't', function() if FrameNumber() == 2 then error(nil) end end)", 1,
         "(error object is a nil value)", {"shutdown 3"}, "hook 'Think', identifier 't': "},
    };
    std::string world = dir.write("world.json", kWorld);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = dir.write("script.lua", c.script);
        Outcome r = runHost({"--scenario", world, "--frames", "3", script});
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(linesOf(r.out), c.out) << r;
        if (c.error.empty()) {
            EXPECT_EQ(r.err, "") << r;
        } else {
            EXPECT_TRUE(contains(r.err, c.error)) << r;
            EXPECT_EQ(occurrences(r.err, c.error), 1u) << r;
            // Its line begins with the hook's place, or with the script's name.
            const size_t start = r.err.rfind('\n', r.err.find(c.error)) + 1;  // npos + 1: the first line
            EXPECT_EQ(r.err.compare(start, c.place.size(), c.place), 0) << r;
            EXPECT_EQ(r.err.find("hook '") != std::string::npos, !c.place.empty()) << r;
            // A run-time error comes with its traceback.
            if (c.error.find("boom") != std::string::npos) {
                EXPECT_TRUE(contains(r.err, "stack traceback:")) << r;
            }
        }
    }

    // A script that cannot be read stops the host at once, as a scenario
    // does: nothing runs, no frame, no ShutDown.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-e", "print('ran')", dir / "missing.lua"},
          std::vector<std::string>{"-e", "print('ran')", "--state", dir / "missing.lua"},
          std::vector<std::string>{"-e", "print('ran')", dir.path()}}) {
        Outcome missing = runHost(args);
        EXPECT_EQ(missing.status, 2) << missing;
        EXPECT_EQ(missing.out, "") << missing;
        EXPECT_TRUE(contains(missing.err, "quillfen-host: cannot read the script ")) << missing;
    }
}

// Tracebacks name the host's own functions (hook.Call, the frame, the
// module's event pump as the Think hook entry it is), never by an address;
// a deep one keeps its first and last levels, as Lua's.
TEST_F(CliTest, TracebacksNameTheHostsFunctions) {
    const std::string script = dir.write("hooks.lua", R"lua(hook.Add("QuillfenGameOverlayToggled", "o", function()
  local x = nil
  return x.y
end)
local function deep(n) if n == 0 then error("deep") end return 1 + deep(n - 1) end
hook.Add("ShutDown", "s", function() deep(40) end)
quillfen.ActivateGameOverlay("Friends")
)lua");
    Outcome r = runHost({"--frames", "1", script});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err.substr(0, r.err.find("hook 'ShutDown'")),
              "hook 'QuillfenGameOverlayToggled', identifier 'o': " + script + ":3: attempt to index local 'x' (a nil value)\n"
              "stack traceback:\n"
              "\t" + script + ":3: in function <" + script + ":1>\n"
              "\t[C]: in function 'hook.Call'\n"
              "\t[C]: in a function of the module\n"
              "\t[C]: in the module's function for hook 'Think', identifier 'QuillfenListenForEvents'\n"
              "\t[C]: in function 'hook.Call'\n"
              "\t[C]: in the host's frame, hook.Call(\"Think\")\n")
        << r;
    const std::string shutDown = r.err.substr(r.err.find("hook 'ShutDown'"));
    const std::vector<std::string> lines = linesOf(shutDown);
    ASSERT_GT(lines.size(), 24u) << r;
    EXPECT_EQ(lines[1], "stack traceback:") << r;
    EXPECT_EQ(lines[2], "\t[C]: in function 'error'") << r;
    EXPECT_EQ(lines[14], "\t...") << r;
    EXPECT_EQ(lines[lines.size() - 3], "\t" + script + ":6: in function <" + script + ":6>") << r;
    EXPECT_EQ(lines[lines.size() - 2], "\t[C]: in function 'hook.Call'") << r;
    EXPECT_EQ(lines[lines.size() - 1], "\t[C]: in the host's hook.Call(\"ShutDown\")") << r;
    EXPECT_EQ(lines.size(), 25u) << r;  // the message, the heading, 12 levels, "...", 10 levels
    EXPECT_FALSE(contains(r.err, "0x")) << r;
}

// A timeline entry past the frames the host runs would never happen: refused.
TEST_F(CliTest, ATimelinePastTheFrameLimitIsRefused) {
    const std::string world = dir.write("late.json", worldWith(R"({ "frame": 100001, "overlay": true })"));
    Outcome late = runHost({"--scenario", world, "-e", "print('ran')"});
    EXPECT_EQ(late.status, 2) << late;
    EXPECT_EQ(late.out, "") << late;
    EXPECT_TRUE(contains(late.err, "frame 100001, past the 100000 frames the host runs")) << late;
    // With --frames the host runs what it is told.
    Outcome told = runHost({"--scenario", world, "--frames", "1", "-e", "print('ran')"});
    EXPECT_EQ(told.status, 0) << told;
}

// ---------------------------------------------------------------------------
// require

TEST_F(CliTest, RequireFindsLuaAndCModulesOnTheirPaths) {
    dir.write("lua/greeting.lua", "return { hello = function(who) return 'hello, ' .. who end }\n");
    const std::string luaPath = dir / "lua/?.lua";
    const std::string cPath = kCModDir + "/?" + kLibrarySuffix;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::string setup;  // run first
        std::string use;    // prints the line below
        std::string out;
    };
    const Case cases[] = {
        {"Lua module, LUA_PATH", {{"LUA_PATH", luaPath}}, "", "print(require('greeting').hello('quill'))",
         "hello, quill"},
        {"Lua module, package.path", {}, "package.path = '" + luaPath + ";' .. package.path",
         "print(require('greeting').hello('fen'))", "hello, fen"},
        {"C module, LUA_CPATH", {{"LUA_CPATH", cPath}}, "", "local c = require('cmod') print(c.add(2, 3), c.frame())",
         "5\t0"},
        {"C module, package.cpath", {}, "package.cpath = '" + cPath + ";' .. package.cpath",
         "local c = require('cmod') print(c.add(40, 2), c.frame())", "42\t0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = dir.write("require.lua", c.setup + "\n" + c.use + "\n");
        Outcome r = runHost(Launch{{"--frames", "0", script}, {}, c.env});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, c.out + "\n") << r;
    }

    // The C module works in the frames too: the same Lua state.
    std::string script = dir.write("frames.lua", "package.cpath = '" + cPath +
                                                     "' local c = require('cmod')\n"
                                                     "hook.Add('Think', 'c', function() print(c.frame()) end)");
    Outcome r = runHost({"--frames", "2", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "1\n2\n") << r;
}

// ---------------------------------------------------------------------------
// The console, from a pipe

// Lines run as Lua in order; an expression's values are printed as the lua
// console prints them; a chunk may span lines; an error in a line is
// reported and the console goes on; 'exit' ends it; ShutDown comes after.
TEST_F(CliTest, ConsoleRunsPipedLines) {
    const std::string input =
        "print(1+1)\n"
        "1+2\n"
        "=3+4\n"
        "'a', nil, 5\n"
        "for i = 1, 2 do\n"
        "  print('i', i)\n"
        "end\n"
        "answer + 1\n"
        "error('typo')\n"
        "print('still here')\n"
        "\n"
        "exit\n"
        "print('after exit')\n";
    std::string script = dir.write("script.lua", "answer = 41\nhook.Add('ShutDown', 's', function() print('shutdown') end)");
    Outcome r = runHost({"--scenario", dir.write("world.json", kWorld), "-i", script}, input);
    EXPECT_EQ(r.status, 0) << r;  // the console's errors are the user's typing
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{"2", "3", "7", "a\tnil\t5", "i\t1", "i\t2", "42",
                                                        "still here", "shutdown"}))
        << r;
    EXPECT_TRUE(contains(r.err, "typo")) << r;
    EXPECT_FALSE(contains(r.out, "> ")) << "no prompt on a pipe\n" << r;
}

// The end of input ends the console like 'exit'; ShutDown runs after it. A
// chunk cut short by the end is reported.
TEST_F(CliTest, ConsoleEndsAtEndOfInput) {
    const std::string shutDown = "hook.Add('ShutDown', 's', function() print('shutdown') end)";
    Outcome r = runHost({"-i", "-e", shutDown}, "print('last line')");  // no line break at the end
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "last line\nshutdown\n") << r;

    Outcome cut = runHost({"-i", "-e", shutDown}, "for i = 1, 2 do\n");
    EXPECT_EQ(cut.out, "shutdown\n") << cut;
    EXPECT_TRUE(contains(cut.err, "unfinished chunk")) << cut;
}

// While the console waits for a line, frames run and events arrive.
TEST_F(CliTest, ConsoleRunsFramesWhileItWaits) {
    std::string world = dir.write("world.json", worldWith(R"({ "frame": 3, "overlay": true })"));
    Child host(Launch{{"--scenario", world, "--fps", "50", "-i", "-e", kEventPrinter}, {}, {}});
    ASSERT_TRUE(host.waitFor("EVENT QuillfenGameOverlayToggled 3 true\n")) << host.out << host.err;
    host.write("print('frame', FrameNumber() >= 3)\n");
    ASSERT_TRUE(host.waitFor("frame\ttrue\n")) << host.out << host.err;
    Outcome r = host.finish();
    EXPECT_EQ(r.status, 0) << r;
}

// ---------------------------------------------------------------------------
// The console on a terminal

// Typed lines are echoed, edited with the usual keys and run on Enter. An
// event that arrives while the console waits is printed above the prompt,
// which is drawn again below it with the line typed so far. Ctrl-D ends the
// console and ShutDown runs.
TEST_F(CliTest, ConsoleOnATerminal) {
    // The Windows host edits the line in a console window itself; Wine's
    // console on a terminal hands keys over too unevenly to drive it here.
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    // At 50 frames a second the overlay opens after about 60 ms and closes
    // after three seconds: time enough to type half a line in between, even
    // on a loaded machine.
    std::string world = dir.write(
        "world.json", worldWith(R"({ "frame": 3, "overlay": true }, { "frame": 150, "overlay": false })"));
    Child term(Launch{{"--scenario", world, "--fps", "50", "-i", "-e",
                       "hook.Add('QuillfenGameOverlayToggled', 'o', function(active)\n"
                       "  print('overlay ' .. (active and 'opened' or 'closed') .. ' on frame ' .. FrameNumber()) end)",
                       "-e", "hook.Add('ShutDown', 's', function() print('shut down after frame ' .. FrameNumber()) end)"},
                      {},
                      {{"HOME", dir.path()}}},
               Child::Mode::Terminal);

    // Nothing typed yet: the event comes by itself, then the prompt again.
    ASSERT_TRUE(term.waitFor("overlay opened on frame 3\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;

    // Half a line when the next event comes: the line is drawn again below
    // it, and Enter runs all of it.
    term.write("print(4");
    ASSERT_TRUE(term.waitFor("overlay closed on frame 150\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> print(4")) << term.out;
    term.write("2)\r");
    ASSERT_TRUE(term.waitFor("\r\n42\r\n")) << term.out;

    // A line: its echo, then its result.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("print(6*7+1)\r");
    ASSERT_TRUE(term.waitFor("print(6*7+1)")) << term.out;
    ASSERT_TRUE(term.waitFor("\r\n43\r\n")) << term.out;

    // Editing: Ctrl-A goes to the start of the line, Backspace deletes.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("(300+33)\x01print\r");
    ASSERT_TRUE(term.waitFor("\r\n333\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("print(100+9\x7f" "1)\r");
    ASSERT_TRUE(term.waitFor("\r\n101\r\n")) << term.out;

    // Ctrl-C drops the line being typed; editing goes on with an empty one.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("print('dropped')");
    ASSERT_TRUE(term.waitFor("print('dropped')")) << term.out;
    term.write("\x03");
    ASSERT_TRUE(term.waitFor("^C\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("print('kept')\r");
    ASSERT_TRUE(term.waitFor("\r\nkept\r\n")) << term.out;
    EXPECT_FALSE(contains(term.out, "\ndropped")) << term.out;

    // An expression, as the lua console prints it.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("'x' .. 'y'\r");
    ASSERT_TRUE(term.waitFor("\r\nxy\r\n")) << term.out;

    // Ctrl-D on an empty line.
    ASSERT_TRUE(term.waitFor("> ")) << term.out;  // typed at the prompt, as a person would
    term.write("\x04");
    ASSERT_TRUE(term.waitFor("shut down after frame ")) << term.out;
    Outcome r = term.finish();
    EXPECT_EQ(r.status, 0) << r;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("shut down after frame (\\d+)"))) << r;
    EXPECT_GE(std::stoi(m[1]), 150) << r;
}

// The console on a terminal begins with a one-line banner. Tab completes a
// global, a field and a method (a table gets '.', a function '('), and a
// second Tab lists the names a word may become. The lines typed are kept in
// the home folder's .quillfen_history, readable by its owner alone, and the
// next run recalls them with the Up key. From a pipe nothing is kept.
// The world-control library at the console: the clock paused (the prompt
// says so, FrameNumber stands still), an account changed, a frame stepped by
// hand and its event seen, the clock running again.
TEST_F(CliTest, ConsoleOnATerminalPausesAndStepsTheWorld) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    const TempDir home;
    const std::string world = dir.write("world.json", kWorld);
    Child term(Launch{{"--scenario", world, "--fps", "50", "-i", "-e", kEventPrinter}, {}, {{"HOME", home.path()}}},
               Child::Mode::Terminal);
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("world = require('quillfen.world') world.Pause() paused = FrameNumber()\r");
    ASSERT_TRUE(term.waitFor("paused> ")) << term.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten frames, were the clock running
    term.write("bob = quillfen.FriendByIndex(0, 4) world.SetAccount(bob, { name = 'Robert' })\r");
    ASSERT_TRUE(term.waitFor("paused> ")) << term.out;
    term.write("world.PersonaChange(bob, { 'k_EPersonaChangeName' }) print('stepped', world.RunFrames() == paused + 1)\r");
    ASSERT_TRUE(term.waitFor("EVENT QuillfenFriendNameChanged ")) << term.out;
    ASSERT_TRUE(term.waitFor(" Robert Away Friend\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("stepped\ttrue\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("paused> ")) << term.out;
    term.write("world.Resume() resumed = FrameNumber()\r");
    ASSERT_TRUE(term.waitFor("\r\n> ")) << term.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    term.write("print('running', FrameNumber() > resumed)\r");
    ASSERT_TRUE(term.waitFor("running\ttrue\r\n")) << term.out;
    ASSERT_TRUE(term.waitFor("> ")) << term.out;
    term.write("\x04");
    Outcome r = term.finish();
    EXPECT_EQ(r.status, 0) << r;
}

// Keys typed while a line runs wait for the next line, a Ctrl-D included:
// the terminal's own line discipline never gets them.
TEST_F(CliTest, ConsoleOnATerminalKeepsKeysTypedWhileALineRuns) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    const TempDir home;
    for (const char* typedAhead : {"print('next ' .. 'line')\r\x04", "\x04"}) {
        SCOPED_TRACE(typedAhead);
        Child term(Launch{{"-i"}, {}, {{"HOME", home.path()}}}, Child::Mode::Terminal);
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("print('run' .. 'ning') local t = os.clock() while os.clock() - t < 0.5 do end print('busy ' .. 'done')\r");
        ASSERT_TRUE(term.waitFor("\r\nrunning\r\n")) << term.out;  // the line runs
        term.write(typedAhead);
        Outcome r = term.finish();
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(contains(r.out, "busy done\r\n")) << r;
        if (std::string_view(typedAhead).size() > 1) {
            EXPECT_TRUE(contains(r.out, "\r\nnext line\r\n")) << r;
        }
    }
}

TEST_F(CliTest, ConsoleOnATerminalCompletesAndKeepsItsHistory) {
    if (kWindows) GTEST_SKIP() << "the console window of the Windows host is not driven through a terminal";
    const TempDir home;
    const std::string history = home / ".quillfen_history";
    const Launch launch{{"-i", "-e", "zebra = { unicorn = function() return 'from the ' .. 'unicorn' end, unit = 1 }",
                         "-e", "word = 'abc'"},
                        {},
                        {{"HOME", home.path()}}};
    {
        Child term(launch, Child::Mode::Terminal);
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        EXPECT_TRUE(std::regex_search(term.out, std::regex("^quillfen-host [0-9.]+ \\((LuaJIT|Lua) [^)]+\\)\\. Tab "
                                                           "completes; Ctrl-D or 'exit' ends\\.\r\n> $")))
            << term.out;
        term.write("zeb\tunic\t)\r");  // zebra. then zebra.unicorn(
        ASSERT_TRUE(term.waitFor("\r\nfrom the unicorn\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("word:upp\t)\r");  // a string's method
        ASSERT_TRUE(term.waitFor("\r\nABC\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("zebra.\t\t");  // zebra.uni, then the two names
        ASSERT_TRUE(term.waitFor("zebra.unicorn")) << term.out;
        ASSERT_TRUE(term.waitFor("zebra.unit")) << term.out;
        term.write("\x15print('from the ' .. 'first run')\r");
        ASSERT_TRUE(term.waitFor("\r\nfrom the first run\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("\x04");
        Outcome r = term.finish();
        EXPECT_EQ(r.status, 0) << r;
    }
    std::error_code error;
    const auto mode = std::filesystem::status(history, error).permissions();
    ASSERT_FALSE(error) << history << ": " << error.message();
    EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        Child term(launch, Child::Mode::Terminal);
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("\x1b[A\r");  // Up: the last line of the first run
        ASSERT_TRUE(term.waitFor("\r\nfrom the first run\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        // Three up: the first line, as completed (the line run again was kept once).
        term.write("\x1b[A\x1b[A\x1b[A\r");
        ASSERT_TRUE(term.waitFor("\r\nfrom the unicorn\r\n")) << term.out;
        ASSERT_TRUE(term.waitFor("> ")) << term.out;
        term.write("\x04");
        Outcome r = term.finish();
        EXPECT_EQ(r.status, 0) << r;
    }

    // From a pipe: no banner, no history read or written.
    const TempDir pipedHome;
    Outcome piped = runHost(Launch{{"-i"}, {}, {{"HOME", pipedHome.path()}}}, "print('piped')\n");
    EXPECT_EQ(piped.out, "piped\n") << piped;
    EXPECT_TRUE(std::filesystem::is_empty(pipedHome.path())) << pipedHome.path();
}

// ---------------------------------------------------------------------------
// The examples

// The frames of each event as friends.lua prints them: "[frame  N] Event ...".
std::map<std::string, std::vector<int>> eventFrames(const std::string& out) {
    std::map<std::string, std::vector<int>> frames;
    std::regex line(R"(^\[frame +(\d+)\] (Quillfen\w+) )");
    for (const std::string& l : linesOf(out)) {
        std::smatch m;
        if (std::regex_search(l, m, line)) frames[m[2]].push_back(std::stoi(m[1]));
    }
    return frames;
}

const std::map<std::string, std::vector<int>> kDemoEvents = {
    {"QuillfenGameOverlayToggled", {1, 2}},   {"QuillfenFriendNameChanged", {3}},
    {"QuillfenFriendRelationshipChanged", {4}}, {"QuillfenFriendAvatarChanged", {5}},
    {"QuillfenFriendStatusChanged", {6, 10}}, {"QuillfenFriendGameLaunched", {7}},
    {"QuillfenFriendServerStatusChanged", {8}}, {"QuillfenFriendGameClosed", {9}},
};

// `make demo`: the first thing a user runs.
TEST_F(CliTest, FriendsExampleShowsTheDemoWorldAndAllEightEvents) {
    Outcome r = runHost(Launch{{"examples/friends.lua"}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(eventFrames(r.out), kDemoEvents) << r;
    for (const char* shown : {
             "Signed in as Quill (Online)",
             "Friends (6):",
             "Fenna Brightwick     Online   app 4000 on 192.168.1.10:27015",
             "Otto Pebblesworth    Away     app 440, no server",
             "Juniper Vale         Offline  not in a game",
             "Basil Inkwell        Online   mod 2402954012 of app 215 on 10.0.0.5:27020",
             "Friend requests for you: Rook Hollowell",
             "Friend requests you sent: Wren Applecross",
             "Mira Lanternfly is now called Mira Moonmoth",
             "Fenna Brightwick moved: app 4000 on 203.0.113.7:27015",
             "10 events over 10 frames.",
         })
        EXPECT_TRUE(contains(r.out, shown)) << shown << "\n" << r;
}

TEST_F(CliTest, FriendsExampleWithItsOwnScenario) {
    Outcome r = runHost(Launch{{"--scenario", "examples/friends.json", "examples/friends.lua"}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    const std::map<std::string, std::vector<int>> expected = {
        {"QuillfenFriendStatusChanged", {1}},       {"QuillfenFriendRelationshipChanged", {2}},
        {"QuillfenFriendGameLaunched", {3}},        {"QuillfenGameOverlayToggled", {4, 9}},
        {"QuillfenFriendServerStatusChanged", {5}}, {"QuillfenFriendNameChanged", {6}},
        {"QuillfenFriendAvatarChanged", {7}},       {"QuillfenFriendGameClosed", {8}},
    };
    EXPECT_EQ(eventFrames(r.out), expected) << r;
    for (const char* shown : {"Friends (3):", "Ada Quillon          Online   app 4000 on 10.1.2.3:27015",
                              "Bram Fenwick started playing: app 440, no server",
                              "Bram Fenwick is now called Bramble", "9 events over 9 frames."})
        EXPECT_TRUE(contains(r.out, shown)) << shown << "\n" << r;
}

// The greeter welcomes the friend who came online, and only that one: one
// sendMessage in the transcript, on the frame of the change.
TEST_F(CliTest, GreeterSendsItsWelcome) {
    Outcome r = runHost(Launch{{"--scenario", "examples/greeter.json", "--transcript", "-", "examples/greeter.lua"},
                           kSourceDir,
                           {}});
    EXPECT_EQ(r.status, 0) << r;
    std::vector<json> sent = callsOf(transcriptOf(r.err), "sendMessage");
    ASSERT_EQ(sent.size(), 1u) << r;
    EXPECT_EQ(sent[0], json::parse(R"({"frame":2,"interface":"SteamFriends002","op":"sendMessage",
        "args":["76561197960270001",1,"Welcome back, Ada!",19],"result":true})"));
    EXPECT_TRUE(contains(r.out, "[frame 2] Ada came online: sent \"Welcome back, Ada!\"")) << r;
    EXPECT_TRUE(contains(r.out, "[frame 4] Bram is now Away: no greeting")) << r;
    EXPECT_TRUE(contains(r.out, "greeter: 1 friend greeted")) << r;
}

// ---------------------------------------------------------------------------
// --state

// Each file runs in a Lua state of its own with the module opened in it; the
// -e chunks run in each; every frame runs each state's Think in order, and
// each state receives every event once, in the timeline's order.
// Once shut-down has begun no frame runs: a finalizer of the second state
// that asks for frames (or a world) while the states close is refused, and
// the first state, already gone, is never touched. A ShutDown hook likewise.
TEST_F(CliTest, FramesAndLoadAreRefusedOnceTheHostShutsDown) {
    const std::string first = dir.write("a.lua", "print('state 1')");
    const std::string second = dir.write("b.lua", R"lua(
      local w = require("quillfen.world")
      local p = newproxy(true)
      getmetatable(p).__gc = function()
        print(pcall(w.RunFrames, 1))
        print(pcall(w.Load, "examples/demo.json"))
      end
      keep = p
      hook.Add("ShutDown", "frames", function() print(pcall(w.RunFrames, 1)) end)
    )lua");
    Outcome r = runHost(Launch{{"--state", first, "--state", second, "--frames", "1"}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out,
              "state 1\n"
              "false\tquillfen.world: RunFrames cannot run once the host shuts down\n"
              "false\tquillfen.world: RunFrames cannot run once the host shuts down\n"
              "false\tquillfen.world: Load cannot run once the host shuts down\n")
        << r;
}

// Finalizers that add hooks, and so copy an event's entries, while a frame
// walks them: LuaJIT of early 2022 left a compiled `next` loop in the hook
// library spinning for ever when the same loop ran again from a finalizer.
// The first script is the hostile one as it was found (it calls the module
// from the finalizer of every CSteamID), the second the same with the hook
// library alone.
TEST_F(CliTest, FinalizersThatAddHooksDuringFramesEnd) {
    const char* const scripts[] = {
        R"lua(
          math.randomseed(1 + #tostring(hook))
          local depth, budget = 0, 4000
          local actions = {
            function() return quillfen.FriendByIndex(math.random(0, 5), 0xFFFF) end,
            function() hook.Add("QuillfenFriendStatusChanged", math.random(1, 5), function(id) return id:FriendName() end) end,
            function() collectgarbage() end,
          }
          local function act()
            if depth > 3 or budget <= 0 then return end
            budget = budget - 1; depth = depth + 1
            pcall(actions[math.random(#actions)])
            depth = depth - 1
          end
          local me = quillfen.LocalCSteamID()
          getmetatable(me).__gc = function(self) act(); pcall(self.FriendName, self) end
          hook.Add("Think", "x", function() for i = 1, 5 do act() end end)
          hook.Add("QuillfenFriendStatusChanged", "y", function() act(); if math.random() < 0.05 then error("boom") end end)
          for i = 1, 200 do act() end
        )lua",
        R"lua(
          local budget = 4000
          local proto = newproxy(true)
          local actions = {
            function() return newproxy(proto) end,
            function() hook.Add("Event", math.random(1, 5), print) end,
            function() collectgarbage() end,
          }
          local function act()
            if budget <= 0 then return end
            budget = budget - 1
            pcall(actions[math.random(#actions)])
          end
          getmetatable(proto).__gc = act
          hook.Add("Event", "first", print)
          hook.Add("Think", "walk", function() for i = 1, 5 do act() end end)
          for i = 1, 200 do act() end
        )lua",
    };
    for (const char* source : scripts) {
        const std::string script = dir.write("finalizers.lua", source);
        Outcome r = runHost({"--frames", "300", script});
        EXPECT_FALSE(r.hung) << source;
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r;  // 1: a hook raised on its way
    }
}

// A text the client hands out is the client's until its next call: a
// finalizer that runs while the module pushes it, and renames the account
// or loads another world, must not leave the module reading freed memory
// (the sanitizer build sees it). Names long enough to live apart from their
// record, short and long texts alike.
TEST_F(CliTest, AClientTextIsCopiedBeforeAFinalizerCanFreeIt) {
    const std::string script = dir.write("texts.lua", R"lua(
      local w = require("quillfen.world")
      local fenna = "76561197960266729"
      local n = 0
      local proto = newproxy(true)
      getmetatable(proto).__gc = function()
        n = n + 1
        if n % 50 == 0 then w.Load("examples/demo.json") end
        w.SetAccount(fenna, { name = string.rep(n % 2 == 0 and "N" or "L", n % 3 == 0 and 600 or 40) .. n })
      end
      local id = quillfen.FriendByIndex(0, 4)
      assert(id:FriendName() == "Fenna Brightwick")
      local bad = 0
      for i = 1, 20000 do
        local _ = newproxy(proto)
        local name = id:FriendName()
        if not (name == "Fenna Brightwick" or name:match("^N+%d+$") or name:match("^L+%d+$")) then bad = bad + 1 end
      end
      print("finalizers ran", n > 100, "bad names", bad)
    )lua");
    Outcome r = runHost(Launch{{"--frames", "0", script}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "finalizers ran\ttrue\tbad names\t0\n") << r;
}

// A script that asks for frames from inside a module call (here: from the
// lookup of hook.Call the pump makes) runs the other state's calls in the
// middle of its own; the module's call goes on in its own state after them,
// also when one of them ended by an argument error (under PUC Lua a longjmp
// past the module's own bookkeeping).
TEST_F(CliTest, FramesAskedForInsideAModuleCallLeaveItInItsOwnState) {
    const std::string first = dir.write("first.lua", R"lua(
      hook.Add("Think", "b", function()
        print("first state's frame", quillfen.GetName(), pcall(quillfen.FriendByIndex))
      end)
    )lua");
    const std::string second = dir.write("second.lua", R"lua(
      local w = require("quillfen.world")
      local pump = hook.GetTable().Think.QuillfenListenForEvents
      hook.Remove("Think", "QuillfenListenForEvents")
      local realHook, ran = hook, false
      hook = setmetatable({}, { __index = function(_, k)
        if k == "Call" and not ran then ran = true print("frames", pcall(w.RunFrames, 1)) end
        return realHook[k]
      end })
      realHook.Add("QuillfenFriendStatusChanged", "a", function(id) print("second state heard", id:FriendName()) end)
      w.PersonaChange("76561197960266729", { "k_EPersonaChangeStatus" })
      pump()
    )lua");
    Outcome r = runHost(Launch{{"--state", first, "--state", second, "--frames", "0"}, kSourceDir, {}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(contains(r.out, "first state's frame\tQuill\tfalse\tbad argument #1 to '?' (number expected, got no value)\n"
                                "frames\ttrue\t1\nsecond state heard\tFenna Brightwick\n"))
        << r;
    EXPECT_EQ(r.err, "") << r;
}

TEST_F(CliTest, EachStateFileRunsInAStateOfItsOwnAndHearsEveryEvent) {
    const std::string world = dir.write("world.json", worldWith(R"(
      { "frame": 1, "persona": "76561197960265731", "changes": ["k_EPersonaChangeStatus"],
        "set": { "state": "k_EPersonaStateBusy" } },
      { "frame": 2, "overlay": true },
      { "frame": 3, "persona": "76561197960265732", "changes": ["k_EPersonaChangeName"],
        "set": { "name": "Caroline" } })"));
    const char* const body = R"lua(
      mine = (mine or 0) + 1
      for _, e in ipairs({"QuillfenFriendStatusChanged", "QuillfenGameOverlayToggled", "QuillfenFriendNameChanged"}) do
        hook.Add(e, "t", function(v)
          print(NAME, FrameNumber(), e, type(v) == "boolean" and tostring(v) or v:FriendName())
        end)
      end
      print(NAME, mine, quillfen.GetName(), quillfen.FriendByIndex(0, 4):AccountType())
    )lua";
    const std::string first = dir.write("menu.lua", std::string("NAME = 'menu'\n") + body);
    const std::string second = dir.write("game.lua", std::string("NAME = 'game'\n") + body);
    Outcome r = runHost({"--scenario", world, "-e", "print('chunk', quillfen ~= nil)", "--state", first, "--state", second});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "chunk\ttrue\n"
              "menu\t1\tAlice\tk_EAccountTypeIndividual\n"
              "chunk\ttrue\n"
              "game\t1\tAlice\tk_EAccountTypeIndividual\n"
              "menu\t1\tQuillfenFriendStatusChanged\tBob\n"
              "game\t1\tQuillfenFriendStatusChanged\tBob\n"
              "menu\t2\tQuillfenGameOverlayToggled\ttrue\n"
              "game\t2\tQuillfenGameOverlayToggled\ttrue\n"
              "menu\t3\tQuillfenFriendNameChanged\tCaroline\n"
              "game\t3\tQuillfenFriendNameChanged\tCaroline\n")
        << r;

    Outcome both = runHost({"--state", first, second});
    EXPECT_EQ(both.status, 2) << both;
    EXPECT_TRUE(contains(both.err, "a script and --state")) << both;
}

// hook.Call runs an event's entries in the order they were added, so runs of
// one script print one output: Think entries keyed by strings, numbers and
// tables (whose table order would follow their addresses), one replaced in
// its place, one removed and added again last, in two states.
TEST_F(CliTest, HookEntriesRunInTheOrderAddedSoEveryRunPrintsTheSame) {
    const char* const body = R"lua(
      local ids = {"zeta", 7, {}, "alpha", 0.5, {}, "mid", -3}
      for i, id in ipairs(ids) do
        hook.Add("Think", id, function() print(NAME, FrameNumber(), "entry " .. i) end)
      end
      hook.Add("Think", "alpha", function() print(NAME, FrameNumber(), "alpha replaced", quillfen.GetName()) end)
      hook.Remove("Think", 7)
      hook.Add("Think", 7, function() print(NAME, FrameNumber(), "7 again") end)
    )lua";
    const std::string first = dir.write("first.lua", std::string("NAME = 1\n") + body);
    const std::string second = dir.write("second.lua", std::string("NAME = 2\n") + body);
    std::string expected;
    for (int frame = 1; frame <= 2; ++frame)
        for (int state = 1; state <= 2; ++state)
            for (const char* line : {"entry 1", "entry 3", "alpha replaced\tQuill", "entry 5", "entry 6", "entry 7",
                                     "entry 8", "7 again"})
                expected += std::to_string(state) + "\t" + std::to_string(frame) + "\t" + line + "\n";
    for (int run = 1; run <= 4; ++run) {
        Outcome r = runHost({"--frames", "2", "--state", first, "--state", second});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, expected) << "run " << run << "\n" << r;
    }
}

// ---------------------------------------------------------------------------
// require("quillfen.world")

// A script moves the world frame by frame: changes made now arrive as the
// module sees them, events on the frames run, calls in the transcript.
TEST_F(CliTest, TheWorldLibraryMovesTheWorldFrameByFrame) {
    const std::string world = dir.write("world.json", worldWith(R"({ "frame": 3, "overlay": true })"));
    const std::string other = dir.write("other.json", R"({
      "self": { "steamid": "76561197960287931", "name": "Zed" },
      "timeline": [{ "frame": 1, "overlay": false }] })");
    const std::string script = dir.write("drive.lua", R"lua(
      local world = require("quillfen.world")
      local bob = quillfen.FriendByIndex(0, 4)
      local group = quillfen.GroupByIndex(0)
      print("start", FrameNumber(), world.IsPaused())
      world.SetAccount(bob, { state = "k_EPersonaStateBusy", game = false })
      world.PersonaChange(bob, { "k_EPersonaChangeStatus" })
      world.SetAccount("76561197960265732", { relationship = "k_EFriendRelationshipFriend", name = "Caroline" })
      world.PersonaChange("76561197960265732", 0x0001)
      print("ran", world.RunFrames(2), FrameNumber())
      world.SetGroup(group, { join = { quillfen.FriendByIndex(1, 4) }, leave = { bob }, name = "Hackers" })
      print("group", group:GroupName(), group:GroupMemberCount(), quillfen.FriendCount(4), bob:IsInGroup(group))
      local mark = world.Mark()
      bob:SendMessage("hi")
      world.Overlay(false)
      world.Callback(331, "\1")
      world.Apply({ persona = bob, set = { name = "Robert" }, changes = { "k_EPersonaChangeName" } })
      print("ran", world.RunFrames())
      for _, line in ipairs(world.Transcript(mark)) do
        if line.interface ~= "exports" then print("call", line.frame, line.op, line.args[1], line.args[3], line.result) end
      end
      print("later", #world.Transcript(world.Mark()), world.RunFrames(0), world.RunFrames(3))
      world.Pause()
      print("paused", world.IsPaused())
      world.Resume()
      world.Load(arg[1])
      print("loaded", FrameNumber(), quillfen.GetName(), quillfen.FriendCount(4), #world.Transcript())
    )lua");
    Outcome r = runHost({"--scenario", world, "--frames", "1", "-e", kEventPrinter, script, other});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "start\t0\tfalse\n"
              "EVENT QuillfenFriendStatusChanged 1 Bob Busy Friend\n"
              "EVENT QuillfenFriendNameChanged 2 Caroline Online Friend\n"
              "ran\t2\t2\n"
              "group\tHackers\t2\t2\tfalse\n"
              "EVENT QuillfenGameOverlayToggled 3 false\n"
              "ran\t3\n"
              "call\t2\tsendMessage\t76561197960265731\thi\ttrue\n"
              "EVENT QuillfenGameOverlayToggled 4 true\n"
              "EVENT QuillfenFriendNameChanged 5 Robert Busy Friend\n"
              "EVENT QuillfenGameOverlayToggled 6 true\n"
              "later\t0\t3\t6\n"
              "paused\ttrue\n"
              "loaded\t6\tZed\t0\t2\n"
              "EVENT QuillfenGameOverlayToggled 1 false\n")
        << r;
}

// A wrong argument is a Lua error naming the argument and the place in it,
// with the scenario loader's words; nothing of the call happens.
TEST_F(CliTest, TheWorldLibraryRefusesBadArgumentsAndChangesNothing) {
    const std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("bad.lua", R"lua(
      local world = require("quillfen.world")
      local bob = quillfen.FriendByIndex(0, 4)
      local calls = {
        function() world.SetAccount(bob, { state = "k_EPersonaStateAwya" }) end,
        function() world.SetAccount(bob, { name = "Robert", game = { appID = "x" } }) end,
        function() world.SetAccount(bob, { nmae = "Robert" }) end,
        function() world.SetAccount("12", { name = "x" }) end,
        function() world.SetAccount({}, { name = "x" }) end,
        function() world.SetAccount(bob, "Robert") end,
        function() world.SetAccount(bob, { name = function() end }) end,
        function() world.SetAccount(bob, { [1] = "a", name = "b" }) end,
        function() world.SetAccount(quillfen.LocalCSteamID(), { relationship = 3 }) end,
        function() world.SetGroup(quillfen.GroupByIndex(0), { members = { bob, "x" } }) end,
        function() world.SetGroup(bob, { name = "x" }) end,
        function() world.PersonaChange(bob, { "k_EPersonaChangeNmae" }) end,
        function() world.PersonaChange(bob) end,
        function() world.Overlay("yes") end,
        function() world.Callback(1.5) end,
        function() world.Apply({ frame = 3, overlay = true }) end,
        function() world.Apply({ changes = { 1 } }) end,
        function() world.RunFrames(-1) end,
        function() world.RunFrames(100001) end,
        function() world.RunFrames(0.5) end,
        function() world.Transcript(-1) end,
        function() world.Load(arg[1] .. ".missing") end,
        function() world.SetAccount(bob, { name = "\255\254" }) end,
        function() world.PersonaChange(0/0, 1) end,
        function() world.SetAccount(bob, { game = { appID = 1/0 } }) end,
        function() world.PersonaChange(bob, { 2^53 }) end,
        function() world.PersonaChange("12", { "k_EPersonaChangeName" }) end,
      }
      -- NaN and infinity as this engine writes them (C libraries differ).
      local function plain(text) return (text:gsub("%p", "%%%0")) end
      local nan, inf = plain(tostring(0/0)), plain(tostring(1/0))
      for i, f in ipairs(calls) do
        local ok, err = pcall(f)
        print(i, ok, (tostring(err):gsub("^[^:]*:%d+: ", ""):gsub(nan, "nan"):gsub(inf, "inf")))
      end
      print(select(2, pcall(world.RunFrames, -1)))
      print(bob:FriendName(), bob:AccountStatus(), quillfen.GroupByIndex(0):GroupMemberCount(), FrameNumber())
    )lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script, world});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    const std::string path = world + ".missing";
    EXPECT_EQ(r.out,
              "1\tfalse\tbad argument #2 to 'SetAccount' (state: unknown persona state name 'k_EPersonaStateAwya'; did "
              "you mean 'k_EPersonaStateAway'?)\n"
              "2\tfalse\tbad argument #2 to 'SetAccount' (game.appID: expected an integer from 0 to 16777215, got string 'x')\n"
              "3\tfalse\tbad argument #2 to 'SetAccount' (nmae: unknown key 'nmae' (expected one of name, state, relationship, game))\n"
              "4\tfalse\tbad argument #1 to 'SetAccount' (no account or local user has the steamid 12)\n"
              "5\tfalse\tbad argument #1 to 'SetAccount' (CSteamID expected, got table)\n"
              "6\tfalse\tbad argument #2 to 'SetAccount' (table expected, got string)\n"
              "7\tfalse\tbad argument #2 to 'SetAccount' (name: unexpected function)\n"
              "8\tfalse\tbad argument #2 to 'SetAccount' (a list or a table with string keys expected)\n"
              "9\tfalse\tbad argument #2 to 'SetAccount' (relationship: the local user has no relationship to itself)\n"
              "10\tfalse\tbad argument #2 to 'SetGroup' (members[2]: bad identifier 'x': expected the decimal digits of an unsigned 64-bit value)\n"
              "11\tfalse\tbad argument #1 to 'SetGroup' (no group has the steamid 76561197960265731)\n"
              "12\tfalse\tbad argument #2 to 'PersonaChange' ([1]: unknown persona change name 'k_EPersonaChangeNmae'; "
              "did you mean 'k_EPersonaChangeName'?)\n"
              "13\tfalse\tbad argument #2 to 'PersonaChange' (table of change names or number expected, got no value)\n"
              "14\tfalse\tbad argument #1 to 'Overlay' (boolean expected, got string)\n"
              "15\tfalse\tbad argument #1 to 'Callback' (a callback number expected)\n"
              "16\tfalse\tbad argument #1 to 'Apply' (frame: unknown key 'frame' (expected one of persona, group, changes, set, overlay, callback, data))\n"
              "17\tfalse\tbad argument #1 to 'Apply' ('changes' needs 'persona', the account it is about)\n"
              "18\tfalse\tbad argument #1 to 'RunFrames' (a count of frames from 0 to 100000 expected)\n"
              "19\tfalse\tbad argument #1 to 'RunFrames' (a count of frames from 0 to 100000 expected)\n"
              "20\tfalse\tbad argument #1 to 'RunFrames' (a count of frames from 0 to 100000 expected)\n"
              "21\tfalse\tbad argument #1 to 'Transcript' (a mark from Mark() expected)\n"
              "22\tfalse\tquillfen.world: " + path + ": cannot read the file: No such file or directory\n"
              "23\tfalse\tbad argument #2 to 'SetAccount' (text that is not UTF-8)\n"
              "24\tfalse\tbad argument #1 to 'PersonaChange' (a number expected, got nan)\n"
              "25\tfalse\tbad argument #2 to 'SetAccount' (game.appID: a number expected, got inf)\n"
              "26\tfalse\tbad argument #2 to 'PersonaChange' ([1]: a whole number below 2^53 expected, got "
              "9.007199254741e+15)\n"
              "27\tfalse\tbad argument #1 to 'PersonaChange' (no account or local user has the steamid 12)\n"
              "bad argument #1 to 'quillfen.world.RunFrames' (a count of frames from 0 to 100000 expected)\n"
              "Bob\tk_EPersonaStateAway\t2\t0\n")
        << r;
}

// Load takes a world as a table as well as a file, and either without its
// timeline ({timeline = false}): the world then holds still. A world that
// does not load is refused with the place in the table, and the world
// before stays.
TEST_F(CliTest, TheWorldLibraryLoadsAWorldThatHoldsStill) {
    const std::string world = dir.write("world.json", worldWith(R"({ "frame": 2, "persona": "76561197960265731",
      "changes": ["k_EPersonaChangeStatus"], "set": { "state": "k_EPersonaStateBusy" } })"));
    const std::string script = dir.write("still.lua", R"lua(local world = require("quillfen.world")
hook.Add("QuillfenFriendStatusChanged", "t", function(id) print("event", FrameNumber(), id:FriendName()) end)
local bob = quillfen.FriendByIndex(0, 4)
world.Load(arg[1], { timeline = false })
print("file, still", world.RunFrames(3), bob:AccountStatus())
world.Load(arg[1], { timeline = true })
print("file, whole", world.RunFrames(3), bob:AccountStatus())
world.Load({
  self = { steamid = "76561197960287930", name = "Zed" },
  accounts = { { steamid = bob, name = "Robert", relationship = "k_EFriendRelationshipFriend" } },
  groups = {},
  timeline = { { frame = 1, overlay = true } },
}, { timeline = false })
print("table", quillfen.GetName(), quillfen.FriendCount(4), bob:FriendName(), world.RunFrames(2))
world.Load({ accounts = { { steamid = bob } }, timeline = { { frame = 1, persona = bob, changes = { 2 } } } })
print("table, whole", quillfen.FriendCount(4), world.RunFrames(1))
world.Load({})
print("empty", quillfen.GetName(), quillfen.FriendCount(4))
local bad = {
  { { accounts = { { steamid = bob, state = "Online" } } } },
  { { accounts = { { steamid = bob, relationship = "friend" } } } },
  { { timeline = { { frame = 1, persona = bob } } } },
  { { self = { name = "\255" } } },
  { { frames = 2 } },
  { arg[1], { timeline = "no" } },
  { arg[1], { still = true } },
  { arg[1] .. ".missing" },
  { 42 },
}
world.Load(arg[1])
for i, args in ipairs(bad) do
  print(i, select(2, pcall(world.Load, unpack(args))))
end
print("kept", quillfen.GetName(), quillfen.FriendCount(4), world.RunFrames(0))
)lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script, world});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    const std::string load = "bad argument #1 to 'quillfen.world.Load' (";
    EXPECT_EQ(r.out,
              "file, still\t3\tk_EPersonaStateAway\n"
              "event\t2\tBob\n"
              "file, whole\t3\tk_EPersonaStateBusy\n"
              "table\tZed\t1\tRobert\t2\n"
              "event\t1\t\n"
              "table, whole\t0\t1\n"
              "empty\t\t0\n"
              "1\t" + load + "accounts[1].state: unknown persona state name 'Online'; did you mean 'k_EPersonaStateOnline'?)\n"
              "2\t" + load + "accounts[1].relationship: unknown friend relationship name 'friend'; did you mean "
              "'k_EFriendRelationshipFriend'?)\n"
              "3\t" + load + "timeline[1].persona: no account or local user has the steamid 76561197960265731)\n"
              "4\t" + load + "text that is not UTF-8)\n"
              "5\t" + load + "frames: unknown key 'frames' (expected one of client, self, accounts, groups, timeline))\n"
              "6\tbad argument #2 to 'quillfen.world.Load' (timeline: boolean expected, got string)\n"
              "7\tbad argument #2 to 'quillfen.world.Load' (unknown key 'still' (expected timeline))\n"
              "8\tquillfen.world: " + world + ".missing: cannot read the file: No such file or directory\n"
              "9\tbad argument #1 to '?' (scenario path or world table expected, got number)\n"
              "kept\tAlice\t1\t0\n")
        << r;
}

// Frames do not nest: a hook cannot run frames. A coroutine can, and every
// state's Think runs in each frame. With --client there is no world to drive.
TEST_F(CliTest, TheWorldLibraryRunsFramesOnlyBetweenFrames) {
    const std::string world = dir.write("world.json", worldWith(R"({ "frame": 2, "overlay": true })"));
    const char* const body = R"lua(
      local world = require("quillfen.world")
      hook.Add("QuillfenGameOverlayToggled", "t", function(open) print(NAME, FrameNumber(), open) end)
      hook.Add("Think", "t", function()
        if FrameNumber() == 1 then print(NAME, select(2, pcall(world.RunFrames, 1))) end
      end)
    )lua";
    const std::string first = dir.write("a.lua", std::string("NAME = 'a'\n") + body);
    const std::string second = dir.write("b.lua", std::string("NAME = 'b'\n") + body +
                                                      "print('co', coroutine.wrap(function() return world.RunFrames(2) end)())\n");
    Outcome r = runHost({"--scenario", world, "--frames", "0", "--state", first, "--state", second});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out,
              "a\tquillfen.world: RunFrames cannot run inside a frame (from a hook)\n"
              "b\tquillfen.world: RunFrames cannot run inside a frame (from a hook)\n"
              "a\t2\ttrue\n"
              "b\t2\ttrue\n"
              "co\t2\n")
        << r;

    Outcome client = runHost({"--client", kOtherClientDir + "/" + kClientLibrary, "-e", "require('quillfen.world')"});
    EXPECT_EQ(client.status, 1) << client;
    EXPECT_TRUE(contains(client.err, "quillfen.world drives the simulated client, and --client replaces it")) << client;
}

// hook.Add of a "Quillfen..." name that is no event of the module adds it,
// and warns once on standard error, with the place and the closest event;
// the module's events, other names and a second Add of the name do not.
TEST_F(CliTest, HookAddWarnsOnceOfANameThatIsNoEventOfTheModule) {
    const std::string script = dir.write("hooks.lua", R"lua(hook.Add("QuillfenFriendNameChange", "a", print)
hook.Add("QuillfenFriendNameChange", "b", print)
hook.Add("quillfenOverlay", "a", print)
hook.Add("QuillfenGameOverlayToggle", "a", function() print("heard") end)
hook.Add("QuillfenListenForEvents", "a", print)
for _, name in ipairs({ "QuillfenGameOverlayToggled", "QuillfenFriendNameChanged",
  "QuillfenFriendRelationshipChanged", "QuillfenFriendAvatarChanged", "QuillfenFriendStatusChanged",
  "QuillfenFriendGameLaunched", "QuillfenFriendGameClosed", "QuillfenFriendServerStatusChanged", "Think" }) do
  hook.Add(name, "a", function() end)
end
print(hook.GetTable().QuillfenFriendNameChange.b == print)
hook.Call("QuillfenGameOverlayToggle")
)lua");
    Outcome r = runHost({"--frames", "0", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "true\nheard\n") << r;
    EXPECT_EQ(r.err, script + ":1: warning: hook.Add: 'QuillfenFriendNameChange' is no event of the module; did you "
                              "mean 'QuillfenFriendNameChanged'?\n" +
                         script + ":4: warning: hook.Add: 'QuillfenGameOverlayToggle' is no event of the module; did "
                                  "you mean 'QuillfenGameOverlayToggled'?\n" +
                         script + ":5: warning: hook.Add: 'QuillfenListenForEvents' is no event of the module; did "
                                  "you mean 'QuillfenFriendGameClosed'?\n")
        << r;
}

// The transcript is kept from the world's start (the module's start-up
// included) or the last Load, without a mark; a mark from before that Load,
// one whose lines fell off the bound, and one from the future are refused.
TEST_F(CliTest, TheWorldLibraryKeepsTheTranscriptFromTheStart) {
    const std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("transcript.lua", R"lua(local world = require("quillfen.world")
local all = world.Transcript()
print(#all, all[1].op, all[#all].op)
local mark = world.Mark()
quillfen.GetName()
print(#world.Transcript(mark), world.Transcript(mark)[1].op, #world.Transcript() - #all)
local function refused(m) return select(2, pcall(world.Transcript, m)) end
print(refused(world.Mark() + 1))
world.Load(arg[1])
print(#world.Transcript(), #world.Transcript(world.Mark()), refused(mark))
mark = world.Mark()
for _ = 1, 200001 do quillfen.GetStatus() end
print(#world.Transcript(world.Mark() - 3), refused(mark))
)lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script, world});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "7\tCreateInterface\tfriendsInterface\n"
              "1\tpersonaName\t1\n"
              "bad argument #1 to 'quillfen.world.Transcript' (the mark 9 lies in the future: the transcript is at 8)\n"
              "0\t0\tbad argument #1 to 'quillfen.world.Transcript' (the mark 7 was made before the last Load, whose "
              "transcript begins at 8)\n"
              "3\tbad argument #1 to 'quillfen.world.Transcript' (the mark 8 fell off the transcript: it keeps "
              "the last 100000 lines at least, and begins at 100008 now)\n")
        << r;
}

// Calls picks one operation's lines out of the transcript since a mark, in
// order, with every field Transcript gives; a mark is refused as Transcript
// refuses it, and a text that names no operation (one that is part of
// another's name, or of a line's other fields) answers nothing.
TEST_F(CliTest, TheWorldLibrarysCallsAreOneOperationsLines) {
    const std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("calls.lua", R"lua(local world = require("quillfen.world")
local print_calls = function(lines)
  local out = {}
  for _, l in ipairs(lines) do out[#out + 1] = l.frame .. " " .. l.op .. " " .. table.concat(l.args, ",") .. " " .. tostring(l.result) end
  print(#lines, table.concat(out, "; "))
end
local bob, carol = quillfen.FriendByIndex(0, 4), quillfen.FriendByIndex(0, 2)
local mark = world.Mark()
bob:SendMessage("inviteToGroup")
world.RunFrames(1)
carol:InviteToGroup(quillfen.GroupByIndex(0))
bob:SendMessage("again")
print_calls(world.Calls("sendMessage", mark))
print_calls(world.Calls("inviteToGroup", mark))
print(#world.Calls("friendByIndex"), #world.Calls("friendByIndex", mark), #world.Calls("Message", mark),
      #world.Calls('sendMessage","args', mark), #world.Calls("", mark))
local same = world.Calls("sendMessage", mark)[1]
local line = world.Transcript(mark)[1]
print(same.interface == line.interface, same.args[3] == line.args[3], same.result == line.result)
print(select(2, pcall(world.Calls, "sendMessage", world.Mark() + 1)))
print(select(2, pcall(function() local none = world.Calls(nil) return none end)))
world.Load(arg[1])
print(select(2, pcall(world.Calls, "sendMessage", mark)))
)lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script, world});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "2\t0 sendMessage 76561197960265731,1,inviteToGroup,14 true; 1 sendMessage 76561197960265731,1,again,6 true\n"
              "1\t1 inviteToGroup 76561197960265732,103582791429521412 false\n"
              "2\t0\t0\t0\t0\n"
              "true\ttrue\ttrue\n"
              "bad argument #2 to 'quillfen.world.Calls' (the mark 14 lies in the future: the transcript is at 13)\n" +
              script + ":21: bad argument #1 to 'Calls' (string expected, got nil)\n" +
              "bad argument #2 to 'quillfen.world.Calls' (the mark 9 was made before the last Load, whose "
              "transcript begins at 13)\n")
        << r;
}

// A hook's error in the frames RunFrames runs is RunFrames's own: after the
// last of them it raises the first (its frame, the hook, the message, and
// how many there were), and the host neither writes nor counts it, so a
// test catches it or fails where it drove the frames. The host's own frames
// still report each error.
TEST_F(CliTest, RunFramesRaisesTheErrorsOfHooksInItsFrames) {
    const std::string world = dir.write("world.json", kWorld);
    const std::string script = dir.write("hooks.lua", R"lua(local world = require("quillfen.world")
hook.Add("Think", "boom", function()
  if FrameNumber() == 2 then error("kaput") end
end)
local ok, err = pcall(world.RunFrames, 3)
print(ok, FrameNumber(), (err:gsub("\n.*", "")))
print(err:find("stack traceback:", 1, true) ~= nil)
hook.Remove("Think", "boom")
hook.Add("QuillfenGameOverlayToggled", "overlay", function(open) error("no overlay " .. tostring(open)) end)
quillfen.ActivateGameOverlay("Friends")
print(select(2, pcall(world.RunFrames, 4)):match("^[^\n]*"))
print(world.RunFrames(1))
world.Overlay(true)
world.RunFrames(1)
print("not reached")
)lua");
    Outcome r = runHost({"--scenario", world, "--frames", "0", script});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out,
              "false\t3\tquillfen.world: RunFrames: a hook raised an error in frame 2: hook 'Think', "
              "identifier 'boom': " + script + ":3: kaput\n"
              "true\n"
              "quillfen.world: RunFrames: 2 hook errors in its frames; the first, in frame 4: hook "
              "'QuillfenGameOverlayToggled', identifier 'overlay': " + script + ":9: no overlay true\n"
              "8\n")
        << r;
    // The one that was not caught, once, as the script's error.
    EXPECT_EQ(occurrences(r.err, "kaput"), 0u) << r;
    EXPECT_EQ(occurrences(r.err, "no overlay"), 1u) << r;
    EXPECT_EQ(r.err.rfind(script + ":14: quillfen.world: RunFrames: a hook raised an error in frame 9: hook "
                          "'QuillfenGameOverlayToggled', identifier 'overlay': " + script + ":9: no overlay true\n", 0),
              0u)
        << r;

    // The same hook in the host's own frames: written, counted, and the frames go on.
    const std::string own = dir.write("own.lua", "hook.Add('Think', 'boom', function() error('kaput ' .. FrameNumber()) end)");
    Outcome frames = runHost({"--scenario", world, "--frames", "2", own});
    EXPECT_EQ(frames.status, 1) << frames;
    EXPECT_EQ(occurrences(frames.err, "hook 'Think', identifier 'boom': "), 2u) << frames;
}

// A busted test of an addon whose hook raises in the frames it drives fails,
// naming the hook, and busted's report is all that a failing run prints.
TEST_F(CliTest, ABustedTestOfABrokenAddonFails) {
    // Debian's busted needs lua-term's C module, of the machine's own
    // architecture: not in the 32-bit Linux build.
    if (kWindows || sizeof(void*) == 4 || !std::filesystem::exists("/usr/bin/busted"))
        GTEST_SKIP() << "busted runs in the 64-bit Linux builds";
    dir.write("world.json", kWorld);
    dir.write(".busted", "return { default = { ROOT = { 'tests' }, pattern = '_test', lpath = './?.lua' } }\n");
    dir.write("addon.lua", R"lua(local addon = {}
function addon.start()
  hook.Add("QuillfenGameOverlayToggled", "addon", function(open) addon.seen = open.nope end)
end
return addon
)lua");
    dir.write("tests/addon_test.lua", R"lua(local world = require("quillfen.world")
local addon = require("addon")
describe("the addon", function()
  it("hears the overlay", function()
    addon.start()
    world.Overlay(true)
    world.RunFrames(1)
  end)
  it("passes", function() assert.is_true(true) end)
end)
)lua");
    Outcome r = runHost(Launch{{"--scenario", "world.json", "/usr/bin/busted", "-o", "plainTerminal"}, dir.path(), {}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(contains(r.out, "1 success / 0 failures / 1 error")) << r;
    EXPECT_TRUE(contains(r.out, "hook 'QuillfenGameOverlayToggled', identifier 'addon': ./addon.lua:3: attempt to index")) << r;
    EXPECT_TRUE(contains(r.out, "tests/addon_test.lua:7")) << r;
    EXPECT_EQ(r.err, "") << r;
}

// ---------------------------------------------------------------------------
// --client

// Against a client library that is not the simulator the module speaks to
// that library alone: its world, its answers to actions, its callbacks as
// events on the frames asked for.
TEST_F(CliTest, AnotherClientLibraryIsTheClient) {
    const std::string script = dir.write("other.lua", R"lua(
      for _, e in ipairs({"QuillfenGameOverlayToggled", "QuillfenFriendStatusChanged"}) do
        hook.Add(e, "t", function(v)
          print(FrameNumber(), e, type(v) == "boolean" and tostring(v) or v:FriendName())
        end)
      end
      local me, pal = quillfen.LocalCSteamID(), quillfen.FriendByIndex(0, 4)
      local group = quillfen.GroupByIndex(0)
      print(quillfen.GetName(), quillfen.GetStatus(), me:AccountID(), quillfen.FriendCount(4))
      print(pal:FriendName(), pal:AccountStatus(), pal:FriendRelationship(), pal:IsFriend(4))
      print(group:GroupName(), group:GroupMemberCount(), group:GroupMemberByIndex(0) == pal, pal:IsInGroup(group))
      print(quillfen.FriendByIndex(1, 4), quillfen.FriendCount(0x80))
      quillfen.SetName("Renamed")
      print(quillfen.GetName())
    )lua");
    Outcome r = runHost({"--client", kOtherClientDir + "/" + kClientLibrary, "--frames", "3", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "Outsider\tk_EPersonaStateOnline\t11\t1\n"
              "Pal\tk_EPersonaStateAway\tk_EFriendRelationshipFriend\ttrue\n"
              "Outer Circle\t1\ttrue\ttrue\n"
              "nil\t0\n"
              "Renamed\n"
              "1\tQuillfenGameOverlayToggled\ttrue\n"
              "2\tQuillfenFriendStatusChanged\tPal\n")
        << r;
}

// Against a client that has no SteamFriends002 (a client emulator's), the
// game a friend plays comes from SteamFriends005: GameInfo answers it, and a
// game-played change raises GameLaunched while the game runs and
// GameClosed once it has ended. Start-up says what is missing.
TEST_F(CliTest, AClientWithoutSteamFriends002StillTellsTheGames) {
    const std::string script = dir.write("emulated.lua", R"lua(
      local function game(id)
        local g = id:GameInfo()
        local a = g:AppInfo()
        return table.concat({a:AppID(), tostring(a:IsValid()), g:ServerIP(), g:ServerPort(), g:QueryPort()}, " ")
      end
      for _, e in ipairs({"QuillfenFriendGameLaunched", "QuillfenFriendGameClosed"}) do
        hook.Add(e, "t", function(id) print(FrameNumber(), e, id:FriendName(), game(id)) end)
      end
      local player = quillfen.FriendByIndex(0, 4)
      print(player:FriendName(), game(player))
      print(game(quillfen.LocalCSteamID()))
    )lua");
    Outcome r = runHost({"--client", kEmulatorClientDir + "/" + kClientLibrary, "--frames", "3", script});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.out,
              "quillfen: the client has no SteamFriends002: AddFriendByName, SetStatus, SendMessage, AddFriend, "
              "RemoveFriend and InviteToGroup do nothing\n"
              "Player\t4000 true 192.168.1.10 27015 27016\n"
              "0 false 0.0.0.0 0 0\n"
              "1\tQuillfenFriendGameLaunched\tPlayer\t4000 true 192.168.1.10 27015 27016\n"
              "2\tQuillfenFriendGameClosed\tPlayer\t0 false 0.0.0.0 0 0\n")
        << r;
}

// The game's client is the one the module talks to: a library named
// steamclient.so with no SONAME, loaded by its path from a folder on no
// search path, with the simulated client on LD_LIBRARY_PATH beside (which a
// module that imported the client by its name would load, or fail to load
// without it).
TEST_F(CliTest, TheClientTheProcessLoadedIsTheOneTheModuleTalksTo) {
    if (kWindows) GTEST_SKIP() << "Windows finds the loaded DLL by its name";
    const std::string client = kOtherClientDir + "/nosoname/" + kClientLibrary;
    const std::string simulated = std::filesystem::path(kModule).parent_path().string();
    const std::string script = "print(quillfen.GetName(), quillfen.FriendByIndex(0, 4):FriendName())";
    for (const std::string& searched : {std::string(), simulated}) {
        SCOPED_TRACE(searched.empty() ? "no library path" : "the simulated client on LD_LIBRARY_PATH");
        Launch launch{{"--client", client, "-e", script}, {}, {}};
        if (!searched.empty()) launch.env.push_back({"LD_LIBRARY_PATH", searched});
        Outcome r = runHost(launch);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, "Outsider\tPal\n") << r;
    }
}

// The simulator's own features need the simulator; a library the module
// would not find, one that is not a client, or none, is refused before
// anything runs.
TEST_F(CliTest, TheClientOptionRefusesWhatItCannotDo) {
    const std::string other = kOtherClientDir + "/" + kClientLibrary;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> said;
    } cases[] = {
        {"a scenario", {"--client", other, "--scenario", "examples/demo.json"}, {"--scenario needs the simulated client"}},
        {"a transcript", {"--client", other, "--transcript", "-"}, {"--transcript needs the simulated client"}},
        {"no path", {"--client="}, {"--client needs a value"}},
        {"a missing library", {"--client", "missing" + kLibrarySuffix},
         {"cannot load the client library ./missing" + kLibrarySuffix, "No such file or directory"}},
        {"a library the module would not find", {"--client", kOtherClientDir + "/otherclient" + kLibrarySuffix},
         {"cannot load the client library", "otherclient" + kLibrarySuffix + ": ", "so the module would not"}},
        {"a library that is not a client", {"--client", kModule},
         {"cannot load the client library", "not a Steam client library: it has no CreateInterface export"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-e", "print('ran')"});
        Outcome r = runHost(Launch{args, kSourceDir, {}});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        for (const std::string& said : c.said) EXPECT_TRUE(contains(r.err, said)) << said << "\n" << r;
    }
}


// ---------------------------------------------------------------------------
// --record

// Prints each event the module raises with what the module then answers
// about its account: "EVENT <frame> <name> <account number> <name> <state>
// <relationship> <game>", or "EVENT <frame> <name> <true|false>".
const std::string kEventRecorder = kEightEvents + R"lua(
for _, name in ipairs(events) do
  hook.Add(name, "cli-test-record", function(v)
    if type(v) == "boolean" then return print("EVENT", FrameNumber(), name, tostring(v)) end
    local game = v:GameInfo()
    print("EVENT", FrameNumber(), name, v:AccountID(), v:FriendName(), v:AccountStatus(),
          v:FriendRelationship(), game:AppInfo():AppID() .. "@" .. game:ServerIP() .. ":" .. game:ServerPort())
  end)
end
)lua";

// A world with every kind of timeline entry: persona changes with and
// without `set`, `set` alone, several bits at once, bits that raise nothing,
// the local user, an account the client does not know (a raw report of
// the client: a scenario entry names known accounts only), group changes, the
// overlay, raw callbacks, and a burst of entries on one frame.
std::string everyKindOfEntry() {
    return worldWith(R"json(
    { "frame": 1, "persona": "76561197960265731", "changes": ["k_EPersonaChangeName"], "set": { "name": "Bobby" } },
    { "frame": 2, "persona": "76561197960265732", "changes": ["k_EPersonaChangeRelationshipChanged"],
      "set": { "relationship": "k_EFriendRelationshipFriend", "state": "k_EPersonaStateBusy" } },
    { "frame": 3, "persona": "76561197960265731", "changes": ["k_EPersonaChangeGamePlayed"], "set": { "game": null } },
    { "frame": 4, "persona": "76561197960265732", "changes": ["k_EPersonaChangeGamePlayed", "k_EPersonaChangeGameServer"],
      "set": { "game": { "gameid": "10320608895348768983", "ip": "10.0.0.5", "port": 27020 } } },
    { "frame": 5, "persona": "76561197960265733", "set": { "name": "Quiet Dave", "state": 7 } },
    { "frame": 5, "persona": "76561197960265733", "changes": ["k_EPersonaChangeAvatar"] },
    { "frame": 6, "persona": "76561197960287930", "changes": ["k_EPersonaChangeStatus", "k_EPersonaChangeName"],
      "set": { "name": "Alicia", "state": "k_EPersonaStateAway" } },
    { "frame": 7, "persona": "76561197960265731", "changes": ["k_EPersonaChangeComeOnline"] },
    { "frame": 7, "callback": 304, "data": "df850000010010012000000000000000" },
    { "frame": 8, "group": "103582791429521412", "set": { "name": "Lua Sages", "join": ["76561197960265732"] } },
    { "frame": 8, "overlay": true },
    { "frame": 8, "overlay": false },
    { "frame": 8, "callback": 331, "data": "ff" },
    { "frame": 9, "callback": 305, "data": "0102" },
    { "frame": 9, "callback": 304, "data": "030000000100100110000000" },
    { "frame": 10, "persona": "76561197960265732", "changes": [512], "set": { "relationship": "k_EFriendRelationshipNone" } }
  )json");
}

// The lines of `out` that begin with "EVENT".
std::vector<std::string> eventLines(const std::string& out) { return linesStarting(out, "EVENT"); }

// Recording a run and replaying the recording gives the same events on the
// same frames, with the same answers about their accounts: on the demo
// world and on a world with every kind of entry, with a script that acts
// (its actions' reports are recorded; the replay's script only listens).
// Recording changes nothing in the run (its transcript is the same), and
// recording the replay gives the same file again.
TEST_F(CliTest, ARecordingReplaysTheSameEventsOnTheSameFrames) {
    const std::string actions = R"lua(
      quillfen.SetName("Renamed")
      quillfen.ActivateGameOverlay("Friends")
      for i = 0, quillfen.FriendCount(0xFFFF) - 1 do
        local id = quillfen.FriendByIndex(i, 0xFFFF)
        if id and id:FriendRelationship() == "k_EFriendRelationshipRequestRecipient" then id:RemoveFriend() end
      end
    )lua";
    const struct {
        const char* what;
        std::vector<std::string> world;
    } cases[] = {
        {"the demo world", {}},
        {"every kind of entry", {"--scenario", dir.write("every.json", everyKindOfEntry())}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string recording = dir / "recording.json", again = dir / "again.json";
        std::vector<std::string> run = c.world;
        run.insert(run.end(), {"--transcript", dir / "plain.jsonl", "-e", kEventRecorder, "-e", actions});
        Outcome plain = runHost(run);
        ASSERT_EQ(plain.status, 0) << plain;
        run[run.size() - 5] = dir / "recorded.jsonl";
        run.insert(run.begin(), {"--record", recording});
        Outcome recorded = runHost(run);
        ASSERT_EQ(recorded.status, 0) << recorded;
        EXPECT_EQ(recorded.out, plain.out) << recorded;
        EXPECT_EQ(dir.read("recorded.jsonl"), dir.read("plain.jsonl"));
        ASSERT_GE(eventLines(recorded.out).size(), 8u) << recorded;

        Outcome replayed = runHost({"--scenario", recording, "--record", again, "-e", kEventRecorder});
        EXPECT_EQ(replayed.status, 0) << replayed << "\n" << dir.read("recording.json");
        EXPECT_EQ(eventLines(replayed.out), eventLines(recorded.out)) << dir.read("recording.json");
        EXPECT_EQ(dir.read("again.json"), dir.read("recording.json"));
    }
}

// Each state hears every event: a run with two states records each event
// once, as one state's run does, and replays to the same lines in both.
TEST_F(CliTest, ARecordingOfSeveralStatesHasEachEventOnce) {
    const std::string first = dir.write("first.lua", std::string(kEventRecorder) + "\nprint('first')");
    const std::string second = dir.write("second.lua", std::string(kEventRecorder) + "\nprint('second')");
    Outcome one = runHost({"--record", dir / "one.json", "-e", kEventRecorder});
    Outcome two = runHost({"--record", dir / "two.json", "--state", first, "--state", second});
    ASSERT_EQ(one.status, 0) << one;
    ASSERT_EQ(two.status, 0) << two;
    EXPECT_EQ(dir.read("two.json"), dir.read("one.json"));
    Outcome replayed = runHost({"--scenario", dir / "two.json", "--state", first, "--state", second});
    EXPECT_EQ(replayed.out, two.out) << replayed;
}

// What the file holds: the local user, every account the client lists
// (histories, games), accounts it does not list but answers for (a group
// member, an account first heard of in an event) in no friend list, the
// groups with their members, and one entry per event, its values after it.
TEST_F(CliTest, ARecordingHoldsTheWorldAndOneEntryPerEvent) {
    Outcome r = runHost({"--scenario", dir.write("every.json", everyKindOfEntry()), "--record", dir / "r.json"});
    ASSERT_EQ(r.status, 0) << r;
    const json doc = json::parse(dir.read("r.json"));
    EXPECT_FALSE(doc.contains("client"));
    EXPECT_EQ(doc["self"], json::parse(R"({"steamid":"76561197960287930","name":"Alice","state":"k_EPersonaStateOnline"})"));
    ASSERT_EQ(doc["accounts"].size(), 4u) << doc.dump(1);
    EXPECT_EQ(doc["accounts"][0], json::parse(R"({"steamid":"76561197960265731","name":"Bob","state":"k_EPersonaStateAway",
        "relationship":"k_EFriendRelationshipFriend","game":{"appID":4000,"ip":"192.168.1.10","port":27015,"queryPort":27016}})"));
    EXPECT_EQ(doc["accounts"][1]["relationship"], "k_EFriendRelationshipRequestRecipient");
    // Dave is no one's friend but in the group; the last one only in an event.
    EXPECT_EQ(doc["accounts"][2], json::parse(R"({"steamid":"76561197960265733","name":"Dave","state":"k_EPersonaStateOnline",
        "relationship":"k_EFriendRelationshipNone"})"));
    EXPECT_EQ(doc["accounts"][3]["steamid"], "76561197960299999");
    EXPECT_EQ(doc["groups"], json::parse(R"([{"steamid":"103582791429521412","name":"Lua Hackers",
        "members":["76561197960265731","76561197960265733"]}])"));
    const json& timeline = doc["timeline"];
    ASSERT_EQ(timeline.size(), 12u) << timeline.dump(1);
    // `set` holds what changed, not every field again.
    EXPECT_EQ(timeline[0], json::parse(R"({"frame":1,"persona":"76561197960265731","changes":["k_EPersonaChangeName"],
        "set":{"name":"Bobby"}})"));
    EXPECT_EQ(timeline[3]["set"]["game"], json::parse(R"({"gameid":"10320608895348768983","ip":"10.0.0.5","port":27020,"queryPort":0})"));
    // A state without a name stays a number; the local user has no relationship.
    EXPECT_EQ(timeline[4]["set"]["state"], 7);
    // The simulated client shows the report's every bit, the one that chose
    // the event among them.
    EXPECT_EQ(timeline[5], json::parse(R"({"frame":6,"persona":"76561197960287930","changes":["k_EPersonaChangeName","k_EPersonaChangeStatus"],
        "set":{"name":"Alicia","state":"k_EPersonaStateAway"}})"));
    // One event a frame: the burst of frame 8 comes out over the frames after.
    EXPECT_EQ(timeline[6]["frame"], 8);
    EXPECT_EQ(timeline[7], json::parse(R"({"frame":9,"overlay":true})"));
    EXPECT_EQ(timeline[3]["changes"], json::parse(R"(["k_EPersonaChangeGamePlayed","k_EPersonaChangeGameServer"])"));
    EXPECT_EQ(timeline[10]["changes"], json::parse(R"(["k_EPersonaChangeGamePlayed"])"));

    // An event the script raised itself, on frame 0, is replayed on frame 1,
    // the first a timeline has.
    Outcome early = runHost({"--record", dir / "early.json", "--frames", "0", "-e",
                             "quillfen.SetName('Early') hook.Call('Think')"});
    ASSERT_EQ(early.status, 0) << early;
    EXPECT_EQ(json::parse(dir.read("early.json"))["timeline"][0]["frame"], 1);
    Outcome earlyReplayed = runHost({"--scenario", dir / "early.json", "-e", kEventRecorder});
    EXPECT_EQ(eventLines(earlyReplayed.out), std::vector<std::string>{"EVENT\t1\tQuillfenFriendNameChanged\t4242\tEarly\t"
                                                                         "k_EPersonaStateOnline\tk_EFriendRelationshipNone\t0@0.0.0.0:0"})
        << earlyReplayed;

    // A client with a problem at start-up: the switches as the recorder
    // found them, and the replay's start-up says the same.
    const struct {
        const char* client;
        const char* recorded;
        const char* says;  // a part of the start-up lines
    } problems[] = {
        {R"({ "pipe": false, "loggedOn": false })",
         R"({"interface":true,"pipe":false,"user":true,"userInterface":true,"friendsInterfaces":true,"friends002":true,
             "friends005":true,"loggedOn":false})",
         "Unable to connect to steam instance."},
        {R"({ "friends002": false })",
         R"({"interface":true,"pipe":true,"user":true,"userInterface":true,"friendsInterfaces":true,"friends002":false,
             "friends005":true,"loggedOn":true})",
         ""},
    };
    // The local user plays: without SteamFriends002 its game is still recorded.
    const std::string self = R"("self": { "steamid": "76561197960287930", "game": { "appID": 440, "ip": "10.0.0.5", "port": 27015 } })";
    for (const auto& problem : problems) {
        SCOPED_TRACE(problem.client);
        const std::string world = dir.write("problem.json", std::string(R"({ "client": )") + problem.client + ", " + self + " }");
        Outcome original = runHost({"--scenario", world, "--record", dir / "problem-r.json"});
        Outcome replayed = runHost({"--scenario", dir / "problem-r.json"});
        const json recording = json::parse(dir.read("problem-r.json"));
        EXPECT_EQ(recording["client"], json::parse(problem.recorded));
        EXPECT_EQ(recording["self"]["game"], json::parse(R"({"appID":440,"ip":"10.0.0.5","port":27015,"queryPort":0})")) << recording.dump();
        EXPECT_TRUE(contains(original.out, problem.says)) << original;
        EXPECT_EQ(replayed.out, original.out) << replayed;
    }
}

// Against a client library that is not the simulator, the recording holds
// what that client answered, and the simulator replays its events.
TEST_F(CliTest, ARecordingOfAnotherClientReplaysItsEvents) {
    const std::string other = kOtherClientDir + "/" + kClientLibrary;
    Outcome recorded = runHost({"--client", other, "--record", dir / "r.json", "--frames", "3", "-e", kEventRecorder});
    ASSERT_EQ(recorded.status, 0) << recorded;
    ASSERT_EQ(eventLines(recorded.out).size(), 2u) << recorded;
    const json doc = json::parse(dir.read("r.json"));
    EXPECT_EQ(doc["self"], json::parse(R"({"steamid":"76561197960265739","name":"Outsider","state":"k_EPersonaStateOnline"})"));
    EXPECT_EQ(doc["accounts"], json::parse(R"([{"steamid":"76561197960265740","name":"Pal","state":"k_EPersonaStateAway",
        "relationship":"k_EFriendRelationshipFriend"}])"));
    EXPECT_EQ(doc["groups"], json::parse(R"([{"steamid":"103582791429521499","name":"Outer Circle","members":["76561197960265740"]}])"));
    Outcome replayed = runHost({"--scenario", dir / "r.json", "--frames", "3", "-e", kEventRecorder});
    EXPECT_EQ(replayed.status, 0) << replayed;
    EXPECT_EQ(eventLines(replayed.out), eventLines(recorded.out)) << replayed;
}

// --anonymise: no name, identifier or server address of the world is left;
// the made-up identifiers keep universe, type and instance, the same account
// is the same made-up one wherever it is named, and the shape is the same:
// as many accounts, groups, members and entries, the same events.
TEST_F(CliTest, AnAnonymisedRecordingKeepsTheShapeAndNothingElse) {
    const std::string world = dir.write("every.json", everyKindOfEntry());
    Outcome real = runHost({"--scenario", world, "--record", dir / "real.json", "-e", kEventRecorder});
    Outcome made = runHost({"--scenario", world, "--record", dir / "made.json", "--anonymise", "-e", kEventRecorder});
    ASSERT_EQ(real.status, 0) << real;
    ASSERT_EQ(made.status, 0) << made;
    Outcome again = runHost({"--scenario", world, "--record", dir / "again.json", "--anonymise"});
    EXPECT_EQ(dir.read("again.json"), dir.read("made.json")) << "made up the same way every time";
    const std::string file = dir.read("made.json");
    for (const char* secret : {"Alice", "Alicia", "Bob", "Carol", "Dave", "Lua Hackers", "76561197960265731", "76561197960265732",
                               "76561197960265733", "76561197960287930", "76561197960299999", "103582791429521412",
                               "192.168.1.10", "10.0.0.5"})
        EXPECT_FALSE(contains(file, secret)) << secret << "\n" << file;
    const json r = json::parse(dir.read("real.json")), m = json::parse(file);
    auto high = [](const json& id) { return std::stoull(id.get<std::string>()) >> 32; };
    ASSERT_EQ(m["accounts"].size(), r["accounts"].size());
    for (size_t i = 0; i < r["accounts"].size(); ++i) {
        EXPECT_EQ(high(m["accounts"][i]["steamid"]), high(r["accounts"][i]["steamid"]));
        EXPECT_EQ(m["accounts"][i]["relationship"], r["accounts"][i]["relationship"]);
        EXPECT_EQ(m["accounts"][i].value("name", "").empty(), r["accounts"][i].value("name", "").empty());
    }
    EXPECT_EQ(high(m["self"]["steamid"]), high(r["self"]["steamid"]));
    ASSERT_EQ(m["groups"].size(), 1u);
    EXPECT_EQ(high(m["groups"][0]["steamid"]), high(r["groups"][0]["steamid"]));
    EXPECT_EQ(m["groups"][0]["members"].size(), r["groups"][0]["members"].size());
    EXPECT_EQ(m["groups"][0]["members"][0], m["accounts"][0]["steamid"]);
    ASSERT_EQ(m["timeline"].size(), r["timeline"].size());
    EXPECT_EQ(m["timeline"][0]["persona"], m["accounts"][0]["steamid"]);
    EXPECT_EQ(m["timeline"][0]["set"]["name"], m["accounts"][0]["name"].get<std::string>() + " (2)");
    // The replay raises the same events on the same frames.
    Outcome replayed = runHost({"--scenario", dir / "made.json", "-e", kEventRecorder});
    EXPECT_EQ(replayed.status, 0) << replayed;
    const auto eventOnly = [](const std::vector<std::string>& lines) {
        std::vector<std::string> picked;
        for (const std::string& line : lines) picked.push_back(line.substr(0, line.find('\t', line.find('\t', 6) + 1)));
        return picked;
    };
    EXPECT_EQ(eventOnly(eventLines(replayed.out)), eventOnly(eventLines(made.out))) << replayed;
}

// A file that cannot be written is refused before anything runs, with status
// 2; --anonymise needs --record.
TEST_F(CliTest, ARecordingThatCannotBeWrittenIsRefusedBeforeTheRun) {
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--record", dir / "no/such/folder/r.json"}, "cannot write the recording " + (dir / "no/such/folder/r.json")},
        {{"--record", dir.path()}, "cannot write the recording " + dir.path()},
        {{"--record"}, "--record needs a value"},
        {{"--record="}, "--record needs a value"},
        {{"--record", "-"}, "--record needs a file, not '-'"},
        {{"--anonymise"}, "--anonymise needs --record"},
        {{"--record", dir / "same", "--transcript", dir / "same"}, "--record and --transcript need two files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args{"-e", "print('ran')"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = runHost(args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: " + c.said)) << r;
    }
}

// The files of a folder, by name: what a run left there.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// --record and --transcript never name a file the run reads, nor each
// other, however the path is spelt (relative or not, through a folder and
// back, a link), nor an option of the host: refused before anything runs,
// with every file as it was.
TEST_F(CliTest, ARecordingNeverOverwritesAFileTheRunReads) {
    const std::string script = "print('ran')\n";
    dir.write("mine.json", kWorld);
    dir.write("addon.lua", script);
    dir.write("init.lua", script);
    dir.write("sub/keep", "");
    const struct {
        std::vector<std::string> args;
        std::string said;
        bool needsLinks = false;
    } cases[] = {
        {{"--scenario", "mine.json", "--record", "mine.json"}, "--record mine.json is the scenario mine.json, which the run reads"},
        {{"--record", "addon.lua", "addon.lua"}, "--record addon.lua is the script addon.lua"},
        {{"--transcript", "./run.json", "--record", "run.json"}, "--record and --transcript need two files"},
        {{"--scenario", "./mine.json", "--transcript", dir / "mine.json"}, "--transcript " + (dir / "mine.json") + " is the scenario"},
        {{"--state", "addon.lua", "--record", "sub/../addon.lua"}, "--record sub/../addon.lua is the --state file addon.lua"},
        {{"--record", "init.lua", "-e", "x = 1"}, "--record init.lua is LUA_INIT's file init.lua"},
        {{"--scenario", "mine.json", "--record", "link.json"}, "--record link.json is the scenario mine.json", true},
        {{"--scenario", "mine.json", "--transcript", "hard.json"}, "--transcript hard.json is the scenario mine.json", true},
        {{"--record", "--anonymise"}, "--record needs a file, not the option '--anonymise' (for a file of that name, give ./--anonymise)"},
        {{"--transcript", "-i"}, "--transcript needs a file, not the option '-i'"},
        {{"--record", "--frames=3"}, "--record needs a file, not the option '--frames=3'"},
        {{"--record", "-joff"}, "--record needs a file, not the option '-joff'"},
        {{"--transcript", "-eprint(1)"}, "--transcript needs a file, not the option '-eprint(1)'"},
    };
    if (!kWindows) {
        std::filesystem::create_symlink("mine.json", dir / "link.json");
        std::filesystem::create_hard_link(dir / "mine.json", dir / "hard.json");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        if (c.needsLinks && kWindows) continue;
        Outcome r = runHost(Launch{c.args, dir.path(), {{"LUA_INIT", c.said.find("LUA_INIT") != std::string::npos ? "@init.lua" : ""}}});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: " + c.said)) << r;
        EXPECT_EQ(dir.read("mine.json"), kWorld);
        EXPECT_EQ(dir.read("addon.lua"), script);
        EXPECT_EQ(dir.read("init.lua"), script);
        EXPECT_FALSE(std::filesystem::exists(dir / "run.json"));
    }
    // Two paths that are not one file still run.
    Outcome fine = runHost(Launch{{"--scenario", "mine.json", "--record", "sub/mine.json", "addon.lua"}, dir.path(), {}});
    EXPECT_EQ(fine.status, 0) << fine;
    EXPECT_EQ(fine.out, "ran\n") << fine;
}

// The recording is written beside its file and takes its place once whole:
// a run replaces the file that was there (keeping its permissions), and a
// write that fails (the disk full) leaves that file as it was, or none, says
// so and ends with status 2. No partial file stays behind.
TEST_F(CliTest, ARecordingReplacesItsFileOnlyWhenWhole) {
    const std::string old = dir.write("r.json", "OLD");
    if (!kWindows) std::filesystem::permissions(old, std::filesystem::perms(0640));
    Outcome replaced = runHost({"--record", old, "-e", "print('ran')"});
    EXPECT_EQ(replaced.status, 0) << replaced;
    EXPECT_TRUE(json::parse(dir.read("r.json"), nullptr, false).is_object()) << dir.read("r.json");
    if (!kWindows)
        EXPECT_EQ(std::filesystem::status(old).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"r.json"});

    if (!kRunner.empty()) return;  // Wine writes files of its own, which a file size limit breaks
    dir.write("r.json", "OLD");
    const struct {
        std::string file;
        const char* left;
    } cases[] = {{"r.json", "the file there is as it was"}, {"new.json", "no file was made"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Launch full{{"--record", dir / c.file, "-e", "print('ran')"}, {}, {}};
        full.fileSizeLimit = 1000;  // the demo world's recording is larger
        Outcome r = runHost(full);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "ran\n") << r;
        EXPECT_EQ(r.err, "quillfen-host: the recording " + (dir / c.file) + " was not written whole: " + std::strerror(EFBIG) +
                             "; " + c.left + "\n")
            << r;
        EXPECT_EQ(dir.read("r.json"), "OLD");
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"r.json"});
    }
}

// os.exit ends the run from anywhere (the script, a hook, LUA_INIT, the
// console) with the status it was given, and the recording is still written.
TEST_F(CliTest, ARecordingIsWrittenWhenLuaCallsOsExit) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string init;
        int status;
    } cases[] = {
        {"the script", {"-e", "os.exit(3)"}, "", "", 3},
        {"a hook", {"-e", "hook.Add('Think', 'x', function() if FrameNumber() == 2 then os.exit(0) end end)"}, "", "", 0},
        {"LUA_INIT", {"-e", "print('not reached')"}, "", "os.exit(1)", 1},
        {"the console", {"-i"}, "print('typed')\nos.exit(4)\nprint('not reached')\n", "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("r.json", "OLD");
        Launch launch{{"--record", dir / "r.json"}, {}, {{"LUA_INIT", c.init}}};
        launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
        Outcome r = runHost(launch, c.input);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_FALSE(contains(r.out, "not reached")) << r;
        const json doc = json::parse(dir.read("r.json"), nullptr, false);
        ASSERT_TRUE(doc.is_object()) << dir.read("r.json");
        EXPECT_EQ(doc["self"]["name"], "Quill");
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"r.json"});
    }
}

// SIGINT, SIGTERM, SIGHUP and SIGPIPE while recording: the first stops the
// script that runs (or the frames, or the console), ShutDown runs, the
// recording is written and the status is 128 + the signal's number. A
// second one while ShutDown still runs ends the program: the file that was
// there stays, no partial file is left, and standard error says so.
TEST_F(CliTest, ASignalEndsARecordedRunTheOrderlyWay) {
    // Wine hands a Windows program SIGINT as Ctrl-C; Windows has no others.
    const std::vector<int> signals = kRunner.empty() ? std::vector<int>{SIGINT, SIGTERM, SIGHUP, SIGPIPE} : std::vector<int>{SIGINT};
    const std::vector<int> twice = kRunner.empty() ? std::vector<int>{SIGINT, SIGTERM} : std::vector<int>{SIGINT};
    const std::string shutDown = "hook.Add('ShutDown', 't', function() print('SHUTDOWN') end)";
    const std::string spin = "print('READY') io.stdout:flush() if jit then jit.off() end while true do end";
    const struct {
        const char* what;
        std::vector<std::string> args;
    } phases[] = {
        {"a script", {"-e", shutDown, "-e", spin}},
        {"the console", {"-e", shutDown + " print('READY')", "-i"}},
    };
    for (int number : signals) {
        for (const auto& phase : phases) {
            SCOPED_TRACE(std::string(strsignal(number)) + " in " + phase.what);
            dir.write("r.json", "OLD");
            std::vector<std::string> args{"--record", dir / "r.json"};
            args.insert(args.end(), phase.args.begin(), phase.args.end());
            Child child(Launch{args, {}, {}});
            ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
            child.sendSignal(number);
            Outcome r = child.finish();
            EXPECT_EQ(r.status, 128 + number) << r;
            EXPECT_TRUE(contains(r.out, "SHUTDOWN\n")) << r;
            const json doc = json::parse(dir.read("r.json"), nullptr, false);
            EXPECT_TRUE(doc.is_object()) << dir.read("r.json");
            EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"r.json"});
        }
    }
    for (int number : twice) {
        SCOPED_TRACE(strsignal(number));
        dir.write("r.json", "OLD");
        dir.write("t.txt", "OLD");
        Child child(Launch{{"--record", dir / "r.json", "--transcript", dir / "t.txt", "-e",
                            "hook.Add('ShutDown', 't', function() print('SHUTDOWN') io.stdout:flush() "
                            "if jit then jit.off() end while true do end end)",
                            "-e", spin},
                           {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(number);
        ASSERT_TRUE(child.waitFor("SHUTDOWN")) << child.out << child.err;
        child.sendSignal(number);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 128 + number) << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: interrupted again: the recording " + (dir / "r.json") + " was not written\n")) << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: interrupted again: the transcript " + (dir / "t.txt") + " was not written\n")) << r;
        EXPECT_EQ(dir.read("r.json"), "OLD");
        EXPECT_EQ(dir.read("t.txt"), "OLD");
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"r.json", "t.txt"}));
    }
}

// Reports no scenario entry can name (about a group, about identifier 0)
// are written as raw callbacks and replay the same events; a raw report of
// either platform's size (12 bytes on Linux, 16 on Windows) reaches the
// module at this platform's.
TEST_F(CliTest, ARecordingWritesReportsAboutGroupsAsRawCallbacks) {
    const std::string world = dir.write("raw.json", worldWith(R"json(
    { "frame": 1, "callback": 304, "data": "040000000000700101000000" },
    { "frame": 2, "callback": 304, "data": "000000000000000002000000" },
    { "frame": 3, "callback": 304, "data": "04000000000070010200000000000000" }
  )json"));
    Outcome recorded = runHost({"--scenario", world, "--record", dir / "r.json", "--transcript", dir / "t.jsonl", "-e", kEventRecorder});
    ASSERT_EQ(recorded.status, 0) << recorded;
    ASSERT_EQ(eventLines(recorded.out).size(), 3u) << recorded;
    const json doc = json::parse(dir.read("r.json"));
    EXPECT_EQ(doc["timeline"], json::parse(R"([{"frame":1,"callback":304,"data":"040000000000700101000000"},
        {"frame":2,"callback":304,"data":"000000000000000002000000"},{"frame":3,"callback":304,"data":"040000000000700102000000"}])"));
    for (const json& fetched : callsOf(transcriptOf(dir.read("t.jsonl")), "Steam_BGetCallback"))
        if (fetched.value("callbackId", 0) == 304) EXPECT_EQ(fetched["data"].get<std::string>().size(), kWindows ? 32u : 24u) << fetched;
    Outcome replayed = runHost({"--scenario", dir / "r.json", "-e", kEventRecorder});
    EXPECT_EQ(replayed.status, 0) << replayed;
    EXPECT_EQ(eventLines(replayed.out), eventLines(recorded.out)) << replayed;
}

// Events a script raised itself before the first frame, and several on one
// frame, are written one a frame from the first, as the replay raises them,
// each with the answers it had: the replay gives the same events, in the
// same order, with the same answers, on the frames the file says.
TEST_F(CliTest, EventsOfFrameZeroReplayInOrderWithTheirAnswers) {
    const std::string world = dir.write("w.json", worldWith(R"json(
    { "frame": 1, "persona": "76561197960265731", "changes": ["k_EPersonaChangeName"], "set": { "name": "Robert" } }
  )json"));
    const std::string actions = R"lua(
      local world = require("quillfen.world")
      quillfen.SetName("Early")
      world.SetAccount("76561197960265731", { name = "Bobby" })
      world.PersonaChange("76561197960265731", { "k_EPersonaChangeName" })
      hook.Call("Think") hook.Call("Think")
    )lua";
    Outcome recorded = runHost({"--scenario", world, "--record", dir / "r.json", "-e", kEventRecorder, "-e", actions});
    ASSERT_EQ(recorded.status, 0) << recorded;
    EXPECT_TRUE(contains(recorded.err, "has 3 events on a later frame than the run raised it on")) << recorded;
    Outcome replayed = runHost({"--scenario", dir / "r.json", "-e", kEventRecorder});
    ASSERT_EQ(replayed.status, 0) << replayed;
    // Each line without its frame: the same; the frames: the file's.
    const auto withoutFrame = [](const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& line : lines) out.push_back(line.substr(line.find('\t', 6)));
        return out;
    };
    const std::vector<std::string> live = eventLines(recorded.out), again = eventLines(replayed.out);
    ASSERT_EQ(live.size(), 3u) << recorded;
    EXPECT_TRUE(contains(live[1], "\tBobby\t") && contains(live[2], "\tRobert\t")) << recorded;
    EXPECT_EQ(withoutFrame(again), withoutFrame(live)) << replayed << dir.read("r.json");
    const json timeline = json::parse(dir.read("r.json"))["timeline"];
    ASSERT_EQ(timeline.size(), 3u);
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i].substr(6, again[i].find('\t', 6) - 6), std::to_string(timeline[i]["frame"].get<int>())) << again[i];
}

// An account with a long name and many events: the name is written once,
// not again with every event, and the recording loads.
TEST_F(CliTest, ARecordingWritesOnlyWhatChanged) {
    const std::string name(4096, 'N');
    std::string entries;
    for (int frame = 1; frame <= 300; ++frame)
        entries += std::string(frame > 1 ? ",\n" : "") + R"({ "frame": )" + std::to_string(frame) +
                   R"(, "persona": "76561197960265731", "changes": ["k_EPersonaChangeStatus"], "set": { "state": )" +
                   std::to_string(frame % 2 + 1) + " } }";
    std::string world = worldWith(entries);
    world.replace(world.find("\"Bob\""), 5, "\"" + name + "\"");
    Outcome recorded = runHost({"--scenario", dir.write("long.json", world), "--record", dir / "r.json", "-e", kEventRecorder});
    ASSERT_EQ(recorded.status, 0) << recorded.status << recorded.err;
    const std::string file = dir.read("r.json");
    EXPECT_EQ(occurrences(file, name), 1u);
    EXPECT_LT(file.size(), 100000u);  // with the name in every entry: 1.2 MB
    Outcome replayed = runHost({"--scenario", dir / "r.json", "-e", kEventRecorder});
    EXPECT_EQ(replayed.status, 0) << replayed.status << replayed.err;
    EXPECT_EQ(eventLines(replayed.out), eventLines(recorded.out));
}

// Against a client with SteamFriends005 and no SteamFriends002 (a client
// emulator's), the recording keeps the two switches apart, and the replay
// answers the names, states, counts and games the live run had.
TEST_F(CliTest, ARecordingOfAClientWithoutSteamFriends002ReplaysItsAnswers) {
    const std::string script = dir.write("ask.lua", std::string(kEventRecorder) + R"lua(
      print("COUNT", quillfen.FriendCount(4), quillfen.GetName())
      local friend = quillfen.FriendByIndex(0, 4)
      print("FRIEND", friend:FriendName(), friend:AccountStatus(), friend:GameInfo():AppInfo():AppID())
    )lua");
    Outcome live = runHost({"--client", kEmulatorClientDir + "/" + kClientLibrary, "--record", dir / "r.json", "--frames", "3", script});
    ASSERT_EQ(live.status, 0) << live;
    const json doc = json::parse(dir.read("r.json"));
    EXPECT_EQ(doc["client"]["friends002"], false) << doc.dump();
    EXPECT_EQ(doc["client"]["friends005"], true) << doc.dump();
    EXPECT_EQ(doc["client"]["friendsInterfaces"], true) << doc.dump();
    Outcome replayed = runHost({"--scenario", dir / "r.json", "--frames", "3", script});
    EXPECT_EQ(replayed.status, 0) << replayed;
    EXPECT_EQ(replayed.out, live.out) << replayed;
    EXPECT_TRUE(contains(live.out, "FRIEND\tPlayer\t")) << live;
}

// A client that can deliver no event (no interface, no pipe): once its
// timeline is done the world has settled, though reports wait that nothing
// fetches; so has the replay of its recording.
TEST_F(CliTest, AWorldWhoseClientCannotDeliverEventsSettles) {
    for (const char* client : {R"({ "pipe": false })", R"({ "interface": false })"}) {
        SCOPED_TRACE(client);
        const std::string world = dir.write("w.json", std::string(R"({ "client": )") + client + R"(,
          "self": { "steamid": "76561197960287930" },
          "timeline": [ { "frame": 3, "persona": "76561197960287930", "changes": ["k_EPersonaChangeName"] } ] })");
        const std::string lastFrame = "hook.Add('ShutDown', 't', function() print('LAST', FrameNumber()) end)";
        Outcome r = runHost({"--scenario", world, "--record", dir / "r.json", "-e", lastFrame});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(contains(r.out, "LAST\t3\n")) << r;
        Outcome replayed = runHost({"--scenario", dir / "r.json", "-e", lastFrame});
        EXPECT_EQ(replayed.status, 0) << replayed;
        EXPECT_TRUE(contains(replayed.out, "LAST\t0\n")) << replayed;  // no event was raised: no timeline
    }
}

// A run that ends early still writes what it saw: at the first Ctrl-C the
// frames stop, ShutDown runs and the recording is written; a console ended
// by the end of its input likewise.
TEST_F(CliTest, AnInterruptedRunStillWritesItsRecording) {
    Outcome console = runHost({"--record", dir / "c.json", "-i"}, "quillfen.SetName('Typed')\n");
    EXPECT_EQ(console.status, 0) << console;
    const json typed = json::parse(dir.read("c.json"), nullptr, false);
    ASSERT_TRUE(typed.is_object()) << dir.read("c.json");
    EXPECT_EQ(typed["self"]["name"], "Quill");

    // (Wine hands SIGINT to a Windows program as Ctrl-C.)
    const std::string other = kOtherClientDir + "/" + kClientLibrary;
    Child child(Launch{{"--client", other, "--record", dir / "r.json", "--frames", "100000", "--fps", "50", "-e",
                        "hook.Add('Think', 't', function() if FrameNumber() == 3 then print('READY') end end)"
                        "hook.Add('ShutDown', 't', function() print('SHUTDOWN', FrameNumber()) end)"},
                       {}, {}});
    ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
    child.sendSignal(SIGINT);
    Outcome r = child.finish();
    EXPECT_EQ(r.status, 130) << r;
    EXPECT_TRUE(contains(r.out, "SHUTDOWN\t")) << r;
    // A signal that lands while the Think hook runs stops it there, which
    // the host reports as that hook's error; between frames, nothing.
    EXPECT_TRUE(r.err.empty() || r.err.rfind("hook 'Think', identifier 't': interrupted!\n", 0) == 0) << r;
    const json doc = json::parse(dir.read("r.json"), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << dir.read("r.json");
    EXPECT_EQ(doc["timeline"], json::parse(R"([{"frame":1,"overlay":true},{"frame":2,"persona":"76561197960265740",
        "changes":["k_EPersonaChangeStatus"]}])"));
}
// ---------------------------------------------------------------------------
// The files a run writes

// One rule: --record and --transcript refuse, before any Lua runs, a file
// the run has opened or will open however it is named: STEAMSIM_SCENARIO's
// scenario, the script read from standard input, an -l library as require
// finds it, and the module, client library, simulator and program beside
// the host; and each other, through a dangling link too.
TEST_F(CliTest, AnOutputIsNeverAFileTheRunOpens) {
    dir.write("w.json", kWorld);
    const std::string script = "print('ran')\n";
    dir.write("s.lua", script);
    dir.write("mylib.lua", "return {x = 1}\n");
    const struct {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string input;  // a file given as the host's standard input
        std::string said;
    } cases[] = {
        {{"--transcript", "w.json", "-e", "print(quillfen.GetName())"}, {{"STEAMSIM_SCENARIO", "w.json"}}, "",
         "--transcript w.json is STEAMSIM_SCENARIO's scenario w.json, which the run reads"},
        {{"--record", "./w.json", "-e", "x = 1"}, {{"STEAMSIM_SCENARIO", dir / "w.json"}}, "",
         "--record ./w.json is STEAMSIM_SCENARIO's scenario"},
        {{"--transcript", "s.lua", "-"}, {}, "s.lua", "--transcript s.lua is the script's standard input, which the run reads"},
        {{"--record", "s.lua", "-"}, {}, "s.lua", "--record s.lua is the script's standard input"},
        {{"--transcript", "mylib.lua", "-l", "mylib"}, {{"LUA_PATH", "./?.lua"}}, "",
         "--transcript mylib.lua is the library mylib's file ./mylib.lua, which the run reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::string line = shellLine(hostCommand(kHost, c.args));
        if (!c.input.empty()) line += " < " + c.input;
        Outcome r = runShell(line, dir.path(), c.env);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: " + c.said)) << r;
        EXPECT_EQ(dir.read("w.json"), kWorld);
        EXPECT_EQ(dir.read("s.lua"), script);
        EXPECT_EQ(dir.read("mylib.lua"), "return {x = 1}\n");
    }

    // The files beside the host (a copy of them), each refused as an output.
    const std::string host = copyProgram(dir / "bin");
    const struct {
        std::string file;
        std::string what;
    } own[] = {
        {"gm_quillfen" + kLibrarySuffix, "the module"},
        {kClientLibrary, "the client library"},
        {kWindows ? "steamsim.dll" : "libsteamsim.so", "the simulator"},
        {std::filesystem::path(kHost).filename().string(), "the program"},
    };
    for (const auto& o : own) {
        SCOPED_TRACE(o.file);
        const std::string before = fileBytes(dir / ("bin/" + o.file));
        ASSERT_FALSE(before.empty());
        for (const std::string option : {"--record", "--transcript"}) {
            Outcome r = runShell(shellLine(hostCommand(host, {option, "bin/" + o.file, "-e", "print(quillfen.GetName())"})),
                                 dir.path());
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_TRUE(contains(r.err, "quillfen-host: " + option + " bin/" + o.file + " is " + o.what)) << r;
            EXPECT_EQ(fileBytes(dir / ("bin/" + o.file)), before);
        }
    }

    // A transcript that is a dangling link to the recording is the recording.
    if (!kWindows) {
        std::filesystem::create_symlink("rec.json", dir / "t.txt");
        Outcome r = runHost(Launch{{"--record", "rec.json", "--transcript", "t.txt", "-e", "x = 1"}, dir.path(), {}});
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(contains(r.err, "quillfen-host: --record and --transcript need two files")) << r;
        EXPECT_FALSE(std::filesystem::exists(dir / "rec.json"));
    }
}

// The transcript is written as the recording is: beside its file, which it
// replaces once whole when the run ends (os.exit and a signal included).
// A refused run, or a transcript that cannot be written whole (a full
// disk), leaves the old file as it was and no temporary file behind.
TEST_F(CliTest, ATranscriptReplacesItsFileOnlyWhenWhole) {
    const std::string t = dir / "t.txt";
    auto whole = [&](const std::string& text) {
        const std::vector<json> lines = transcriptOf(text);
        return !lines.empty() && lines.front().value("op", "") == "CreateInterface";
    };
    // The old file is there while the run goes on.
    dir.write("t.txt", "OLD");
    Outcome during = runHost({"--transcript", t, "-e", "local f = io.open(... or '" + t + "', 'rb') print(f:read('*a')) f:close()"});
    EXPECT_EQ(during.status, 0) << during;
    EXPECT_EQ(during.out, "OLD\n") << during;
    EXPECT_TRUE(whole(dir.read("t.txt"))) << dir.read("t.txt");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});

    // A refused run: a module that cannot be loaded.
    dir.write("t.txt", "OLD");
    Outcome refused = runHost({"--transcript", t, "--module", dir / "no-such-module" + kLibrarySuffix, "-e", "x = 1"});
    EXPECT_EQ(refused.status, 2) << refused;
    EXPECT_EQ(dir.read("t.txt"), "OLD");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});

    // os.exit, and the first signal.
    dir.write("t.txt", "OLD");
    Outcome exited = runHost({"--transcript", t, "-e", "quillfen.GetName() os.exit(3)"});
    EXPECT_EQ(exited.status, 3) << exited;
    EXPECT_TRUE(whole(dir.read("t.txt"))) << dir.read("t.txt");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});
    dir.write("t.txt", "OLD");
    {
        Child child(Launch{{"--transcript", t, "-e", "print('READY') io.stdout:flush() if jit then jit.off() end while true do end"}, {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(SIGINT);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 130) << r;
        EXPECT_TRUE(whole(dir.read("t.txt"))) << dir.read("t.txt");
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});
    }

    if (!kRunner.empty()) return;  // Wine writes files of its own, which a file size limit breaks
    // A write that fails: the size limit (SIGXFSZ, as a full disk).
    dir.write("t.txt", "OLD");
    Launch full{{"--transcript", t, "-e", "for i = 1, 100 do quillfen.GetName() end print('ran')"}, {}, {}};
    full.fileSizeLimit = 1000;
    full.keepFileSizeSignal = true;
    Outcome r = runHost(full);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "ran\n") << r;
    EXPECT_EQ(r.err, "quillfen-host: the transcript " + t + " was not written whole: " + std::strerror(EFBIG) +
                         "; the file there is as it was\n")
        << r;
    EXPECT_EQ(dir.read("t.txt"), "OLD");
    EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"t.txt"});
}

// An output named through a dangling link makes the file the link names;
// one that replaces a file keeps its owner (where the process may give it);
// a name as long as a file's may be is written (the temporary name is cut
// to fit); and a script that changes the current folder changes nothing.
TEST_F(CliTest, OutputsFollowLinksKeepOwnersFitTheirNamesAndIgnoreChdir) {
    namespace fs = std::filesystem;
    if (!kWindows) {
        fs::create_symlink("evening.json", dir / "link.json");
        Outcome r = runHost(Launch{{"--record", "link.json", "-e", "x = 1"}, dir.path(), {}});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.json")));
        EXPECT_TRUE(json::parse(dir.read("evening.json"), nullptr, false).is_object()) << dir.read("evening.json");
        fs::create_symlink("trail.txt", dir / "tlink.txt");
        Outcome t = runHost(Launch{{"--transcript", "tlink.txt", "-e", "quillfen.GetName()"}, dir.path(), {}});
        EXPECT_EQ(t.status, 0) << t;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "tlink.txt")));
        EXPECT_FALSE(transcriptOf(dir.read("trail.txt")).empty()) << dir.read("trail.txt");
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"evening.json", "link.json", "trail.txt", "tlink.txt"}));
    }
    if (!kWindows && geteuid() == 0) {
        const std::string mine = dir.write("mine.json", "OLD");
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
        for (const char* option : {"--record", "--transcript"}) {
            Outcome r = runHost({option, mine, "-e", "quillfen.GetName()"});
            EXPECT_EQ(r.status, 0) << r;
            struct stat st {};
            ASSERT_EQ(stat(mine.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, uid_t(65534)) << option;
            EXPECT_EQ(st.st_gid, gid_t(65534)) << option;
        }
        fs::remove(mine);
    }
    // 250 bytes: a name the file system takes, too long with the suffix.
    // (Windows paths end at 260 characters, a name's folder included.)
    fs::create_directories(dir / "long");
    const std::string name = std::string(245, 'a') + ".json";
    for (const char* option : {"--record", "--transcript"}) {
        if (kWindows) break;
        Outcome r = runHost({option, dir / ("long/" + name), "-e", "quillfen.GetName()"});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(filesIn(dir / "long"), std::set<std::string>{name});
        fs::remove(dir / ("long/" + name));
    }
    // A script that changes the current folder (LuaJIT's FFI).
    const std::string chdir = kWindows ? "ffi.cdef('int SetCurrentDirectoryA(const char*);') ffi.C.SetCurrentDirectoryA('../b')"
                                       : "ffi.cdef('int chdir(const char*);') ffi.C.chdir('../b')";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    dir.write("a/out.json", "OLD");
    dir.write("a/t.txt", "OLD");
    Outcome moved = runHost(Launch{{"--record", "out.json", "--transcript", "t.txt", "-e",
                                    "if not jit then return end local ffi = require('ffi') " + chdir},
                                   dir / "a", {}});
    EXPECT_EQ(moved.status, 0) << moved;
    EXPECT_TRUE(json::parse(dir.read("a/out.json"), nullptr, false).is_object()) << dir.read("a/out.json");
    EXPECT_FALSE(transcriptOf(dir.read("a/t.txt")).empty()) << dir.read("a/t.txt");
    EXPECT_EQ(filesIn(dir / "a"), (std::set<std::string>{"out.json", "t.txt"}));
    EXPECT_EQ(filesIn(dir / "b"), std::set<std::string>{});
}

// The first signal stops the run for good: Lua that catches the error (a
// pcall in a loop), world.RunFrames, a loop in a coroutine (PUC Lua keeps a
// hook for each), a state past the 256th, and the wait for a slow frame
// with --client all end within a moment, and the recording is written.
TEST_F(CliTest, TheFirstSignalStopsTheRunForGood) {
    const std::string ready = "print('READY') io.stdout:flush() if jit then jit.off() end ";
    dir.write("s.lua", "x = 1\n");
    dir.write("coloop.lua", ready + "coroutine.resume(coroutine.create(function() while true do end end))\n");
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"a pcall loop", {"-e", ready + "while true do pcall(function() while true do end end) end"}},
        {"an xpcall loop", {"-e", ready + "while true do xpcall(function() while true do end end, function(e) return e end) end"}},
        {"RunFrames", {"-e", "local world = require('quillfen.world') "
                             "hook.Add('Think', 'slow', function() local t = os.clock() while os.clock() - t < 0.001 do end end) " +
                                 ready + "world.RunFrames(1000000)"}},
        {"a coroutine", {dir / "coloop.lua"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("r.json", "OLD");
        std::vector<std::string> args{"--record", dir / "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(Launch{args, {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(SIGINT);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 130) << r;
        EXPECT_FALSE(r.hung);
        EXPECT_TRUE(json::parse(dir.read("r.json"), nullptr, false).is_object()) << dir.read("r.json");
    }
    {
        SCOPED_TRACE("the 301st state");
        dir.write("r.json", "OLD");
        std::vector<std::string> args{"--record", dir / "r.json"};
        for (int i = 0; i < 300; ++i) args.insert(args.end(), {"--state", dir / "s.lua"});
        args.insert(args.end(), {"--state", dir / "coloop.lua"});
        Child child(Launch{args, {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        // (Wine hands a Windows program SIGINT as Ctrl-C; Windows has no others.)
        const int number = kRunner.empty() ? SIGTERM : SIGINT;
        child.sendSignal(number);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 128 + number) << r;
        EXPECT_TRUE(json::parse(dir.read("r.json"), nullptr, false).is_object()) << dir.read("r.json");
    }
    {
        SCOPED_TRACE("--client at --fps 0.01");
        Child child(Launch{{"--client", kOtherClientDir + "/" + kClientLibrary, "--record", dir / "c.json", "--frames", "5",
                            "--fps", "0.01", "-e", "hook.Add('Think', 't', function() print('READY') io.stdout:flush() end)"},
                           {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(SIGINT);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 130) << r;
        EXPECT_TRUE(json::parse(dir.read("c.json"), nullptr, false).is_object()) << dir.read("c.json");
    }
}

// The other signals whose default would end the program with a file half
// written end the run the orderly way; a file past the size limit is a
// write that fails, as on a full disk: no temporary file stays.
TEST_F(CliTest, OtherEndingSignalsAndTheFileSizeLimitLeaveNoPartialFile) {
    if (!kRunner.empty()) GTEST_SKIP() << "POSIX signals";
    for (int number : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
        SCOPED_TRACE(strsignal(number));
        dir.write("r.json", "OLD");
        Child child(Launch{{"--record", dir / "r.json", "--transcript", dir / "t.txt", "-e",
                            "print('READY') io.stdout:flush() if jit then jit.off() end while true do end"},
                           {}, {}});
        ASSERT_TRUE(child.waitFor("READY")) << child.out << child.err;
        child.sendSignal(number);
        Outcome r = child.finish();
        EXPECT_EQ(r.status, 128 + number) << r;
        EXPECT_TRUE(json::parse(dir.read("r.json"), nullptr, false).is_object()) << dir.read("r.json");
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"r.json", "t.txt"}));
    }
    dir.write("r.json", "OLD");
    Launch full{{"--record", dir / "r.json", "-e", "print('ran')"}, {}, {}};
    full.fileSizeLimit = 1000;
    full.keepFileSizeSignal = true;  // SIGXFSZ as the shell leaves it: it would end the program
    Outcome r = runHost(full);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.err, "quillfen-host: the recording " + (dir / "r.json") + " was not written whole: " + std::strerror(EFBIG) +
                         "; the file there is as it was\n")
        << r;
    EXPECT_EQ(dir.read("r.json"), "OLD");
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"r.json", "t.txt"}));
}

// The recorder listens in every state: when the first state raises no
// events (it removed the module's listener), the others' are recorded, once.
TEST_F(CliTest, ARecordingHearsTheEventsOfEveryState) {
    const std::string world = dir.write("w.json", worldWith(R"({"frame": 2, "overlay": true},
        {"frame": 3, "persona": "76561197960265731", "changes": ["k_EPersonaChangeName"], "set": {"name": "Robert"}})"));
    dir.write("quiet.lua", "hook.Remove('Think', 'QuillfenListenForEvents')\n");
    dir.write("listen.lua", kEventPrinter);
    for (const auto& order : {std::vector<std::string>{"quiet.lua", "listen.lua"}, std::vector<std::string>{"listen.lua", "quiet.lua"},
                              std::vector<std::string>{"listen.lua", "listen.lua"}}) {
        SCOPED_TRACE(order[0] + " then " + order[1]);
        Outcome r = runHost({"--scenario", world, "--record", dir / "r.json", "--state", dir / order[0], "--state", dir / order[1]});
        EXPECT_EQ(r.status, 0) << r;
        const json doc = json::parse(dir.read("r.json"), nullptr, false);
        ASSERT_TRUE(doc.is_object()) << dir.read("r.json");
        ASSERT_EQ(doc["timeline"].size(), 2u) << doc.dump();
        EXPECT_EQ(doc["timeline"][0]["overlay"], true);
        EXPECT_EQ(doc["timeline"][1]["set"]["name"], "Robert");
    }
}

// world.Load refuses what it would load wrong: a proxy table (its fields
// behind __index), a path with a zero byte or an empty one, and tables that
// share subtables until they expand past a bound (quickly); a shared
// subtable within the bound is read once and loads. Whole numbers too large
// are hinted at as identifiers only where identifiers go.
TEST_F(CliTest, WorldLoadRefusesProxiesZeroBytesAndExpandingTables) {
    dir.write("w.json", kWorld);
    const std::string script = R"lua(
local world = require("quillfen.world")
local function try(...) local ok, e = pcall(world.Load, ...) print(ok, e) end
try(setmetatable({}, {__index = {self = {steamid = "76561197960287930", name = "Proxied"}}}))
try(")lua" + dir / "w.json" + R"lua(\0.bak")
try("")
local t = {0}
for level = 1, 7 do local n = {} for i = 1, 8 do n[i] = t end t = n end
local clock = os.clock()
try({accounts = t})
print("quick", os.clock() - clock < 2)
local game = {appID = 4000, ip = "10.0.0.1", port = 27015, queryPort = 27016}
try({accounts = {{steamid = "76561197960265731", name = "A", game = game}, {steamid = "76561197960265732", name = "B", game = game}}})
print("B")
try({timeline = {{frame = 2^63}}})
try({self = {steamid = 2^60}})
)lua";
    Outcome r = runHost({"-e", script});
    EXPECT_EQ(r.status, 0) << r;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 9u) << r;
    EXPECT_EQ(lines[0], "false\tbad argument #1 to 'quillfen.world.Load' (a table with __index in its metatable (a proxy): "
                        "Load reads a table's own fields, give a plain table)");
    EXPECT_EQ(lines[1], "false\tbad argument #1 to 'quillfen.world.Load' (a path with a zero byte in it: no file has such a name)");
    EXPECT_EQ(lines[2], "false\tbad argument #1 to 'quillfen.world.Load' (an empty path: give a scenario file's path)");
    EXPECT_TRUE(contains(lines[3], "more than 1048576 values, a table used in several places counting at each")) << lines[3];
    EXPECT_EQ(lines[4], "quick\ttrue");
    EXPECT_EQ(lines[5], "true\tnil");
    EXPECT_EQ(lines[6], "B");
    EXPECT_EQ(lines[7], "false\tbad argument #1 to 'quillfen.world.Load' (timeline[1].frame: a whole number below 2^53 "
                        "expected, got 9.2233720368548e+18)");
    EXPECT_TRUE(contains(lines[8], "self.steamid: a whole number below 2^53 expected (give a larger identifier as a decimal string)"))
        << lines[8];
}

// A signal while the transcript waits for a FIFO's reader ends the run as
// a signal does (status 128 + its number), not as a file that cannot be
// written; the recording is written.
TEST_F(CliTest, ASignalWhileAFifoTranscriptOpensEndsTheRun) {
    if (!kRunner.empty()) GTEST_SKIP() << "a FIFO of the Linux side";
    const std::string fifo = dir / "t.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child child(Launch{{"--record", dir / "r.json", "--transcript", fifo, "-e", "print('ran')"}, {}, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.sendSignal(SIGINT);
    Outcome r = child.finish();
    EXPECT_EQ(r.status, 130) << r;
    EXPECT_FALSE(contains(r.err, "Interrupted system call")) << r;
    EXPECT_FALSE(contains(r.out, "ran")) << r;
}

// The simulated client's bounded queue says what it drops: once on
// standard error as it begins, a transcript line for each, and the count
// when the run ends.
TEST_F(CliTest, DroppedCallbacksAreSaidAndCounted) {
    Outcome r = runHost({"--frames", "0", "--transcript", dir / "t.txt", "-e",
                         "local w = require('quillfen.world') for i = 1, 65546 do w.Callback(999) end"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(contains(r.err, "steamclient: more than 65536 callbacks are waiting to be fetched: the oldest are dropped")) << r;
    EXPECT_TRUE(contains(r.err, "quillfen-host: the simulated client dropped 10 callbacks, the oldest, when more than 65536 "
                                "waited to be fetched (the transcript names each)\n"))
        << r;
    const std::vector<json> dropped = callsOf(transcriptOf(dir.read("t.txt")), "callbackDropped");
    ASSERT_EQ(dropped.size(), 10u);
    EXPECT_EQ(dropped.back()["interface"], "client");
    EXPECT_EQ(dropped.back()["args"], json::parse("[999]"));
    EXPECT_EQ(dropped.back()["result"], 10);
}

// A --state file and LUA_INIT's file read after a script changed the
// current folder (LuaJIT's FFI) are the ones the command line named.
TEST_F(CliTest, FilesReadLaterAreTheOnesNamedAtTheStart) {
    const std::string chdir = kWindows ? "ffi.cdef('int SetCurrentDirectoryA(const char*);') ffi.C.SetCurrentDirectoryA('../b')"
                                       : "ffi.cdef('int chdir(const char*);') ffi.C.chdir('../b')";
    std::filesystem::create_directories(dir / "b");
    dir.write("a/one.lua", "if jit then local ffi = require('ffi') " + chdir + " end\n");
    dir.write("a/two.lua", "print('two ran')\n");
    dir.write("a/init.lua", "print('init ran')\n");
    Outcome r = runHost(Launch{{"--state", "one.lua", "--state", "two.lua"}, dir / "a", {{"LUA_INIT", "@init.lua"}}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "init ran\ninit ran\ntwo ran\n") << r;
}

}  // namespace
