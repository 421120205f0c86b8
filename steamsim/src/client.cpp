// The simulator: its state, the operations the client's face forwards
// (backend.h), and the control API for the host and tests.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <quillfen/steam.h>
#include <steamsim/backend.h>
#include <steamsim/control.h>
#include <steamsim/frames.h>

#include "names.h"
#include "transcript.h"
#include "world.h"

using quillfen::CSteamID;
using quillfen::HSteamPipe;
using quillfen::HSteamUser;

namespace steamsim {

const std::string& demoWorldText();  // demo_world.cpp, made from examples/demo.json

namespace {

// The client hands out one pipe and one user.
constexpr HSteamPipe kPipe = 1;
constexpr HSteamUser kUser = 1;

constexpr const char* kExports = "exports";

struct Callback {
    int32_t id = 0;
    std::vector<uint8_t> data;
    int32_t serial = 0;
};

// At most this many callbacks wait to be fetched; past it the oldest go,
// each counted (droppedCallbacks) and written in the transcript.
constexpr size_t kQueueLimit = kCallbackQueueLimit;

struct State {
    World world;
    // The world is chosen by the first operation that needs it, unless a
    // host loaded one before (STEAMSIM_SCENARIO's, else the demo world):
    // nothing is read or allocated when the library loads.
    bool chosen = false;
    std::deque<Callback> queue;
    bool droppedSaid = false;  // the queue's bound was reported for this world
    uint64_t dropped = 0;      // callbacks dropped since the process began
    // The accounts whose relationship bit is in a set of flags, by index into
    // world.accounts, worked out at the first query with those flags since
    // the last change of a relationship: walking a friend list by index is
    // linear, not quadratic.
    std::unordered_map<int32_t, std::vector<uint32_t>> friendLists;
    uint64_t friendListsVersion = 0;
    // Fetched and not yet freed, when hasCurrent; once freed it stays here
    // as the last one fetched (hasFetched) until the next fetch.
    Callback current;
    bool hasCurrent = false;
    bool hasFetched = false;
    int frame = 0;
    size_t timelineNext = 0;  // the first timeline entry not yet applied
    bool overlayOffPending = false;
    // The pipes createPipe handed out and the users connectToGlobalUser
    // connected, and how many of each were given back: callbacks are
    // fetched while a pipe is open.
    Connections connections;
    int32_t nextSerial = 1;
    int32_t nextCallHandle = 1;
    Transcript transcript;

