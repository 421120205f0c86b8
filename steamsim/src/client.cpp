// The simulated Steam client: its state, the four interfaces and three
// exports the module calls, and the control API for the host and tests.
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <quillfen/steam.h>
#include <steamsim/control.h>

#include "names.h"
#include "transcript.h"
#include "world.h"

using quillfen::CallbackMessage;
using quillfen::CGameID;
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

struct State {
    World world;
    std::deque<Callback> queue;
    Callback current;  // fetched and not yet freed, when hasCurrent
    bool hasCurrent = false;
    int frame = 0;
    size_t timelineNext = 0;  // the first timeline entry not yet applied
    bool overlayOffPending = false;
    bool pipeOpen = false;  // createPipe has handed out kPipe
    int32_t nextSerial = 1;
    int32_t nextCallHandle = 1;
    Transcript transcript;

    State();
};

State& state();

void enqueue(int32_t id, std::vector<uint8_t> data) {
    State& s = state();
    s.queue.push_back(Callback{id, std::move(data), s.nextSerial++});
}

void enqueuePersonaChange(uint64_t id, uint32_t flags) {
    using quillfen::PersonaStateChangeRecord;
    std::vector<uint8_t> data(sizeof(PersonaStateChangeRecord));
    const CSteamID record = CSteamID::fromValue(id);
    std::memcpy(data.data() + offsetof(PersonaStateChangeRecord, steamID), &record, sizeof record);
    std::memcpy(data.data() + offsetof(PersonaStateChangeRecord, changeFlags), &flags, sizeof flags);
    enqueue(quillfen::kCallbackPersonaStateChange, std::move(data));
}

void enqueueOverlay(bool active) { enqueue(quillfen::kCallbackGameOverlayActivated, {static_cast<uint8_t>(active ? 1 : 0)}); }

bool recording() { return state().transcript.recording(); }
World& world() { return state().world; }

const char* const kEmpty = "";

// ---------------------------------------------------------------- interfaces

class User final : public quillfen::ISteamUser012 {
public:
    bool isLoggedOn() override {
        const bool answer = world().flags.loggedOn;
        if (recording()) Line(QUILLFEN_STEAMUSER012, "isLoggedOn").resultBool(answer).emit();
        return answer;
    }
    CSteamID localSteamID() override {
        const CSteamID id = CSteamID::fromValue(world().self.steamId);
        if (recording()) Line(QUILLFEN_STEAMUSER012, "localSteamID").resultId(id).emit();
        return id;
    }
};

// Accounts whose relationship bit is in `flags`, in file order.
bool inFlags(const Account& account, int32_t flags) {
    return (friendFlagOf(account.relationship) & static_cast<uint32_t>(flags)) != 0;
}

