#include "recorder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <lua.hpp>
#include <nlohmann/json.hpp>
#include <quillfen/steam.h>
#include <steamsim/control.h>

namespace quillfen_host {
namespace {

using quillfen::CGameID;
using quillfen::CSteamID;
using quillfen::steamIDFrom;
using Json = nlohmann::ordered_json;

// Earlier names asked for at the most, as the simulated client keeps them.
constexpr int kNameHistoryLimit = 100;

struct Game {
    uint64_t gameId = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
    uint16_t queryPort = 0;
};

struct Persona {
    uint64_t id = 0;
    std::string name;
    int32_t state = 0;
    int32_t relationship = 0;
    std::vector<std::string> history;  // most recent first
    std::optional<Game> game;
};

struct Group {
    uint64_t id = 0;
    std::string name;
    std::vector<uint64_t> members;
};

struct Entry {
    int frame = 0;
    bool overlay = false;  // an overlay entry (`active`), else a persona one
    bool active = false;
    uint64_t persona = 0;
    uint32_t change = 0;           // the change bit that chose the event
    std::optional<uint32_t> flags;  // the report's every change bit, when the client shows them
    bool self = false;             // the persona is the local user
    std::optional<Persona> after;  // the account's values, for `set`
};

// An enumerated value by its name, or as the number when it has none.
template <size_t N>
Json enumValue(const quillfen::SteamEnumName (&names)[N], int32_t value) {
    for (const quillfen::SteamEnumName& n : names)
        if (n.value == value) return n.name;
    return value;
}

// Change bits as a timeline's `changes`: the names, then any bits without one.
Json changeNames(uint32_t flags) {
    Json out = Json::array();
    for (const quillfen::SteamEnumName& n : quillfen::kEPersonaChangeNames) {
        if ((flags & uint32_t(n.value)) == 0) continue;
        out.push_back(n.name);
        flags &= ~uint32_t(n.value);
    }
    if (flags != 0) out.push_back(flags);
    return out;
}

// The simulated client shows the report the module raises the event of, the
// last it fetched: its change bits, when it is about this account and holds
// the change that chose the event.
std::optional<uint32_t> reportedChanges(uint64_t id, uint32_t change) {
    int32_t callbackId = 0;
    std::vector<uint8_t> data;
    if (!steamsim::lastFetchedCallback(&callbackId, &data) || callbackId != quillfen::kCallbackPersonaStateChange ||
        data.size() < sizeof(quillfen::PersonaStateChangeRecord))
        return std::nullopt;
    CSteamID reported;
    uint32_t flags = 0;
    std::memcpy(&reported, data.data() + offsetof(quillfen::PersonaStateChangeRecord, steamID), sizeof reported);
    std::memcpy(&flags, data.data() + offsetof(quillfen::PersonaStateChangeRecord, changeFlags), sizeof flags);
    if (reported.value() != id || (flags & change) == 0) return std::nullopt;
    return flags;
}

std::string text(const char* answer) { return answer != nullptr ? answer : ""; }

std::string dotted(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
           "." + std::to_string(ip & 0xFF);
}

// The client, as the module reaches it: SteamClient007 from CreateInterface,
// a pipe and the global user, SteamUser012, SteamFriends005 and 002.
struct Client {
    quillfen::ISteamClient007* client = nullptr;
    quillfen::HSteamPipe pipe = 0;
    quillfen::HSteamUser user = 0;
    quillfen::ISteamUser012* user012 = nullptr;
    quillfen::ISteamFriends005* friends005 = nullptr;
    quillfen::ISteamFriends002* friends002 = nullptr;
    bool loggedOn = false;

    void connect(void* createInterface) {
        if (createInterface == nullptr) return;
        auto create = reinterpret_cast<quillfen::CreateInterfaceFunction>(createInterface);
        client = static_cast<quillfen::ISteamClient007*>(create(QUILLFEN_STEAMCLIENT007, nullptr));
        if (client == nullptr) return;
        pipe = client->createPipe();
        user = client->connectToGlobalUser(pipe);
        user012 = static_cast<quillfen::ISteamUser012*>(client->userInterface(user, pipe, QUILLFEN_STEAMUSER012));
        friends005 =
            static_cast<quillfen::ISteamFriends005*>(client->friendsInterface(user, pipe, QUILLFEN_STEAMFRIENDS005));
        friends002 =
            static_cast<quillfen::ISteamFriends002*>(client->friendsInterface(user, pipe, QUILLFEN_STEAMFRIENDS002));
        loggedOn = user012 != nullptr && user012->isLoggedOn();
    }