    State();
};

State& state();

// A pipe is open while fewer were given back than were made.
bool pipeOpen() {
    const Connections& c = state().connections;
    return c.pipesReleased < c.pipesMade;
}

// A scenario file's text, read to kMostScenarioBytes at the most; false with
// `error` saying why not.
bool readScenarioText(const std::string& path, std::string* text, std::string* error);

void enqueue(int32_t id, std::vector<uint8_t> data) {
    State& s = state();
    if (s.queue.size() >= kQueueLimit) {
        const int32_t droppedId = s.queue.front().id;
        s.queue.pop_front();
        ++s.dropped;
        if (!s.droppedSaid) {
            s.droppedSaid = true;
            std::fprintf(stderr,
                         "steamclient: more than %zu callbacks are waiting to be fetched: the oldest are dropped "
                         "(each is a line of the transcript; droppedCallbacks() counts them)\n",
                         kQueueLimit);
        }
        if (s.transcript.recording()) {
            try {
                Line("client", "callbackDropped").arg(droppedId).resultInt(int64_t(s.dropped)).emit();
            } catch (const std::bad_alloc&) {
            }
        }
    }
    s.queue.push_back(Callback{id, std::move(data), s.nextSerial++});
}

// The real client's 304 record is {uint64 steamID; uint32 changeFlags},
// packed to 8 on Windows (16 bytes, the last 4 padding) and to 4 on Linux
// (12 bytes). The module reads bytes 0 to 11.
#if defined(_WIN32)
constexpr size_t kPersonaStateChangeBytes = 16;
#else
constexpr size_t kPersonaStateChangeBytes = 12;
#endif

void enqueuePersonaChange(uint64_t id, uint32_t flags) {
    using quillfen::PersonaStateChangeRecord;
    std::vector<uint8_t> data(kPersonaStateChangeBytes);
    const CSteamID record = CSteamID::fromValue(id);
    std::memcpy(data.data() + offsetof(PersonaStateChangeRecord, steamID), &record, sizeof record);
    std::memcpy(data.data() + offsetof(PersonaStateChangeRecord, changeFlags), &flags, sizeof flags);
    enqueue(quillfen::kCallbackPersonaStateChange, std::move(data));
}

// A raw 304 entry holds the record as one client wrote it, 12 bytes (Linux)
// or 16 (Windows, the last 4 padding): it is handed over at this platform's
// size, so a scenario written on either replays the same on both. Other
// sizes, and other callbacks, stay as they are.
std::vector<uint8_t> portableData(int32_t callbackId, std::vector<uint8_t> data) {
    if (callbackId == quillfen::kCallbackPersonaStateChange && (data.size() == 12 || data.size() == 16))
        data.resize(kPersonaStateChangeBytes, 0);
    return data;
}

void enqueueOverlay(bool active) { enqueue(quillfen::kCallbackGameOverlayActivated, {static_cast<uint8_t>(active ? 1 : 0)}); }

bool recording() { return state().transcript.recording(); }
World& world() { return state().world; }

// A transcript line that does not fit in a full heap is left out: the
// operation itself goes on (the face passes no C++ exception).
template <typename Write>
void note(Write write) noexcept {
    try {
        write();
    } catch (const std::bad_alloc&) {
    }
}

const char* const kEmpty = "";

// Accounts whose relationship bit is in `flags`, in file order.
bool inFlags(const Account& account, int32_t flags) {
    return (friendFlagOf(account.relationship) & static_cast<uint32_t>(flags)) != 0;
}

// addFriend of an account without a relationship sends it a request.
bool requestFriendship(Account* account) {
    if (account == nullptr) return false;
    if (account->relationship == kRelationshipNone) {
        world().setRelationship(*account, kRelationshipRequestInitiator);
        enqueuePersonaChange(account->steamId, kChangeRelationship);
    }
    return true;
}

CSteamID idOf(uint64_t value) { return CSteamID::fromValue(value); }

const std::vector<uint32_t>& friendList(int32_t flags) {
    State& s = state();
    if (s.friendListsVersion != s.world.relationshipVersion || s.friendLists.size() > 64) {
        s.friendLists.clear();
        s.friendListsVersion = s.world.relationshipVersion;
    }
    auto found = s.friendLists.find(flags);
    if (found != s.friendLists.end()) return found->second;
    std::vector<uint32_t>& list = s.friendLists[flags];
    for (size_t i = 0; i < s.world.accounts.size(); ++i)
        if (inFlags(s.world.accounts[i], flags)) list.push_back(static_cast<uint32_t>(i));
    return list;
}

// ---------------------------------------------------------------- state

void applyEntry(const TimelineEntry& entry) {
    World& w = world();
    if (entry.set) applyChange(w, entry.persona, *entry.set);
    if (entry.groupSet) applyGroupChange(w, entry.group, *entry.groupSet);
    if (entry.changes) enqueuePersonaChange(entry.persona, *entry.changes);
    if (entry.overlay) enqueueOverlay(*entry.overlay);
    if (entry.callbackId) enqueue(*entry.callbackId, portableData(*entry.callbackId, entry.data));
}

State::State() = default;

// The one State, made by the first call that asks (no static constructor
// reads or allocates anything), its world not yet chosen.
State& bareState() {
    static State s;
    return s;
}

// The world a host that loads none finds, chosen once, by the first
// operation that needs a world: the scenario STEAMSIM_SCENARIO names, read
// now and only now (a pipe or a FIFO is read once), else (or when it does
// not load, said on standard error) the demo world.
void chooseWorld(State& s) {
    s.chosen = true;
    std::string error;
    try {
        const char* scenario = std::getenv(STEAMSIM_SCENARIO_VARIABLE);
        if (scenario != nullptr && *scenario != '\0') {
            std::string text;
            if (readScenarioText(scenario, &text, &error) && parseScenario(text, scenario, &s.world, &error)) return;
            s.world = World{};
            std::fprintf(stderr, "steamclient: " STEAMSIM_SCENARIO_VARIABLE ": %s: the demo world instead\n", error.c_str());
        }
        if (!parseScenario(demoWorldText(), "demo.json", &s.world, &error)) {
            // Only a broken build gets here; the tests load the demo world.
            std::fprintf(stderr, "steamclient: the built-in demo world does not load: %s\n", error.c_str());
            s.world = World{};
        }
    } catch (const std::bad_alloc&) {
        s.world = World{};
        std::fprintf(stderr, "steamclient: not enough memory to load the world: an empty one instead\n");
    }
}

State& state() {
    State& s = bareState();
    if (!s.chosen) chooseWorld(s);
    return s;
}

}  // namespace

Transcript& recorder() { return bareState().transcript; }
int currentFrame() { return bareState().frame; }

// ---------------------------------------------------------------- control

struct ParsedScenario {
    World world;
};

namespace {

void install(World next) {
    State& s = bareState();
    s.chosen = true;
    s.world = std::move(next);
    s.queue.clear();
    s.current = Callback{};
    s.hasCurrent = false;
    s.hasFetched = false;
    s.frame = 0;
    s.timelineNext = 0;
    s.overlayOffPending = false;
    s.droppedSaid = false;
    s.friendLists.clear();
    s.transcript.clear();
}

}  // namespace

bool loadScenario(std::string_view json, std::string_view sourceName, std::string* error) {
    World next;
    if (!parseScenario(json, sourceName, &next, error)) return false;
    install(std::move(next));
    return true;
}

std::shared_ptr<const ParsedScenario> readScenario(std::string_view json, std::string_view sourceName,
                                                   std::string* error) {
    auto scenario = std::make_shared<ParsedScenario>();
    if (!parseScenario(json, sourceName, &scenario->world, error)) return nullptr;
    return scenario;
}

void loadScenario(const ParsedScenario& scenario) { install(scenario.world); }

void clearWorld() { install(World{}); }

void clearTimeline() {
    State& s = state();
    s.world.timeline.clear();
    s.timelineNext = 0;
}

bool loadScenarioFile(const std::string& path, std::string* error) {
    if (path.empty()) {
        if (error != nullptr) *error = "an empty path: no scenario file is named";
        return false;
    }
    std::string text;
    return readScenarioText(path, &text, error) && loadScenario(text, path, error);
}

namespace {

bool readScenarioText(const std::string& path, std::string* text, std::string* error) {
    // A folder opens on Linux but reads as nothing, and on Windows it does
    // not open: the same reason on both.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        if (error != nullptr) *error = path + ": cannot read the file: " + std::strerror(EISDIR);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = path + ": cannot read the file: " + std::strerror(errno);
        return false;
    }
    // Read a piece at a time, to the limit and one byte past it: a file
    // without end (/dev/zero) is refused there, not read until memory runs
    // out.
    char piece[65536];
    while (text->size() <= kMostScenarioBytes) {
        in.read(piece, sizeof piece);
        text->append(piece, size_t(in.gcount()));
        if (!in) break;
    }
    if (in.bad()) {
        if (error != nullptr) *error = path + ": cannot read the file: " + std::strerror(errno);
        return false;
    }
    if (text->size() > kMostScenarioBytes) {
        if (error != nullptr)
            *error = path + ": the file is larger than " + std::to_string(kMostScenarioBytes >> 20) +
                     " MiB, the most a scenario may be";
        return false;
    }
    return true;
}

}  // namespace

