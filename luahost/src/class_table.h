// The class metatables of one Lua state, each bound to a type id, with
// checkType's quick lookup of them. Only bookkeeping: the tables themselves
// are in the registry, and nothing here calls Lua.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <quillfen/host.h>

namespace luahost::detail {

// A class metatable bound to a type id. The bookkeeping stays here, never in
// the table: the table holds exactly what the module puts in it.
struct ClassEntry {
    int32_t typeId;
    int ref;                // registry reference, kept for the state's lifetime
    const void* table;      // identity of the table (tables never move)
    std::string name;       // the class name used in argument errors
    // The size of the records newUserData made with this metatable (a class's
    // records all have one size); none made yet: no userdata is one.
    size_t recordSize = SIZE_MAX;
};

class ClassTable {
public:
    // The class bound to typeId; null when none is. (On every push of a
    // record, so here.)
    const ClassEntry* find(int32_t typeId) const {
        for (const ClassEntry& c : classes_)
            if (c.typeId == typeId) return &c;
        return nullptr;
    }
    // Binds typeId to the table whose registry reference is `ref`; false,
    // binding nothing, without the memory for it.
    bool add(int32_t typeId, int ref, const void* table, const char* name) noexcept;
    // Whether `table` is the table of the class bound to typeId.
    bool isTableOf(int32_t typeId, const void* table) const;

    // checkType's quick way: the class bound to typeId when it holds its
    // slot; null otherwise, and then findForCheck answers.
    const ClassEntry* cached(int32_t typeId) const {
        const ClassEntry* cls = slots_[typeId & (kSlots - 1)];
        return cls != nullptr && cls->typeId == typeId ? cls : nullptr;
    }
    // The class bound to typeId, which takes its slot (unless its records
    // are empty); null for an id bound to none and for checkType's codes,
    // which are never a class, even one bound to the same number.
    const ClassEntry* findForCheck(int32_t typeId) {
        if (typeId == quillfen::kTypeString || typeId == quillfen::kTypeNumber) return nullptr;
        for (const ClassEntry& c : classes_) {
            if (c.typeId != typeId) continue;
            if (c.recordSize != 0) slots_[typeId & (kSlots - 1)] = &c;
            return &c;
        }
        return nullptr;
    }

    // newUserData makes a record of `size` bytes with the table of `ref`. A
    // class of empty records takes no slot: checkType's quick way tells a
    // light userdata from a record by its size.
    void noteRecord(int ref, size_t size) {
        for (ClassEntry& c : classes_) {
            if (c.ref != ref) continue;
            c.recordSize = size;
            const ClassEntry*& slot = slots_[c.typeId & (kSlots - 1)];
            if (size == 0 && slot == &c) slot = nullptr;
            return;
        }
    }
    void clear();

private:
    std::deque<ClassEntry> classes_;  // a deque: entries never move
    // checkType's quick lookup of a class by its type id (never one of its
    // codes): the last class found with each value of the id's low bits.
    // It is quick for every class only while the ids in use differ in their
    // low three bits: the module's three (quillfen::kTypeCSteamID and the
    // two after it) take slots 5, 6 and 7. Two classes whose ids share the low bits take turns in one slot,
    // and checkType then finds the other by its slower way (checkOther),
    // with the same answers.
    static constexpr int32_t kSlots = 8;
    static_assert(quillfen::kTypeCSteamID % kSlots + 2 < kSlots && quillfen::kTypeCGameInfo == quillfen::kTypeCSteamID + 1 &&
                      quillfen::kTypeCAppInfo == quillfen::kTypeCSteamID + 2,
                  "the module's classes each have a slot of their own");
    const ClassEntry* slots_[kSlots] = {};
};

}  // namespace luahost::detail
