// quillfenlib through quillfen-host against the simulated client: the text
// forms of identifiers a double cannot hold, each built here with uint64
// arithmetic and handed to the library as the account of an event, and the
// examples of docs/quillfenlib.md.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform.h"

namespace {

// Sets an environment variable for the hosts this test starts.
bool setVariable(const char* name, const char* value) {
#if defined(_WIN32)
    return _putenv_s(name, value) == 0;
#else
    return setenv(name, value, 1) == 0;
#endif
}

// quillfen-host's standard output and standard error together.
std::string runHost(const std::vector<std::string>& arguments, int* status) {
    return quillfen::testing::runHostProgram(arguments, status, true);
}

// Runs of white space become one space; ends trimmed.
std::string normalised(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An identifier by its fields, as the 64 bits hold them.
struct Fields {
    uint32_t universe, type, instance, account;
};

uint64_t valueOf(const Fields& f) {
    return uint64_t(f.universe) << 56 | uint64_t(f.type) << 52 | uint64_t(f.instance) << 32 | f.account;
}

// "STEAM_X:Y:Z" of an individual account, X 0 for the public universe.
std::string steam2Of(const Fields& f) {
    if (f.type != 1) return "nil";
    return "STEAM_" + std::to_string(f.universe == 1 ? 0 : f.universe) + ":" + std::to_string(f.account & 1) + ":" +
           std::to_string(f.account >> 1);
}

// "[L:U:N]", with ":I" for an instance other than the type's usual one.
std::string steam3Of(const Fields& f) {
    static const char* const letters[16] = {"I", "U", "M", "G", "A", "P", "C", "g", "T", nullptr, "a"};
    if (letters[f.type] == nullptr) return "nil";
    std::string letter = letters[f.type];
    uint32_t usual = f.type == 1 ? 1 : 0;
    if (f.type == 8 && (f.instance & 0x80000) != 0) {
        letter = "c";
        usual = 0x80000;
    } else if (f.type == 8 && (f.instance & 0x40000) != 0) {
        letter = "L";
        usual = 0x40000;
    }
    std::string text = "[" + letter + ":" + std::to_string(f.universe) + ":" + std::to_string(f.account);
    if (f.instance != usual) text += ":" + std::to_string(f.instance);
    return text + "]";
}

// The forms of identifiers as Steam's own documentation gives them.
TEST(QuillfenlibExpectations, AgreeWithPublishedIdentifiers) {
    struct Published {
        Fields fields;
        const char *id64, *steam2, *steam3;
    };
    const Published published[] = {
        {{1, 1, 1, 22202}, "76561197960287930", "STEAM_0:0:11101", "[U:1:22202]"},
        {{1, 1, 1, 0}, "76561197960265728", "STEAM_0:0:0", "[U:1:0]"},   // 0x0110000100000000, the first individual
        {{1, 7, 0, 0}, "103582791429521408", "nil", "[g:1:0]"},         // 0x0170000000000000, the first group
    };
    for (const Published& p : published) {
        EXPECT_EQ(std::to_string(valueOf(p.fields)), p.id64);
        EXPECT_EQ(steam2Of(p.fields), p.steam2);
        EXPECT_EQ(steam3Of(p.fields), p.steam3);
    }
}

// Every account type in the public universe, every universe for an
// individual, the largest instance and account, and the identifiers whose
// type or universe has no name (the library then reads the top bits from
// AccountID64), with low bits on both sides of AccountID64's rounding.
std::vector<Fields> identifiers() {
    std::vector<Fields> out = {
        // individuals: the published one, two above 2^53, the largest account and instance
        {1, 1, 1, 22202}, {1, 1, 1, 39734273}, {1, 1, 1, 0xFFFFFFFF}, {1, 1, 0xFFFFF, 0xFFFFFFFF},
        {1, 1, 0, 77}, {1, 1, 4, 77},
        // groups, chats (plain, a group's, a lobby, both bits, a lobby with another bit), servers
        {1, 7, 0, 4}, {1, 7, 0, 0xFFFFFFFF}, {1, 8, 0, 1234}, {1, 8, 0x80000, 1234}, {1, 8, 0x40000, 1234},
        {1, 8, 0xC0000, 1234}, {1, 8, 0x60000, 1234}, {1, 4, 0x1234, 99}, {1, 2, 7, 99}, {1, 3, 0, 99},
        // the largest universe and type, zero, and universes and types without a name
        {255, 15, 0xFFFFF, 0xFFFFFFFF}, {255, 1, 1, 22202}, {7, 1, 1, 22203}, {0, 0, 0, 0}, {0, 1, 1, 5},
        {6, 11, 0, 5}, {128, 9, 0, 1}, {255, 15, 0, 0}, {16, 13, 0xFFFFF, 0xFFFFFFFF},
        // AccountID64 rounds to a multiple of 2^12 here: below, at and above half, and up into the type
        {255, 12, 0, 0x7FF}, {255, 12, 0, 0x800}, {255, 12, 0, 0x801}, {255, 12, 0, 0xFFF},
        {254, 14, 0xFFFFF, 0xFFFFF800},
        // just above a power of two, where AccountID64 minus the low bits lands just below it
        {128, 0, 0, 0x3FF}, {16, 0, 0, 127},
    };
    for (uint32_t type = 0; type < 16; ++type) out.push_back({1, type, type == 1 ? 1u : 0u, 1000 + type});
    for (uint32_t universe = 0; universe < 8; ++universe) out.push_back({universe, 1, 1, 2000 + universe});
    return out;
}

TEST(Quillfenlib, WritesEachIdentifierExactly) {
    const std::vector<Fields> ids = identifiers();
    // Each as the client's own persona change record (304: the identifier,
    // then the change bits, name 0x1), as the accounts need not be known to
    // the world, nor be accounts at all; 16 bytes, as Windows pads it.
    std::string timeline;
    for (const Fields& f : ids) {
        std::string data;
        char byte[3];
        for (int i = 0; i < 8; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", unsigned(valueOf(f) >> (8 * i)) & 0xFFu);
            data += byte;
        }
        data += "0100000000000000";
        timeline += std::string(timeline.empty() ? "" : ",\n") + R"(  {"frame": 1, "callback": 304, "data": ")" + data +
                    R"("})";
    }
    const std::string scenario = writeFile("quillfenlib_ids.json", "{\"timeline\": [\n" + timeline + "\n]}\n");

    int status = 0;
    const std::string output = runHost({"--scenario", scenario, QUILLFEN_LUA_TESTS "/print_ids.lua"}, &status);
    ASSERT_EQ(status, 0) << output;
    const std::vector<std::string> lines = linesOf(output);
    ASSERT_EQ(lines.size(), ids.size()) << output;
    for (size_t i = 0; i < ids.size(); ++i) {
        const Fields& f = ids[i];
        const std::string expected = std::to_string(valueOf(f)) + "\t" + steam2Of(f) + "\t" + steam3Of(f) + "\t" +
                                     std::to_string(f.universe) + " " + std::to_string(f.type) + " " +
                                     std::to_string(f.instance) + " " + std::to_string(f.account);
        EXPECT_EQ(lines[i], expected) << "identifier " << i;
    }
}