void loadDemoWorld() {
    std::string error;
    if (!loadScenario(demoWorldJson(), "demo.json", &error)) {
        std::fprintf(stderr, "steamclient: the built-in demo world does not load: %s\n", error.c_str());
    }
}

const std::string& demoWorldJson() { return demoWorldText(); }

// With the heap full, what the frame cannot note is dropped (the overlay's
// closing, a timeline entry), as a client that cannot allocate drops a
// notification: the frame goes on, and so does the game.
void beginFrame() {
    State& s = state();
    // The counter stops at the largest frame a timeline can name (2^31 - 1)
    // rather than wrap: the frames after it are all that one.
    if (s.frame < std::numeric_limits<int>::max()) ++s.frame;
    if (s.overlayOffPending) {
        s.overlayOffPending = false;
        try {
            enqueueOverlay(false);
        } catch (const std::bad_alloc&) {
        }
    }
    const std::vector<TimelineEntry>& timeline = s.world.timeline;
    while (s.timelineNext < timeline.size() && timeline[s.timelineNext].frame <= s.frame) {
        try {
            applyEntry(timeline[s.timelineNext++]);
        } catch (const std::bad_alloc&) {
        }
    }
}

int frameNumber() { return state().frame; }
void setFrameNumber(int frame) { state().frame = frame < 0 ? 0 : frame; }

// Also waits for the overlay to close after activateGameOverlay, so a host
// that runs "until done" delivers that callback too.
bool timelineDone() {
    const State& s = state();
    return s.timelineNext >= s.world.timeline.size() && !s.overlayOffPending;
}

int lastTimelineFrame() {
    const std::vector<TimelineEntry>& timeline = state().world.timeline;
    return timeline.empty() ? 0 : timeline.back().frame;
}

bool applyNow(std::string_view entryJson, std::string* error) {
    TimelineEntry entry;
    if (!parseEntry(entryJson, world(), &entry, error)) return false;
    applyEntry(entry);
    return true;
}

size_t pendingCallbacks() { return state().queue.size(); }
uint64_t droppedCallbacks() { return bareState().dropped; }
size_t unreleasedCallbacks() { return state().hasCurrent ? 1 : 0; }
Connections connections() { return state().connections; }

bool lastFetchedCallback(int32_t* callbackId, std::vector<uint8_t>* data) {
    const State& s = state();
    if (!s.hasFetched) return false;
    if (callbackId != nullptr) *callbackId = s.current.id;
    if (data != nullptr) *data = s.current.data;
    return true;
}

void queueCallback(int32_t callbackId, const std::vector<uint8_t>& data) { enqueue(callbackId, data); }
void queuePersonaChange(CSteamID id, uint32_t changeFlags) { enqueuePersonaChange(id.value(), changeFlags); }
void queueOverlay(bool active) { enqueueOverlay(active); }

