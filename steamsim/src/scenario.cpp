// The scenario loader: a JSON text becomes a World, or a message that names
// the file, the place (JSON pointer, or line:column for syntax errors) and the
// fault.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "names.h"
#include "world.h"

namespace steamsim {

void renameAccount(Account& account, const std::string& name) {
    if (name == account.name) return;
    if (account.nameHistory.size() >= kNameHistoryLimit) account.nameHistory.resize(kNameHistoryLimit - 1);
    account.nameHistory.insert(account.nameHistory.begin(), std::move(account.name));
    account.name = name;
}

void applyChange(World& world, uint64_t id, const AccountChange& change) {
    if (Account* persona = world.findPersona(id)) {
        if (change.name) renameAccount(*persona, *change.name);
        if (change.state) persona->state = *change.state;
        if (change.changesGame) persona->game = change.game;
    }
    if (Account* account = world.findAccount(id)) {
        if (change.relationship) world.setRelationship(*account, *change.relationship);
    }
}

void applyGroupChange(World& world, uint64_t id, const GroupChange& change) {
    Group* group = world.findGroup(id);
    if (group == nullptr) return;
    if (change.name) group->name = *change.name;
    if (change.members) group->members = *change.members;
    for (uint64_t member : change.join) {
        if (std::find(group->members.begin(), group->members.end(), member) == group->members.end())
            group->members.push_back(member);
    }
    for (uint64_t member : change.leave) {
        group->members.erase(std::remove(group->members.begin(), group->members.end(), member), group->members.end());
    }
}

namespace {

using json = nlohmann::json;

struct Fault {
    std::string place;
    std::string message;
};

[[noreturn]] void fail(const std::string& place, std::string message) { throw Fault{place, std::move(message)}; }

// The most mistakes of a file said at once.
constexpr size_t kMostMistakes = 10;

// Noted once `most` mistakes are: reading stops there.
struct Enough {};

// The mistakes of one reading. A reader throws a Fault at the first thing it
// cannot read; where reading can go on past that (the next key of an object,
// the next item of a list, the next entry), `attempt` notes the fault and
// goes on, so every mistake is said, up to `most`.
class Mistakes {
public:
    explicit Mistakes(size_t most) : most_(most) {}

