// The script author's documentation against the module: every name the module
// and the host register is in the reference (docs/api.md) and in the editor
// annotations (types/quillfen.lua), everything those two describe exists, the
// enumeration tables they print are the module's, and their examples run.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <quillfen/steam.h>

#include "function_rows.h"
#include "messages.h"
#include "support/module_fixture.h"
#include "support/platform.h"

extern "C" {
#include <lauxlib.h>
}

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace quillfen::testing {
namespace {

// The events the module raises; its list of events must be exactly these.
const std::set<std::string> kEvents = {
    "QuillfenGameOverlayToggled",        "QuillfenFriendNameChanged",  "QuillfenFriendRelationshipChanged",
    "QuillfenFriendAvatarChanged",       "QuillfenFriendStatusChanged", "QuillfenFriendGameLaunched",
    "QuillfenFriendGameClosed",          "QuillfenFriendServerStatusChanged",
};

const char* const kClasses[] = {"CSteamID", "CGameInfo", "CAppInfo"};

std::string readSource(const std::string& relative) {
    std::ifstream in(std::string(QUILLFEN_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Runs of white space become one space; ends trimmed.
std::string normalised(const std::string& text) {
    std::string out;
    for (const std::string& word : splitWords(text)) out += (out.empty() ? "" : " ") + word;
    return out;
}

template <typename Set>
std::string joined(const Set& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// "name: documented X, module Y" for every name on which two tables differ.
std::vector<std::string> differences(const std::map<std::string, long>& documented, const std::map<std::string, long>& module) {
    std::vector<std::string> out;
    for (const auto& [name, value] : module) {
        auto it = documented.find(name);
        if (it == documented.end()) out.push_back(name + ": not documented, module " + std::to_string(value));
        else if (it->second != value) out.push_back(name + ": documented " + std::to_string(it->second) + ", module " + std::to_string(value));
    }
    for (const auto& [name, value] : documented)
        if (module.count(name) == 0) out.push_back(name + ": documented " + std::to_string(value) + ", not in the module");
    return out;
}

template <typename Set>
std::set<std::string> missingFrom(const Set& wanted, const std::set<std::string>& have) {
    std::set<std::string> missing;
    for (const auto& name : wanted)
        if (have.count(name) == 0) missing.insert(name);
    return missing;
}

// What a document describes, each name in one spelling:
//   "quillfen.FriendCount", "CSteamID:AccountID", "CSteamID.__eq",
//   "hook.Add", "FrameNumber", and the event names.
struct Described {
    std::set<std::string> functions;
    std::set<std::string> events;
    std::map<std::string, long> enumValues;  // k_E name -> value
};

// The reference: headings "### quillfen.Name(", "### CClass:Name(", "### hook.Name(",
// "### FrameNumber(", "### QuillfenEvent", a metamethod heading "### ... (`__eq`)"
// under the "## CClass..." section, and enumeration rows "| `k_E...` | value".
Described describedByReference(const std::string& text) {
    static const std::regex function(R"(^### ((quillfen|hook)\.\w+|(CSteamID|CGameInfo|CAppInfo):\w+|FrameNumber)\()");
    static const std::regex event(R"(^### (Quillfen\w+)\s*$)");
    static const std::regex metamethod(R"(^### .*\(`(__\w+)`\))");
    static const std::regex section(R"(^## (\w+))");
    static const std::regex enumRow(R"(^\| `(k_E\w+)` \| (\d+))");
    Described d;
    std::string currentSection;
    for (const std::string& line : linesOf(text)) {
        std::smatch m;
        if (std::regex_search(line, m, section)) currentSection = m[1];
        if (std::regex_search(line, m, function)) d.functions.insert(m[1]);
        if (std::regex_search(line, m, event)) d.events.insert(m[1]);
        if (std::regex_search(line, m, metamethod)) d.functions.insert(currentSection + "." + m[1].str());
        if (std::regex_search(line, m, enumRow)) d.enumValues[m[1]] = std::stol(m[2]);
    }
    return d;
}

// The annotations: "function quillfen.Name(", "function CClass:Name(",
// "function hook.Name(", "function FrameNumber(", a metamethod named as
// `__eq` in the comment above "---@class CClass", the events of the alias
// QuillfenEvent, and enumeration alias lines `---| "k_E..." # value`.
Described describedByAnnotations(const std::string& text) {
    static const std::regex function(R"(^function ((quillfen|hook)\.\w+|(CSteamID|CGameInfo|CAppInfo):\w+|FrameNumber)\()");
    static const std::regex classLine(R"(^---@class (\w+))");
    static const std::regex metamethod(R"(`(__\w+)`)");
    static const std::regex aliasLine(R"(^---@alias (\w+))");
    static const std::regex literal(R"re(^---\| "(\w+)"(?: # (0x[0-9A-Fa-f]+|\d+))?)re");
    Described d;
    std::string comment;  // the --- lines since the last other line
    std::string alias;
    for (const std::string& line : linesOf(text)) {
        std::smatch m;
        if (std::regex_search(line, m, function)) d.functions.insert(m[1]);
        if (std::regex_search(line, m, classLine)) {
            for (std::sregex_iterator it(comment.begin(), comment.end(), metamethod), end; it != end; ++it)
                d.functions.insert(m[1].str() + "." + (*it)[1].str());
        }
        if (std::regex_search(line, m, aliasLine)) alias = m[1];
        else if (line.rfind("---|", 0) != 0) alias.clear();
        if (std::regex_search(line, m, literal)) {
            const std::string name = m[1];
            if (alias == "QuillfenEvent") d.events.insert(name);
            if (name.rfind("k_E", 0) == 0) {
                EXPECT_TRUE(m[2].matched) << "no value beside " << name << " in the annotations";
                if (m[2].matched) d.enumValues[name] = std::stol(m[2].str(), nullptr, 0);
            }
        }
        comment = line.rfind("---", 0) == 0 ? comment + line + "\n" : "";
    }
    return d;
}

// The module's enumeration tables as src/enums.cpp fills them: entries
// {"k_E...", value}, with values that are numbers or constants of enums.h.
// The six tables the module names values with, as steam.h gives them.
std::map<std::string, long> moduleEnumerations() {
    std::map<std::string, long> values;
    auto add = [&](const auto& table) {
        for (const quillfen::SteamEnumName& entry : table) values[entry.name] = entry.value;
    };
    add(quillfen::kEUniverseNames);
    add(quillfen::kEAccountTypeNames);
    add(quillfen::kEChatEntryTypeNames);
    add(quillfen::kEFriendRelationshipNames);
    add(quillfen::kEPersonaStateNames);
    add(quillfen::kEPersonaChangeNames);
    return values;
}

struct CodeBlock {
    std::string language;
    std::string code;
    int line;  // of the opening fence
};

std::vector<CodeBlock> codeBlocks(const std::string& text) {
    std::vector<CodeBlock> blocks;
    const std::vector<std::string> lines = linesOf(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0) continue;
        CodeBlock block{lines[i].substr(3), "", int(i + 1)};
        for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) block.code += lines[i] + "\n";
        blocks.push_back(block);
    }
    return blocks;
}

// The fenced blocks of a text, those inside a list item too (indented): each
// block's lines without the fence's indentation.
std::vector<CodeBlock> allCodeBlocks(const std::string& text) {
    std::vector<CodeBlock> blocks;
    const std::vector<std::string> lines = linesOf(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t indent = lines[i].find_first_not_of(' ');
        if (indent == std::string::npos || lines[i].compare(indent, 3, "```") != 0) continue;
        CodeBlock block{lines[i].substr(indent + 3), "", int(i + 1)};
        for (++i; i < lines.size() && lines[i].find("```") != lines[i].find_first_not_of(' '); ++i)
            block.code += (lines[i].size() > indent ? lines[i].substr(indent) : "") + "\n";
        blocks.push_back(block);
    }
    return blocks;
}

// The first block of `text` whose code contains `part`; fails without one.
CodeBlock blockWith(const std::string& text, const std::string& part, const char* doc) {
    for (const CodeBlock& block : allCodeBlocks(text))
        if (block.code.find(part) != std::string::npos) return block;
    ADD_FAILURE() << doc << " has no block with " << part;
    return {};
}

// A heading's anchor as GitHub makes it: lower case, punctuation dropped,
// spaces to hyphens, "-1", "-2" for repeats.
std::set<std::string> anchorsOf(const std::string& text) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    bool inCode = false;
    for (const std::string& line : linesOf(text)) {
        if (line.rfind("```", 0) == 0) inCode = !inCode;
        if (inCode || line.empty() || line[0] != '#') continue;
        const size_t start = line.find_first_not_of('#');
        std::string slug;
        for (char c : line.substr(start == std::string::npos ? line.size() : start + 1)) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (std::isalnum(u)) slug += static_cast<char>(std::tolower(u));
            else if (c == ' ' || c == '-') slug += '-';
            else if (c == '_') slug += '_';
        }
        const int n = seen[slug]++;
        anchors.insert(n == 0 ? slug : slug + "-" + std::to_string(n));
    }
    return anchors;
}

// The option names of a usage text: lines that begin with spaces and a '-'.
std::set<std::string> optionsOf(const std::string& usage) {
    static const std::regex option(R"(^ {1,4}(--?[\w-]*))");
    std::set<std::string> options;
    for (const std::string& line : linesOf(usage)) {
        std::smatch m;
        if (std::regex_search(line, m, option)) options.insert(m[1]);
    }
    return options;
}

class DocsTest : public ModuleFixture {
protected:
    // Every Lua name of the module and the host, spelt as Described spells them.
    std::set<std::string> registered() {
        start();
        run("__qf_id = quillfen.LocalCSteamID(); __qf_game = __qf_id:GameInfo(); __qf_app = __qf_game:AppInfo()");
        const std::string names = eval(R"lua((function()
          local out = {}
          for k in pairs(quillfen) do out[#out + 1] = "quillfen." .. k end
          for k in pairs(hook) do out[#out + 1] = "hook." .. k end
          if FrameNumber ~= nil then out[#out + 1] = "FrameNumber" end
          for class, value in pairs({CSteamID = __qf_id, CGameInfo = __qf_game, CAppInfo = __qf_app}) do
            local meta = getmetatable(value)
            for k in pairs(meta) do
              if k ~= "__index" then out[#out + 1] = class .. "." .. k end
            end
            for k in pairs(meta.__index) do out[#out + 1] = class .. ":" .. k end
          end
          return table.concat(out, " ")
        end)())lua");
        const std::vector<std::string> words = splitWords(names);
        return std::set<std::string>(words.begin(), words.end());
    }

    // Runs a Lua example in a fresh world, then frames enough for the demo
    // world's timeline to raise every event, then ShutDown. Answers the console; Lua errors fail the test.
    std::string runExample(const CodeBlock& block, std::string_view world) {
        host.reset();
        start(world);
        const bool ran = run(block.code);
        for (int i = 0; i < 14; ++i) frame();
        host->shutDown();
        EXPECT_TRUE(ran && errors.empty()) << "the example at docs/api.md:" << block.line << " fails:\n"
                                           << block.code << "\n" << errors;
        return console;
    }
};

TEST_F(DocsTest, TheEventListIsTheModules) {
    std::set<std::string> module;
    for (const ModuleEventKind& kind : kModuleEvents) module.insert(kind.name);
    EXPECT_EQ(module, kEvents) << "the module calls other events than this test knows";
}

// The reference's table of what each function needs of Steam is the rows':
// a line for every function that asks the client, with its interface and
// its answer without it, and no line for any other.
TEST_F(DocsTest, TheTableOfWhatEachFunctionNeedsIsTheRows) {
    const auto needsText = [](Needs needs) -> std::string {
        switch (needs) {
        case Needs::user: return "`SteamUser012`";
        case Needs::friends002: return "`SteamFriends002`";
        case Needs::friends005: return "`SteamFriends005`";
        case Needs::eitherFriends: return "`SteamFriends002`, else `SteamFriends005`";
        case Needs::nothing: break;
        }
        return "";
    };
    const auto withoutText = [](Without without) -> std::string {
        switch (without) {
        case Without::unchanged: return "nothing happens";
        case Without::emptyText: return "`\"\"`";
        case Without::zero: return "`0`";
        case Without::falseAnswer: return "`false`";
        case Without::nil: return "`nil`";
        case Without::offline: return "`\"k_EPersonaStateOffline\"`";
        case Without::noRelationship: return "`\"k_EFriendRelationshipNone\"`";
        case Without::zeroID: return "a `CSteamID` of 0";
        case Without::zeroGame: return "an all-zero `CGameInfo`";
        }
        return "";
    };
    std::map<std::string, std::pair<std::string, std::string>> table;  // name: needs, without
    static const std::regex line(R"(^\| `((?:quillfen\.|CSteamID:)\w+)` \| (.+) \| (.+) \|$)");
    bool inSection = false;
    for (const std::string& text : linesOf(readSource("docs/api.md"))) {
        if (text.rfind("#", 0) == 0) inSection = text == "### What each function needs of Steam";
        std::smatch m;
        if (inSection && std::regex_match(text, m, line)) {
            EXPECT_TRUE(table.emplace(m[1], std::make_pair(m[2].str(), m[3].str())).second) << "twice: " << m[1];
        }
    }
    ASSERT_FALSE(table.empty()) << "no table under \"### What each function needs of Steam\"";
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows) {
            const std::string name = (row.place == Place::quillfenTable ? "quillfen." : "CSteamID:") + std::string(row.name);
            const auto found = table.find(name);
            if (row.needs == Needs::nothing) {
                EXPECT_EQ(found, table.end()) << name << " asks Steam nothing";
                continue;
            }
            ASSERT_NE(found, table.end()) << name << " has no line in the table";
            EXPECT_EQ(found->second.first, needsText(row.needs)) << name;
            EXPECT_EQ(found->second.second, withoutText(row.without)) << name;
            table.erase(found);
        }
    EXPECT_TRUE(table.empty()) << "in the table but no function: " << table.begin()->first;
}

TEST_F(DocsTest, EveryRegisteredNameIsDocumentedAndAnnotated) {
    std::set<std::string> names = registered();
    ASSERT_GT(names.size(), 40u) << joined(names);
    names.insert(kEvents.begin(), kEvents.end());

    const Described reference = describedByReference(readSource("docs/api.md"));
    const Described annotations = describedByAnnotations(readSource("types/quillfen.lua"));
    std::set<std::string> inReference = reference.functions;
    inReference.insert(reference.events.begin(), reference.events.end());
    std::set<std::string> inAnnotations = annotations.functions;
    inAnnotations.insert(annotations.events.begin(), annotations.events.end());

    EXPECT_EQ(missingFrom(names, inReference), std::set<std::string>{}) << "registered but without a heading in docs/api.md";
    EXPECT_EQ(missingFrom(names, inAnnotations), std::set<std::string>{}) << "registered but not in types/quillfen.lua";
    EXPECT_EQ(missingFrom(inReference, names), std::set<std::string>{}) << "described in docs/api.md but not registered";
    EXPECT_EQ(missingFrom(inAnnotations, names), std::set<std::string>{}) << "described in types/quillfen.lua but not registered";
}

// The parameters of the first line that begins with `start` and names
// `name(...)`: "" when there is none, else the text between the parentheses.
std::string parametersAfter(const std::string& text, const std::string& start, const std::string& name) {
    for (const std::string& line : linesOf(text)) {
        if (line.rfind(start + name + "(", 0) != 0) continue;
        const size_t open = start.size() + name.size();
        const size_t close = line.find(')', open);
        return close == std::string::npos ? "?" : line.substr(open, close - open + 1);
    }
    return "";
}

// Each function's heading and annotation name as many parameters as its
// row's argument checks (the receiver aside).
TEST(DocsParameters, EveryHeadingAndAnnotationTakesWhatTheFunctionChecks) {
    const std::string reference = readSource("docs/api.md");
    const std::string annotations = readSource("types/quillfen.lua");
    const char* const classNames[] = {"quillfen.", "CSteamID:", "CGameInfo:", "CAppInfo:"};
    for (const FunctionRows* rows : everyFunctionTable)
        for (const FunctionRow& row : *rows) {
            if (row.place > Place::appInfo) continue;  // a metamethod, the pump
            const std::string name = std::string(classNames[int(row.place)]) + row.name;
            const bool method = row.place != Place::quillfenTable;
            const size_t count = std::string(row.takes).size() - (method ? 1 : 0);
            for (const auto& [where, start, text] : {std::tuple{"docs/api.md", "### ", &reference},
                                                     std::tuple{"types/quillfen.lua", "function ", &annotations}}) {
                const std::string parameters = parametersAfter(*text, start, name);
                ASSERT_FALSE(parameters.empty()) << name << " is not in " << where;
                const size_t named = parameters == "()" ? 0 : size_t(std::count(parameters.begin(), parameters.end(), ',')) + 1;
                EXPECT_EQ(named, count) << name << parameters << " in " << where << ": the function checks " << count;
            }
        }
}

TEST_F(DocsTest, EditorsCompleteEveryEventInHookAdd) {
    const std::string text = readSource("types/quillfen.lua");
    for (const std::string& event : kEvents) {
        SCOPED_TRACE(event);
        const std::string overload = "---@param eventName \"" + event + "\"\n";
        const size_t at = text.find(overload);
        ASSERT_NE(at, std::string::npos) << "no hook.Add overload for the event";
        const size_t function = text.find("\nfunction ", at);
        ASSERT_NE(function, std::string::npos);
        EXPECT_EQ(text.compare(function, 24, "\nfunction hook.Add(event"), 0) << "the overload is not of hook.Add";
        const std::string value = event == "QuillfenGameOverlayToggled" ? "fun(active: boolean)" : "fun(id: CSteamID)";
        EXPECT_NE(text.substr(at, function - at).find("---@param fn " + value), std::string::npos);
    }
    // Only the module's events are named as such.
    static const std::regex quoted(R"re("(Quillfen\w+)")re");
    for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it)
        EXPECT_EQ(kEvents.count((*it)[1]), 1u) << (*it)[1] << " is not an event of the module";
}

// A function that answers an enumeration's name is annotated with `|""` when
// the reference says it answers "" for a value without a name, and only then.
TEST(DocsAnnotations, AnEnumerationAnswerMayBeEmptyWhereTheReferenceSaysSo) {
    std::map<std::string, bool> annotated;  // name: `|""` in its @return
    static const std::regex returnLine(R"re(^---@return (E[A-Z]\w*)(\|"")?\s*$)re");
    static const std::regex function(R"(^function ((?:quillfen\.|CSteamID:)\w+)\()");
    std::optional<bool> pending;
    for (const std::string& line : linesOf(readSource("types/quillfen.lua"))) {
        std::smatch m;
        if (std::regex_search(line, m, returnLine)) pending = m[2].matched;
        else if (std::regex_search(line, m, function) && pending) annotated[m[1]] = *pending;
        if (line.rfind("---", 0) != 0) pending.reset();
    }
    ASSERT_GE(annotated.size(), 5u);
    const std::string reference = readSource("docs/api.md");
    for (const auto& [name, empty] : annotated) {
        const size_t heading = reference.find("\n### " + name + "(");
        ASSERT_NE(heading, std::string::npos) << name;
        const size_t returns = reference.find("\n- Returns:", heading);
        const size_t next = reference.find("\n### ", heading + 1);
        ASSERT_LT(returns, next) << name << " has no Returns in docs/api.md";
        size_t end = returns + 1;
        while (end < next && reference.compare(end, 3, "\n- ") != 0 && reference.compare(end, 2, "\n\n") != 0) ++end;
        const bool documented = reference.substr(returns, end - returns).find("`\"\"`") != std::string::npos;
        EXPECT_EQ(empty, documented) << name << (documented ? ": docs/api.md says it answers \"\"; types/quillfen.lua has no |\"\""
                                                            : ": types/quillfen.lua has |\"\"; docs/api.md never says it answers \"\"");
    }
}

// A list of persona changes may mix names and numbers (the loader takes each
// item as either, as docs/scenarios.md and docs/testing.md say), and so the
// annotations of the world library's PersonaChange.
TEST(DocsAnnotations, APersonaChangeListMayMixNamesAndNumbers) {
    EXPECT_NE(readSource("docs/scenarios.md").find("| `changes` | array of `k_EPersonaChange` names or numbers |"), std::string::npos);
    std::string error;
    EXPECT_TRUE(steamsim::loadScenario(R"({"accounts": [{"steamid": "5"}], "timeline": [{"frame": 1, "persona": "5",
        "changes": ["k_EPersonaChangeName", 2]}]})", "mixed.json", &error)) << error;
    static const std::regex param(R"(---@param changes (.+)\nfunction world\.PersonaChange\()");
    const std::string world = readSource("types/quillfen_world.lua");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(world, m, param)) << "no annotation of PersonaChange's changes";
    EXPECT_EQ(m[1].str(), "(EPersonaChange|integer)[]|integer") << "a list of names, of numbers, or of both; or one number";
}

// The language server's settings shipped in the examples name existing
// folders that hold every annotation file of types/ and the companion
// library, for the engine games embed.
TEST(DocsAnnotations, TheLanguageServerSettingsLeadToTheAnnotations) {
    namespace fs = std::filesystem;
    const fs::path source(QUILLFEN_SOURCE_DIR);
    std::set<fs::path> wanted = {fs::canonical(source / "lua/quillfenlib.lua")};
    for (const fs::directory_entry& file : fs::directory_iterator(source / "types")) wanted.insert(fs::canonical(file.path()));
    ASSERT_GE(wanted.size(), 3u);
    int settings = 0;
    for (const char* relative : {"examples/.luarc.json", "examples/party/.luarc.json"}) {
        SCOPED_TRACE(relative);
        ++settings;
        const nlohmann::json luarc = nlohmann::json::parse(readSource(relative), nullptr, false);
        ASSERT_TRUE(luarc.is_object()) << "not JSON";
        EXPECT_EQ(luarc.value("runtime.version", ""), "LuaJIT");
        ASSERT_TRUE(luarc.contains("workspace.library") && luarc["workspace.library"].is_array());
        std::set<fs::path> found;
        for (const nlohmann::json& entry : luarc["workspace.library"]) {
            ASSERT_TRUE(entry.is_string());
            const fs::path folder = (source / relative).parent_path() / entry.get<std::string>();
            ASSERT_TRUE(fs::is_directory(folder)) << folder;
            EXPECT_TRUE(fs::path(entry.get<std::string>()).is_relative()) << "the examples move with the tree: " << entry;
            for (const fs::directory_entry& file : fs::recursive_directory_iterator(folder))
                if (file.path().extension() == ".lua") found.insert(fs::canonical(file.path()));
        }
        for (const fs::path& file : wanted) EXPECT_EQ(found.count(file), 1u) << file << " is not in workspace.library";
    }
    EXPECT_NE(readSource("docs/api.md").find("`examples/.luarc.json`"), std::string::npos) << "docs/api.md names no settings file";
}

TEST_F(DocsTest, TheAnnotationsAreLua) {
    start();
    for (const char* file : {"types/quillfen.lua", "types/quillfen_world.lua"}) {
        SCOPED_TRACE(file);
        const std::string text = readSource(file);
        ASSERT_EQ(text.rfind("---@meta", 0), 0u) << "LuaLS needs ---@meta on the first line";
        const int status = luaL_loadbuffer(L(), text.data(), text.size(), (std::string("=") + file).c_str());
        EXPECT_EQ(status, 0) << lua_tostring(L(), -1);
        lua_pop(L(), 1);
    }
}

TEST_F(DocsTest, EnumerationNamesAndValuesAreTheModules) {
    const std::map<std::string, long> module = moduleEnumerations();
    ASSERT_EQ(module.size(), 7u + 12u + 5u + 7u + 6u + 11u) << "a name is in two tables";
    EXPECT_EQ(differences(describedByReference(readSource("docs/api.md")).enumValues, module), std::vector<std::string>{})
        << "docs/api.md";
    EXPECT_EQ(differences(describedByAnnotations(readSource("types/quillfen.lua")).enumValues, module), std::vector<std::string>{})
        << "types/quillfen.lua";
}

// Every function of the host interface has its row in docs/hosts.md, and
// every row there names a function of the interface.
TEST_F(DocsTest, TheHostGuideDescribesEveryHostOperation) {
    const std::string header = readSource("include/quillfen/host.h");
    std::set<std::string> declared;
    static const std::regex pureVirtual(R"(virtual [^;(]*?\b(\w+)\([^;]*\) = 0;)");
    for (std::sregex_iterator it(header.begin(), header.end(), pureVirtual), end; it != end; ++it)
        declared.insert((*it)[1]);
    EXPECT_GT(declared.size(), 30u);
    const std::string guide = readSource("docs/hosts.md");
    std::set<std::string> described;
    static const std::regex row(R"(\n\| (`\w+`(?:, `\w+`)*) \|)");
    static const std::regex name(R"(`(\w+)`)");
    for (std::sregex_iterator it(guide.begin(), guide.end(), row), end; it != end; ++it) {
        const std::string names = (*it)[1];
        for (std::sregex_iterator n(names.begin(), names.end(), name), nend; n != nend; ++n) described.insert((*n)[1]);
    }
    // The guide's other tables name the interfaces themselves.
    for (const char* other : {"HostEntry", "HostModuleManager", "LuaHost"}) described.erase(other);
    EXPECT_EQ(missingFrom(declared, described), std::set<std::string>{}) << "declared in host.h, no row in docs/hosts.md";
    EXPECT_EQ(missingFrom(described, declared), std::set<std::string>{}) << "a row in docs/hosts.md, not in host.h";
}

// Every link to a place in the guides leads to one of their headings.
TEST_F(DocsTest, LinksLeadToHeadings) {
    const std::map<std::string, std::string> docs = {{"api.md", readSource("docs/api.md")},
                                                     {"scenarios.md", readSource("docs/scenarios.md")},
                                                     {"testing.md", readSource("docs/testing.md")},
                                                     {"hosts.md", readSource("docs/hosts.md")},
                                                     {"quillfenlib.md", readSource("docs/quillfenlib.md")},
                                                     {"luacheck.md", readSource("docs/luacheck.md")}};
    static const std::regex link(R"(\]\(([\w.]*)#([^)]+)\))");
    int links = 0;
    for (const auto& [name, text] : docs) {
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            ++links;
            const std::string target = (*it)[1].length() > 0 ? (*it)[1].str() : name;
            ASSERT_EQ(docs.count(target), 1u) << name << " links to " << target;
            EXPECT_EQ(anchorsOf(docs.at(target)).count((*it)[2]), 1u) << name << ": no heading for " << (*it)[0];
        }
    }
    EXPECT_GT(links, 100);
}

