#include "class_table.h"

#include <new>

namespace luahost::detail {

bool ClassTable::add(int32_t typeId, int ref, const void* table, const char* name) noexcept {
    try {
        classes_.push_back(ClassEntry{typeId, ref, table, name != nullptr ? name : "?"});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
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
