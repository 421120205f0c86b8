#include "class_table.h"

namespace luahost::detail {

void ClassTable::add(int32_t typeId, int ref, const void* table, const char* name) {
    classes_.push_back(ClassEntry{typeId, ref, table, name != nullptr ? name : "?"});
}

bool ClassTable::isTableOf(int32_t typeId, const void* table) const {
    for (const ClassEntry& c : classes_)
        if (c.typeId == typeId && c.table == table) return true;
    return false;
}

void ClassTable::clear() {
    classes_ = {};
    for (const ClassEntry*& c : slots_) c = nullptr;
}

}  // namespace luahost::detail
