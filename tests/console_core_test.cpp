// The console's core, the same on every platform: typed lines, the prompt,
// the piped lines, the frames while it waits, Tab's answer and the history's
// rule, driven through a stand-in platform and input.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <luahost/reference_host.h>

#include "console_core.h"

namespace {

using quillfen_host::ConsoleCore;

// Ctrl-C on request, and what the core told the platform.
struct FakePlatform final : quillfen_host::ConsolePlatform {
    int luaRuns = 0;
    bool inLua = false;
    bool nested = false;  // Lua started while it ran already
    bool interrupt = false;
    std::vector<std::string> taken;

    void luaStarts() override {
        nested = nested || inLua;
        inLua = true;
        ++luaRuns;
    }
    void luaEnded() override { inLua = false; }
    bool takeInterrupt() override {
        const bool came = interrupt;
        interrupt = false;
        return came;
    }
    void lineTaken(const std::string& line) override { taken.push_back(line); }
};

// Input in pieces, each handed over by one read; after the last, the end of
// input, or Ctrl-C when `interruptAtEnd`.
struct FakeInput final : quillfen_host::ConsoleInput {
    std::deque<std::string> pieces;
    bool interruptAtEnd = false;
    FakePlatform* platform = nullptr;
    std::function<bool()> comes = [] { return true; };  // whether the next piece is there yet
    int waits = 0;