// Each ```lua block of docs/quillfenlib.md runs on the demo world, with the
// library on package.path, without an error, and prints what its "--> "
// comments say (white space aside).
TEST(Quillfenlib, TheGuideExamplesRun) {
    ASSERT_TRUE(setVariable("LUA_PATH", QUILLFEN_SOURCE_DIR "/lua/?.lua;;"));
    const std::vector<std::string> guide = linesOf(readFile(QUILLFEN_SOURCE_DIR "/docs/quillfenlib.md"));
    int examples = 0;
    for (size_t i = 0; i < guide.size(); ++i) {
        if (guide[i] != "```lua") continue;
        const size_t first = i + 1;
        std::string code;
        std::vector<std::string> expected;
        for (++i; i < guide.size() && guide[i] != "```"; ++i) {
            code += guide[i] + "\n";
            const size_t arrow = guide[i].find("--> ");
            if (arrow != std::string::npos) expected.push_back(normalised(guide[i].substr(arrow + 4)));
        }
        ++examples;
        int status = 0;
        const std::string output = runHost({writeFile("quillfenlib_example.lua", code)}, &status);
        const std::string where = "docs/quillfenlib.md:" + std::to_string(first) + ":\n" + code + "--- output:\n" + output;
        EXPECT_EQ(status, 0) << where;
        const std::vector<std::string> printed = linesOf(output);
        for (const std::string& want : expected) {
            bool found = false;
            for (const std::string& line : printed) found = found || normalised(line) == want;
            EXPECT_TRUE(found) << "should print '" << want << "': " << where;
        }
    }
    EXPECT_GT(examples, 0) << "no ```lua block in docs/quillfenlib.md";
}

}  // namespace