class Friends005 final : public quillfen::ISteamFriends005 {
public:
    const char* personaName() override {
        const char* name = world().self.name.c_str();
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "personaName").resultText(name).emit();
        return name;
    }
    // The real client notifies the change of its own name like a friend's.
    void setPersonaName(const char* name) override {
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "setPersonaName").arg(name).emit();
        if (name == nullptr) return;
        renameAccount(world().self, name);
        enqueuePersonaChange(world().self.steamId, kChangeName);
    }
    int32_t personaState() override {
        const int32_t answer = world().self.state;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "personaState").resultInt(answer).emit();
        return answer;
    }
    int32_t friendCount(int32_t flags) override {
        int32_t count = 0;
        for (const Account& account : world().accounts) count += inFlags(account, flags) ? 1 : 0;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "friendCount").arg(flags).resultInt(count).emit();
        return count;
    }
    CSteamID friendByIndex(int32_t index, int32_t flags) override {
        CSteamID id;
        if (index >= 0) {
            int32_t seen = 0;
            for (const Account& account : world().accounts) {
                if (!inFlags(account, flags)) continue;
                if (seen++ == index) {
                    id = CSteamID::fromValue(account.steamId);
                    break;
                }
            }
        }
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "friendByIndex").arg(index).arg(flags).resultId(id).emit();
        return id;
    }
    int32_t friendRelationship(CSteamID id) override {
        const Account* account = world().findAccount(id.value());
        const int32_t answer = account != nullptr ? account->relationship : 0;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "friendRelationship").arg(id).resultInt(answer).emit();
        return answer;
    }
    int32_t friendPersonaState(CSteamID id) override {
        const Account* account = world().findPersona(id.value());
        const int32_t answer = account != nullptr ? account->state : 0;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "friendPersonaState").arg(id).resultInt(answer).emit();
        return answer;
    }
    const char* friendName(CSteamID id) override {
        const Account* account = world().findPersona(id.value());
        const char* name = account != nullptr ? account->name.c_str() : kEmpty;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "friendName").arg(id).resultText(name).emit();
        return name;
    }
    // Index 0 is the most recent earlier name.
    const char* friendNameHistory(CSteamID id, int32_t index) override {
        const Account* account = world().findPersona(id.value());
        const char* name = kEmpty;
        if (account != nullptr && index >= 0 && static_cast<size_t>(index) < account->nameHistory.size()) {
            name = account->nameHistory[static_cast<size_t>(index)].c_str();
        }
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "friendNameHistory").arg(id).arg(index).resultText(name).emit();
        return name;
    }
    bool isFriend(CSteamID id, int32_t flags) override {
        const Account* account = world().findAccount(id.value());
        const bool answer = account != nullptr && inFlags(*account, flags);
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "isFriend").arg(id).arg(flags).resultBool(answer).emit();
        return answer;
    }
    int32_t groupCount() override {
        const int32_t count = static_cast<int32_t>(world().groups.size());
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "groupCount").resultInt(count).emit();
        return count;
    }
    CSteamID groupByIndex(int32_t index) override {
        const std::vector<Group>& groups = world().groups;
        CSteamID id;
        if (index >= 0 && static_cast<size_t>(index) < groups.size()) id = CSteamID::fromValue(groups[static_cast<size_t>(index)].steamId);
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "groupByIndex").arg(index).resultId(id).emit();
        return id;
    }
    const char* groupName(CSteamID group) override {
        const Group* found = world().findGroup(group.value());
        const char* name = found != nullptr ? found->name.c_str() : kEmpty;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "groupName").arg(group).resultText(name).emit();
        return name;
    }
    int32_t groupMemberCount(CSteamID group) override {
        const Group* found = world().findGroup(group.value());
        const int32_t count = found != nullptr ? static_cast<int32_t>(found->members.size()) : 0;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "groupMemberCount").arg(group).resultInt(count).emit();
        return count;
    }
    CSteamID groupMemberByIndex(CSteamID group, int32_t index) override {
        const Group* found = world().findGroup(group.value());
        CSteamID id;
        if (found != nullptr && index >= 0 && static_cast<size_t>(index) < found->members.size()) {
            id = CSteamID::fromValue(found->members[static_cast<size_t>(index)]);
        }
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "groupMemberByIndex").arg(group).arg(index).resultId(id).emit();
        return id;
    }
    bool isInGroup(CSteamID id, CSteamID group) override {
        const Group* found = world().findGroup(group.value());
        bool answer = false;
        if (found != nullptr) {
            for (uint64_t member : found->members) answer = answer || member == id.value();
        }
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "isInGroup").arg(id).arg(group).resultBool(answer).emit();
        return answer;
    }
    // The overlay opens now and closes when the next frame starts.
    void activateGameOverlay(const char* dialog) override {
        if (recording()) Line(QUILLFEN_STEAMFRIENDS005, "activateGameOverlay").arg(dialog).emit();
        enqueueOverlay(true);
        state().overlayOffPending = true;
    }
};

// addFriend of an account without a relationship sends it a request.
bool requestFriendship(Account* account) {
    if (account == nullptr) return false;
    if (account->relationship == kRelationshipNone) {
        account->relationship = kRelationshipRequestInitiator;
        enqueuePersonaChange(account->steamId, kChangeRelationship);
    }
    return true;
}

