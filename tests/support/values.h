// Values the tests build and compare: identifiers put together from their
// fields, decimal text, and the numbers a Lua script may pass where the
// host reads an integer (LuaHost::getInteger) with what the host reads.
#pragma once

#include <cstdint>
#include <string>

namespace quillfen::testing {

// A CSteamID's 64 bits from its fields.
constexpr uint64_t steamID(uint64_t universe, uint64_t type, uint64_t instance, uint64_t account) {
    return universe << 56 | type << 52 | instance << 32 | account;
}

// A CGameID's 64 bits from its fields.
constexpr uint64_t gameID(uint64_t app, uint64_t kind, uint64_t mod) { return mod << 32 | kind << 24 | app; }

inline std::string decimal(uint64_t v) { return std::to_string(v); }

// A Lua number, as an expression, and the integer the host reads from it:
// toward zero, saturated to 32 bits, NaN read as 0.
struct IntegerCase {
    const char* lua;
    int64_t read;
};

inline constexpr IntegerCase kIntegerCases[] = {
    {"1.9", 1},
    {"-1.9", -1},
    {"3.9", 3},
    {"-3.9", -3},
    {"0.5", 0},
    {"-0.5", 0},
    {"-0.9", 0},
    {"2147483647", 2147483647},
    {"2147483647.5", 2147483647},
    {"2^31", 2147483647},
    {"2^40", 2147483647},
    {"2^63", 2147483647},
    {"1/0", 2147483647},
    {"-2147483648", -2147483648LL},
    {"-2147483648.5", -2147483648LL},
    {"-2^31", -2147483648LL},
    {"-2^31 - 1", -2147483648LL},
    {"-2^40", -2147483648LL},
    {"-1/0", -2147483648LL},
    {"0/0", 0},
};

}  // namespace quillfen::testing