    uint64_t localSteamID() const {
        return user012 != nullptr ? steamIDFrom(user012, &quillfen::ISteamUser012::localSteamID).value() : 0;
    }

    // An account's (or the local user's) values as the client answers them.
    Persona look(uint64_t id, bool self) const {
        Persona p;
        p.id = id;
        const CSteamID sid = CSteamID::fromValue(id);
        if (friends005 != nullptr) {
            if (self) {
                p.name = text(friends005->personaName());
                p.state = friends005->personaState();
            } else {
                p.name = text(friends005->friendName(sid));
                p.state = friends005->friendPersonaState(sid);
                p.relationship = friends005->friendRelationship(sid);
            }
            for (int i = 0; i < kNameHistoryLimit; ++i) {
                std::string earlier = text(friends005->friendNameHistory(sid, i));
                if (earlier.empty()) break;
                p.history.push_back(std::move(earlier));
            }
        }
        // The game as the module asks it: of SteamFriends005 when the client
        // has no SteamFriends002.
        if (friends002 != nullptr) {
            CGameID game;
            uint32_t ip = 0;
            uint16_t port = 0, queryPort = 0;
            if (friends002->gamePlayed(sid, &game, &ip, &port, &queryPort)) p.game = Game{game.value(), ip, port, queryPort};
        } else if (friends005 != nullptr) {
            alignas(8) uint8_t bytes[quillfen::kFriendGameInfoBytes] = {};
            if (friends005->friendGamePlayed(sid, bytes)) {
                const quillfen::FriendGameInfoRecord r = quillfen::readFriendGameInfo(bytes);
                p.game = Game{r.game.value(), r.ip, r.port, r.queryPort};
            }
        }
        return p;
    }
};

// The simulated client's transcript is the module's: the recorder's own
// calls stay out of it.
class QuietTranscript {
public:
    explicit QuietTranscript(bool simulated) : simulated_(simulated) {
        if (simulated_) steamsim::setTranscriptPaused(true);
    }
    ~QuietTranscript() {
        if (simulated_) steamsim::setTranscriptPaused(false);
    }
    QuietTranscript(const QuietTranscript&) = delete;
    QuietTranscript& operator=(const QuietTranscript&) = delete;

private:
    bool simulated_;
};

// --anonymise: every identifier becomes a made-up one of the same universe,
// type and instance, numbered in the order the file names them from an
// account number far above those Steam has handed out; every name
// a made-up one of its owner, the same for the same name; every server
// address a made-up private one. An empty name stays empty, 0 stays 0.
class Anonymiser {
public:
    static constexpr uint32_t kFirstMadeUpAccount = 4000000000u;

    explicit Anonymiser(bool on) : on_(on) {}

    uint64_t id(uint64_t real) {
        if (!on_ || real == 0) return real;
        auto [it, added] = ids_.try_emplace(real, 0);
        if (added) {
            const uint32_t high = CSteamID::fromValue(real).high;
            it->second = (uint64_t(high) << 32) | (kFirstMadeUpAccount + ++numbers_[high]);
        }
        return it->second;
    }

    // `owner` names the account or group the name belongs to ("Player 3",
    // "Group 1"); its first name is that, the next ones numbered after it.
    std::string name(const std::string& owner, const std::string& real) {
        if (!on_ || real.empty()) return real;
        std::vector<std::string>& seen = names_[owner];
        size_t i = 0;
        while (i < seen.size() && seen[i] != real) ++i;
        if (i == seen.size()) seen.push_back(real);
        return i == 0 ? owner : owner + " (" + std::to_string(i + 1) + ")";
    }

    std::string ownerOf(uint64_t real, bool self, bool group) {
        if (self) return "Local User";
        auto [it, added] = owners_.try_emplace(real, std::string());
        if (added) it->second = group ? "Group " + std::to_string(++groups_) : "Player " + std::to_string(++players_);
        return it->second;
    }

