// What a function takes and gives: the kinds of its parameters, checked and
// read from its Lua arguments, and of its result, pushed as its Lua value;
// the class values' records and seals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <quillfen/host.h>
#include <quillfen/steam.h>

#include "call.h"
#include "enums.h"
#include "function_rows.h"
#include "records.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

#define QUILLFEN_CLASS_CSTEAMID "CSteamID"
#define QUILLFEN_CLASS_CGAMEINFO "CGameInfo"
#define QUILLFEN_CLASS_CAPPINFO "CAppInfo"

// ---- the interface a function needs --------------------------------------------
// A Lua function that asks the client takes the interface it asks as its
// first parameter after the Call, of one of the kinds below: entered<>
// fills it from the call's connection (Call::steam) and runs the function
// only when the client handed the interface out, answering the zero answer
// of the function's result without it (an action then does nothing). The
// kind is the row's `needs`.
struct NoInterface {};

template <class Interface, Interface* ClientSession::*Member, Needs N>
struct InterfaceKind {
    static constexpr Needs needs = N;
    explicit InterfaceKind(const ClientSession& steam) : object(steam.*Member) {}
    bool present() const { return object != nullptr; }
    // A query's answer, an action done, and a slot that answers a CSteamID
    // called as the platform declares it:
    //   friends.ask(&ISteamFriends005::friendName, id)
    //   friends.tell(&ISteamFriends002::addFriend, id)
    //   friends.steamID(&ISteamFriends005::friendByIndex, index, flags)
    // The arguments are taken by value, as the slot takes them.
    template <class Result, class... Parameters, class... Arguments>
    Result ask(Result (Interface::*slot)(Parameters...), Arguments... arguments) const {
        return (object->*slot)(arguments...);
    }
    template <class Result, class... Parameters, class... Arguments>
    void tell(Result (Interface::*slot)(Parameters...), Arguments... arguments) const {
        (object->*slot)(arguments...);
    }
    template <class Slot, class... Arguments>
    CSteamID steamID(Slot slot, Arguments... arguments) const {
        return steamIDFrom(object, slot, arguments...);
    }
    Interface* object;  // never null while the function runs
};
using User = InterfaceKind<ISteamUser012, &ClientSession::user012, Needs::user>;
using Friends002 = InterfaceKind<ISteamFriends002, &ClientSession::friends002, Needs::friends002>;
using Friends005 = InterfaceKind<ISteamFriends005, &ClientSession::friends005, Needs::friends005>;

// The game an account plays: asked of SteamFriends002, else of
// SteamFriends005 (gamePlayed, quillfen/steam/session.h).
struct EitherFriends {
    static constexpr Needs needs = Needs::eitherFriends;
    explicit EitherFriends(const ClientSession& steam) : friends002(steam.friends002), friends005(steam.friends005) {}
    bool present() const { return friends002 != nullptr || friends005 != nullptr; }
    PlayedGame gamePlayed(const CSteamID& id) const { return quillfen::gamePlayed(friends002, friends005, id); }
    ISteamFriends002* friends002;
    ISteamFriends005* friends005;
};

template <class T, class = void>
inline constexpr bool isInterfaceKind = false;
template <class T>
inline constexpr bool isInterfaceKind<T, std::void_t<decltype(T::needs)>> = true;

// ---- what a function takes ---------------------------------------------------
// A Lua function of the module is written as a C++ function of the Call,
// the interface it needs if any, and its arguments, each of a kind below;
// entered<> checks the arguments by their kinds, in order, before it reads
// any, and hands them over. Their letters are the row's `takes`
// (function_rows.h).
template <class T>
struct ArgumentKind;

// The class name of a type id, as its metatable is named.
constexpr const char* classNameOf(int32_t typeId) {
    return typeId == kTypeCSteamID ? QUILLFEN_CLASS_CSTEAMID
           : typeId == kTypeCGameInfo ? QUILLFEN_CLASS_CGAMEINFO
                                      : QUILLFEN_CLASS_CAPPINFO;
}

// A record's seal: a word of its class 8 bytes after the record (at the
// next multiple of 8, the next 4 bytes zero), written when the value is made
// and compared whenever the record is read. A userdata the module did not
// make (a file handle, another module's value) that a script gave a class's
// metatable, of the record's size, does not hold it, nor does a record of
// another class of the same size: neither is read as a record. (Lua code
// cannot write a userdata's bytes; the word is what no other value's bytes
// there are but by a chance of one in 2^32.) One compare of memory with a
// constant, on the usual call's path.
template <class Record>
inline constexpr size_t kSealAt = (sizeof(Record) + 7) & ~size_t(7);
template <class Record>
inline constexpr size_t kSealedSize = kSealAt<Record> + sizeof(uint64_t);
template <int32_t TypeId>
inline constexpr uint32_t kClassSeal = 0x7146'0000u ^ (uint32_t(TypeId) * 0x9E37'79B1u);