void setClientFlags(const ClientFlags& flags) { state().world.flags = flags; }
ClientFlags clientFlags() { return state().world.flags; }

void setTranscriptEnabled(bool enabled) { bareState().transcript.setEnabled(enabled); }
void setTranscriptSink(std::FILE* sink) { bareState().transcript.setSink(sink); }
void setTranscriptPaused(bool paused) { bareState().transcript.setPaused(paused); }
const std::vector<std::string>& transcript() { return bareState().transcript.lines(); }
uint64_t transcriptFirstLine() { return bareState().transcript.first(); }
uint64_t transcriptWorldStart() { return bareState().transcript.worldStart(); }
size_t transcriptKeptLines() { return Transcript::kKeptLines; }
void clearTranscript() { bareState().transcript.clear(); }

namespace {

// The game the account plays now, or null: the client knows it of the local
// user and of every account it knows.
const Game* gameOf(uint64_t id) {
    const Account* account = world().findPersona(id);
    return account != nullptr && account->game ? &*account->game : nullptr;
}

// The line of an operation that answers the game an account plays: what it
// wrote, when it plays.
void gamePlayedLine(const char* version, const char* op, uint64_t id, const Game* played) {
    Line line(version, op);
    line.arg(idOf(id)).resultBool(played != nullptr);
    if (played != nullptr) {
        line.fieldId("game", played->gameId).field("ip", played->ip).field("port", played->port).field("queryPort", played->queryPort);
    }
    line.emit();
}

}  // namespace

}  // namespace steamsim

// ---------------------------------------------------------------- backend
//
// What the client's face forwards, operation by operation (backend.h). Each
// records its line under the module's operation name, then answers.

namespace {

// With the heap full, an action that cannot be noted in the world (a new
// name, a queued callback, its transcript line) is dropped, as a client that
// cannot allocate drops it: the face, compiled for MSVC's ABI, passes no
// C++ exception on, so none may leave an action.
template <typename Action>
void unlessFull(Action action) noexcept {
    try {
        action();
    } catch (const std::bad_alloc&) {
    }
}

template <typename Action>
int32_t unlessFull(int32_t otherwise, Action action) noexcept {
    try {
        return action();
    } catch (const std::bad_alloc&) {
        return otherwise;
    }
}

}  // namespace

using steamsim::idOf;
using steamsim::Line;
using steamsim::note;
using steamsim::recording;
using steamsim::world;