    template <typename Read>
    bool attempt(Read&& read) {
        try {
            read();
            return true;
        } catch (Fault& fault) {
            note(std::move(fault));
            return false;
        }
    }
    void note(Fault fault) {
        faults_.push_back(std::move(fault));
        if (faults_.size() >= most_) throw Enough{};
    }
    const std::vector<Fault>& faults() const { return faults_; }
    bool none() const { return faults_.empty(); }

private:
    size_t most_;
    std::vector<Fault> faults_;
};

// A key in a pointer: '~' and '/' as JSON pointers escape them, control
// characters (a zero byte too, which would end the message) as \xNN.
std::string escapePointerToken(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

std::string at(const std::string& place, std::string_view key) { return place + "/" + escapePointerToken(key); }
std::string at(const std::string& place, size_t index) { return place + "/" + std::to_string(index); }

// A text from the file, quoted for a message: control characters escaped,
// long texts cut at a character boundary.
std::string quote(std::string_view text) {
    constexpr size_t kMax = 64;
    std::string out = "'";
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i >= kMax && (c & 0xC0) != 0x80) break;
        if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else if (c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    if (i < text.size()) out += "...";
    out += "'";
    return out;
}

// Parser messages echo what was read: bytes that are not UTF-8 are escaped.
std::string validUtf8(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = length > 0 && i + length <= text.size();
        for (size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
            ++i;
        }
    }
    return out;
}

// A value for a message: texts quoted, everything else as JSON.
std::string shown(const json& v) {
    if (v.is_string()) return "string " + quote(v.get_ref<const std::string&>());
    if (v.is_object() || v.is_array()) return v.type_name();
    return std::string(v.type_name()) + " " + v.dump();
}

// First pass over the text: syntax errors with their line and column, and
// duplicate keys, which the document would otherwise drop silently.
// Line and column of a byte offset, as the parser counts them: bytes, from 1.
std::string lineAndColumn(std::string_view text, size_t position) {
    const size_t read = std::min(position, text.size());
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < read; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return std::to_string(line) + ":" + std::to_string(std::max<size_t>(read - lineStart, 1));
}

// A scenario is text: a zero byte anywhere, where the parser would stop
// reading, is refused at its place.
bool findZeroByte(std::string_view text, std::string* place) {
    const size_t zero = text.find('\0');
    if (zero == std::string_view::npos) return false;
    *place = lineAndColumn(text, zero + 1);
    return true;
}
constexpr const char* kZeroByte = "a zero byte: a scenario is JSON text, and nothing may follow its value";

// What the first pass lets the document hold: arrays and objects nested
// this deep at the most (a scenario nests five levels), and this many values
// in all (a scenario of 64 MiB, the most a file may be, holds fewer than one
// for each 8 bytes): the memory of the document built after is bounded.
constexpr size_t kMostScenarioNesting = 64;
constexpr size_t kMostScenarioValues = size_t(8) << 20;

class SyntaxCheck final : public nlohmann::json_sax<json> {
public:
    explicit SyntaxCheck(std::string_view text) : text_(text) {}

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& key) override {
        Level& level = levels_.back();
        if (!level.keys.insert(key).second) {
            place = at(containerPointer(), key);
            fault = "duplicate key " + quote(key);
            return false;
        }
        level.key = key;
        return true;
    }
    bool end_object() override {
        levels_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override {
        levels_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) override {
        place = lineAndColumn(text_, position);
        // A number no double holds: said so, with its first digits only.
        if (ex.id == 406) {
            fault = "a number too large to hold: " + validUtf8(token.substr(0, 20)) + (token.size() > 20 ? "..." : "");
            return false;
        }
        // The parser's own wording, without its prefix and position.
        std::string what = ex.what();
        const size_t column = what.find("column ");
        const size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
        if (colon != std::string::npos) what = what.substr(colon + 2);
        else if (what.rfind("[json.exception.", 0) == 0 && what.find("] ") != std::string::npos)
            what = what.substr(what.find("] ") + 2);
        fault = validUtf8(what);
        return false;
    }

    std::string place;
    std::string fault;

private:
    struct Level {
        bool array;
        size_t count;
        std::string key;
        std::set<std::string> keys;
    };

    bool value() {
        if (!levels_.empty() && levels_.back().array) ++levels_.back().count;
        if (++values_ > kMostScenarioValues) {
            place = levels_.empty() ? "(top level)"
                    : levels_.back().array ? at(containerPointer(), levels_.back().count - 1)
                                           : at(containerPointer(), levels_.back().key);
            fault = "more than " + std::to_string(kMostScenarioValues) +
                    " values (texts, numbers, arrays, objects): more than a scenario of 64 MiB holds";
            return false;
        }
        return true;
    }
    // An array or an object begins: nested at most kMostScenarioNesting
    // deep, so that the document built after stays within a bound.
    bool open(bool array) {
        if (!value()) return false;
        levels_.push_back(Level{array, 0, {}, {}});
        if (levels_.size() > kMostScenarioNesting) {
            place = containerPointer();
            if (place.empty()) place = "(top level)";
            fault = "arrays and objects nested more than " + std::to_string(kMostScenarioNesting) +
                    " deep (a scenario nests a few levels)";
            return false;
        }
        return true;
    }
    size_t values_ = 0;
    // The pointer of the innermost open container.
    std::string containerPointer() const {
        std::string out;
        for (size_t i = 0; i + 1 < levels_.size(); ++i) {
            const Level& level = levels_[i];
            out = level.array ? at(out, level.count - 1) : at(out, level.key);
        }
        return out;
    }

    std::string_view text_;
    std::vector<Level> levels_;
};

// An object, its unknown keys each a mistake; the known ones are read after.
const json& expectObject(const json& v, const std::string& place, std::initializer_list<const char*> keys, Mistakes& m) {
    if (!v.is_object()) fail(place, "expected an object, got " + shown(v));
    for (auto it = v.begin(); it != v.end(); ++it) {
        bool known = false;
        for (const char* key : keys) known = known || it.key() == key;
        if (!known) {
            std::string list;
            for (const char* key : keys) list += (list.empty() ? "" : ", ") + std::string(key);
            m.note(Fault{at(place, it.key()), "unknown key " + quote(it.key()) + " (expected one of " + list + ")"});
        }
    }
    return v;
}

const json& expectArray(const json& v, const std::string& place) {
    if (!v.is_array()) fail(place, "expected an array, got " + shown(v));
    return v;
}

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool readBool(const json& v, const std::string& place) {
    if (!v.is_boolean()) fail(place, "expected true or false, got " + shown(v));
    return v.get<bool>();
}

std::string readString(const json& v, const std::string& place) {
    if (!v.is_string()) fail(place, "expected a string, got " + shown(v));
    return v.get<std::string>();
}

int64_t readInteger(const json& v, const std::string& place, int64_t min, int64_t max) {
    bool inRange = false;
    int64_t value = 0;
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        inRange = u <= static_cast<uint64_t>(max);
        value = static_cast<int64_t>(u);
        inRange = inRange && value >= min;
    } else if (v.is_number_integer()) {
        value = v.get<int64_t>();
        inRange = value >= min && value <= max;
    }
    if (!inRange) {
        fail(place, "expected an integer from " + std::to_string(min) + " to " + std::to_string(max) + ", got " +
                        shown(v));
    }
    return value;
}

// Identifiers are decimal texts of the unsigned 64-bit value; numbers are
// taken below 2^53, where a JSON number is still exact.
uint64_t readId(const json& v, const std::string& place) {
    constexpr uint64_t kExactLimit = uint64_t(1) << 53;
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        uint64_t value = 0;
        bool ok = !text.empty();
        for (char c : text) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + digit;
        }
        if (!ok) fail(place, "bad identifier " + quote(text) + ": expected the decimal digits of an unsigned 64-bit value");
        return value;
    }
    if (v.is_number_unsigned() && v.get<uint64_t>() < kExactLimit) return v.get<uint64_t>();
    if (v.is_number()) {
        fail(place, "bad identifier " + v.dump() +
                        ": identifiers given as numbers must be whole numbers from 0 below 2^53; give larger ones as decimal strings");
    }
    fail(place, "expected an identifier (a decimal string), got " + shown(v));
}

