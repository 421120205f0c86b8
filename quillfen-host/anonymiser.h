// --anonymise: the made-up values a recording is written with in place of
// the real ones. Every identifier becomes a made-up one of the same universe,
// type and instance, numbered in the order they are asked for from an
// account number far above those Steam has handed out; every name a made-up
// one of its owner, the same for the same name; every server address a
// made-up private one. An empty name stays empty, 0 stays 0. Off, every
// value is given back as it is.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillfen_host {

class Anonymiser {
public:
    static constexpr uint32_t kFirstMadeUpAccount = 4000000000u;

    explicit Anonymiser(bool on) : on_(on) {}

    uint64_t id(uint64_t real);

    // `owner` names the account or group the name belongs to ("Player 3",
    // "Group 1"); its first name is that, the next ones numbered after it.
    std::string name(const std::string& owner, const std::string& real);

    // The owner of an identifier's names: "Local User", or the next
    // "Player N" or "Group N" the first time it is asked for.
    std::string ownerOf(uint64_t real, bool self, bool group);

    uint32_t ip(uint32_t real);  // 10.0.0.1, 10.0.0.2, ...

private:
    bool on_;
    std::map<uint64_t, uint64_t> ids_;
    std::map<uint32_t, uint32_t> numbers_;  // the last account number given, by the id's high word
    std::map<std::string, std::vector<std::string>> names_;
    std::map<uint64_t, std::string> owners_;
    std::map<uint32_t, uint32_t> ips_;
    int players_ = 0;
    int groups_ = 0;
};

}  // namespace quillfen_host
