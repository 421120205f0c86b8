// The simulated client's world: the local user, the accounts and groups it
// knows, the timeline of changes and the start-up flags, as a scenario file
// describes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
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

struct World {
    ClientFlags flags;
    Account self;
    std::vector<Account> accounts;  // in file order
    std::vector<Group> groups;      // in file order
    std::vector<TimelineEntry> timeline;  // by frame, file order within a frame
    std::unordered_map<uint64_t, size_t> accountIndex;
    std::unordered_map<uint64_t, size_t> groupIndex;
    // Counts the changes of any account's relationship, so that the friend
    // lists worked out for a set of flags know when they are out of date.
    uint64_t relationshipVersion = 0;

    void setRelationship(Account& account, int32_t relationship) {
        if (account.relationship == relationship) return;
        account.relationship = relationship;
        ++relationshipVersion;
    }

    Account* findAccount(uint64_t id) {
        auto it = accountIndex.find(id);
        return it == accountIndex.end() ? nullptr : &accounts[it->second];
    }
    // Whose name, state, earlier names and game an identifier has: the local
    // user or an account (a world never lists the local user as one).
    Account* findPersona(uint64_t id) { return id == self.steamId ? &self : findAccount(id); }
    Group* findGroup(uint64_t id) {
        auto it = groupIndex.find(id);
        return it == groupIndex.end() ? nullptr : &groups[it->second];
    }
    const Account* findAccount(uint64_t id) const { return const_cast<World*>(this)->findAccount(id); }
    const Account* findPersona(uint64_t id) const { return const_cast<World*>(this)->findPersona(id); }
    const Group* findGroup(uint64_t id) const { return const_cast<World*>(this)->findGroup(id); }
};

// A new name becomes the current one; the one it replaces becomes the most
// recent earlier name, and of those the newest kNameHistoryLimit are kept.
// Setting the same name again leaves the history alone.
constexpr size_t kNameHistoryLimit = 100;
void renameAccount(Account& account, const std::string& name);

// A timeline entry's `set`: the relationship goes to the account entry, the
// rest to the persona (see findPersona).
void applyChange(World& world, uint64_t id, const AccountChange& change);
void applyGroupChange(World& world, uint64_t id, const GroupChange& change);

// Builds `world` (a fresh one) from a scenario text. On failure answers
// false, leaves `world` half built and writes "<source>: <place>: <fault>".
bool parseScenario(std::string_view json, std::string_view sourceName, World* world, std::string* error);

// One timeline entry without its `frame`, read against `world` as the
// loader reads one: for something to happen now. On failure answers false
// and writes "<place>: <fault>", the place a JSON pointer into the entry.
bool parseEntry(std::string_view json, const World& world, TimelineEntry* entry, std::string* error);

}  // namespace steamsim