// The world-control library's functions, as quillfen-host has them, are
// the ones docs/testing.md describes and types/quillfen_world.lua annotates.
TEST_F(DocsTest, TheWorldLibraryIsDescribedAndAnnotated) {
    int status = -1;
    const std::string listed = runHostProgram(
        {"--frames", "0", "-e", "for name in pairs(require('quillfen.world')) do print(name) end"}, &status);
    ASSERT_EQ(status, 0) << listed;
    std::set<std::string> library;
    for (const std::string& line : linesOf(listed)) library.insert(line);
    EXPECT_GE(library.size(), 10u);

    auto namesIn = [](const std::string& text, const std::regex& pattern) {
        std::set<std::string> names;
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) names.insert((*it)[1]);
        return names;
    };
    EXPECT_EQ(namesIn(readSource("types/quillfen_world.lua"), std::regex(R"(\nfunction world\.(\w+)\()")), library);
    EXPECT_EQ(namesIn(readSource("docs/testing.md"), std::regex(R"(\n\| `world\.(\w+)\()")) ,
              (std::set<std::string>{"RunFrames", "Pause", "SetAccount", "SetGroup", "PersonaChange", "Overlay",
                                     "Callback", "Apply", "Mark", "Transcript", "Calls", "Load"}));
    // The table's rows name the rest beside the first: Resume and IsPaused.
    const std::string doc = readSource("docs/testing.md");
    for (const std::string& name : library) EXPECT_NE(doc.find("`world." + name + "("), std::string::npos) << name;
}

