#include "anonymiser.h"

#include <quillfen/steam/ids.h>

namespace quillfen_host {

uint64_t Anonymiser::id(uint64_t real) {
    if (!on_ || real == 0) return real;
    auto [it, added] = ids_.try_emplace(real, 0);
    if (added) {
        const uint32_t high = quillfen::CSteamID::fromValue(real).high;
        it->second = (uint64_t(high) << 32) | (kFirstMadeUpAccount + ++numbers_[high]);
    }
    return it->second;
}

std::string Anonymiser::name(const std::string& owner, const std::string& real) {
    if (!on_ || real.empty()) return real;
    std::vector<std::string>& seen = names_[owner];
    size_t i = 0;
    while (i < seen.size() && seen[i] != real) ++i;
    if (i == seen.size()) seen.push_back(real);
    return i == 0 ? owner : owner + " (" + std::to_string(i + 1) + ")";
}

std::string Anonymiser::ownerOf(uint64_t real, bool self, bool group) {
    if (self) return "Local User";
    auto [it, added] = owners_.try_emplace(real, std::string());
    if (added) it->second = group ? "Group " + std::to_string(++groups_) : "Player " + std::to_string(++players_);
    return it->second;
}

uint32_t Anonymiser::ip(uint32_t real) {
    if (!on_ || real == 0) return real;
    auto [it, added] = ips_.try_emplace(real, 0);
    if (added) it->second = 0x0A000000u + uint32_t(ips_.size());
    return it->second;
}

}  // namespace quillfen_host
