#include "client_look.h"

#include <string>

namespace quillfen_host {
namespace {

using quillfen::CSteamID;
using quillfen::ISteamFriends005;
using quillfen::steamIDFrom;

std::string text(const char* answer) { return answer != nullptr ? answer : ""; }

}  // namespace

void ClientLook::connect(void* createInterface) {
    session_ = quillfen::openClientSession(reinterpret_cast<quillfen::CreateInterfaceFunction>(createInterface));
}

steamsim::ClientFlags ClientLook::flags() const {
    const quillfen::ClientSession& s = session_;
    steamsim::ClientFlags f;
    f.interface = s.client != nullptr;
    f.pipe = s.pipe != 0;
    f.user = s.user != 0;
    f.userInterface = s.user012 != nullptr;
    f.friendsInterfaces = s.friends005 != nullptr || s.friends002 != nullptr;
    f.friends002 = s.friends002 != nullptr;
    f.friends005 = s.friends005 != nullptr;
    f.loggedOn = s.loggedOn;
    return f;
}

uint64_t ClientLook::localSteamID() const {
    return session_.user012 != nullptr ? steamIDFrom(session_.user012, &quillfen::ISteamUser012::localSteamID).value()
                                       : 0;
}

steamsim::Account ClientLook::look(uint64_t id, bool self) const {
    ISteamFriends005* friends = session_.friends005;
    steamsim::Account a;
    a.steamId = id;
    const CSteamID sid = CSteamID::fromValue(id);
    if (friends != nullptr) {
        if (self) {
            a.name = text(friends->personaName());
            a.state = friends->personaState();
        } else {
            a.name = text(friends->friendName(sid));
            a.state = friends->friendPersonaState(sid);
            a.relationship = friends->friendRelationship(sid);
        }
        for (int i = 0; i < kNameHistoryLimit; ++i) {
            std::string earlier = text(friends->friendNameHistory(sid, i));
            if (earlier.empty()) break;
            a.nameHistory.push_back(std::move(earlier));
        }
    }
    // The game as the module asks it: of SteamFriends005 when the client
    // has no SteamFriends002.
    const quillfen::PlayedGame played = quillfen::gamePlayed(session_, sid);
    if (played.playing) a.game = steamsim::Game{played.game.value(), played.address, played.port, played.queryPort};
    return a;
}

std::vector<uint64_t> ClientLook::friends() const {
    std::vector<uint64_t> out;
    ISteamFriends005* friends = session_.friends005;
    if (friends == nullptr) return out;
    const int32_t count = friends->friendCount(quillfen::kFriendFlagAll);
    for (int32_t i = 0; i < count; ++i)
        out.push_back(steamIDFrom(friends, &ISteamFriends005::friendByIndex, i, int32_t(quillfen::kFriendFlagAll)).value());
    return out;
}

std::vector<uint64_t> ClientLook::groups() const {
    std::vector<uint64_t> out;
    ISteamFriends005* friends = session_.friends005;
    if (friends == nullptr) return out;
    const int32_t count = friends->groupCount();
    for (int32_t i = 0; i < count; ++i) out.push_back(steamIDFrom(friends, &ISteamFriends005::groupByIndex, i).value());
    return out;
}

std::vector<uint64_t> ClientLook::members(uint64_t group) const {
    std::vector<uint64_t> out;
    ISteamFriends005* friends = session_.friends005;
    if (friends == nullptr) return out;
    const CSteamID gid = CSteamID::fromValue(group);
    const int32_t count = friends->groupMemberCount(gid);
    for (int32_t j = 0; j < count; ++j)
        out.push_back(steamIDFrom(friends, &ISteamFriends005::groupMemberByIndex, gid, j).value());
    return out;
}

std::string ClientLook::groupName(uint64_t group) const {
    return session_.friends005 != nullptr ? text(session_.friends005->groupName(CSteamID::fromValue(group))) : "";
}

}  // namespace quillfen_host