// The usage the reference shows is the host's own --help, line for line.
TEST_F(DocsTest, TheHostUsageIsTheHosts) {
    int status = -1;
    const std::string help = runHostProgram({"--help"}, &status);
    ASSERT_EQ(status, 0) << help;

    const std::string reference = readSource("docs/api.md");
    const size_t usage = reference.find("```\nusage: quillfen-host [options] [script.lua [args...]]\n");
    ASSERT_NE(usage, std::string::npos) << "no usage block in docs/api.md";
    const size_t end = reference.find("\n```", usage + 3);
    const std::vector<std::string> documented = linesOf(reference.substr(usage + 4, end + 1 - (usage + 4)));
    std::vector<std::string> printed = linesOf(help);
    for (std::string& line : printed)  // a Windows build's text mode
        if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_GE(optionsOf(help).size(), 6u);
    for (size_t i = 0; i < std::max(documented.size(), printed.size()); ++i) {
        const std::string doc = i < documented.size() ? documented[i] : "(nothing)";
        const std::string out = i < printed.size() ? printed[i] : "(nothing)";
        if (doc != out) {
            ADD_FAILURE() << "docs/api.md's usage and --help part at their line " << i + 1 << ":\n  docs/api.md: " << doc
                          << "\n  --help:      " << out;
            break;
        }
    }
}

