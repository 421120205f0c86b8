// The scenario writer: a Scenario becomes the text the loader
// (scenario.cpp) reads back as the same scenario, one line for each account,
// group and timeline entry.
#include <string>

#include <nlohmann/json.hpp>
#include <quillfen/steam.h>
#include <steamsim/scenario.h>

namespace steamsim {
namespace {

using Json = nlohmann::ordered_json;

template <size_t N>
Json enumValue(const quillfen::SteamEnumName (&names)[N], int32_t value) {
    if (const char* name = quillfen::enumNameOf(names, value)) return name;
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

std::string dotted(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
           "." + std::to_string(ip & 0xFF);
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::string id(uint64_t value) { return std::to_string(value); }

Json ids(const std::vector<uint64_t>& values) {
    Json out = Json::array();
    for (uint64_t value : values) out.push_back(id(value));
    return out;
}

Json game(const std::optional<Game>& g) {
    if (!g) return nullptr;
    Json out;
    const quillfen::CGameID gameId = quillfen::CGameID::fromValue(g->gameId);
    if (gameId.kind() == 0 && gameId.modID() == 0) out["appID"] = gameId.appID();
    else out["gameid"] = id(g->gameId);
    out["ip"] = dotted(g->ip);
    out["port"] = g->port;
    out["queryPort"] = g->queryPort;
    return out;
}

// The local user has neither an account name nor a relationship.
Json persona(const Account& a, bool self) {
    Json out;
    out["steamid"] = id(a.steamId);
    out["name"] = a.name;
    if (!self && !a.accountName.empty()) out["accountName"] = a.accountName;
    out["state"] = enumValue(quillfen::kEPersonaStateNames, a.state);
    if (!self) out["relationship"] = enumValue(quillfen::kEFriendRelationshipNames, a.relationship);
    if (!a.nameHistory.empty()) out["nameHistory"] = a.nameHistory;
    if (a.game) out["game"] = game(a.game);
    return out;
}

Json accountChange(const AccountChange& c) {
    Json out = Json::object();
    if (c.name) out["name"] = *c.name;
    if (c.state) out["state"] = enumValue(quillfen::kEPersonaStateNames, *c.state);
    if (c.relationship) out["relationship"] = enumValue(quillfen::kEFriendRelationshipNames, *c.relationship);
    if (c.changesGame) out["game"] = game(c.game);
    return out;
}

Json groupChange(const GroupChange& c) {
    Json out = Json::object();
    if (c.name) out["name"] = *c.name;
    if (c.members) out["members"] = ids(*c.members);
    if (!c.join.empty()) out["join"] = ids(c.join);
    if (!c.leave.empty()) out["leave"] = ids(c.leave);
    return out;
}

Json entry(const TimelineEntry& e) {
    Json out;
    out["frame"] = e.frame;
    if (e.hasPersona) out["persona"] = id(e.persona);
    if (e.groupSet) out["group"] = id(e.group);
    if (e.changes) out["changes"] = changeNames(*e.changes);
    if (e.groupSet) out["set"] = groupChange(*e.groupSet);
    else if (e.set) out["set"] = accountChange(*e.set);
    if (e.overlay) out["overlay"] = *e.overlay;
    if (e.callbackId) {
        out["callback"] = *e.callbackId;
        if (!e.data.empty()) out["data"] = hex(e.data);
    }
    return out;
}

Json document(const Scenario& s) {
    Json doc;
    const ClientFlags& f = s.flags;
    if (!(f == ClientFlags{})) {
        doc["client"] = {{"interface", f.interface},
                         {"pipe", f.pipe},
                         {"user", f.user},
                         {"userInterface", f.userInterface},
                         {"friendsInterfaces", f.friendsInterfaces},
                         {"friends002", f.friends002},
                         {"friends005", f.friends005},
                         {"loggedOn", f.loggedOn}};
    }
    doc["self"] = persona(s.self, true);
    doc["accounts"] = Json::array();
    for (const Account& a : s.accounts) doc["accounts"].push_back(persona(a, false));
    doc["groups"] = Json::array();
    for (const Group& g : s.groups) {
        Json out;
        out["steamid"] = id(g.steamId);
        out["name"] = g.name;
        out["members"] = ids(g.members);
        doc["groups"].push_back(std::move(out));
    }
    doc["timeline"] = Json::array();
    for (const TimelineEntry& e : s.timeline) doc["timeline"].push_back(entry(e));
    return doc;
}

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string writeScenario(const Scenario& scenario) {
    const Json doc = document(scenario);
    std::string out = "{\n";
    bool firstKey = true;
    for (const auto& [key, value] : doc.items()) {
        out += firstKey ? "  " : ",\n  ";
        firstKey = false;
        out += Json(key).dump() + ": ";
        if (value.is_array() && !value.empty()) {
            out += "[\n";
            for (size_t i = 0; i < value.size(); ++i) {
                out += "    " + dumped(value[i]);
                out += i + 1 < value.size() ? ",\n" : "\n";
            }
            out += "  ]";
        } else {
            out += dumped(value);
        }
    }
    out += "\n}\n";
    return out;
}

}  // namespace steamsim
