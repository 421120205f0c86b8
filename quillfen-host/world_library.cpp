// require("quillfen.world"): the simulated client's world, driven from Lua.
//
// Every change goes through the simulator's own timeline entries
// (steamsim::applyNow), so a change made here is checked as the scenario
// loader checks one and does exactly what the same entry in a scenario's
// timeline does.
#include "world_library.h"

#include "interrupt.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <type_traits>
#include <utility>
#include <vector>

#include <lua.hpp>
#include <nlohmann/json.hpp>
#include <steamsim/control.h>

namespace quillfen_host {

// The flag goes down on every way out of the frame, an exception included.
void WorldControl::runFrame() {
    if (!frame_ || shuttingDown_) return;
    struct InFrame {
        bool& flag;
        explicit InFrame(bool& f) : flag(f) { flag = true; }
        ~InFrame() { flag = false; }
    } inFrame(inFrame_);
    frame_();
}

bool WorldControl::takeError(int frame, std::string_view report) {
    if (!taking_) return false;
    if (errors_.count++ == 0) {
        errors_.frame = frame;
        errors_.first.assign(report);
    }
    return true;
}

namespace {

using json = nlohmann::json;

constexpr const char* kName = "quillfen.world";
// As many frames as the host runs by itself at most.
constexpr lua_Number kMostFrames = 100000;

struct Context {
    luahost::ReferenceHost* host;
    WorldControl* control;
};

Context& context(lua_State* L) { return *static_cast<Context*>(lua_touserdata(L, lua_upvalueindex(1))); }

// ---------------------------------------------------------------- failures

// Lua errors are longjmps under PUC Lua: no C++ object with a destructor may
// be alive in a frame that raises. So the functions check their arguments'
// types with luaL_* first, before they make any such object, and report
// every later fault here: `guarded` raises it once they have returned.
struct Failure {
    int arg = 0;  // the argument at fault; 0 for an error of no argument
    bool failed = false;
    char message[4096] = "";

    int fail(int argument, const std::string& path, const std::string& what) {
        arg = argument;
        failed = true;
        const std::string text = path.empty() ? what : path + ": " + what;
        std::snprintf(message, sizeof message, "%s", text.c_str());
        return -1;
    }
};
static_assert(std::is_trivially_destructible_v<Failure>, "a Failure is alive while guarded raises");

// F answers its number of results, or -1 with `failure` filled. A C++
// exception (memory) must not cross Lua's frames either: it becomes the error.
// The stack room a function may take while its C++ objects are alive: made
// before any is, so that taking it there cannot raise (a table of Lua values
// converted nests nine deep at most, three slots a level).
constexpr int kStackRoom = 40;

template <int (*F)(lua_State*, Failure&)>
int guarded(lua_State* L) {
    luaL_checkstack(L, kStackRoom, "nested too deep");
    Failure failure;
    int results = -1;
    try {
        results = F(L, failure);
    } catch (const std::bad_alloc&) {
        failure.fail(0, "", "not enough memory");
    } catch (const std::exception& e) {
        failure.fail(0, "", e.what());
    }
    if (results >= 0) return results;
    if (failure.arg > 0) {
        // Lua's own wording when it can name the function (as the caller
        // calls it), else with the library's name for it (pcall(w.Load, x)).
        lua_Debug ar;
        if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name != nullptr)
            return luaL_argerror(L, failure.arg, failure.message);
        return luaL_error(L, "bad argument #%d to '%s.%s' (%s)", failure.arg, kName,
                          lua_tostring(L, lua_upvalueindex(2)), failure.message);
    }
    return luaL_error(L, "%s: %s", kName, failure.message);
}

// ---------------------------------------------------------------- Lua to JSON

// Keys whose value is a list even when it is empty.
bool listKey(std::string_view key) {
    return key == "members" || key == "join" || key == "leave" || key == "changes" || key == "accounts" ||
           key == "groups" || key == "timeline" || key == "nameHistory";
}

// A Lua path for a JSON pointer into the entry: "/set/members/0" is
// "set.members[1]".
std::string luaPath(std::string_view pointer) {
    std::string path;
    while (!pointer.empty() && pointer[0] == '/') {
        pointer.remove_prefix(1);
        const size_t end = std::min(pointer.find('/'), pointer.size());
        const std::string token(pointer.substr(0, end));
        pointer.remove_prefix(end);
        if (!token.empty() && token.size() < 10 && token.find_first_not_of("0123456789") == std::string::npos) {
            path += "[" + std::to_string(std::stoul(token) + 1) + "]";
        } else {
            path += (path.empty() ? "" : ".") + token;
        }
    }
    return path;
}

// The most values a world table may expand to, a table used in several
// places counting at each (a world of 100,000 accounts holds fewer): tables
// that share subtables level after level would expand exponentially.
constexpr size_t kMostWorldValues = size_t(1) << 20;

// A table already converted: its JSON and how many values it holds. A
// table used in several places (shared subtables) is converted once.
struct Converted {
    json value;
    size_t values = 0;
};

// What converts a Lua value: the argument it belongs to, for faults.
struct Converter {
    lua_State* L;
    int arg;
    Failure& failure;
    std::unordered_map<const void*, Converted> converted{};
    size_t values = 0;