// A userdata of a class's size and metatable that the module did not make:
// the argument error checkType raises for a value of another type.
[[noreturn, gnu::noinline, gnu::cold]] void notARecord(LuaHost& host, int index, const char* className);

// A value of one of the classes, by its record: checked to wear the class
// and to hold its seal, then copied out of the memory checkType answered
// (records are read with memcpy, never through a cast pointer).
template <class Record, int32_t TypeId, char Letter>
struct ClassArgument {
    static constexpr char letter = Letter;
    using Checked = const void*;
    static Checked check(LuaHost& host, int index) {
        const void* memory = host.checkType(index, TypeId);
        uint32_t seal;
        std::memcpy(&seal, static_cast<const unsigned char*>(memory) + kSealAt<Record>, sizeof seal);
        if (__builtin_expect(seal != kClassSeal<TypeId>, 0)) notARecord(host, index, classNameOf(TypeId));
        return memory;
    }
    static Record read(LuaHost&, int, Checked memory) {
        Record r;
        std::memcpy(&r, memory, sizeof r);
        return r;
    }
};
template <>
struct ArgumentKind<CSteamID> : ClassArgument<CSteamID, kTypeCSteamID, 'S'> {};
template <>
struct ArgumentKind<CGameID> : ClassArgument<CGameID, kTypeCAppInfo, 'A'> {};
// CGameInfo's record is game_info.cpp's (GameInfoRecord, 'G').

// Strictly a number, truncated toward zero and saturated to 32 bits.
struct Number {
    int32_t value;
};
template <>
struct ArgumentKind<Number> {
    static constexpr char letter = 'n';
    struct Checked {};
    static Checked check(LuaHost& host, int index) {
        host.checkType(index, kTypeNumber);
        return {};
    }
    static Number read(LuaHost& host, int index, Checked) { return {host.getInteger(index)}; }
};

// Any value read as a number, without a test: what getInteger makes of it.
struct AnyNumber {
    int32_t value;
};
template <>
struct ArgumentKind<AnyNumber> {
    static constexpr char letter = 'x';
    struct Checked {};
    static Checked check(LuaHost&, int) { return {}; }
    static AnyNumber read(LuaHost& host, int index, Checked) { return {host.getInteger(index)}; }
};

// Strictly a string, with its length in bytes (a zero byte among them
// counted).
struct String {
    const char* text;
    size_t length;
};
template <>
struct ArgumentKind<String> {
    static constexpr char letter = 's';
    struct Checked {};
    static Checked check(LuaHost& host, int index) {
        host.checkType(index, kTypeString);
        return {};
    }
    static String read(LuaHost& host, int index, Checked) {
        const char* text = host.getString(index);
        return {text, host.stringLength(index)};
    }
};

// Strictly a string, read as the text up to its first zero byte: its length
// is not asked.
struct StringText {
    const char* text;
};
template <>
struct ArgumentKind<StringText> {
    static constexpr char letter = 's';
    struct Checked {};
    static Checked check(LuaHost& host, int index) {
        host.checkType(index, kTypeString);
        return {};
    }
    static StringText read(LuaHost& host, int index, Checked) { return {host.getString(index)}; }
};

// A text: a string or a number (made a string); anything else is the
// argument error "string expected".
struct Text {
    const char* text;
};
template <>
struct ArgumentKind<Text> {
    static constexpr char letter = 't';
    using Checked = const char*;
    static Checked check(LuaHost& host, int index) {
        const char* text = host.getString(index);
        if (text == nullptr) host.typeError(index, "string");
        return text;
    }
    static Text read(LuaHost&, int, Checked text) { return {text}; }
};

// A chat entry type: no text is the plain chat message, a text must be the
// name of one (up to its first zero byte), else "invalid option".
struct EntryType {
    int32_t value;
};
template <>
struct ArgumentKind<EntryType> {
    static constexpr char letter = 'e';
    using Checked = int32_t;
    static Checked check(LuaHost& host, int index);  // friends.cpp
    static EntryType read(LuaHost&, int, Checked value) { return {value}; }
};

// ---- what a function gives ---------------------------------------------------
// A function's result type says what it pushes: one value of the row's
// `gives`, or nothing for void; and, for a function that needs an interface,
// what it answers without it (`without`, the row's): the zero of the
// result (zeroAnswer), as a client that answers zero would have it answer.
template <class T>
struct ResultKind;

template <class T, class = void>
inline constexpr bool hasZero = false;
template <class T>
inline constexpr bool hasZero<T, std::void_t<decltype(ResultKind<T>::zero())>> = true;
template <class T>
T zeroAnswer() {
    if constexpr (hasZero<T>) return ResultKind<T>::zero();
    else return T{};
}

