// The scenario model: the local user, the accounts and groups the client
// knows, the timeline of changes and the start-up flags, as a scenario file
// describes them; read from the file's text by the simulator's loader and
// written back as such a text by its writer (quillfen-host's recorder writes
// what it saw through it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <steamsim/control.h>

namespace steamsim {

struct Game {
    uint64_t gameId = 0;
    uint32_t ip = 0;  // IPv4 address in host order: 192.168.1.10 is 0xC0A8010A
    uint16_t port = 0;
    uint16_t queryPort = 0;
};

// The local user and every other account share this shape; the local user's
// relationship stays None.
struct Account {
    uint64_t steamId = 0;
    std::string name;
    std::string accountName;
    int32_t state = 0;
    int32_t relationship = 0;
    std::vector<std::string> nameHistory;  // earlier names, most recent first
    std::optional<Game> game;               // none: plays nothing
};

struct Group {
    uint64_t steamId = 0;
    std::string name;
    std::vector<uint64_t> members;
};

// What a timeline entry's `set` changes; an absent field stays as it is.
struct AccountChange {
    std::optional<std::string> name;
    std::optional<int32_t> state;
    std::optional<int32_t> relationship;
    bool changesGame = false;
    std::optional<Game> game;  // with changesGame: none stops playing
};

// What a timeline entry's `set` changes in a group: its name, its whole
// member list, or members who join (appended, unless listed already) and
// leave, in that order.
struct GroupChange {
    std::optional<std::string> name;
    std::optional<std::vector<uint64_t>> members;
    std::vector<uint64_t> join;
    std::vector<uint64_t> leave;
};

struct TimelineEntry {
    int frame = 1;
    bool hasPersona = false;
    uint64_t persona = 0;
    std::optional<AccountChange> set;
    uint64_t group = 0;
    std::optional<GroupChange> groupSet;  // an entry with `group`: its `set`
    std::optional<uint32_t> changes;  // a persona change callback is queued only when present
    std::optional<bool> overlay;
    std::optional<int32_t> callbackId;
    std::vector<uint8_t> data;
};

struct Scenario {
    ClientFlags flags;
    Account self;
    std::vector<Account> accounts;        // in file order
    std::vector<Group> groups;            // in file order
    std::vector<TimelineEntry> timeline;  // by frame, file order within a frame
};

// A scenario text, read as loadScenario reads one; false with `error` as
// loadScenario's when it does not load.
STEAMSIM_API bool scenarioFromText(std::string_view json, std::string_view sourceName, Scenario* scenario,
                                   std::string* error);

// The scenario as a text that scenarioFromText reads back as the same
// scenario: one line for each account, group and timeline entry; the
// enumerated values by their k_E names where they have one, the numbers
// otherwise; a game of an application alone by its appID; text that is no
// UTF-8 with U+FFFD in place of its bad bytes. The timeline is written in
// its order: a scenario read from a file has it by frame.
STEAMSIM_API std::string writeScenario(const Scenario& scenario);

inline bool operator==(const Game& a, const Game& b) {
    return a.gameId == b.gameId && a.ip == b.ip && a.port == b.port && a.queryPort == b.queryPort;
}
inline bool operator==(const Account& a, const Account& b) {
    return a.steamId == b.steamId && a.name == b.name && a.accountName == b.accountName && a.state == b.state &&
           a.relationship == b.relationship && a.nameHistory == b.nameHistory && a.game == b.game;
}
inline bool operator==(const Group& a, const Group& b) {
    return a.steamId == b.steamId && a.name == b.name && a.members == b.members;
}
inline bool operator==(const AccountChange& a, const AccountChange& b) {
    return a.name == b.name && a.state == b.state && a.relationship == b.relationship &&
           a.changesGame == b.changesGame && a.game == b.game;
}
inline bool operator==(const GroupChange& a, const GroupChange& b) {
    return a.name == b.name && a.members == b.members && a.join == b.join && a.leave == b.leave;
}
inline bool operator==(const TimelineEntry& a, const TimelineEntry& b) {
    return a.frame == b.frame && a.hasPersona == b.hasPersona && a.persona == b.persona && a.set == b.set &&
           a.group == b.group && a.groupSet == b.groupSet && a.changes == b.changes && a.overlay == b.overlay &&
           a.callbackId == b.callbackId && a.data == b.data;
}
inline bool operator==(const ClientFlags& a, const ClientFlags& b) {
    return a.interface == b.interface && a.pipe == b.pipe && a.user == b.user && a.userInterface == b.userInterface &&
           a.friendsInterfaces == b.friendsInterfaces && a.friends002 == b.friends002 &&
           a.friends005 == b.friends005 && a.loggedOn == b.loggedOn;
}
inline bool operator==(const Scenario& a, const Scenario& b) {
    return a.flags == b.flags && a.self == b.self && a.accounts == b.accounts && a.groups == b.groups &&
           a.timeline == b.timeline;
}

}  // namespace steamsim
