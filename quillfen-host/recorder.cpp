#include "recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <lua.hpp>
#include <quillfen/steam.h>
#include <steamsim/control.h>
#include <steamsim/scenario.h>

#include "anonymiser.h"
#include "client_look.h"
#include "output_file.h"

namespace quillfen_host {
namespace {

using quillfen::CSteamID;
using steamsim::Account;
using steamsim::AccountChange;
using steamsim::Game;

bool sameGame(const std::optional<Game>& a, const std::optional<Game>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// What an event changed of its account, for `set`: only what differs from
// the values the replay has then (from `before` to `after`, the values the
// client answered at the event), so a long name is not written again with
// every event.
AccountChange changeOf(const Account& before, const Account& after, bool self) {
    AccountChange c;
    if (after.name != before.name) c.name = after.name;
    if (after.state != before.state) c.state = after.state;
    if (!self && after.relationship != before.relationship) c.relationship = after.relationship;
    if (!sameGame(before.game, after.game)) {
        c.changesGame = true;
        c.game = after.game;
    }
    return c;
}

bool isEmpty(const AccountChange& c) { return !c.name && !c.state && !c.relationship && !c.changesGame; }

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
    std::optional<AccountChange> set;
};

// A callback 304's record as a raw entry's `data`: the identifier (low word
// first) and the change bits, 12 bytes, as the Linux client has it (the
// simulated client gives it the size of the platform it runs on).
std::vector<uint8_t> personaRecord(uint64_t id, uint32_t flags) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(id >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(flags >> (8 * i)));
    return out;
}

// The simulated client shows the report the module raises the event of, the
// last it fetched: its change bits, when it is about this account and holds
// the change that chose the event.
std::optional<uint32_t> reportedChanges(uint64_t id, uint32_t change) {
    int32_t callbackId = 0;
    std::vector<uint8_t> data;
    uint32_t flags = 0;
    if (!steamsim::lastFetchedCallback(&callbackId, &data) || callbackId != quillfen::kCallbackPersonaStateChange ||
        data.size() < sizeof(quillfen::PersonaStateChangeRecord))
        return std::nullopt;
    CSteamID reported;
    std::memcpy(&reported, data.data() + offsetof(quillfen::PersonaStateChangeRecord, steamID), sizeof reported);
    std::memcpy(&flags, data.data() + offsetof(quillfen::PersonaStateChangeRecord, changeFlags), sizeof flags);
    if (reported.value() != id || (flags & change) == 0) return std::nullopt;
    return flags;
}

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

}  // namespace

struct Recorder::Impl {
    OutputFile out;  // the temporary file beside the target, or a device or pipe written directly
    std::map<const luahost::ReferenceHost*, size_t> heard;  // the events each state raised
    size_t recorded = 0;  // the most any state raised: those recorded
    std::string path;  // as given
    bool anonymise = false;
    bool simulated = false;
    bool started = false;
    ClientLook client;
    Account self;
    std::vector<Account> accounts;  // listed with "all", then the others seen
    std::set<uint64_t> known;       // the accounts' identifiers
    std::vector<steamsim::Group> groups;
    std::set<uint64_t> groupIds;
    std::vector<Entry> timeline;
    // Each persona's values as the replay has them after the entries so far.
    std::map<uint64_t, Account> replayed;
    int movedEvents = 0;  // written at a later frame than the run raised them on

    bool isSelf(uint64_t id) const { return id == self.steamId; }
    bool canBeAccount(uint64_t id) const { return id != 0 && !isSelf(id) && groupIds.count(id) == 0; }