class Friends002 final : public quillfen::ISteamFriends002 {
public:
    void setPersonaState(int32_t personaState) override {
        if (recording()) Line(QUILLFEN_STEAMFRIENDS002, "setPersonaState").arg(personaState).emit();
        world().self.state = personaState;
        enqueuePersonaChange(world().self.steamId, kChangeStatus);
    }
    // A call handle for a known account name, 0 for an unknown one.
    int32_t addFriendByName(const char* accountName) override {
        Account* found = nullptr;
        if (accountName != nullptr && *accountName != '\0') {
            for (Account& account : world().accounts) {
                if (account.accountName == accountName) {
                    found = &account;
                    break;
                }
            }
        }
        const int32_t handle = requestFriendship(found) ? state().nextCallHandle++ : 0;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS002, "addFriendByName").arg(accountName).resultInt(handle).emit();
        return handle;
    }
    // Changes nothing; true when the account is known. The text recorded is
    // the byteCount - 1 bytes the client is told to send, without the
    // terminator.
    bool sendMessage(CSteamID id, int32_t entryType, const char* message, int32_t byteCount) override {
        const bool answer = message != nullptr && world().findAccount(id.value()) != nullptr;
        if (recording()) {
            const size_t length = message != nullptr && byteCount > 0 ? static_cast<size_t>(byteCount - 1) : 0;
            Line(QUILLFEN_STEAMFRIENDS002, "sendMessage").arg(id).arg(entryType).arg(message, length).arg(byteCount).resultBool(answer).emit();
        }
        return answer;
    }
    // True when the account is known, whatever its relationship.
    bool addFriend(CSteamID id) override {
        const bool answer = requestFriendship(world().findAccount(id.value()));
        if (recording()) Line(QUILLFEN_STEAMFRIENDS002, "addFriend").arg(id).resultBool(answer).emit();
        return answer;
    }
    // Any relationship becomes None; the change is notified only when there
    // was one. True when the account is known.
    bool removeFriend(CSteamID id) override {
        Account* account = world().findAccount(id.value());
        if (account != nullptr && account->relationship != kRelationshipNone) {
            account->relationship = kRelationshipNone;
            enqueuePersonaChange(account->steamId, kChangeRelationship);
        }
        const bool answer = account != nullptr;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS002, "removeFriend").arg(id).resultBool(answer).emit();
        return answer;
    }
    // Changes nothing; true when both the account and the group are known.
    bool inviteToGroup(CSteamID id, CSteamID group) override {
        const bool answer = world().findAccount(id.value()) != nullptr && world().findGroup(group.value()) != nullptr;
        if (recording()) Line(QUILLFEN_STEAMFRIENDS002, "inviteToGroup").arg(id).arg(group).resultBool(answer).emit();
        return answer;
    }
    // Like the real client, writes nothing when the account plays nothing.
    bool gamePlayed(CSteamID id, CGameID* game, uint32_t* ip, uint16_t* port, uint16_t* queryPort) override {
        const Account* account = world().findPersona(id.value());
        const Game* played = account != nullptr && account->game ? &*account->game : nullptr;
        if (played != nullptr) {
            if (game != nullptr) *game = CGameID::fromValue(played->gameId);
            if (ip != nullptr) *ip = played->ip;
            if (port != nullptr) *port = played->port;
            if (queryPort != nullptr) *queryPort = played->queryPort;
        }
        if (recording()) {
            Line line(QUILLFEN_STEAMFRIENDS002, "gamePlayed");
            line.arg(id).resultBool(played != nullptr);
            if (played != nullptr) {
                line.fieldId("game", played->gameId).field("ip", played->ip).field("port", played->port).field("queryPort", played->queryPort);
            }
            line.emit();
        }
        return played != nullptr;
    }
};

User theUser;
Friends005 theFriends005;
Friends002 theFriends002;

