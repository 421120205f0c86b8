// What a function takes and gives: the kinds of its parameters, checked and
// read from its Lua arguments, and of its result, pushed as its Lua value;
// the class values' records and seals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <quillfen/host.h>
#include <quillfen/steam.h>

#include "call.h"
#include "function_rows.h"
#include "records.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

#define QUILLFEN_CLASS_CSTEAMID "CSteamID"
#define QUILLFEN_CLASS_CGAMEINFO "CGameInfo"
#define QUILLFEN_CLASS_CAPPINFO "CAppInfo"

class EnumNameTable;
// ---- what a function takes ---------------------------------------------------
// A Lua function of the module is written as a C++ function of the Call and
// its arguments, each of a kind below; entered<> checks the arguments by
// their kinds, in order, before it reads any, and hands them over. The
// kinds are the letters of a row's `takes` (function_rows.h), which must
// say what the function's parameters say.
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

// Strictly a string.
struct String {
    const char* text;
};
template <>
struct ArgumentKind<String> {
    static constexpr char letter = 's';
    struct Checked {};
    static Checked check(LuaHost& host, int index) {
        host.checkType(index, kTypeString);
        return {};
    }
    static String read(LuaHost& host, int index, Checked) { return {host.getString(index)}; }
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
// `gives`, or nothing for void.
template <class T>
struct ResultKind;

template <>
struct ResultKind<double> {
    static constexpr Gives gives = Gives::number;
    static void push(const Call& call, double x) { call.host.pushNumber(x); }
};
template <>
struct ResultKind<bool> {
    static constexpr Gives gives = Gives::boolean;
    static void push(const Call& call, bool b) { call.host.pushBool(b); }
};

// A text the client answered; none (a null pointer) is "". Copied before it
// is pushed: a push may run the collector, whose finalizers may call the
// client (or move the simulated world) and so free the text the client
// handed out, before Lua has read it.
struct ClientText {
    const char* text;
};
void pushText(const Call& call, const char* text);
template <>
struct ResultKind<ClientText> {
    static constexpr Gives gives = Gives::text;
    static void push(const Call& call, ClientText t) { pushText(call, t.text); }
};

// The name of an enumerated value ("" when it has none), from the state's
// strings of that table when the value is small enough.
struct EnumName {
    NameStrings StateRecord::*strings;
    const EnumNameTable& (*table)();
    int32_t value;
};
void pushNewName(const Call& call, NameStrings& strings, const EnumNameTable& (*table)(), int32_t value);
inline void pushName(const Call& call, NameStrings& strings, const EnumNameTable& (*table)(), int32_t value) {
    if (uint32_t(value) < uint32_t(NameStrings::kValues) && strings.made[value])
        call.host.pushRef(strings.names[value]);
    else
        pushNewName(call, strings, table, value);
}
template <>
struct ResultKind<EnumName> {
    static constexpr Gives gives = Gives::text;
    static void push(const Call& call, const EnumName& n) { pushName(call, call.record.*n.strings, n.table, n.value); }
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
void pushSteamID(const Call& call, const CSteamID& id);
template <>
struct ResultKind<CSteamID> {
    static constexpr Gives gives = Gives::steamID;
    static void push(const Call& call, const CSteamID& id) { pushSteamID(call, id); }
};
struct SteamIDOrNil {
    CSteamID id;
};
void pushValidSteamID(const Call& call, const CSteamID& id);
template <>
struct ResultKind<SteamIDOrNil> {
    static constexpr Gives gives = Gives::steamIDOrNil;
    static void push(const Call& call, const SteamIDOrNil& r) { pushValidSteamID(call, r.id); }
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

// The one place that decides what a call answers without a client: a
// query through an interface the client did not hand out (null) answers the
// zero of its type (0, false, no text, the zero identifier), as a client
// that answers zero would, and an action does nothing.
//   ask(moduleState.friends005, &ISteamFriends005::friendName, id)
//   askSteamID(moduleState.friends005, &ISteamFriends005::friendByIndex, index, flags)
//   tell(moduleState.friends002, &ISteamFriends002::addFriend, id)
template <class Interface, class Result, class... Parameters, class... Arguments>
inline Result ask(Interface* object, Result (Interface::*slot)(Parameters...), Arguments... arguments) {
    return object != nullptr ? (object->*slot)(arguments...) : Result{};
}
template <class Interface, class Slot, class... Arguments>
inline CSteamID askSteamID(Interface* object, Slot slot, Arguments... arguments) {
    return object != nullptr ? steamIDFrom(object, slot, arguments...) : CSteamID{};
}
template <class Interface, class Result, class... Parameters, class... Arguments>
inline void tell(Interface* object, Result (Interface::*slot)(Parameters...), Arguments... arguments) {
    if (object != nullptr) (object->*slot)(arguments...);
}

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