    bool value(int index, const std::string& path, std::string_view key, int depth, json* out);
    bool table(int index, const std::string& path, std::string_view key, int depth, json* out);
    bool tableOnce(int index, const std::string& path, std::string_view key, int depth, json* out);
    bool refuse(const std::string& path, const std::string& what) {
        failure.fail(arg, path, what);
        return false;
    }
};

// A table: a list when its keys are 1..n, an object when they are strings.
bool Converter::table(int index, const std::string& path, std::string_view key, int depth, json* out) {
    if (depth > 8 || !lua_checkstack(L, 4)) return refuse(path, "tables nested too deep");
    // A proxy (its fields behind __index) cannot be listed: Load reads a
    // table's own fields, so it refuses one rather than load it empty.
    if (lua_getmetatable(L, index)) {
        lua_pushliteral(L, "__index");
        lua_rawget(L, -2);
        const bool proxy = !lua_isnil(L, -1);
        lua_pop(L, 2);
        if (proxy)
            return refuse(path, "a table with __index in its metatable (a proxy): Load reads a table's own fields, "
                                "give a plain table");
    }
    const void* identity = lua_topointer(L, index);
    if (auto seen = converted.find(identity); seen != converted.end()) {
        values += seen->second.values;
        if (values > kMostWorldValues) return refuse(path, "more than " + std::to_string(kMostWorldValues) +
                                                               " values, a table used in several places counting at each");
        *out = seen->second.value;
        return true;
    }
    const size_t valuesBefore = values;
    if (!tableOnce(index, path, key, depth, out)) return false;
    // An empty table's JSON depends on its key: only others are kept.
    if (!out->empty()) converted.emplace(identity, Converted{*out, values - valuesBefore});
    return true;
}

bool Converter::tableOnce(int index, const std::string& path, std::string_view key, int depth, json* out) {
    const size_t length = lua_objlen(L, index);
    size_t count = 0;
    bool stringKeys = true;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        ++count;
        stringKeys = stringKeys && lua_type(L, -2) == LUA_TSTRING;
        lua_pop(L, 1);
    }
    if (count == 0) {
        *out = listKey(key) ? json::array() : json::object();
        return true;
    }
    if (count == length) {
        *out = json::array();
        for (size_t i = 1; i <= length; ++i) {
            lua_rawgeti(L, index, static_cast<int>(i));
            json item;
            const bool ok = value(lua_gettop(L), path + "[" + std::to_string(i) + "]", "", depth + 1, &item);
            lua_pop(L, 1);
            if (!ok) return false;
            out->push_back(std::move(item));
        }
        return true;
    }
    if (!stringKeys) return refuse(path, "a list or a table with string keys expected");
    *out = json::object();
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -2, &length);  // a string key: not converted in place
        const std::string name(text, length);
        json item;
        if (!value(lua_gettop(L), path.empty() ? name : path + "." + name, name, depth + 1, &item)) {
            lua_pop(L, 2);
            return false;
        }
        (*out)[name] = std::move(item);
        lua_pop(L, 1);
    }
    return true;
}

