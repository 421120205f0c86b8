// What the Steam client shows, for the recorder: a client session of its own
// (queries only: it changes nothing and fetches no callback), and the
// values of an account, of the local user and of the world as the client
// answers them, in the scenario model's terms.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <quillfen/steam/session.h>
#include <steamsim/scenario.h>

namespace quillfen_host {

class ClientLook {
public:
    // Earlier names asked for at the most, as the simulated client keeps them.
    static constexpr int kNameHistoryLimit = 100;

    // Opens the session through the client library's CreateInterface
    // (none: every question answers nothing). The session is the
    // recorder's for the whole run.
    void connect(void* createInterface);

    // The session's steps as a scenario's `client` says them.
    steamsim::ClientFlags flags() const;

    uint64_t localSteamID() const;
    // An account's (or, `self`, the local user's) values: name, state,
    // relationship, earlier names and game.
    steamsim::Account look(uint64_t id, bool self) const;

    // The identifiers the client lists with the flag "all", the local user's
    // groups, and a group's members, in the client's order (0 included).
    std::vector<uint64_t> friends() const;
    std::vector<uint64_t> groups() const;
    std::vector<uint64_t> members(uint64_t group) const;
    std::string groupName(uint64_t group) const;

private:
    quillfen::ClientSession session_;
};

}  // namespace quillfen_host