extern "C" {

int32_t steamsim_createInterface(const char* version, int32_t* returnCode) {
    const bool answers = steamsim::clientFlags().interface && version != nullptr &&
                         std::strcmp(version, QUILLFEN_STEAMCLIENT007) == 0;
    if (returnCode != nullptr) *returnCode = answers ? 0 : 1;
    if (recording()) note([&] { Line(steamsim::kExports, "CreateInterface").arg(version).resultBool(answers).emit(); });
    return answers ? STEAMSIM_CLIENT007 : STEAMSIM_NONE;
}

// A second call before the callback is freed answers the same callback
// again: the front of the queue moves on only when the current one is freed.
int32_t steamsim_getCallback(int32_t pipe, int32_t* user, int32_t* callbackId, uint8_t** data, int32_t* size,
                             int32_t* callHandle) {
    steamsim::State& s = steamsim::state();
    if (!steamsim::pipeOpen() || pipe != steamsim::kPipe) return 0;
    if (!s.hasCurrent) {
        if (s.queue.empty()) return 0;
        s.current = std::move(s.queue.front());
        s.queue.pop_front();
        s.hasCurrent = true;
        s.hasFetched = true;
    }
    static uint8_t noData = 0;
    if (user != nullptr) *user = steamsim::kUser;
    if (callbackId != nullptr) *callbackId = s.current.id;
    if (data != nullptr) *data = s.current.data.empty() ? &noData : s.current.data.data();
    if (size != nullptr) *size = static_cast<int32_t>(s.current.data.size());
    if (callHandle != nullptr) *callHandle = s.current.serial;
    if (s.transcript.recording()) note([&] {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (uint8_t byte : s.current.data) {
            hex += kHex[byte >> 4];
            hex += kHex[byte & 0xF];
        }
        Line(steamsim::kExports, "Steam_BGetCallback").arg(pipe).resultBool(true).field("callbackId", s.current.id).field("data", hex).emit();
    });
    return 1;
}

void steamsim_freeLastCallback(int32_t pipe) {
    steamsim::State& s = steamsim::state();
    if (s.transcript.recording()) note([&] { Line(steamsim::kExports, "Steam_FreeLastCallback").arg(pipe).emit(); });
    if (!steamsim::pipeOpen() || pipe != steamsim::kPipe) return;
    s.hasCurrent = false;  // kept as the last one fetched
}

void steamsim_unusedSlot(const char* version, int32_t slot, const char* method) {
    if (recording()) note([&] { Line(version, method).field("slot", slot).emit(); });
}

// ------------------------------------------------ "SteamClient007"

int32_t steamsim_createPipe(void) {
    HSteamPipe pipe = 0;
    if (world().flags.pipe) {
        pipe = steamsim::kPipe;
        ++steamsim::state().connections.pipesMade;
    }
    if (recording()) note([&] { Line(QUILLFEN_STEAMCLIENT007, "createPipe").resultInt(pipe).emit(); });
    return pipe;
}

int32_t steamsim_releaseSteamPipe(int32_t pipe) {
    steamsim::Connections& c = steamsim::state().connections;
    const bool released = pipe == steamsim::kPipe && c.pipesReleased < c.pipesMade;
    if (released) ++c.pipesReleased;
    if (recording()) note([&] { Line(QUILLFEN_STEAMCLIENT007, "BReleaseSteamPipe").arg(pipe).resultBool(released).emit(); });
    return released ? 1 : 0;
}

int32_t steamsim_connectToGlobalUser(int32_t pipe) {
    const HSteamUser user = world().flags.user ? steamsim::kUser : 0;
    if (user != 0) ++steamsim::state().connections.usersConnected;
    if (recording()) note([&] { Line(QUILLFEN_STEAMCLIENT007, "connectToGlobalUser").arg(pipe).resultInt(user).emit(); });
    return user;
}

void steamsim_releaseUser(int32_t pipe, int32_t user) {
    steamsim::Connections& c = steamsim::state().connections;
    if (user == steamsim::kUser && c.usersReleased < c.usersConnected) ++c.usersReleased;
    if (recording()) note([&] { Line(QUILLFEN_STEAMCLIENT007, "ReleaseUser").arg(pipe).arg(user).emit(); });
}

int32_t steamsim_userInterface(int32_t user, int32_t pipe, const char* version) {
    int32_t answer = STEAMSIM_NONE;
    if (world().flags.userInterface && version != nullptr && std::strcmp(version, QUILLFEN_STEAMUSER012) == 0) {
        answer = STEAMSIM_USER012;
    }
    if (recording()) note([&] { Line(QUILLFEN_STEAMCLIENT007, "userInterface").arg(user).arg(pipe).arg(version).resultBool(answer != STEAMSIM_NONE).emit(); });
    return answer;
}

int32_t steamsim_friendsInterface(int32_t user, int32_t pipe, const char* version) {
    int32_t answer = STEAMSIM_NONE;
    const steamsim::ClientFlags& flags = world().flags;
    if (flags.friendsInterfaces && version != nullptr) {
        if (flags.friends005 && std::strcmp(version, QUILLFEN_STEAMFRIENDS005) == 0) answer = STEAMSIM_FRIENDS005;
        if (flags.friends002 && std::strcmp(version, QUILLFEN_STEAMFRIENDS002) == 0) answer = STEAMSIM_FRIENDS002;
    }
    if (recording()) note([&] { Line(QUILLFEN_STEAMCLIENT007, "friendsInterface").arg(user).arg(pipe).arg(version).resultBool(answer != STEAMSIM_NONE).emit(); });
    return answer;
}

// ------------------------------------------------ "SteamUser012"

int32_t steamsim_isLoggedOn(void) {
    const bool answer = world().flags.loggedOn;
    if (recording()) note([&] { Line(QUILLFEN_STEAMUSER012, "isLoggedOn").resultBool(answer).emit(); });
    return answer ? 1 : 0;
}

uint64_t steamsim_localSteamID(void) {
    const CSteamID id = idOf(world().self.steamId);
    if (recording()) note([&] { Line(QUILLFEN_STEAMUSER012, "localSteamID").resultId(id).emit(); });
    return id.value();
}

// ------------------------------------------------ "SteamFriends005"

const char* steamsim_personaName(void) {
    const char* name = world().self.name.c_str();
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "personaName").resultText(name).emit(); });
    return name;
}

// The real client notifies the change of its own name like a friend's.
void steamsim_setPersonaName(const char* name) {
    unlessFull([&] {
        if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "setPersonaName").arg(name).emit(); });
        if (name == nullptr) return;
        steamsim::renameAccount(world().self, name);
        steamsim::enqueuePersonaChange(world().self.steamId, steamsim::kChangeName);
    });
}

int32_t steamsim_personaState(void) {
    const int32_t answer = world().self.state;
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "personaState").resultInt(answer).emit(); });
    return answer;
}

int32_t steamsim_friendCount(int32_t flags) {
    const int32_t count = static_cast<int32_t>(steamsim::friendList(flags).size());
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "friendCount").arg(flags).resultInt(count).emit(); });
    return count;
}