// Keys whose whole numbers are identifiers, which a decimal string holds
// past 2^53; a list's items are those of its key.
bool identifierKey(std::string_view key, const std::string& path) {
    if (key == "steamid" || key == "persona" || key == "group" || key == "gameid") return true;
    if (!key.empty() || path.empty() || path.back() != ']') return false;
    const size_t open = path.rfind('[');
    const std::string list = path.substr(0, open);
    for (const char* name : {"members", "join", "leave"}) {
        const size_t n = std::strlen(name);
        if (list.size() >= n && list.compare(list.size() - n, n, name) == 0) return true;
    }
    return false;
}

bool Converter::value(int index, const std::string& path, std::string_view key, int depth, json* out) {
    if (++values > kMostWorldValues)
        return refuse(path, "more than " + std::to_string(kMostWorldValues) +
                                " values, a table used in several places counting at each");
    switch (lua_type(L, index)) {
        case LUA_TBOOLEAN:
            // A table cannot hold nil: `game = false` stops playing.
            if (key == "game" && !lua_toboolean(L, index)) *out = nullptr;
            else *out = lua_toboolean(L, index) != 0;
            return true;
        case LUA_TNUMBER: {
            // Said as Lua writes the number (nan, inf, 9.007199254741e+15).
            const lua_Number x = lua_tonumber(L, index);
            if (x == std::floor(x) && std::fabs(x) < 9007199254740992.0) {
                *out = x < 0 ? json(static_cast<int64_t>(x)) : json(static_cast<uint64_t>(x));
                return true;
            }
            // Written here, as Lua writes it, not by lua_tostring, which
            // allocates: a memory error then would pass the JSON being made.
            char written[64];
            if (std::isnan(x))
                std::snprintf(written, sizeof written, "nan");
            else if (std::isinf(x))
                std::snprintf(written, sizeof written, "%s", x < 0 ? "-inf" : "inf");
            else
                std::snprintf(written, sizeof written, LUA_NUMBER_FMT, x);
            const std::string shown = written;
            if (!std::isfinite(x)) return refuse(path, "a number expected, got " + shown);
            if (x == std::floor(x) && identifierKey(key, path))
                return refuse(path, "a whole number below 2^53 expected (give a larger identifier as a decimal "
                                    "string), got " + shown);
            if (x == std::floor(x)) return refuse(path, "a whole number below 2^53 expected, got " + shown);
            *out = x;
            return true;
        }
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            *out = std::string(text, length);
            return true;
        }
        case LUA_TTABLE:
            return table(index, path, key, depth, out);
        case LUA_TUSERDATA: {
            size_t size = 0;
            const void* record = context(L).host->recordOf(L, index, quillfen::kTypeCSteamID, &size);
            if (record != nullptr && size >= 8) {
                uint32_t words[2];
                std::memcpy(words, record, sizeof words);
                *out = std::to_string((uint64_t(words[1]) << 32) | words[0]);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return refuse(path, std::string("unexpected ") + luaL_typename(L, index));
}

// ---------------------------------------------------------------- entries

// Makes an entry happen now, or fills `failure`: a place in "/set/..." is
// argument `setArg`'s, "/persona" and "/group" argument `idArg`'s, any other
// the entry's (argument 1).
int apply(const json& entry, int idArg, int setArg, Failure& failure) {
    std::string text;
    try {
        text = entry.dump();
    } catch (const json::type_error&) {  // a Lua string that is not UTF-8
        return failure.fail(setArg > 0 ? setArg : 1, "", "text that is not UTF-8");
    }
    std::string error;
    if (steamsim::applyNow(text, &error)) return 0;
    const size_t colon = error.find(": ");
    std::string place = colon == std::string::npos ? "" : error.substr(0, colon);
    if (place == "(top level)") place.clear();  // the entry itself
    const std::string fault = colon == std::string::npos ? error : error.substr(colon + 2);
    if (setArg > 0 && place.rfind("/set", 0) == 0) return failure.fail(setArg, luaPath(place.substr(4)), fault);
    if (idArg > 0 && (place == "/persona" || place == "/group")) return failure.fail(idArg, "", fault);
    if (setArg > 0 && place.rfind("/changes", 0) == 0) return failure.fail(setArg, luaPath(place.substr(8)), fault);
    return failure.fail(1, !place.empty() && place[0] == '/' ? luaPath(place) : place, fault);
}

// An identifier argument: a CSteamID, or its decimal text or number.
void checkId(lua_State* L, int arg) {
    const int type = lua_type(L, arg);
    if (type != LUA_TSTRING && type != LUA_TNUMBER && type != LUA_TUSERDATA) luaL_typerror(L, arg, "CSteamID");
}

// ---------------------------------------------------------------- functions

// RunFrames([n]): n frames now (1 by default), each in every state, as the
// host runs them; answers the frame number after them. The Lua errors of
// those frames (a hook's) are its own: after the last frame it raises the
// first, with how many there were, and the host neither writes nor counts
// them, so the test that drove the frames fails, or catches it.
int runFrames(lua_State* L, Failure& failure) {
    Context& c = context(L);
    const lua_Number n = luaL_optnumber(L, 1, 1);
    if (!(n >= 0 && n <= kMostFrames && n == std::floor(n)))
        return failure.fail(1, "", "a count of frames from 0 to " + std::to_string(int(kMostFrames)) + " expected");
    if (c.control->inFrame()) return failure.fail(0, "", "RunFrames cannot run inside a frame (from a hook)");
    if (c.control->shuttingDown()) return failure.fail(0, "", "RunFrames cannot run once the host shuts down");
    c.control->beginTakingErrors();
    // The first signal stops the frames too: none runs after it.
    for (lua_Number i = 0; i < n && !quillfen_host::interrupted(); ++i) c.control->runFrame();
    if (quillfen_host::interrupted()) {
        c.control->endTakingErrors();
        return failure.fail(0, "", "RunFrames: interrupted!");
    }
    const WorldControl::FrameErrors& errors = c.control->endTakingErrors();
    if (errors.count > 0) {
        const std::string what = errors.count == 1
                                     ? "a hook raised an error in frame " + std::to_string(errors.frame)
                                     : std::to_string(errors.count) + " hook errors in its frames; the first, in frame " +
                                           std::to_string(errors.frame);
        return failure.fail(0, "", "RunFrames: " + what + ": " + errors.first);
    }
    lua_pushinteger(L, steamsim::frameNumber());
    return 1;
}

int pause(lua_State* L, Failure&) {
    context(L).control->setPaused(true);
    return 0;
}

int resume(lua_State* L, Failure&) {
    context(L).control->setPaused(false);
    return 0;
}

int isPaused(lua_State* L, Failure&) {
    lua_pushboolean(L, context(L).control->paused());
    return 1;
}

// Apply(entry): a timeline entry without its frame, now.
int applyEntry(lua_State* L, Failure& failure) {
    luaL_checktype(L, 1, LUA_TTABLE);
    json entry;
    if (!Converter{L, 1, failure}.value(1, "", "", 0, &entry)) return -1;
    return apply(entry, 0, 0, failure);
}

// SetAccount(id, fields), SetGroup(id, fields): what a timeline entry's
// `set` changes, for the account (or the local user) or the group.
int setWhat(lua_State* L, const char* about, Failure& failure) {
    checkId(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    json id;
    json set;
    if (!Converter{L, 1, failure}.value(1, "", "", 0, &id) || !Converter{L, 2, failure}.value(2, "", "set", 0, &set))
        return -1;
    return apply(json{{about, std::move(id)}, {"set", std::move(set)}}, 1, 2, failure);
}

int setAccount(lua_State* L, Failure& failure) { return setWhat(L, "persona", failure); }
int setGroup(lua_State* L, Failure& failure) { return setWhat(L, "group", failure); }

// PersonaChange(id, changes): changes a list of k_EPersonaChange names or
// numbers, or one number of bits.
int personaChange(lua_State* L, Failure& failure) {
    checkId(L, 1);
    if (lua_type(L, 2) != LUA_TNUMBER && lua_type(L, 2) != LUA_TTABLE)
        luaL_typerror(L, 2, "table of change names or number");
    json id;
    json changes;
    if (!Converter{L, 1, failure}.value(1, "", "", 0, &id) || !Converter{L, 2, failure}.value(2, "", "changes", 0, &changes))
        return -1;
    if (!changes.is_array()) changes = json::array({std::move(changes)});
    return apply(json{{"persona", std::move(id)}, {"changes", std::move(changes)}}, 1, 2, failure);
}

int overlay(lua_State* L, Failure& failure) {
    luaL_checktype(L, 1, LUA_TBOOLEAN);
    return apply(json{{"overlay", lua_toboolean(L, 1) != 0}}, 0, 0, failure);
}

// Callback(id, data): any callback by its number, with data as bytes.
int callback(lua_State* L, Failure& failure) {
    const lua_Number id = luaL_checknumber(L, 1);
    size_t length = 0;
    const char* data = luaL_optlstring(L, 2, "", &length);
    if (!(id == std::floor(id) && id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max()))
        return failure.fail(1, "", "a callback number expected");
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return apply(json{{"callback", static_cast<int64_t>(id)}, {"data", std::move(hex)}}, 0, 0, failure);
}

// Mark(): where the transcript stands: the number of its next line.
int mark(lua_State* L, Failure&) {
    lua_pushnumber(L, static_cast<lua_Number>(steamsim::transcriptFirstLine() + steamsim::transcript().size()));
    return 1;
}

// A transcript line's JSON as Lua values. (Only a memory error can raise
// here, with the line's json alive.)
void pushJson(lua_State* L, const json& v) {
    luaL_checkstack(L, 4, "transcript line nested too deep");
    switch (v.type()) {
        case json::value_t::object:
            lua_createtable(L, 0, static_cast<int>(v.size()));
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (it.value().is_null()) continue;
                lua_pushlstring(L, it.key().data(), it.key().size());
                pushJson(L, it.value());
                lua_rawset(L, -3);
            }
            break;
        case json::value_t::array:
            lua_createtable(L, static_cast<int>(v.size()), 0);
            for (size_t i = 0; i < v.size(); ++i) {
                pushJson(L, v[i]);
                lua_rawseti(L, -2, static_cast<int>(i + 1));
            }
            break;
        case json::value_t::string: {
            const std::string& text = v.get_ref<const std::string&>();
            lua_pushlstring(L, text.data(), text.size());
            break;
        }
        case json::value_t::boolean:
            lua_pushboolean(L, v.get<bool>());
            break;
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            lua_pushnumber(L, v.get<double>());
            break;
        default:
            lua_pushnil(L);
            break;
    }
}

// One transcript line pushed into the table of lines, in a protected call
// (lua_cpcall): the table by a registry reference, as the call's own stack
// holds only its argument.
struct PushedLine {
    const json* line;
    int index;
    int table;
};
int pushLine(lua_State* L) {
    const PushedLine& p = *static_cast<const PushedLine*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, p.table);
    pushJson(L, *p.line);
    lua_rawseti(L, -2, p.index);
    return 0;
}

// The first line a mark argument at `arg` selects (absent: the first kept
// line of this world), or -1 with `failure` filled. A mark must be of this
// world (made since the last Load) and its lines still kept.
int64_t markedLine(lua_State* L, int arg, Failure& failure) {
    const uint64_t kept = steamsim::transcriptFirstLine();
    const uint64_t end = kept + steamsim::transcript().size();
    if (lua_isnoneornil(L, arg)) return static_cast<int64_t>(kept);
    const lua_Number n = luaL_checknumber(L, arg);
    if (!(n >= 0 && n == std::floor(n) && n < 9007199254740992.0))
        return failure.fail(arg, "", "a mark from Mark() expected");
    const uint64_t from = static_cast<uint64_t>(n);
    const std::string mark = "the mark " + std::to_string(from);
    if (from > end) return failure.fail(arg, "", mark + " lies in the future: the transcript is at " + std::to_string(end));
    if (from < steamsim::transcriptWorldStart())
        return failure.fail(arg, "", mark + " was made before the last Load, whose transcript begins at " +
                                         std::to_string(steamsim::transcriptWorldStart()));
    if (from < kept)
        return failure.fail(arg, "", mark + " fell off the transcript: it keeps the last " +
                                         std::to_string(steamsim::transcriptKeptLines()) +
                                         " lines at least, and begins at " + std::to_string(kept) + " now");
    return static_cast<int64_t>(from);
}

// Transcript([mark]): the lines since the mark (absent: every line kept
// of this world), each a table of the line's fields.
int transcript(lua_State* L, Failure& failure) {
    const int64_t from = markedLine(L, 1, failure);
    if (from < 0) return -1;
    const std::vector<std::string>& lines = steamsim::transcript();
    const size_t first = static_cast<size_t>(uint64_t(from) - steamsim::transcriptFirstLine());
    lua_createtable(L, static_cast<int>(lines.size() - first), 0);
    // Each line's JSON is pushed in a protected call of its own: a memory
    // error there ends that call, and this frame's JSON is destroyed before
    // the error is raised again.
    lua_pushvalue(L, -1);
    const int table = luaL_ref(L, LUA_REGISTRYINDEX);
    int status = 0;
    for (size_t i = first; i < lines.size() && status == 0; ++i) {
        const json line = json::parse(lines[i]);
        PushedLine pushed{&line, static_cast<int>(i - first + 1), table};
        status = lua_cpcall(L, pushLine, &pushed);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, table);  // its slot is there: no allocation
    if (status != 0) {
        const char* message = lua_tostring(L, -1);  // Lua's own message: a string
        failure.fail(0, "", message != nullptr ? message : "not enough memory");
        lua_pop(L, 2);
        return -1;
    }
    return 1;
}

// Calls(op[, mark]): the lines of the operation `op` since the mark, as
// Transcript gives them. Only the lines that name it are parsed.
int calls(lua_State* L, Failure& failure) {
    size_t length = 0;
    const char* op = luaL_checklstring(L, 1, &length);
    const int64_t from = markedLine(L, 2, failure);
    if (from < 0) return -1;
    // The table first, before any C++ object is made: pushing may raise.
    lua_newtable(L);
    lua_pushvalue(L, -1);
    const int table = luaL_ref(L, LUA_REGISTRYINDEX);
    const std::string name(op, length);
    // Every line has "op":"name","args":[ with a name of letters, digits and
    // underscores; any other text names no operation.
    const bool plain = !name.empty() && name.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
    const std::string field = "\"op\":\"" + name + "\",";
    const std::vector<std::string>& lines = steamsim::transcript();
    int count = 0;
    int status = 0;
    for (size_t i = static_cast<size_t>(uint64_t(from) - steamsim::transcriptFirstLine());
         i < lines.size() && status == 0; ++i) {
        if (!plain || lines[i].find(field) == std::string::npos) continue;
        const json line = json::parse(lines[i]);
        if (line.value("op", "") != name) continue;
        // In a protected call of its own, as Transcript pushes each line.
        PushedLine pushed{&line, ++count, table};
        status = lua_cpcall(L, pushLine, &pushed);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, table);
    if (status != 0) {
        const char* message = lua_tostring(L, -1);
        failure.fail(0, "", message != nullptr ? message : "not enough memory");
        lua_pop(L, 2);
        return -1;
    }
    return 1;
}

// Load's options (argument 2): `timeline`, false for a world that holds
// still (the file's timeline left out).
bool loadOptions(lua_State* L, bool* timeline, Failure& failure) {
    if (lua_isnoneornil(L, 2)) return true;
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
        const bool named = lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "timeline") == 0;
        if (!named) {
            lua_pop(L, 1);
            if (lua_type(L, -1) != LUA_TSTRING) {
                failure.fail(2, "", std::string("unexpected ") + luaL_typename(L, -1) + " key (expected timeline)");
                return false;
            }
            failure.fail(2, "", "unknown key '" + std::string(lua_tostring(L, -1)) + "' (expected timeline)");
            return false;
        }
        if (lua_type(L, -1) != LUA_TBOOLEAN) {
            failure.fail(2, "timeline", std::string("boolean expected, got ") + luaL_typename(L, -1));
            return false;
        }
        *timeline = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
    }
    return true;
}