    bool ready() override {
        if (pieces.empty() && interruptAtEnd) {
            platform->interrupt = true;
            return false;
        }
        return comes();
    }
    bool wait(long) override {
        ++waits;
        return false;
    }
    bool read(std::string* input) override {
        if (pieces.empty()) return false;
        *input += pieces.front();
        pieces.pop_front();
        return true;
    }
};

// A Lua state whose printing and errors are kept.
struct Console {
    std::string out;
    std::string err;
    luahost::ReferenceHost host{
        luahost::Output{[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; }, {}}};
    FakePlatform platform;
    int frames = 0;
    bool paused = false;
    std::function<void()> frame = [this] { ++frames; };
    std::function<bool()> isPaused = [this] { return paused; };
    ConsoleCore core{host, 1000.0, frame, isPaused, platform};
};

TEST(ConsoleCoreTest, TrimLineDropsTheBlanksAround) {
    const struct {
        const char* line;
        const char* trimmed;
    } cases[] = {
        {"", ""},          {" \t\r\n", ""},     {"exit", "exit"},         {"  exit\r\n", "exit"},
        {"\tx = 1 ", "x = 1"}, {"a  b", "a  b"}, {"\vx", "\vx"},  // only space, tab, CR and LF
    };
    for (const auto& c : cases) EXPECT_EQ(quillfen_host::trimLine(c.line), c.trimmed) << '"' << c.line << '"';
}

TEST(ConsoleCoreTest, TheHistoryKeepsNoBlankLineAndNoLineTwiceInARow) {
    const struct {
        const char* line;
        const char* newest;
        bool kept;
    } cases[] = {
        {"x = 1", "", true},   {"x = 1", "x = 1", false}, {"x = 1", "x = 2", true},
        {"", "", false},       {"   ", "", false},          {" x = 1", "x = 1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillfen_host::keepsInHistory(c.line, c.newest), c.kept) << '"' << c.line << "\" after \"" << c.newest << '"';
}

TEST(ConsoleCoreTest, TabCompletesToTheCommonStartAndMarksATableOrAFunction) {
    Console c;
    ASSERT_TRUE(c.host.runString("qf_alpha = {one = 1, two = 2}; qf_alphabet = print; qf_beta = 3", "=setup"));
    const struct {
        const char* word;
        size_t found;
        const char* common;
        char append;
    } cases[] = {
        {"qf_al", 2, "qf_alpha", '\0'},      // two: their common start, nothing after it
        {"qf_alphab", 1, "qf_alphabet", '('},  // a function
        {"qf_alpha.o", 1, "qf_alpha.one", '\0'},  // a number
        {"qf_b", 1, "qf_beta", '\0'},
        {"qf_alpha.t", 1, "qf_alpha.two", '\0'},
        {"qf_zz", 0, "", '\0'},
    };
    for (const auto& k : cases) {
        const quillfen_host::NameCompletion names = quillfen_host::completeName(c.host, k.word);
        EXPECT_EQ(names.found.size(), k.found) << k.word;
        EXPECT_EQ(names.common, k.common) << k.word;
        EXPECT_EQ(names.append, k.append) << k.word;
    }
    ASSERT_TRUE(c.host.runString("qf_table = {}", "=setup"));
    EXPECT_EQ(quillfen_host::completeName(c.host, "qf_tab").append, '.');
}

// Piped input: lines as they come, however the reads cut them.
TEST(ConsoleCoreTest, PipedLinesRunAsTheyCome) {
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        const char* out;
        std::vector<std::string> taken;
        bool unfinished;
    } cases[] = {
        {"an expression's values", {"x = 40\n", "x + 2\n"}, "42\n", {"x = 40", "x + 2"}, false},
        {"a CR before the LF", {"print(1)\r\n"}, "1\n", {"print(1)"}, false},
        {"a line over two reads, two in one", {"print(", "1)\nprint(2)\n"}, "1\n2\n", {"print(1)", "print(2)"}, false},
        {"an unterminated last line", {"print(1)\nprint(2)"}, "1\n2\n", {"print(1)", "print(2)"}, false},
        {"'exit' ends it", {"print(1)\n  exit \nprint(2)\n"}, "1\n", {"print(1)"}, false},
        {"blank lines do nothing", {" \n\n\t\r\n", "print(3)\n"}, "3\n", {"print(3)"}, false},
        {"a chunk over lines", {"for i = 1, 2 do\n", "\n", "print(i)\n", "end\n"}, "1\n2\n",
         {"for i = 1, 2 do", "", "print(i)", "end"}, false},
        {"'exit' inside a chunk is Lua", {"if false then\n", "exit\n", "end\n"}, "", {"if false then", "exit", "end"},
         false},
        {"an unfinished chunk at the end", {"if true then\n"}, "", {"if true then"}, true},
    };
    for (const auto& k : cases) {
        Console c;
        FakeInput input;
        input.platform = &c.platform;
        input.pieces.assign(k.pieces.begin(), k.pieces.end());
        c.core.runPiped(input);
        EXPECT_EQ(c.out, k.out) << k.name;
        EXPECT_EQ(c.platform.taken, k.taken) << k.name;
        EXPECT_EQ(c.core.unfinished(), k.unfinished) << k.name;
        EXPECT_FALSE(c.platform.inLua) << k.name;
        EXPECT_FALSE(c.platform.nested) << k.name;
    }
}

// Ctrl-C ends piped input; a line not yet ended does not run.
TEST(ConsoleCoreTest, CtrlCEndsPipedInputAndDropsTheLineNotYetEnded) {
    Console c;
    FakeInput input;
    input.platform = &c.platform;
    input.pieces = {"print(1)\nprint(2)"};
    input.interruptAtEnd = true;
    c.core.runPiped(input);
    EXPECT_EQ(c.out, "1\n");
    EXPECT_FALSE(c.core.done());
}

// While the console waits, the frames that fall due run, outside a line.
TEST(ConsoleCoreTest, FramesRunWhileTheConsoleWaits) {
    Console c;
    FakeInput input;
    input.platform = &c.platform;
    input.pieces = {"print(seen)\n"};
    input.comes = [&c] { return c.frames >= 3; };
    ASSERT_TRUE(c.host.runString("seen = 'no frame yet'", "=setup"));
    c.frame = [&c] {
        ++c.frames;
        c.host.runString("seen = 'frames ran'", "=frame");
    };
    c.core.runPiped(input);
    EXPECT_EQ(c.out, "frames ran\n");
    EXPECT_GE(c.frames, 3);
    EXPECT_GT(input.waits, 0);
    EXPECT_EQ(c.platform.luaRuns, c.frames + 1);  // each frame and the line
    EXPECT_FALSE(c.platform.nested);
}

TEST(ConsoleCoreTest, CtrlCWhileWaitingIsTakenOnce) {
    Console c;
    FakeInput input;
    input.platform = &c.platform;
    c.platform.interrupt = true;
    EXPECT_FALSE(c.core.waitForInput(input));
    EXPECT_TRUE(c.core.waitForInput(input));
}

// The prompt: "> ", "paused> " while the clock is paused, ">> " inside a
// chunk, which Ctrl-C drops.
TEST(ConsoleCoreTest, ThePromptSaysPausedOrInsideAChunk) {
    Console c;
    EXPECT_STREQ(c.core.prompt(), "> ");
    c.paused = true;
    EXPECT_STREQ(c.core.prompt(), "paused> ");
    c.core.handleLine("if true then");
    EXPECT_STREQ(c.core.prompt(), ">> ");
    EXPECT_TRUE(c.core.unfinished());
    c.core.dropChunk();
    EXPECT_STREQ(c.core.prompt(), "paused> ");
    c.core.handleLine("print('after')");
    EXPECT_EQ(c.out, "after\n");
    c.core.handleLine("error('typed')");
    EXPECT_NE(c.err.find("typed"), std::string::npos);
    EXPECT_FALSE(c.core.done());
    c.core.handleLine("exit");
    EXPECT_TRUE(c.core.done());
}

}  // namespace