uint64_t steamsim_friendByIndex(int32_t index, int32_t flags) {
    CSteamID id;
    const std::vector<uint32_t>& list = steamsim::friendList(flags);
    if (index >= 0 && static_cast<size_t>(index) < list.size()) id = idOf(world().accounts[list[static_cast<size_t>(index)]].steamId);
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "friendByIndex").arg(index).arg(flags).resultId(id).emit(); });
    return id.value();
}

int32_t steamsim_friendRelationship(uint64_t id) {
    const steamsim::Account* account = world().findAccount(id);
    const int32_t answer = account != nullptr ? account->relationship : 0;
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "friendRelationship").arg(idOf(id)).resultInt(answer).emit(); });
    return answer;
}

int32_t steamsim_friendPersonaState(uint64_t id) {
    const steamsim::Account* account = world().findPersona(id);
    const int32_t answer = account != nullptr ? account->state : 0;
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "friendPersonaState").arg(idOf(id)).resultInt(answer).emit(); });
    return answer;
}

const char* steamsim_friendName(uint64_t id) {
    const steamsim::Account* account = world().findPersona(id);
    const char* name = account != nullptr ? account->name.c_str() : steamsim::kEmpty;
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "friendName").arg(idOf(id)).resultText(name).emit(); });
    return name;
}

// Index 0 is the most recent earlier name.
const char* steamsim_friendNameHistory(uint64_t id, int32_t index) {
    const steamsim::Account* account = world().findPersona(id);
    const char* name = steamsim::kEmpty;
    if (account != nullptr && index >= 0 && static_cast<size_t>(index) < account->nameHistory.size()) {
        name = account->nameHistory[static_cast<size_t>(index)].c_str();
    }
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "friendNameHistory").arg(idOf(id)).arg(index).resultText(name).emit(); });
    return name;
}

int32_t steamsim_isFriend(uint64_t id, int32_t flags) {
    const steamsim::Account* account = world().findAccount(id);
    const bool answer = account != nullptr && steamsim::inFlags(*account, flags);
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "isFriend").arg(idOf(id)).arg(flags).resultBool(answer).emit(); });
    return answer ? 1 : 0;
}

int32_t steamsim_groupCount(void) {
    const int32_t count = static_cast<int32_t>(world().groups.size());
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "groupCount").resultInt(count).emit(); });
    return count;
}

uint64_t steamsim_groupByIndex(int32_t index) {
    const std::vector<steamsim::Group>& groups = world().groups;
    CSteamID id;
    if (index >= 0 && static_cast<size_t>(index) < groups.size()) id = idOf(groups[static_cast<size_t>(index)].steamId);
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "groupByIndex").arg(index).resultId(id).emit(); });
    return id.value();
}

const char* steamsim_groupName(uint64_t group) {
    const steamsim::Group* found = world().findGroup(group);
    const char* name = found != nullptr ? found->name.c_str() : steamsim::kEmpty;
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "groupName").arg(idOf(group)).resultText(name).emit(); });
    return name;
}

int32_t steamsim_groupMemberCount(uint64_t group) {
    const steamsim::Group* found = world().findGroup(group);
    const int32_t count = found != nullptr ? static_cast<int32_t>(found->members.size()) : 0;
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "groupMemberCount").arg(idOf(group)).resultInt(count).emit(); });
    return count;
}

uint64_t steamsim_groupMemberByIndex(uint64_t group, int32_t index) {
    const steamsim::Group* found = world().findGroup(group);
    CSteamID id;
    if (found != nullptr && index >= 0 && static_cast<size_t>(index) < found->members.size()) {
        id = idOf(found->members[static_cast<size_t>(index)]);
    }
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "groupMemberByIndex").arg(idOf(group)).arg(index).resultId(id).emit(); });
    return id.value();
}

int32_t steamsim_isInGroup(uint64_t id, uint64_t group) {
    const steamsim::Group* found = world().findGroup(group);
    bool answer = false;
    if (found != nullptr) {
        for (uint64_t member : found->members) answer = answer || member == id;
    }
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "isInGroup").arg(idOf(id)).arg(idOf(group)).resultBool(answer).emit(); });
    return answer ? 1 : 0;
}

// The client's FriendGameInfo_t, as a later SDK's client writes it: game id
// at 0, IPv4 address at 8, game port at 12, query port at 14, the lobby's
// identifier at 16 (none here: 0), 24 bytes.
int32_t steamsim_friendGamePlayed(uint64_t id, void* gameInfo) {
    const steamsim::Game* played = steamsim::gameOf(id);
    if (played != nullptr && gameInfo != nullptr) {
        auto* out = static_cast<uint8_t*>(gameInfo);
        const uint64_t lobby = 0;
        std::memcpy(out + 0, &played->gameId, 8);
        std::memcpy(out + 8, &played->ip, 4);
        std::memcpy(out + 12, &played->port, 2);
        std::memcpy(out + 14, &played->queryPort, 2);
        std::memcpy(out + 16, &lobby, 8);
    }
    if (recording()) note([&] { steamsim::gamePlayedLine(QUILLFEN_STEAMFRIENDS005, "friendGamePlayed", id, played); });
    return played != nullptr ? 1 : 0;
}

