// One row for each Lua function of the module, kept beside the function in
// its subsystem's file as Lua's own libraries keep their luaL_Reg tables:
// its name, the function, where start-up puts it, what it takes and gives,
// the client interface it asks and what it answers without it. Start-up
// registers from the rows alone; the tests and the fuzzer read them to call
// every function and to know what it must answer. A row is written as its
// name and place, row<F>("Name", Place::steamID) (rows.h): its entry and the
// rest are read from the function's parameters and result, never written.
#pragma once

#include <cstddef>

#include <quillfen/host.h>

namespace quillfen {

// Where start-up puts the function.
enum class Place : unsigned char {
    quillfenTable,      // quillfen.Name
    steamID,            // CSteamID:Name, in its method table
    gameInfo,           // CGameInfo:Name
    appInfo,            // CAppInfo:Name
    steamIDMetamethod,  // CSteamID's metatable, under the row's name ("__eq")
    thinkHook,          // the entry of the hook "Think" under the row's name: the event pump
};

// What a successful call answers.
enum class Gives : unsigned char { nothing, number, text, boolean, steamID, steamIDOrNil, gameInfo, appInfo };

// The client interface the function asks: SteamUser012, SteamFriends002,
// SteamFriends005, or either friends interface (the game an account plays:
// SteamFriends002's, else SteamFriends005's).
enum class Needs : unsigned char { nothing, user, friends002, friends005, eitherFriends };

// What it answers without that interface, as a client that answers zero
// would have it answer: "" (emptyText), 0, false, nil, the zero identifier,
// an all-zero game, "k_EPersonaStateOffline", "k_EFriendRelationshipNone".
// `unchanged` for a function that needs nothing, and for an action, which
// then does nothing.
enum class Without : unsigned char {
    unchanged, emptyText, zero, falseAnswer, nil, offline, noRelationship, zeroID, zeroGame
};

struct FunctionRow {
    const char* name;
    HostFunction function;
    Place place;
    // The argument checks, in argument order (the receiver first):
    //   S G A  a value of the class (CSteamID, CGameInfo, CAppInfo)
    //   n s    strictly a number, strictly a string
    //   t      a text: a string or a number, else "string expected"
    //   e      an entry type: no text is the default, a text must be a name
    //   x      anything (read without a test)
    const char* takes;
    Gives gives;
    Needs needs;
    Without without;
};

// The rows of one file.
struct FunctionRows {
    const FunctionRow* first;
    std::size_t count;
    const FunctionRow* begin() const { return first; }
    const FunctionRow* end() const { return first + count; }
};

template <std::size_t N>
constexpr FunctionRows rowsOf(const FunctionRow (&rows)[N]) {
    return {rows, N};
}

// Each file's rows, in the order start-up walks them: within a place the
// functions are registered in the order of these tables and their rows.
extern const FunctionRows appInfoFunctions;   // app_info.cpp
extern const FunctionRows gameInfoFunctions;  // game_info.cpp
extern const FunctionRows steamIDFunctions;   // steam_id.cpp
extern const FunctionRows friendsFunctions;   // friends.cpp
extern const FunctionRows quillfenTableFunctions;   // quillfen_table.cpp
extern const FunctionRows eventFunctions;     // events.cpp
inline constexpr const FunctionRows* everyFunctionTable[] = {
    &appInfoFunctions, &gameInfoFunctions, &steamIDFunctions, &friendsFunctions, &quillfenTableFunctions, &eventFunctions,
};

}  // namespace quillfen