template <>
struct ResultKind<double> {
    static constexpr Gives gives = Gives::number;
    static constexpr Without without = Without::zero;
    static void push(const Call& call, double x) { call.host.pushNumber(x); }
};
template <>
struct ResultKind<bool> {
    static constexpr Gives gives = Gives::boolean;
    static constexpr Without without = Without::falseAnswer;
    static void push(const Call& call, bool b) { call.host.pushBool(b); }
};

// A text the client answered; none (a null pointer) is "". Copied before it
// is pushed: a push may run the collector, whose finalizers may call the
// client (or move the simulated world) and so free the text the client
// handed out, before Lua has read it.
struct ClientText {
    const char* text;
};
void pushText(LuaHost& host, const char* text);
template <>
struct ResultKind<ClientText> {
    static constexpr Gives gives = Gives::text;
    static constexpr Without without = Without::emptyText;
    static void push(const Call& call, ClientText t) { pushText(call.host, t.text); }
};

// The name of an enumerated value ("" when it has none), from the state's
// strings of that table when the value is small enough. The name of 0 is
// the answer without the interface (`Zero`, for a function that needs one).
template <NameStrings StateRecord::*Strings, const EnumNameTable& (*Table)(), Without Zero = Without::unchanged>
struct EnumName {
    int32_t value;
};
using UniverseName = EnumName<&StateRecord::universeNames, EUniverse>;
using AccountTypeName = EnumName<&StateRecord::accountTypeNames, EAccountType>;
using PersonaStateName = EnumName<&StateRecord::personaStateNames, EPersonaState, Without::offline>;
using RelationshipName = EnumName<&StateRecord::relationshipNames, EFriendRelationship, Without::noRelationship>;

void pushNewName(LuaHost& host, StateRecord& record, NameStrings& strings, const EnumNameTable& (*table)(),
                 int32_t value);
inline void pushName(const Call& call, NameStrings& strings, const EnumNameTable& (*table)(), int32_t value) {
    if (uint32_t(value) < uint32_t(NameStrings::kValues) && strings.made[value])
        call.host.pushRef(strings.names[value]);
    else
        pushNewName(call.host, call.record, strings, table, value);
}
template <NameStrings StateRecord::*Strings, const EnumNameTable& (*Table)(), Without Zero>
struct ResultKind<EnumName<Strings, Table, Zero>> {
    static constexpr Gives gives = Gives::text;
    static constexpr Without without = Zero;
    static void push(const Call& call, const EnumName<Strings, Table, Zero>& n) {
        pushName(call, call.record.*Strings, Table, n.value);
    }
};

// A text of at most 15 bytes, carried in the result itself.
struct ShortText {
    char text[16];
};
template <>
struct ResultKind<ShortText> {
    static constexpr Gives gives = Gives::text;
    static void push(const Call& call, const ShortText& t) { call.host.pushString(t.text); }
};

// An identifier, pushed whatever it is; and one that is nil unless valid.
void pushSteamID(LuaHost& host, const CSteamID& id);
template <>
struct ResultKind<CSteamID> {
    static constexpr Gives gives = Gives::steamID;
    static constexpr Without without = Without::zeroID;
    static void push(const Call& call, const CSteamID& id) { pushSteamID(call.host, id); }
};
struct SteamIDOrNil {
    CSteamID id;
};
void pushValidSteamID(LuaHost& host, const CSteamID& id);
template <>
struct ResultKind<SteamIDOrNil> {
    static constexpr Gives gives = Gives::steamIDOrNil;
    static constexpr Without without = Without::nil;
    static void push(const Call& call, const SteamIDOrNil& r) { pushValidSteamID(call.host, r.id); }
};

// A new value of a class holding a copy of `record` and its seal. The
// class's metatable is lent: nothing to release.
template <int32_t TypeId, typename Record>
inline void pushRecord(LuaHost& host, const Record& record) {
    const HostRef meta = host.metaTable(classNameOf(TypeId), TypeId);
    auto* memory = static_cast<unsigned char*>(host.newUserData(meta, kSealedSize<Record>));
    std::memcpy(memory, &record, sizeof record);
    const uint64_t seal = kClassSeal<TypeId>;  // the word, then 4 zero bytes (little-endian)
    std::memcpy(memory + kSealAt<Record>, &seal, sizeof seal);
}
template <>
struct ResultKind<CGameID> {
    static constexpr Gives gives = Gives::appInfo;
    static void push(const Call& call, const CGameID& game) {
        pushRecord<kTypeCAppInfo>(call.host, game);
    }
};
// CGameInfo's record is game_info.cpp's (Gives::gameInfo).

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