// A world given as a Lua table: the scenario format's keys and values, as
// SetAccount takes a `set`. A fault is argument 1's, at its Lua place.
bool loadTable(lua_State* L, Failure& failure) {
    json world;
    if (!Converter{L, 1, failure}.value(1, "", "", 0, &world)) return false;
    std::string text;
    try {
        text = world.dump();
    } catch (const json::type_error&) {
        failure.fail(1, "", "text that is not UTF-8");
        return false;
    }
    static const std::string kSource = "the world table";
    std::string error;
    if (steamsim::loadScenario(text, kSource, &error)) return true;
    // A line "<source>: <place>: <fault>" for each mistake, the place a JSON
    // pointer: each said at its Lua place, one a line.
    std::string said;
    size_t start = 0;
    while (start < error.size()) {
        const size_t end = std::min(error.find('\n', start), error.size());
        const std::string line = error.substr(start, end - start);
        start = end + 1;
        std::string rest = line.rfind(kSource + ": ", 0) == 0 ? line.substr(kSource.size() + 2) : line;
        const size_t colon = rest.find(": ");
        std::string place = colon == std::string::npos ? "" : rest.substr(0, colon);
        const std::string fault = colon == std::string::npos ? rest : rest.substr(colon + 2);
        if (place == "(top level)") place.clear();
        if (!place.empty() && place[0] == '/') place = luaPath(place);
        said += (said.empty() ? "" : "\n") + (place.empty() || colon == std::string::npos ? fault : place + ": " + fault);
    }
    failure.fail(1, "", said);
    return false;
}

