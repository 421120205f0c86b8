// The command-line tests' harness (harness.h): starting quillfen-host and
// reading what it did.

#include "harness.h"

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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quillfen::cli {

constexpr auto kHangGuard = std::chrono::seconds(20);

// ---------------------------------------------------------------------------
// Running the host

std::ostream& operator<<(std::ostream& os, const Outcome& r) {
    return os << "exit status " << r.status << (r.hung ? " (killed: it hung)" : "") << "\n--- stdout ---\n"
              << r.out << "\n--- stderr ---\n"
              << r.err << "\n---";
}

Child::Child(const Launch& launch, Mode mode) : launch_(launch), mode_(mode) { start(); }

void Child::start() {
    const Launch& launch = launch_;
    const Mode mode = mode_;
    ++starts_;
    deadline_ = Clock::now() + kHangGuard;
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

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    closeAll();
}

void Child::write(std::string_view text) {
    touched_ = true;
    while (!text.empty() && in_ >= 0) {
        if (!pump(true)) return;
        ssize_t n = ::write(in_, text.data(), text.size());
        if (n > 0) text.remove_prefix(size_t(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) return;  // it stopped reading
    }
}

void Child::sendSignal(int number) {
    touched_ = true;
    if (pid_ > 0 && !reaped_) kill(pid_, number);
}

void Child::closeInput() {
    if (mode_ == Mode::Pipes && in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

bool Child::waitFor(std::string_view text) {
    for (;;) {
        size_t at = out.find(text, mark_);
        if (at != std::string::npos) {
            mark_ = at + text.size();
            return true;
        }
        if (out_ < 0 || !pump(false)) {
            if (startedAgain()) continue;
            return false;
        }
    }
}

bool Child::startedAgain() {
    if (kRunner.empty() || hung_ || touched_ || starts_ >= 3 || !out.empty() || !err.empty()) return false;
    // Nothing more will come: the host ended. Its status decides.
    while ((out_ >= 0 || err_ >= 0) && pump(false)) {
    }
    if (hung_ || !out.empty() || !err.empty() || reaped_) return false;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 0) return false;
    std::fprintf(stderr, "cli_test: Wine did not start the host (status %d, no output); running it again\n", code);
    closeAll();
    reaped_ = false;
    mark_ = 0;
    start();
    return true;
}

Outcome Child::finish() {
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

void Child::exec(std::vector<char*>& argv, std::vector<char*>& envp, const char* cwd, long fileSizeLimit,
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

bool Child::pump(bool writing) {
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

void Child::drain(int& fd, std::string& into) {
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

void Child::closeAll() {
    if (in_ >= 0 && in_ != out_) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    in_ = out_ = err_ = -1;
}

// Runs the host to its end with `input` as its whole standard input.
// Under Wine, Wine itself is now and then killed (SIGKILL, SIGQUIT), or dies
// of a segmentation fault, as a program ends (a fault of the Windows program is an exception
// code, not a signal): such a run is made again, twice at most, as
// scripts/wine-run --again-if-wine-crashes does for the test programs.
Outcome runHost(const Launch& launch, std::string_view input) {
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

Outcome runHost(std::vector<std::string> args, std::string_view input) {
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

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillfen-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(std::string_view name, std::string_view text) const {
    std::string file = *this / name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string TempDir::read(std::string_view name) const {
    std::ifstream in(*this / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------------------
// Worlds and files used by several tests

std::string worldWith(std::string_view timeline) {
    std::string world = kWorld;
    world.erase(world.rfind('}'));
    return world + ",\n  \"timeline\": [" + std::string(timeline) + "]\n}";
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Outcome runShell(const std::string& line, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env) {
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

std::string shellLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        std::string quoted = "'";
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += (line.empty() ? "" : " ") + quoted + "'";
    }
    return line;
}

std::vector<std::string> hostCommand(const std::string& host, std::vector<std::string> args) {
    std::vector<std::string> argv;
    if (!kRunner.empty()) argv.push_back(kRunner);
    argv.push_back(host);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace quillfen::cli