    uint32_t ip(uint32_t real) {
        if (!on_ || real == 0) return real;
        auto [it, added] = ips_.try_emplace(real, 0);
        if (added) it->second = 0x0A000000u + uint32_t(ips_.size());  // 10.0.0.1, 10.0.0.2, ...
        return it->second;
    }

private:
    bool on_;
    std::map<uint64_t, uint64_t> ids_;
    std::map<uint32_t, uint32_t> numbers_;  // the last account number given, by the id's high word
    std::map<std::string, std::vector<std::string>> names_;
    std::map<uint64_t, std::string> owners_;
    std::map<uint32_t, uint32_t> ips_;
    int players_ = 0;
    int groups_ = 0;
};

}  // namespace

struct Recorder::Impl {
    std::FILE* file = nullptr;
    std::string path;
    bool anonymise = false;
    bool simulated = false;
    bool started = false;
    Client client;
    Persona self;
    std::vector<Persona> accounts;  // listed with "all", then the others seen
    std::set<uint64_t> known;       // the accounts' identifiers
    std::vector<Group> groups;
    std::set<uint64_t> groupIds;
    std::vector<Entry> timeline;

    bool isSelf(uint64_t id) const { return id == self.id; }
    bool canBeAccount(uint64_t id) const { return id != 0 && !isSelf(id) && groupIds.count(id) == 0; }

    // An account the client did not list: in no friend list at the start.
    void addUnlisted(Persona p) {
        p.relationship = quillfen::kRelationshipNone;
        known.insert(p.id);
        accounts.push_back(std::move(p));
    }

    void lookAtTheWorld();
    Json persona(Anonymiser& a, const Persona& p, bool self);
    Json game(Anonymiser& a, const std::optional<Game>& g);
    Json document();
};

void Recorder::Impl::lookAtTheWorld() {
    const Client& c = client;
    self = c.look(c.localSteamID(), true);
    if (c.friends005 == nullptr) return;
    const int32_t count = c.friends005->friendCount(quillfen::kFriendFlagAll);
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t id = steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, i,
                                        int32_t(quillfen::kFriendFlagAll))
                                .value();
        if (id == 0 || isSelf(id) || !known.insert(id).second) continue;
        accounts.push_back(c.look(id, false));
    }
    const int32_t groupCount = c.friends005->groupCount();
    for (int32_t i = 0; i < groupCount; ++i) {
        const CSteamID gid = steamIDFrom(c.friends005, &quillfen::ISteamFriends005::groupByIndex, i);
        if (gid.value() == 0 || known.count(gid.value()) != 0 || isSelf(gid.value()) || !groupIds.insert(gid.value()).second)
            continue;
        Group g;
        g.id = gid.value();
        g.name = text(c.friends005->groupName(gid));
        const int32_t members = c.friends005->groupMemberCount(gid);
        std::set<uint64_t> listed;
        for (int32_t j = 0; j < members; ++j) {
            const uint64_t member =
                steamIDFrom(c.friends005, &quillfen::ISteamFriends005::groupMemberByIndex, gid, j).value();
            if (member != 0 && listed.insert(member).second) g.members.push_back(member);
        }
        groups.push_back(std::move(g));
    }
    // Members the client knows something of, though it lists them with no
    // relationship: their names answer as the client's did.
    for (const Group& g : groups) {
        for (uint64_t member : g.members) {
            if (known.count(member) != 0 || !canBeAccount(member)) continue;
            Persona p = c.look(member, false);
            if (!p.name.empty() || p.state != 0 || !p.history.empty() || p.game) addUnlisted(std::move(p));
        }
    }
}

Json Recorder::Impl::game(Anonymiser& a, const std::optional<Game>& g) {
    if (!g) return nullptr;
    Json out;
    const CGameID id = CGameID::fromValue(g->gameId);
    if (id.kind() == 0 && id.modID() == 0) out["appID"] = id.appID();
    else out["gameid"] = std::to_string(g->gameId);
    out["ip"] = dotted(a.ip(g->ip));
    out["port"] = g->port;
    out["queryPort"] = g->queryPort;
    return out;
}

