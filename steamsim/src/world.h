// The simulated client's world: the scenario (steamsim/scenario.h) it was
// loaded from, indexed, and what the client does to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <steamsim/control.h>
#include <steamsim/scenario.h>

namespace steamsim {

// The scenario as the client keeps it: with its accounts and groups indexed.
struct World : Scenario {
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