// Each Lua example of the reference runs without an error in two worlds, and
// prints what its "--> " comments say.
TEST_F(DocsTest, TheReferenceExamplesRun) {
    int examples = 0;
    for (const CodeBlock& block : codeBlocks(readSource("docs/api.md"))) {
        if (block.language != "lua") continue;
        ++examples;
        std::vector<std::string> expected;
        for (const std::string& line : linesOf(block.code)) {
            const size_t arrow = line.find("--> ");
            if (arrow != std::string::npos) expected.push_back(normalised(line.substr(arrow + 4)));
        }
        for (std::string_view world : {std::string_view(kSmallWorld), std::string_view()}) {
            std::set<std::string> printed;
            for (const std::string& line : linesOf(runExample(block, world))) printed.insert(normalised(line));
            for (const std::string& want : expected)
                EXPECT_EQ(printed.count(want), 1u) << "docs/api.md:" << block.line << " should print '" << want << "'; it printed:\n"
                                                   << joined(printed);
        }
    }
    EXPECT_GT(examples, 50);
}

// The reference's table of what a friend's signing in or out raises is what
// the module raises: each row's changes reported on a frame of their own.
TEST_F(DocsTest, TheEventOfEachSignInReportIsTheModules) {
    static const std::regex row(R"(^\| ((?:`k_EPersonaChange\w+`(?:, )?)+) \| (`Quillfen\w+`|none) \|$)");
    static const std::regex name(R"(`(k_EPersonaChange\w+)`)");
    std::vector<std::pair<std::string, std::string>> rows;  // the changes as a JSON list, the event
    bool inSection = false;
    for (const std::string& line : linesOf(readSource("docs/api.md"))) {
        if (line.rfind("#", 0) == 0) inSection = line == "### A friend signing in or out";
        std::smatch m;
        if (!inSection || !std::regex_match(line, m, row)) continue;
        const std::string names = m[1];
        std::string list;
        for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it)
            list += (list.empty() ? "\"" : ", \"") + (*it)[1].str() + "\"";
        const std::string event = m[2];
        rows.emplace_back("[" + list + "]", event == "none" ? "none" : event.substr(1, event.size() - 2));
    }
    ASSERT_GE(rows.size(), 5u) << "no table under \"### A friend signing in or out\"";
    std::string timeline;
    for (size_t i = 0; i < rows.size(); ++i)
        timeline += std::string(i ? ",\n" : "") + R"({"frame": )" + std::to_string(i + 1) +
                    R"(, "persona": "76561197960265731", "changes": )" + rows[i].first + "}";
    start(R"({"self": {"steamid": "76561197960287930", "name": "Alice"},
              "accounts": [{"steamid": "76561197960265731", "name": "Bob", "relationship": "k_EFriendRelationshipFriend",
                            "state": "k_EPersonaStateOnline", "game": {"appID": 4000}}],
              "timeline": [)" + timeline + "]}");
    run(R"lua(
      for _, e in ipairs({"QuillfenGameOverlayToggled", "QuillfenFriendNameChanged", "QuillfenFriendRelationshipChanged",
                          "QuillfenFriendAvatarChanged", "QuillfenFriendStatusChanged", "QuillfenFriendGameLaunched",
                          "QuillfenFriendGameClosed", "QuillfenFriendServerStatusChanged"}) do
        hook.Add(e, "docs", function() __qf_raised = e end)
      end
    )lua");
    for (const auto& [changes, event] : rows) {
        run("__qf_raised = 'none'");
        frame();
        EXPECT_EQ(eval("__qf_raised"), event) << "docs/api.md: " << changes;
    }
    EXPECT_EQ(errors, "");
}