Json Recorder::Impl::persona(Anonymiser& a, const Persona& p, bool isSelf) {
    const std::string owner = a.ownerOf(p.id, isSelf, false);
    Json out;
    out["steamid"] = std::to_string(a.id(p.id));
    out["name"] = a.name(owner, p.name);
    out["state"] = enumValue(quillfen::kEPersonaStateNames, p.state);
    if (!isSelf) out["relationship"] = enumValue(quillfen::kEFriendRelationshipNames, p.relationship);
    if (!p.history.empty()) {
        Json history = Json::array();
        for (const std::string& earlier : p.history) history.push_back(a.name(owner, earlier));
        out["nameHistory"] = std::move(history);
    }
    if (p.game) out["game"] = game(a, p.game);
    return out;
}

// The scenario: identifiers and names are anonymised in the order they are
// written, so the same run gives the same made-up world.
Json Recorder::Impl::document() {
    Anonymiser a(anonymise);
    Json doc;
    const bool fullClient = client.client != nullptr && client.pipe != 0 && client.user != 0 &&
                            client.user012 != nullptr && client.friends005 != nullptr && client.friends002 != nullptr &&
                            client.loggedOn;
    if (!fullClient) {
        doc["client"] = {{"interface", client.client != nullptr},
                         {"pipe", client.pipe != 0},
                         {"user", client.user != 0},
                         {"userInterface", client.user012 != nullptr},
                         {"friendsInterfaces", client.friends005 != nullptr || client.friends002 != nullptr},
                         {"friends002", client.friends002 != nullptr},
                         {"friends005", client.friends005 != nullptr},
                         {"loggedOn", client.loggedOn}};
    }
    doc["self"] = persona(a, self, true);
    doc["accounts"] = Json::array();
    for (const Persona& p : accounts) doc["accounts"].push_back(persona(a, p, false));
    doc["groups"] = Json::array();
    for (const Group& g : groups) {
        Json out;
        out["steamid"] = std::to_string(a.id(g.id));
        out["name"] = a.name(a.ownerOf(g.id, false, true), g.name);
        out["members"] = Json::array();
        for (uint64_t member : g.members) out["members"].push_back(std::to_string(a.id(member)));
        doc["groups"].push_back(std::move(out));
    }
    doc["timeline"] = Json::array();
    for (const Entry& e : timeline) {
        Json out;
        out["frame"] = e.frame;
        if (e.overlay) {
            out["overlay"] = e.active;
        } else {
            out["persona"] = std::to_string(a.id(e.persona));
            out["changes"] = e.flags ? changeNames(*e.flags) : changeNames(e.change);
            if (e.after) {
                const std::string owner = a.ownerOf(e.persona, e.self, false);
                Json set;
                set["name"] = a.name(owner, e.after->name);
                set["state"] = enumValue(quillfen::kEPersonaStateNames, e.after->state);
                if (!e.self) set["relationship"] = enumValue(quillfen::kEFriendRelationshipNames, e.after->relationship);
                set["game"] = game(a, e.after->game);
                out["set"] = std::move(set);
            }
        }
        doc["timeline"].push_back(std::move(out));
    }
    return doc;
}

Recorder::Recorder() : impl_(std::make_unique<Impl>()) {}

Recorder::~Recorder() {
    if (impl_->file != nullptr) std::fclose(impl_->file);
}

bool Recorder::open(const std::string& path, bool anonymise, std::string* error) {
    impl_->file = std::fopen(path.c_str(), "wb");
    if (impl_->file == nullptr) {
        *error = "cannot write the recording " + path + ": " + std::strerror(errno);
        return false;
    }
    impl_->path = path;
    impl_->anonymise = anonymise;
    return true;
}

bool Recorder::isOpen() const { return impl_->file != nullptr; }

void Recorder::start(void* createInterface, bool simulated) {
    if (impl_->file == nullptr || impl_->started) return;
    impl_->simulated = simulated;
    impl_->started = true;
    QuietTranscript quiet(simulated);
    impl_->client.connect(createInterface);
    impl_->lookAtTheWorld();
}

