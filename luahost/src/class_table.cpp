#include "class_table.h"

#include <quillfen/host.h>

namespace luahost::detail {

void ClassTable::add(int32_t typeId, int ref, const void* table, const char* name) {
    classes_.push_back(ClassEntry{typeId, ref, table, name != nullptr ? name : "?"});
}

bool ClassTable::isTableOf(int32_t typeId, const void* table) const {
    for (const ClassEntry& c : classes_)
        if (c.typeId == typeId && c.table == table) return true;
    return false;
}

const ClassEntry* ClassTable::findForCheck(int32_t typeId) {
    if (typeId == quillfen::kTypeString || typeId == quillfen::kTypeNumber) return nullptr;
    for (const ClassEntry& c : classes_) {
        if (c.typeId != typeId) continue;
        if (c.recordSize != 0) slots_[typeId & (kSlots - 1)] = &c;
        return &c;
    }
    return nullptr;
}

void ClassTable::clear() {
    classes_ = {};
    for (const ClassEntry*& c : slots_) c = nullptr;
}

}  // namespace luahost::detail
