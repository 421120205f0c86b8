#include "recorder.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <lua.hpp>
#include <nlohmann/json.hpp>
#include <quillfen/steam.h>
#include <steamsim/control.h>

#include "interrupt.h"
#include "output_file.h"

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

// What an event changed of its account, for `set`: only what differs from
// the values the replay has then, so a long name is not written again with
// every event.
struct Change {
    std::optional<std::string> name;
    std::optional<int32_t> state;
    std::optional<int32_t> relationship;
    bool changesGame = false;
    std::optional<Game> game;

    bool empty() const { return !name && !state && !relationship && !changesGame; }
};

bool sameGame(const std::optional<Game>& a, const std::optional<Game>& b) {
    if (!a || !b) return !a && !b;
    return a->gameId == b->gameId && a->ip == b->ip && a->port == b->port && a->queryPort == b->queryPort;
}

// From `before` to `after`, the values the client answered at the event.
Change changeOf(const Persona& before, const Persona& after, bool self) {
    Change c;
    if (after.name != before.name) c.name = after.name;
    if (after.state != before.state) c.state = after.state;
    if (!self && after.relationship != before.relationship) c.relationship = after.relationship;
    if (!sameGame(before.game, after.game)) {
        c.changesGame = true;
        c.game = after.game;
    }
    return c;
}

struct Entry {
    int frame = 0;
    int raisedOn = 0;      // the frame the module raised the event on
    bool overlay = false;  // an overlay entry (`active`), else a persona one
    bool active = false;
    uint64_t persona = 0;
    uint32_t change = 0;           // the change bit that chose the event
    std::optional<uint32_t> flags;  // the report's every change bit, when the client shows them
    bool self = false;             // the persona is the local user
    // A report about an identifier no scenario entry can name (a group, 0):
    // the client's record as it is, a raw callback 304.
    bool raw = false;
    std::optional<Change> set;
};

// A callback 304's record as a raw entry's `data`: the identifier (low word
// first) and the change bits, 12 bytes, as the Linux client has it (the
// simulated client gives it the size of the platform it runs on).
std::string personaRecordHex(uint64_t id, uint32_t flags) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        const unsigned byte = unsigned(id >> (8 * i)) & 0xFF;
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    for (int i = 0; i < 4; ++i) {
        const unsigned byte = (flags >> (8 * i)) & 0xFF;
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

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
    OutputFile out;  // the temporary file beside the target, or a device or pipe written directly
    std::map<const luahost::ReferenceHost*, size_t> heard;  // the events each state raised
    size_t recorded = 0;  // the most any state raised: those recorded
    std::string path;  // as given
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
    // Each persona's values as the replay has them after the entries so far.
    std::map<uint64_t, Persona> replayed;
    int movedEvents = 0;  // written at a later frame than the run raised them on

    bool isSelf(uint64_t id) const { return id == self.id; }
    bool canBeAccount(uint64_t id) const { return id != 0 && !isSelf(id) && groupIds.count(id) == 0; }

    // An account the client did not list: in no friend list at the start.
    void addUnlisted(Persona p) {
        p.relationship = quillfen::kRelationshipNone;
        known.insert(p.id);
        replayed[p.id] = p;
        accounts.push_back(std::move(p));
    }

    // The replay's pump raises one event a frame, the oldest report first:
    // an event is written on the frame it was raised on, or on the frame
    // after the one before it, where the replay raises it (events a script
    // raised itself before frame 1, or several on one frame, come one a
    // frame from there).
    int replayFrame(int raisedOn) {
        int frame = std::max(raisedOn, 1);
        if (!timeline.empty()) frame = std::max(frame, timeline.back().frame + 1);
        if (frame != raisedOn) ++movedEvents;
        return frame;
    }

    void lookAtTheWorld();
    Json persona(Anonymiser& a, const Persona& p, bool self);
    Json game(Anonymiser& a, const std::optional<Game>& g);
    Json document();
    std::string render();
    void discard();
};

void Recorder::Impl::lookAtTheWorld() {
    const Client& c = client;
    self = c.look(c.localSteamID(), true);
    replayed[self.id] = self;
    if (c.friends005 == nullptr) return;
    const int32_t count = c.friends005->friendCount(quillfen::kFriendFlagAll);
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t id = steamIDFrom(c.friends005, &quillfen::ISteamFriends005::friendByIndex, i,
                                        int32_t(quillfen::kFriendFlagAll))
                                .value();
        if (id == 0 || isSelf(id) || !known.insert(id).second) continue;
        accounts.push_back(c.look(id, false));
        replayed[id] = accounts.back();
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
        } else if (e.raw) {
            out["callback"] = quillfen::kCallbackPersonaStateChange;
            out["data"] = personaRecordHex(a.id(e.persona), e.flags ? *e.flags : e.change);
        } else {
            out["persona"] = std::to_string(a.id(e.persona));
            out["changes"] = e.flags ? changeNames(*e.flags) : changeNames(e.change);
            if (e.set && !e.set->empty()) {
                const std::string owner = a.ownerOf(e.persona, e.self, false);
                Json set;
                if (e.set->name) set["name"] = a.name(owner, *e.set->name);
                if (e.set->state) set["state"] = enumValue(quillfen::kEPersonaStateNames, *e.set->state);
                if (e.set->relationship)
                    set["relationship"] = enumValue(quillfen::kEFriendRelationshipNames, *e.set->relationship);
                if (e.set->changesGame) set["game"] = game(a, e.set->game);
                out["set"] = std::move(set);
            }
        }
        doc["timeline"].push_back(std::move(out));
    }
    return doc;
}

// The scenario as text: one line for each account, group and entry.
std::string Recorder::Impl::render() {
    const Json doc = document();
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
    return out;
}