// The module raises an event as hook.Call(name, nil, value): a call of three
// arguments whose first names an event of the catalogue, with the value its
// callback gives, a boolean for the overlay's and a CSteamID for a persona
// change's. A persona event is recorded as the change bit that chose it
// (GameLaunched and GameClosed both as the game-played bit: the replayed
// account's game tells them apart again).
void Recorder::listen(luahost::ReferenceHost& host) {
    host.observeCalls([this, &host](lua_State* L, int nargs) {
        if (nargs != 3 || lua_type(L, -3) != LUA_TSTRING) return;
        const quillfen::ModuleEventKind* kind = quillfen::findModuleEvent(lua_tostring(L, -3));
        if (kind == nullptr) return;
        const int frame = host.frameNumber();
        if (kind->callbackId == quillfen::kCallbackGameOverlayActivated) {
            if (lua_type(L, -1) == LUA_TBOOLEAN) overlayEvent(frame, lua_toboolean(L, -1) != 0);
        } else if (kind->callbackId == quillfen::kCallbackPersonaStateChange) {
            size_t size = 0;
            const void* record = host.recordOf(L, -1, quillfen::kTypeCSteamID, &size);
            if (record == nullptr || size != sizeof(CSteamID)) return;
            CSteamID id;
            std::memcpy(&id, record, sizeof id);
            personaEvent(frame, id.value(), kind->changeBit);
        }
    });
}

// An event raised while the script runs (it called the Think hook itself)
// happens on frame 1 of the replay, the first a timeline has.
void Recorder::overlayEvent(int frame, bool active) {
    Impl& r = *impl_;
    if (!r.started) return;
    Entry e;
    e.frame = std::max(frame, 1);
    e.overlay = true;
    e.active = active;
    r.timeline.push_back(std::move(e));
}

void Recorder::personaEvent(int frame, uint64_t persona, uint32_t change) {
    Impl& r = *impl_;
    if (!r.started || change == 0) return;
    Entry e;
    e.frame = std::max(frame, 1);
    e.change = change;
    e.persona = persona;
    e.self = r.isSelf(e.persona);
    if (r.simulated) e.flags = reportedChanges(e.persona, e.change);
    if (e.self || r.canBeAccount(e.persona)) {
        QuietTranscript quiet(r.simulated);
        e.after = r.client.look(e.persona, e.self);
        if (!e.self && r.known.count(e.persona) == 0) {
            // First seen now: at the start it was in no friend list, and
            // before a name change it had the name it has given up.
            Persona first = *e.after;
            if (e.change == quillfen::kPersonaChangeName && !first.history.empty() &&
                first.history.front() != first.name) {
                first.name = first.history.front();
                first.history.erase(first.history.begin());
            }
            r.addUnlisted(std::move(first));
        }
    }
    r.timeline.push_back(std::move(e));
}

bool Recorder::finish(std::string* error) {
    Impl& r = *impl_;
    if (r.file == nullptr) return true;
    const Json doc = r.document();
    std::string out = "{\n";
    bool firstKey = true;
    for (const auto& [key, value] : doc.items()) {
        out += firstKey ? "  " : ",\n  ";
        firstKey = false;
        out += Json(key).dump() + ": ";
        if (value.is_array() && !value.empty()) {
            out += "[\n";
            for (size_t i = 0; i < value.size(); ++i) {
                out += "    " + value[i].dump(-1, ' ', false, Json::error_handler_t::replace);
                out += i + 1 < value.size() ? ",\n" : "\n";
            }
            out += "  ]";
        } else {
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
    }
    out += "\n}\n";
    errno = 0;
    const bool written = std::fwrite(out.data(), 1, out.size(), r.file) == out.size();
    const bool flushed = std::fflush(r.file) == 0 && std::ferror(r.file) == 0;
    const int saved = errno;
    const bool closed = std::fclose(r.file) == 0;
    r.file = nullptr;
    if (written && flushed && closed) return true;
    *error = "the recording " + r.path + " was not written whole: " + std::strerror(saved != 0 ? saved : (errno != 0 ? errno : EIO));
    return false;
}

// ---------------------------------------------------------------- Ctrl-C

namespace {
volatile std::sig_atomic_t g_interrupted = 0;

#if defined(_WIN32)
BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupted) return FALSE;  // the second: the default, which ends the program
    g_interrupted = 1;
    return TRUE;
}
#else
void onInterrupt(int) { g_interrupted = 1; }
#endif
}  // namespace

void stopFramesOnInterrupt() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;  // the second ends the program
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool interrupted() { return g_interrupted != 0; }

}  // namespace quillfen_host