// The overlay opens now and closes when the next frame starts.
void steamsim_activateGameOverlay(const char* dialog) {
    unlessFull([&] {
        if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS005, "activateGameOverlay").arg(dialog).emit(); });
        steamsim::enqueueOverlay(true);
        steamsim::state().overlayOffPending = true;
    });
}

// ------------------------------------------------ "SteamFriends002"

void steamsim_setPersonaState(int32_t personaState) {
    unlessFull([&] {
        if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS002, "setPersonaState").arg(personaState).emit(); });
        world().self.state = personaState;
        steamsim::enqueuePersonaChange(world().self.steamId, steamsim::kChangeStatus);
    });
}

// A call handle for a known account name, 0 for an unknown one.
int32_t steamsim_addFriendByName(const char* accountName) {
    return unlessFull(0, [&]() -> int32_t {
        steamsim::Account* found = nullptr;
        if (accountName != nullptr && *accountName != '\0') {
            for (steamsim::Account& account : world().accounts) {
                if (account.accountName == accountName) {
                    found = &account;
                    break;
                }
            }
        }
        const int32_t handle = steamsim::requestFriendship(found) ? steamsim::state().nextCallHandle++ : 0;
        if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS002, "addFriendByName").arg(accountName).resultInt(handle).emit(); });
        return handle;
    });
}

// Changes nothing; true when the account is known. The text recorded is the
// byteCount - 1 bytes the client is told to send, without the terminator.
int32_t steamsim_sendMessage(uint64_t id, int32_t entryType, const void* body, int32_t byteCount) {
    const char* message = static_cast<const char*>(body);
    const bool answer = message != nullptr && world().findAccount(id) != nullptr;
    if (recording()) note([&] {
        const size_t length = message != nullptr && byteCount > 0 ? static_cast<size_t>(byteCount - 1) : 0;
        Line(QUILLFEN_STEAMFRIENDS002, "sendMessage").arg(idOf(id)).arg(entryType).arg(message, length).arg(byteCount).resultBool(answer).emit();
    });
    return answer ? 1 : 0;
}

// True when the account is known, whatever its relationship.
int32_t steamsim_addFriend(uint64_t id) {
    return unlessFull(0, [&]() -> int32_t {
        const bool answer = steamsim::requestFriendship(world().findAccount(id));
        if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS002, "addFriend").arg(idOf(id)).resultBool(answer).emit(); });
        return answer ? 1 : 0;
    });
}

// Any relationship becomes None; the change is notified only when there was
// one. True when the account is known.
int32_t steamsim_removeFriend(uint64_t id) {
    return unlessFull(0, [&]() -> int32_t {
        steamsim::Account* account = world().findAccount(id);
        if (account != nullptr && account->relationship != steamsim::kRelationshipNone) {
            world().setRelationship(*account, steamsim::kRelationshipNone);
            steamsim::enqueuePersonaChange(account->steamId, steamsim::kChangeRelationship);
        }
        const bool answer = account != nullptr;
        if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS002, "removeFriend").arg(idOf(id)).resultBool(answer).emit(); });
        return answer ? 1 : 0;
    });
}

// An invitation is sent, as the real client sends one, when the account is a
// friend and the group one of the local user's; the friend joins only if
// they accept, which nobody does by themselves here (a timeline entry or the
// world-control library makes them join). Nothing changes and nothing is
// reported: the answer says whether it was sent.
int32_t steamsim_inviteToGroup(uint64_t id, uint64_t group) {
    const steamsim::Account* account = world().findAccount(id);
    const bool answer = account != nullptr && account->relationship == steamsim::kRelationshipFriend &&
                        world().findGroup(group) != nullptr;
    if (recording()) note([&] { Line(QUILLFEN_STEAMFRIENDS002, "inviteToGroup").arg(idOf(id)).arg(idOf(group)).resultBool(answer).emit(); });
    return answer ? 1 : 0;
}

// Like the real client, writes nothing when the account plays nothing.
int32_t steamsim_gamePlayed(uint64_t id, uint64_t* game, uint32_t* ip, uint16_t* port, uint16_t* queryPort) {
    const steamsim::Game* played = steamsim::gameOf(id);
    if (played != nullptr) {
        if (game != nullptr) *game = played->gameId;
        if (ip != nullptr) *ip = played->ip;
        if (port != nullptr) *port = played->port;
        if (queryPort != nullptr) *queryPort = played->queryPort;
    }
    if (recording()) note([&] { steamsim::gamePlayedLine(QUILLFEN_STEAMFRIENDS002, "gamePlayed", id, played); });
    return played != nullptr ? 1 : 0;
}

}  // extern "C"

