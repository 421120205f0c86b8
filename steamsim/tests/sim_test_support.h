// Shared by the simulator's tests: a scenario loaded fresh for each test and
// the interfaces the module would use, obtained the way it obtains them.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <quillfen/steam.h>
#include <steamsim/control.h>

namespace steamsim::testing {

constexpr uint64_t kIndividual = 76561197960265728ull;  // universe 1, type 1, instance 1, account 0
constexpr uint64_t kClan = 103582791429521408ull;       // universe 1, type 7, instance 0, account 0

inline quillfen::CSteamID sid(uint64_t value) { return quillfen::CSteamID::fromValue(value); }

// The client session, connected as the module connects (quillfen's client
// session): interfaces that the world withholds stay null.
using Client = quillfen::ClientSession;
inline Client connect() { return quillfen::openClientSession(&CreateInterface); }

// Loads `json` as "test.json", connects, and leaves the transcript off.
class SimTest : public ::testing::Test {
protected:
    void load(std::string_view json) {
        std::string error;
        ASSERT_TRUE(loadScenario(json, "test.json", &error)) << error;
        setTranscriptEnabled(false);
        setTranscriptSink(nullptr);
        c = connect();
        ASSERT_NE(c.friends005, nullptr);
    }

    // The callbacks queued so far, fetched and freed in order.
    struct Fetched {
        int32_t id;
        std::vector<uint8_t> data;
    };
    std::vector<Fetched> drain() {
        std::vector<Fetched> out;
        quillfen::CallbackMessage message{};
        int32_t handle = 0;
        while (Steam_BGetCallback(c.pipe, &message, &handle)) {
            out.push_back({message.callbackId, std::vector<uint8_t>(message.data, message.data + message.size)});
            Steam_FreeLastCallback(c.pipe);
        }
        return out;
    }

    Client c;
};

// The 16 bytes of a persona change, as the real client sends them: the
// identifier, low word first, then the change flags, both little-endian,
// then 4 bytes of padding.
// The 304 record as the real client sends it: packed to 8 on Windows (4
// bytes of tail padding), to 4 on Linux.
#if defined(_WIN32)
constexpr size_t kPersonaRecordBytes = 16;
#else
constexpr size_t kPersonaRecordBytes = 12;
#endif

inline std::vector<uint8_t> personaChangeBytes(uint64_t id, uint32_t flags) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(flags >> (8 * i)));
    out.resize(kPersonaRecordBytes, 0);
    return out;
}

}  // namespace steamsim::testing