class Client final : public quillfen::ISteamClient007 {
public:
    HSteamPipe createPipe() override {
        HSteamPipe pipe = 0;
        if (world().flags.pipe) {
            pipe = kPipe;
            state().pipeOpen = true;
        }
        if (recording()) Line(QUILLFEN_STEAMCLIENT007, "createPipe").resultInt(pipe).emit();
        return pipe;
    }
    HSteamUser connectToGlobalUser(HSteamPipe pipe) override {
        const HSteamUser user = world().flags.user ? kUser : 0;
        if (recording()) Line(QUILLFEN_STEAMCLIENT007, "connectToGlobalUser").arg(pipe).resultInt(user).emit();
        return user;
    }
    void* userInterface(HSteamUser user, HSteamPipe pipe, const char* version) override {
        void* answer = nullptr;
        if (world().flags.userInterface && version != nullptr && std::strcmp(version, QUILLFEN_STEAMUSER012) == 0) {
            answer = static_cast<quillfen::ISteamUser012*>(&theUser);
        }
        if (recording()) Line(QUILLFEN_STEAMCLIENT007, "userInterface").arg(user).arg(pipe).arg(version).resultInterface(answer).emit();
        return answer;
    }
    void* friendsInterface(HSteamUser user, HSteamPipe pipe, const char* version) override {
        void* answer = nullptr;
        if (world().flags.friendsInterfaces && version != nullptr) {
            if (std::strcmp(version, QUILLFEN_STEAMFRIENDS005) == 0) answer = static_cast<quillfen::ISteamFriends005*>(&theFriends005);
            if (std::strcmp(version, QUILLFEN_STEAMFRIENDS002) == 0) answer = static_cast<quillfen::ISteamFriends002*>(&theFriends002);
        }
        if (recording()) Line(QUILLFEN_STEAMCLIENT007, "friendsInterface").arg(user).arg(pipe).arg(version).resultInterface(answer).emit();
        return answer;
    }
};

Client theClient;

// ---------------------------------------------------------------- state

void applyEntry(const TimelineEntry& entry) {
    World& w = world();
    if (entry.set) applyChange(w, entry.persona, *entry.set);
    if (entry.changes) enqueuePersonaChange(entry.persona, *entry.changes);
    if (entry.overlay) enqueueOverlay(*entry.overlay);
    if (entry.callbackId) enqueue(*entry.callbackId, entry.data);
}

State::State() {
    std::string error;
    if (!parseScenario(demoWorldText(), "demo.json", &world, &error)) {
        // Only a broken build gets here; the tests load the demo world.
        std::fprintf(stderr, "steamclient: the built-in demo world does not load: %s\n", error.c_str());
        world = World{};
    }
}

State& state() {
    static State s;
    return s;
}

// Loaded with the library, so the first caller finds the demo world.
[[maybe_unused]] const bool demoLoadedAtStart = (state(), true);

}  // namespace

Transcript& recorder() { return state().transcript; }
int currentFrame() { return state().frame; }

// ---------------------------------------------------------------- control

bool loadScenario(std::string_view json, std::string_view sourceName, std::string* error) {
    World next;
    if (!parseScenario(json, sourceName, &next, error)) return false;
    State& s = state();
    s.world = std::move(next);
    s.queue.clear();
    s.current = Callback{};
    s.hasCurrent = false;
    s.frame = 0;
    s.timelineNext = 0;
    s.overlayOffPending = false;
    s.transcript.clear();
    return true;
}

bool loadScenarioFile(const std::string& path, std::string* error) {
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
    std::ostringstream text;
    text << in.rdbuf();
    return loadScenario(text.str(), path, error);
}

void loadDemoWorld() {
    std::string error;
    if (!loadScenario(demoWorldJson(), "demo.json", &error)) {
        std::fprintf(stderr, "steamclient: the built-in demo world does not load: %s\n", error.c_str());
    }
}

const std::string& demoWorldJson() { return demoWorldText(); }