// ---------------------------------------------------------------- plain C
//
// The control a host of any compiler reaches (steamsim/frames.h): nothing
// of the C++ runtime crosses, and no exception leaves.

namespace {

// `text` into the caller's buffer, cut at a character's start to fit.
void writeError(const std::string& text, char* error, size_t errorSize) {
    if (error == nullptr || errorSize == 0) return;
    size_t n = text.size() < errorSize - 1 ? text.size() : errorSize - 1;
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

// What a failure of the simulator's own memory answers.
constexpr const char* kNoMemory = "not enough memory";

// The transcript file writeTranscript opened (not standard error), and its
// name for the error of closing it.
std::FILE* g_transcriptFile = nullptr;
std::string g_transcriptPath;

// A transcript file, made anew or emptied. On Windows it is shared for
// deletion, as a host's temporary file must be: a second Ctrl-C removes it
// while it is open.
std::FILE* openTranscriptFile(const char* path) {
#if defined(_WIN32)
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
        } else if (std::FILE* file = _fdopen(fd, "wb")) {
            return file;
        } else {
            _close(fd);
        }
    }
#endif
    return std::fopen(path, "wb");
}

// Closes the transcript's file, if one is open: false when it was not
// written whole, `error` saying so.
bool closeTranscriptFile(std::string* error) {
    if (g_transcriptFile == nullptr) {
        steamsim::setTranscriptSink(nullptr);
        return true;
    }
    int reason = steamsim::recorder().sinkError();
    steamsim::setTranscriptSink(nullptr);
    const bool failed = std::ferror(g_transcriptFile) != 0 || reason != 0;
    errno = 0;
    const bool closed = std::fclose(g_transcriptFile) == 0;
    if (!closed && reason == 0) reason = errno;
    g_transcriptFile = nullptr;
    if (!failed && closed) return true;
    *error = "the transcript " + g_transcriptPath + " was not written whole: " + std::strerror(reason != 0 ? reason : EIO);
    return false;
}

}  // namespace

extern "C" {

int32_t steamsim_loadScenarioFile(const char* path, char* error, size_t errorSize) {
    try {
        std::string message;
        if (steamsim::loadScenarioFile(path != nullptr ? path : "", &message)) return 1;
        writeError(message, error, errorSize);
    } catch (const std::exception&) {
        writeError(std::string(path != nullptr ? path : "") + ": " + kNoMemory + " to read the scenario", error, errorSize);
    }
    return 0;
}

int32_t steamsim_loadScenarioText(const char* json, size_t size, const char* sourceName, char* error,
                                  size_t errorSize) {
    try {
        std::string message;
        const std::string_view text = json != nullptr ? std::string_view(json, size) : std::string_view();
        if (steamsim::loadScenario(text, sourceName != nullptr ? sourceName : "(scenario)", &message)) return 1;
        writeError(message, error, errorSize);
    } catch (const std::exception&) {
        writeError(kNoMemory, error, errorSize);
    }
    return 0;
}

void steamsim_loadDemoWorld(void) {
    try {
        steamsim::loadDemoWorld();
    } catch (const std::exception&) {
        std::fprintf(stderr, "steamclient: not enough memory to load the demo world\n");
    }
}

void steamsim_beginFrame(void) { steamsim::beginFrame(); }
int32_t steamsim_frameNumber(void) { return steamsim::frameNumber(); }
int32_t steamsim_timelineDone(void) { return steamsim::timelineDone() ? 1 : 0; }
int32_t steamsim_lastTimelineFrame(void) { return steamsim::lastTimelineFrame(); }
int32_t steamsim_pendingCallbacks(void) { return int32_t(steamsim::pendingCallbacks()); }
uint64_t steamsim_droppedCallbacks(void) { return steamsim::droppedCallbacks(); }
int32_t steamsim_unreleasedCallbacks(void) { return int32_t(steamsim::unreleasedCallbacks()); }

int32_t steamsim_writeTranscript(const char* path, char* error, size_t errorSize) {
    try {
        std::string message;
        const bool closed = closeTranscriptFile(&message);
        if (path == nullptr || *path == '\0') {
            if (!closed) writeError(message, error, errorSize);
            return closed ? 1 : 0;
        }
        if (std::strcmp(path, "-") == 0) {
            steamsim::setTranscriptSink(stderr);
        } else if (std::FILE* file = openTranscriptFile(path)) {
            g_transcriptFile = file;
            g_transcriptPath = path;
            steamsim::setTranscriptSink(file);
        } else {
            if (closed) message = std::string("cannot write the transcript ") + path + ": " + std::strerror(errno);
            writeError(message, error, errorSize);
            return 0;
        }
        if (!closed) writeError(message, error, errorSize);
        return closed ? 1 : 0;
    } catch (const std::exception&) {
        writeError(kNoMemory, error, errorSize);
        return 0;
    }
}

}  // extern "C"