int32_t readEnum(const json& v, const std::string& place, const EnumTable& table) {
    if (v.is_string()) {
        int64_t value = 0;
        const std::string& name = v.get_ref<const std::string&>();
        if (!table.valueOf(name, &value)) fail(place, std::string("unknown ") + table.what + " name " + quote(name) + table.hintFor(name));
        return static_cast<int32_t>(value);
    }
    if (v.is_number_integer()) {
        return static_cast<int32_t>(readInteger(v, place, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    fail(place, std::string("expected a ") + table.prefix + " name or a number, got " + shown(v));
}

uint32_t readChanges(const json& v, const std::string& place, Mistakes& m) {
    expectArray(v, place);
    uint32_t flags = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        m.attempt([&] {
            const json& item = v[i];
            const std::string itemPlace = at(place, i);
            if (item.is_string()) {
                int64_t value = 0;
                const std::string& name = item.get_ref<const std::string&>();
                if (!kPersonaChanges.valueOf(name, &value)) fail(itemPlace, "unknown persona change name " + quote(name) + kPersonaChanges.hintFor(name));
                flags |= static_cast<uint32_t>(value);
            } else if (item.is_number_integer()) {
                flags |= static_cast<uint32_t>(readInteger(item, itemPlace, 0, 0xFFFFFFFF));
            } else {
                fail(itemPlace, "expected a k_EPersonaChange name or a number, got " + shown(item));
            }
        });
    }
    return flags;
}

uint32_t readIp(const json& v, const std::string& place) {
    if (v.is_number()) return static_cast<uint32_t>(readInteger(v, place, 0, 0xFFFFFFFF));
    if (!v.is_string()) fail(place, "expected an IPv4 address (dotted text or a 32-bit number), got " + shown(v));
    const std::string& text = v.get_ref<const std::string&>();
    uint32_t address = 0;
    int parts = 0;
    size_t i = 0;
    bool ok = true;
    while (ok && parts < 4) {
        if (parts > 0) {
            if (i >= text.size() || text[i] != '.') {
                ok = false;
                break;
            }
            ++i;
        }
        size_t digits = 0;
        uint32_t part = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            part = part * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        ok = digits > 0 && part <= 255;
        address = (address << 8) | part;
        ++parts;
    }
    if (!ok || i != text.size()) fail(place, "bad IPv4 address " + quote(text) + ": expected four numbers 0 to 255 joined by dots");
    return address;
}

std::vector<uint8_t> readHex(const json& v, const std::string& place) {
    const std::string text = readString(v, place);
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    bool ok = text.size() % 2 == 0;
    for (size_t i = 0; ok && i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        ok = high >= 0 && low >= 0;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    if (!ok) fail(place, "bad hex data " + quote(text) + ": expected pairs of hex digits");
    return bytes;
}

Game readGame(const json& v, const std::string& place, Mistakes& m) {
    expectObject(v, place, {"gameid", "appID", "kind", "modID", "ip", "port", "queryPort"}, m);
    Game game;
    const json* gameId = member(v, "gameid");
    const json* appId = member(v, "appID");
    const json* kind = member(v, "kind");
    const json* modId = member(v, "modID");
    if (gameId != nullptr) {
        m.attempt([&] {
            if (appId != nullptr || kind != nullptr || modId != nullptr) {
                fail(at(place, "gameid"), "give either 'gameid' or 'appID', 'kind' and 'modID', not both");
            }
            game.gameId = readId(*gameId, at(place, "gameid"));
        });
    } else {
        uint64_t app = 0, k = 0, mod = 0;
        if (appId) m.attempt([&] { app = static_cast<uint64_t>(readInteger(*appId, at(place, "appID"), 0, 0xFFFFFF)); });
        if (kind) m.attempt([&] { k = static_cast<uint64_t>(readInteger(*kind, at(place, "kind"), 0, 0xFF)); });
        if (modId) m.attempt([&] { mod = static_cast<uint64_t>(readInteger(*modId, at(place, "modID"), 0, 0xFFFFFFFF)); });
        game.gameId = mod << 32 | k << 24 | app;
    }
    if (const json* ip = member(v, "ip")) m.attempt([&] { game.ip = readIp(*ip, at(place, "ip")); });
    if (const json* port = member(v, "port"))
        m.attempt([&] { game.port = static_cast<uint16_t>(readInteger(*port, at(place, "port"), 0, 0xFFFF)); });
    if (const json* port = member(v, "queryPort")) {
        m.attempt([&] { game.queryPort = static_cast<uint16_t>(readInteger(*port, at(place, "queryPort"), 0, 0xFFFF)); });
    }
    return game;
}

std::optional<Game> readOptionalGame(const json& v, const std::string& place, Mistakes& m) {
    if (v.is_null()) return std::nullopt;
    return readGame(v, place, m);
}

// A name as the client has it: a C text, so no zero byte inside.
std::string readName(const json& v, const std::string& place) {
    std::string name = readString(v, place);
    if (name.find('\0') != std::string::npos) fail(place, "a name cannot hold a zero byte (\\u0000)");
    return name;
}

std::vector<std::string> readNames(const json& v, const std::string& place, Mistakes& m) {
    expectArray(v, place);
    std::vector<std::string> names;
    for (size_t i = 0; i < v.size(); ++i) m.attempt([&] { names.push_back(readName(v[i], at(place, i))); });
    return names;
}

void readClient(const json& v, const std::string& place, ClientFlags* flags, Mistakes& m) {
    expectObject(v, place,
                 {"interface", "pipe", "user", "userInterface", "friendsInterfaces", "friends002", "friends005", "loggedOn"}, m);
    const struct {
        const char* key;
        bool ClientFlags::*field;
    } fields[] = {{"interface", &ClientFlags::interface},
                  {"pipe", &ClientFlags::pipe},
                  {"user", &ClientFlags::user},
                  {"userInterface", &ClientFlags::userInterface},
                  {"friendsInterfaces", &ClientFlags::friendsInterfaces},
                  {"friends002", &ClientFlags::friends002},
                  {"friends005", &ClientFlags::friends005},
                  {"loggedOn", &ClientFlags::loggedOn}};
    for (const auto& field : fields) {
        if (const json* value = member(v, field.key))
            m.attempt([&] { flags->*field.field = readBool(*value, at(place, field.key)); });
    }
}

// Shared by the local user and the accounts; `account` says which keys
// apply. `idRead` says whether the steamid was read (absent is read for the
// local user).
Account readPersona(const json& v, const std::string& place, bool account, Mistakes& m, bool* idRead) {
    if (account) {
        expectObject(v, place, {"steamid", "name", "accountName", "state", "relationship", "nameHistory", "game"}, m);
    } else {
        expectObject(v, place, {"steamid", "name", "state", "nameHistory", "game"}, m);
    }
    Account out;
    *idRead = true;
    if (const json* id = member(v, "steamid")) {
        *idRead = m.attempt([&] { out.steamId = readId(*id, at(place, "steamid")); });
    } else if (account) {
        *idRead = false;
        m.note(Fault{place, "missing key 'steamid'"});
    }
    if (const json* name = member(v, "name")) m.attempt([&] { out.name = readName(*name, at(place, "name")); });
    if (const json* name = member(v, "accountName"))
        m.attempt([&] { out.accountName = readName(*name, at(place, "accountName")); });
    if (const json* state = member(v, "state"))
        m.attempt([&] { out.state = readEnum(*state, at(place, "state"), kPersonaStates); });
    if (const json* rel = member(v, "relationship")) {
        m.attempt([&] { out.relationship = readEnum(*rel, at(place, "relationship"), kFriendRelationships); });
    }
    if (const json* history = member(v, "nameHistory"))
        m.attempt([&] { out.nameHistory = readNames(*history, at(place, "nameHistory"), m); });
    if (const json* game = member(v, "game")) m.attempt([&] { out.game = readOptionalGame(*game, at(place, "game"), m); });
    return out;
}

// A list of members, none twice.
std::vector<uint64_t> readMembers(const json& v, const std::string& place, Mistakes& m) {
    expectArray(v, place);
    std::vector<uint64_t> members;
    std::unordered_map<uint64_t, size_t> seen;
    for (size_t i = 0; i < v.size(); ++i) {
        m.attempt([&] {
            const uint64_t member = readId(v[i], at(place, i));
            auto listed = seen.find(member);
            if (listed != seen.end())
                fail(at(place, i), "member " + std::to_string(member) + " is already listed at " + at(place, listed->second));
            seen.emplace(member, i);
            members.push_back(member);
        });
    }
    return members;
}

// `idRead` as readPersona's.
Group readGroup(const json& v, const std::string& place, Mistakes& m, bool* idRead) {
    expectObject(v, place, {"steamid", "name", "members"}, m);
    Group out;
    const json* id = member(v, "steamid");
    if (id == nullptr) {
        *idRead = false;
        m.note(Fault{place, "missing key 'steamid'"});
    } else {
        *idRead = m.attempt([&] { out.steamId = readId(*id, at(place, "steamid")); });
    }
    if (const json* name = member(v, "name")) m.attempt([&] { out.name = readName(*name, at(place, "name")); });
    if (const json* members = member(v, "members"))
        m.attempt([&] { out.members = readMembers(*members, at(place, "members"), m); });
    return out;
}

GroupChange readGroupChange(const json& v, const std::string& place, Mistakes& m) {
    expectObject(v, place, {"name", "members", "join", "leave"}, m);
    GroupChange change;
    if (const json* name = member(v, "name")) m.attempt([&] { change.name = readName(*name, at(place, "name")); });
    if (const json* members = member(v, "members"))
        m.attempt([&] { change.members = readMembers(*members, at(place, "members"), m); });
    if (const json* join = member(v, "join")) m.attempt([&] { change.join = readMembers(*join, at(place, "join"), m); });
    if (const json* leave = member(v, "leave")) m.attempt([&] { change.leave = readMembers(*leave, at(place, "leave"), m); });
    return change;
}

AccountChange readChange(const json& v, const std::string& place, bool localUser, Mistakes& m) {
    expectObject(v, place, {"name", "state", "relationship", "game"}, m);
    AccountChange change;
    if (const json* name = member(v, "name")) m.attempt([&] { change.name = readName(*name, at(place, "name")); });
    if (const json* state = member(v, "state"))
        m.attempt([&] { change.state = readEnum(*state, at(place, "state"), kPersonaStates); });
    if (const json* rel = member(v, "relationship")) {
        m.attempt([&] {
            if (localUser) fail(at(place, "relationship"), "the local user has no relationship to itself");
            change.relationship = readEnum(*rel, at(place, "relationship"), kFriendRelationships);
        });
    }
    if (const json* game = member(v, "game")) {
        change.changesGame = true;
        m.attempt([&] { change.game = readOptionalGame(*game, at(place, "game"), m); });
    }
    return change;
}

// What an entry does, without its frame: the loader's entries and those
// that happen now share it.
void readEntryBody(const json& v, const std::string& place, const World& world, TimelineEntry& entry, Mistakes& m) {
    const json* persona = member(v, "persona");
    const json* group = member(v, "group");
    const json* changes = member(v, "changes");
    const json* set = member(v, "set");
    if (group != nullptr) {
        const json* groupSet = set;
        set = nullptr;
        if (persona != nullptr) {
            // Which of the two the rest is about is not known.
            m.note(Fault{place, "an entry is about a 'persona' or a 'group', not both: give each its own entry"});
            return;
        }
        if (changes != nullptr) {
            m.note(Fault{at(place, "changes"), "'changes' reports a persona change: it needs 'persona', not 'group'"});
            changes = nullptr;
        }
        m.attempt([&] {
            entry.group = readId(*group, at(place, "group"));
            if (groupSet == nullptr) fail(place, "'group' needs 'set', what changes in the group");
            if (world.findGroup(entry.group) == nullptr)
                fail(at(place, "group"), "no group has the steamid " + std::to_string(entry.group));
        });
        if (groupSet != nullptr) m.attempt([&] { entry.groupSet = readGroupChange(*groupSet, at(place, "set"), m); });
    }
    bool localUser = false;
    if (persona != nullptr) {
        entry.hasPersona = true;
        m.attempt([&] {
            entry.persona = readId(*persona, at(place, "persona"));
            // A change reported for an account the client does not know would
            // reach no one a script can ask about: a misspelt identifier.
            if (world.findPersona(entry.persona) == nullptr)
                fail(at(place, "persona"), "no account or local user has the steamid " + std::to_string(entry.persona));
            localUser = world.findAccount(entry.persona) == nullptr;
        });
    } else if (changes != nullptr || set != nullptr) {
        m.note(Fault{place, std::string("'") + (set != nullptr ? "set" : "changes") + "' needs 'persona', the account it is about"});
    }
    if (set != nullptr) m.attempt([&] { entry.set = readChange(*set, at(place, "set"), localUser, m); });
    if (changes != nullptr) m.attempt([&] { entry.changes = readChanges(*changes, at(place, "changes"), m); });
    if (const json* overlay = member(v, "overlay")) m.attempt([&] { entry.overlay = readBool(*overlay, at(place, "overlay")); });
    const json* callback = member(v, "callback");
    const json* data = member(v, "data");
    if (callback != nullptr) {
        m.attempt([&] {
            entry.callbackId = static_cast<int32_t>(readInteger(*callback, at(place, "callback"), std::numeric_limits<int32_t>::min(),
                                                                std::numeric_limits<int32_t>::max()));
        });
        if (data != nullptr) m.attempt([&] { entry.data = readHex(*data, at(place, "data")); });
    } else if (data != nullptr) {
        m.note(Fault{place, "'data' needs 'callback', the callback it belongs to"});
    }
}

TimelineEntry readEntry(const json& v, const std::string& place, const World& world, Mistakes& m) {
    expectObject(v, place, {"frame", "persona", "group", "changes", "set", "overlay", "callback", "data"}, m);
    TimelineEntry entry;
    const json* frame = member(v, "frame");
    if (frame == nullptr) {
        m.note(Fault{place, "missing key 'frame'"});
    } else {
        m.attempt([&] {
            if (frame->is_number_integer() &&
                (frame->is_number_unsigned() ? frame->get<uint64_t>() == 0 : frame->get<int64_t>() < 1)) {
                fail(at(place, "frame"), "frames count from 1, got " + frame->dump());
            }
            entry.frame = static_cast<int>(readInteger(*frame, at(place, "frame"), 1, std::numeric_limits<int>::max()));
        });
    }
    readEntryBody(v, place, world, entry, m);
    return entry;
}

void readWorld(const json& doc, World& world, Mistakes& m) {
    if (!doc.is_object()) fail("(top level)", "expected an object, got " + shown(doc));
    expectObject(doc, "", {"client", "self", "accounts", "groups", "timeline"}, m);
    if (const json* client = member(doc, "client")) m.attempt([&] { readClient(*client, "/client", &world.flags, m); });
    if (const json* self = member(doc, "self")) {
        bool idRead = true;
        m.attempt([&] { world.self = readPersona(*self, "/self", false, m, &idRead); });
    }
    if (const json* accounts = member(doc, "accounts")) {
        m.attempt([&] {
            expectArray(*accounts, "/accounts");
            // Where in the file each account and account name is listed
            // (an account with a mistake in its identifier is not).
            std::unordered_map<uint64_t, size_t> listedAt;
            std::unordered_map<std::string, size_t> accountNames;
            for (size_t i = 0; i < accounts->size(); ++i) {
                m.attempt([&] {
                    const std::string place = at("/accounts", i);
                    bool idRead = false;
                    Account account = readPersona((*accounts)[i], place, true, m, &idRead);
                    if (!idRead) return;  // no identifier to list it under
                    if (account.steamId == 0) fail(at(place, "steamid"), "steamid 0 is no account");
                    if (account.steamId == world.self.steamId)
                        fail(at(place, "steamid"), "the local user's steamid: the local user is not one of its own accounts");
                    auto known = listedAt.find(account.steamId);
                    if (known != listedAt.end()) {
                        fail(at(place, "steamid"), "account " + std::to_string(account.steamId) + " is already listed at " +
                                                       at("/accounts", known->second));
                    }
                    if (!account.accountName.empty()) {
                        auto used = accountNames.find(account.accountName);
                        if (used != accountNames.end()) {
                            m.note(Fault{at(place, "accountName"), "account name " + quote(account.accountName) +
                                                                       " is already used at " + at("/accounts", used->second)});
                        } else {
                            accountNames.emplace(account.accountName, i);
                        }
                    }
                    listedAt.emplace(account.steamId, i);
                    world.accountIndex.emplace(account.steamId, world.accounts.size());
                    world.accounts.push_back(std::move(account));
                });
            }
        });
    }
    if (const json* groups = member(doc, "groups")) {
        m.attempt([&] {
            expectArray(*groups, "/groups");
            std::unordered_map<uint64_t, size_t> listedAt;
            for (size_t i = 0; i < groups->size(); ++i) {
                m.attempt([&] {
                    const std::string place = at("/groups", i);
                    bool idRead = false;
                    Group group = readGroup((*groups)[i], place, m, &idRead);
                    if (!idRead) return;
                    if (group.steamId == world.self.steamId || world.accountIndex.count(group.steamId) != 0)
                        fail(at(place, "steamid"), "steamid " + std::to_string(group.steamId) + " is an account's, not a group's");
                    auto known = listedAt.find(group.steamId);
                    if (known != listedAt.end()) {
                        fail(at(place, "steamid"), "group " + std::to_string(group.steamId) + " is already listed at " +
                                                       at("/groups", known->second));
                    }
                    listedAt.emplace(group.steamId, i);
                    world.groupIndex.emplace(group.steamId, world.groups.size());
                    world.groups.push_back(std::move(group));
                });
            }
        });
    }
    if (const json* timeline = member(doc, "timeline")) {
        m.attempt([&] {
            expectArray(*timeline, "/timeline");
            for (size_t i = 0; i < timeline->size(); ++i)
                m.attempt([&] { world.timeline.push_back(readEntry((*timeline)[i], at("/timeline", i), world, m)); });
            std::stable_sort(world.timeline.begin(), world.timeline.end(),
                             [](const TimelineEntry& a, const TimelineEntry& b) { return a.frame < b.frame; });
        });
    }
}

}  // namespace

bool parseEntry(std::string_view text, const World& world, TimelineEntry* entry, std::string* error) {
    auto report = [&](const std::string& place, const std::string& fault) {
        if (error != nullptr) *error = (place.empty() ? std::string("(top level)") : place) + ": " + fault;
        return false;
    };
    std::string zeroAt;
    if (findZeroByte(text, &zeroAt)) return report(zeroAt, kZeroByte);
    SyntaxCheck check(text);
    if (!json::sax_parse(text.begin(), text.end(), &check)) return report(check.place, check.fault);
    // One mistake at most: an entry made now is refused at its first.
    Mistakes mistakes(1);
    try {
        const json v = json::parse(text.begin(), text.end());
        mistakes.attempt([&] {
            expectObject(v, "", {"persona", "group", "changes", "set", "overlay", "callback", "data"}, mistakes);
            *entry = TimelineEntry{};
            readEntryBody(v, "", world, *entry, mistakes);
        });
    } catch (const Enough&) {
    } catch (const std::exception& ex) {
        return report("", ex.what());
    }
    if (!mistakes.none()) return report(mistakes.faults()[0].place, mistakes.faults()[0].message);
    return true;
}

bool parseScenario(std::string_view text, std::string_view sourceName, World* world, std::string* error) {
    auto report = [&](const std::string& place, const std::string& fault) {
        if (error != nullptr) *error = std::string(sourceName) + ": " + place + ": " + fault;
        return false;
    };
    std::string zeroAt;
    if (findZeroByte(text, &zeroAt)) return report(zeroAt, kZeroByte);
    SyntaxCheck check(text);
    if (!json::sax_parse(text.begin(), text.end(), &check)) return report(check.place, check.fault);
    Mistakes mistakes(kMostMistakes);
    bool enough = false;
    try {
        const json doc = json::parse(text.begin(), text.end());
        mistakes.attempt([&] { readWorld(doc, *world, mistakes); });
    } catch (const Enough&) {
        enough = true;
    } catch (const std::exception& ex) {
        return report("(top level)", ex.what());
    }
    if (mistakes.none()) return true;
    // One line for each mistake, in the order of the reading.
    std::string lines;
    for (const Fault& fault : mistakes.faults()) {
        report(fault.place, fault.message);
        if (error != nullptr) lines += (lines.empty() ? "" : "\n") + *error;
    }
    if (enough) {
        lines += "\n" + std::string(sourceName) + ": the first " + std::to_string(kMostMistakes) +
                 " mistakes only; there may be more after them";
    }
    if (error != nullptr) *error = std::move(lines);
    return false;
}

bool scenarioFromText(std::string_view text, std::string_view sourceName, Scenario* scenario, std::string* error) {
    World world;
    if (!parseScenario(text, sourceName, &world, error)) return false;
    *scenario = std::move(static_cast<Scenario&>(world));
    return true;
}

}  // namespace steamsim