// Load(world[, options]): another world, a scenario file's (world a path)
// or a table's; the whole world is replaced, at frame 0, and the transcript
// starts again (a mark made before is refused). With {timeline = false}
// the world holds still: only what the caller changes happens.
int load(lua_State* L, Failure& failure) {
    const int type = lua_type(L, 1);
    if (type != LUA_TSTRING && type != LUA_TTABLE) luaL_typerror(L, 1, "scenario path or world table");
    bool timeline = true;
    if (!loadOptions(L, &timeline, failure)) return -1;
    if (context(L).control->shuttingDown()) return failure.fail(0, "", "Load cannot run once the host shuts down");
    if (type == LUA_TTABLE) {
        if (!loadTable(L, failure)) return -1;
    } else {
        size_t length = 0;
        const char* path = lua_tolstring(L, 1, &length);
        if (length == 0) return failure.fail(1, "", "an empty path: give a scenario file's path");
        if (std::strlen(path) != length)
            return failure.fail(1, "", "a path with a zero byte in it: no file has such a name");
        std::string error;
        if (!steamsim::loadScenarioFile(std::string(path, length), &error)) return failure.fail(0, "", error);
    }
    if (!timeline) steamsim::clearTimeline();
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"RunFrames", guarded<runFrames>},
    {"Pause", guarded<pause>},
    {"Resume", guarded<resume>},
    {"IsPaused", guarded<isPaused>},
    {"Apply", guarded<applyEntry>},
    {"SetAccount", guarded<setAccount>},
    {"SetGroup", guarded<setGroup>},
    {"PersonaChange", guarded<personaChange>},
    {"Overlay", guarded<overlay>},
    {"Callback", guarded<callback>},
    {"Mark", guarded<mark>},
    {"Transcript", guarded<transcript>},
    {"Calls", guarded<calls>},
    {"Load", guarded<load>},
};

int openLibrary(lua_State* L) {
    Context& c = context(L);
    if (!c.control->simulated()) return luaL_error(L, "%s drives the simulated client, and --client replaces it", kName);
    lua_createtable(L, 0, static_cast<int>(std::size(kFunctions)));
    for (const luaL_Reg& f : kFunctions) {
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_pushstring(L, f.name);  // its name, for the errors of a call Lua cannot name
        lua_pushcclosure(L, f.func, 2);
        lua_setfield(L, -2, f.name);
    }
    return 1;
}

}  // namespace

void openWorldLibrary(luahost::ReferenceHost& host, WorldControl& control) {
    lua_State* L = host.state();
    auto* c = static_cast<Context*>(lua_newuserdata(L, sizeof(Context)));
    *c = Context{&host, &control};
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushvalue(L, -3);
    lua_pushcclosure(L, openLibrary, 1);
    lua_setfield(L, -2, kName);
    lua_pop(L, 3);
}

}  // namespace quillfen_host