void beginFrame() {
    State& s = state();
    ++s.frame;
    if (s.overlayOffPending) {
        s.overlayOffPending = false;
        enqueueOverlay(false);
    }
    const std::vector<TimelineEntry>& timeline = s.world.timeline;
    while (s.timelineNext < timeline.size() && timeline[s.timelineNext].frame <= s.frame) {
        applyEntry(timeline[s.timelineNext++]);
    }
}

int frameNumber() { return state().frame; }

// Also waits for the overlay to close after activateGameOverlay, so a host
// that runs "until done" delivers that callback too.
bool timelineDone() {
    const State& s = state();
    return s.timelineNext >= s.world.timeline.size() && !s.overlayOffPending;
}

size_t pendingCallbacks() { return state().queue.size(); }
size_t unreleasedCallbacks() { return state().hasCurrent ? 1 : 0; }

void queueCallback(int32_t callbackId, const std::vector<uint8_t>& data) { enqueue(callbackId, data); }
void queuePersonaChange(CSteamID id, uint32_t changeFlags) { enqueuePersonaChange(id.value(), changeFlags); }
void queueOverlay(bool active) { enqueueOverlay(active); }

void setClientFlags(const ClientFlags& flags) { state().world.flags = flags; }
ClientFlags clientFlags() { return state().world.flags; }

void setTranscriptEnabled(bool enabled) { state().transcript.setEnabled(enabled); }
void setTranscriptSink(std::FILE* sink) { state().transcript.setSink(sink); }
const std::vector<std::string>& transcript() { return state().transcript.lines(); }
void clearTranscript() { state().transcript.clear(); }

}  // namespace steamsim

// ---------------------------------------------------------------- exports

using steamsim::Line;

QUILLFEN_STEAM_API void* CreateInterface(const char* version, int32_t* returnCode) {
    void* answer = nullptr;
    if (steamsim::clientFlags().interface && version != nullptr && std::strcmp(version, QUILLFEN_STEAMCLIENT007) == 0) {
        answer = static_cast<quillfen::ISteamClient007*>(&steamsim::theClient);
    }
    if (returnCode != nullptr) *returnCode = answer != nullptr ? 0 : 1;
    if (steamsim::recording()) Line(steamsim::kExports, "CreateInterface").arg(version).resultInterface(answer).emit();
    return answer;
}

// A second call before Steam_FreeLastCallback answers the same callback
// again: the front of the queue moves on only when the current one is freed.
QUILLFEN_STEAM_API bool Steam_BGetCallback(HSteamPipe pipe, CallbackMessage* message, int32_t* callHandle) {
    steamsim::State& s = steamsim::state();
    if (message == nullptr || !s.pipeOpen || pipe != steamsim::kPipe) return false;
    if (!s.hasCurrent) {
        if (s.queue.empty()) return false;
        s.current = std::move(s.queue.front());
        s.queue.pop_front();
        s.hasCurrent = true;
    }
    static uint8_t noData = 0;
    message->user = steamsim::kUser;
    message->callbackId = s.current.id;
    message->data = s.current.data.empty() ? &noData : s.current.data.data();
    message->size = static_cast<int32_t>(s.current.data.size());
    if (callHandle != nullptr) *callHandle = s.current.serial;
    if (s.transcript.recording()) {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (uint8_t byte : s.current.data) {
            hex += kHex[byte >> 4];
            hex += kHex[byte & 0xF];
        }
        Line(steamsim::kExports, "Steam_BGetCallback").arg(pipe).resultBool(true).field("callbackId", s.current.id).field("data", hex).emit();
    }
    return true;
}

QUILLFEN_STEAM_API void Steam_FreeLastCallback(HSteamPipe pipe) {
    steamsim::State& s = steamsim::state();
    if (s.transcript.recording()) Line(steamsim::kExports, "Steam_FreeLastCallback").arg(pipe).emit();
    if (!s.pipeOpen || pipe != steamsim::kPipe) return;
    s.current = steamsim::Callback{};
    s.hasCurrent = false;
}