// The temporary file goes; the file it would have replaced stays.
void Recorder::Impl::discard() { out.discard(); }

namespace {

Recorder* g_openRecorder = nullptr;  // the recording an exit() writes

// Lua's os.exit (from a script, a hook, LUA_INIT or the console) ends the
// program with exit(): the recording is written then, and one that cannot
// be makes the status 2.
void finishAtExit() {
    Recorder* recorder = g_openRecorder;
    if (recorder == nullptr) return;
    std::string error;
    if (recorder->finish(&error)) return;
    std::fprintf(stderr, "quillfen-host: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

}  // namespace

Recorder::Recorder() : impl_(std::make_unique<Impl>()) {}

Recorder::~Recorder() {
    if (g_openRecorder == this) g_openRecorder = nullptr;
    impl_->discard();
}

bool Recorder::open(const std::string& path, bool anonymise, std::string* error) {
    Impl& r = *impl_;
    if (!r.out.open(path, "the recording", OutputFile::kRecording, true, error)) return false;
    r.path = path;
    r.anonymise = anonymise;
    if (g_openRecorder == nullptr) {
        static const bool registered = std::atexit(finishAtExit) == 0;
        (void)registered;
    }
    g_openRecorder = this;
    return true;
}

void Recorder::abandon() {
    if (g_openRecorder == this) g_openRecorder = nullptr;
    impl_->discard();
}

bool Recorder::isOpen() const { return impl_->out.isOpen(); }

void Recorder::start(void* createInterface, bool simulated) {
    if (!impl_->out.isOpen() || impl_->started) return;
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
        // Every state raises the events its module fetched, each state the
        // same ones in the same order: the nth event is recorded by the
        // first state that raises an nth, so it is recorded once, whichever
        // states listen.
        auto firstToRaise = [this, &host] {
            size_t& heard = impl_->heard[&host];
            if (++heard <= impl_->recorded) return false;
            impl_->recorded = heard;
            return true;
        };
        if (kind->callbackId == quillfen::kCallbackGameOverlayActivated) {
            if (lua_type(L, -1) == LUA_TBOOLEAN && firstToRaise()) overlayEvent(frame, lua_toboolean(L, -1) != 0);
        } else if (kind->callbackId == quillfen::kCallbackPersonaStateChange) {
            size_t size = 0;
            const void* record = host.recordOf(L, -1, quillfen::kTypeCSteamID, &size);
            if (record == nullptr || size < sizeof(CSteamID)) return;
            CSteamID id;
            std::memcpy(&id, record, sizeof id);
            if (firstToRaise()) personaEvent(frame, id.value(), kind->changeBit);
        }
    });
}

void Recorder::overlayEvent(int frame, bool active) {
    Impl& r = *impl_;
    if (!r.started) return;
    Entry e;
    e.raisedOn = frame;
    e.frame = r.replayFrame(frame);
    e.overlay = true;
    e.active = active;
    r.timeline.push_back(std::move(e));
}

void Recorder::personaEvent(int frame, uint64_t persona, uint32_t change) {
    Impl& r = *impl_;
    if (!r.started || change == 0) return;
    Entry e;
    e.raisedOn = frame;
    e.frame = r.replayFrame(frame);
    e.change = change;
    e.persona = persona;
    e.self = r.isSelf(e.persona);
    if (r.simulated) e.flags = reportedChanges(e.persona, e.change);
    if (e.self || r.canBeAccount(e.persona)) {
        QuietTranscript quiet(r.simulated);
        const Persona after = r.client.look(e.persona, e.self);
        if (!e.self && r.known.count(e.persona) == 0) {
            // First seen now: at the start it was in no friend list, and
            // before a name change it had the name it has given up.
            Persona first = after;
            if (e.change == quillfen::kPersonaChangeName && !first.history.empty() &&
                first.history.front() != first.name) {
                first.name = first.history.front();
                first.history.erase(first.history.begin());
            }
            r.addUnlisted(std::move(first));
        }
        Persona& before = r.replayed[e.persona];
        e.set = changeOf(before, after, e.self);
        // The replay's account after the entry.
        if (e.set->name) before.name = *e.set->name;
        if (e.set->state) before.state = *e.set->state;
        if (e.set->relationship) before.relationship = *e.set->relationship;
        if (e.set->changesGame) before.game = e.set->game;
    } else {
        // A group, identifier 0: no scenario entry names it, so the report
        // is written as the client gave it.
        e.raw = true;
    }
    r.timeline.push_back(std::move(e));
}

bool Recorder::finish(std::string* error, std::string* note) {
    Impl& r = *impl_;
    if (!r.out.isOpen()) return true;
    if (g_openRecorder == this) g_openRecorder = nullptr;
    const std::string out = r.render();
    errno = 0;
    const bool written = std::fwrite(out.data(), 1, out.size(), r.out.file()) == out.size();
    const int writeError = written ? 0 : (errno != 0 ? errno : EIO);
    if (!r.out.commit(writeError, error)) return false;
    if (out.size() > steamsim::kMostScenarioBytes) {
        *error = "the recording " + r.path + " is " + std::to_string(out.size() >> 20) + " MiB, more than the " +
                 std::to_string(steamsim::kMostScenarioBytes >> 20) + " MiB a scenario may be: it does not load";
        return false;
    }
    if (note != nullptr && r.movedEvents > 0) {
        *note = "the recording " + r.path + " has " + std::to_string(r.movedEvents) +
                (r.movedEvents == 1 ? " event" : " events") +
                " on a later frame than the run raised it on (before frame 1, or several on one frame): the replay raises one a frame";
    }
    return true;
}

}  // namespace quillfen_host