    // An account the client did not list: in no friend list at the start.
    void addUnlisted(Account p) {
        p.relationship = quillfen::kRelationshipNone;
        known.insert(p.steamId);
        replayed[p.steamId] = p;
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
    steamsim::Scenario scenario();
    void discard();
};

void Recorder::Impl::lookAtTheWorld() {
    const ClientLook& c = client;
    self = c.look(c.localSteamID(), true);
    replayed[self.steamId] = self;
    for (uint64_t id : c.friends()) {
        if (id == 0 || isSelf(id) || !known.insert(id).second) continue;
        accounts.push_back(c.look(id, false));
        replayed[id] = accounts.back();
    }
    for (uint64_t gid : c.groups()) {
        if (gid == 0 || known.count(gid) != 0 || isSelf(gid) || !groupIds.insert(gid).second) continue;
        steamsim::Group g;
        g.steamId = gid;
        g.name = c.groupName(gid);
        std::set<uint64_t> listed;
        for (uint64_t member : c.members(gid))
            if (member != 0 && listed.insert(member).second) g.members.push_back(member);
        groups.push_back(std::move(g));
    }
    // Members the client knows something of, though it lists them with no
    // relationship: their names answer as the client's did.
    for (const steamsim::Group& g : groups) {
        for (uint64_t member : g.members) {
            if (known.count(member) != 0 || !canBeAccount(member)) continue;
            Account p = c.look(member, false);
            if (!p.name.empty() || p.state != 0 || !p.nameHistory.empty() || p.game) addUnlisted(std::move(p));
        }
    }
}

namespace {

// An account as written, anonymised (the owner of its names first, then
// its identifier, its names and its game's address).
Account anonymised(Anonymiser& a, const Account& p, bool self) {
    const std::string owner = a.ownerOf(p.steamId, self, false);
    Account out = p;
    out.steamId = a.id(p.steamId);
    out.name = a.name(owner, p.name);
    for (std::string& earlier : out.nameHistory) earlier = a.name(owner, earlier);
    if (out.game) out.game->ip = a.ip(out.game->ip);
    return out;
}

}  // namespace

// The scenario: identifiers and names are anonymised in the order they are
// written, so the same run gives the same made-up world.
steamsim::Scenario Recorder::Impl::scenario() {
    Anonymiser a(anonymise);
    steamsim::Scenario s;
    s.flags = client.flags();
    s.self = anonymised(a, self, true);
    for (const Account& p : accounts) s.accounts.push_back(anonymised(a, p, false));
    for (const steamsim::Group& g : groups) {
        steamsim::Group out;
        out.steamId = a.id(g.steamId);
        out.name = a.name(a.ownerOf(g.steamId, false, true), g.name);
        for (uint64_t member : g.members) out.members.push_back(a.id(member));
        s.groups.push_back(std::move(out));
    }
    for (const Entry& e : timeline) {
        steamsim::TimelineEntry out;
        out.frame = e.frame;
        if (e.overlay) {
            out.overlay = e.active;
        } else if (e.raw) {
            out.callbackId = quillfen::kCallbackPersonaStateChange;
            out.data = personaRecord(a.id(e.persona), e.flags ? *e.flags : e.change);
        } else {
            out.hasPersona = true;
            out.persona = a.id(e.persona);
            out.changes = e.flags ? *e.flags : e.change;
            if (e.set && !isEmpty(*e.set)) {
                const std::string owner = a.ownerOf(e.persona, e.self, false);
                AccountChange set = *e.set;
                if (set.name) set.name = a.name(owner, *set.name);
                if (set.game) set.game->ip = a.ip(set.game->ip);
                out.set = std::move(set);
            }
        }
        s.timeline.push_back(std::move(out));
    }
    return s;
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
        const Account after = r.client.look(e.persona, e.self);
        if (!e.self && r.known.count(e.persona) == 0) {
            // First seen now: at the start it was in no friend list, and
            // before a name change it had the name it has given up.
            Account first = after;
            if (e.change == quillfen::kPersonaChangeName && !first.nameHistory.empty() &&
                first.nameHistory.front() != first.name) {
                first.name = first.nameHistory.front();
                first.nameHistory.erase(first.nameHistory.begin());
            }
            r.addUnlisted(std::move(first));
        }
        Account& before = r.replayed[e.persona];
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
    const std::string out = steamsim::writeScenario(r.scenario());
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