// The .luacheckrc the luacheck guide shows is the one shipped,
// luacheck/example.luacheckrc, its comments aside: every line of it, in order.
TEST_F(DocsTest, TheLuacheckrcShownIsTheShippedOne) {
    const CodeBlock shown = blockWith(readSource("docs/luacheck.md"), "stds.quillfen = require", "docs/luacheck.md");
    std::vector<std::string> shipped;
    for (const std::string& line : linesOf(readSource("luacheck/example.luacheckrc")))
        if (!normalised(line).empty() && normalised(line).rfind("--", 0) != 0) shipped.push_back(line);
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(shown.code))
        if (!normalised(line).empty()) lines.push_back(line);
    EXPECT_EQ(lines, shipped) << "docs/luacheck.md:" << shown.line;
}

// The busted run the testing guide shows prints what the party example's
// tests print when run so, the time they took aside. (busted needs a C
// module of the machine's own architecture: the 64-bit Linux builds.)
TEST_F(DocsTest, TheBustedRunShownIsTheExamples) {
#if defined(_WIN32)
    GTEST_SKIP() << "busted runs in the 64-bit Linux builds";
#else
    const std::string command = "cd examples/party && quillfen-host --scenario party.json /usr/bin/busted";
    if (sizeof(void*) == 4 || access("/usr/bin/busted", X_OK) != 0) GTEST_SKIP() << "busted runs in the 64-bit Linux builds";
    const CodeBlock shown = blockWith(readSource("docs/testing.md"), "$ " + command + "\n", "docs/testing.md");
    const std::string expected = shown.code.substr(shown.code.find('\n') + 1);

    auto quoted = [](const std::string& text) {
        std::string q = "'";
        for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    const std::string line = "cd " + quoted(std::string(QUILLFEN_SOURCE_DIR) + "/examples/party") + " && " +
                             quoted(QUILLFEN_HOST_PATH) + " --scenario party.json /usr/bin/busted 2>&1";
    std::FILE* pipe = popen(line.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << printed;

    static const std::regex seconds(R"(: [0-9.]+ seconds)");
    EXPECT_EQ(std::regex_replace(expected, seconds, ": N seconds"), std::regex_replace(printed, seconds, ": N seconds"))
        << "docs/testing.md:" << shown.line;
#endif
}

// Each JSON example of the scenario guide loads: whole files as they are,
// fragments as a game or a timeline entry (of an account or of a group).
TEST_F(DocsTest, TheScenarioExamplesLoad) {
    int examples = 0;
    for (const CodeBlock& block : codeBlocks(readSource("docs/scenarios.md"))) {
        if (block.language != "json") continue;
        ++examples;
        const std::string forms[] = {
            block.code,
            R"({"accounts": [{"steamid": "1", )" + block.code + "}]}",
            R"({"accounts": [{"steamid": "76561197960266731"}], "timeline": [)" + block.code + "]}",
            R"({"groups": [{"steamid": "103582791429521412"}], "timeline": [)" + block.code + "]}",
        };
        std::string firstError;
        bool loaded = false;
        for (const std::string& form : forms) {
            std::string error;
            loaded = loaded || steamsim::loadScenario(form, "docs/scenarios.md", &error);
            if (firstError.empty()) firstError = error;
        }
        EXPECT_TRUE(loaded) << "docs/scenarios.md:" << block.line << ":\n" << block.code << firstError;
    }
    EXPECT_GE(examples, 4);
}

// The complete example does what the text under it says, frame by frame.
TEST_F(DocsTest, TheCompleteScenarioExampleBehavesAsDescribed) {
    const std::vector<CodeBlock> blocks = codeBlocks(readSource("docs/scenarios.md"));
    auto complete = std::find_if(blocks.begin(), blocks.end(), [](const CodeBlock& b) { return b.language == "json"; });
    ASSERT_NE(complete, blocks.end());
    start(complete->code);
    run(R"lua(
      local function log(event)
        hook.Add(event, "docs", function(value)
          local who = type(value) == "boolean" and tostring(value) or value:FriendName()
          print(FrameNumber() .. " " .. event .. " " .. who)
        end)
      end
      for _, e in ipairs({"QuillfenFriendStatusChanged", "QuillfenFriendRelationshipChanged",
                          "QuillfenFriendGameClosed", "QuillfenGameOverlayToggled"}) do log(e) end
      print(quillfen.FriendCount(0x04), quillfen.FriendCount(0x02), quillfen.FriendByIndex(0, 0x04):FriendName())
      local game = quillfen.FriendByIndex(0, 0x04):GameInfo()
      print(game:AppInfo():AppID(), game:ServerIP() .. ":" .. game:ServerPort())
    )lua");
    for (int i = 0; i < 7; ++i) frame();
    EXPECT_EQ(console,
              "1\t1\tBob\n"
              "4000\t192.168.1.10:27015\n"
              "2 QuillfenFriendStatusChanged Bob\n"
              "3 QuillfenFriendRelationshipChanged Carol\n"
              "4 QuillfenFriendGameClosed Bob\n"
              "5 QuillfenGameOverlayToggled true\n"
              "6 QuillfenGameOverlayToggled false\n");
    EXPECT_EQ(errors, "");
}

}  // namespace
}  // namespace quillfen::testing
