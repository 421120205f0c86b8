// The row maker: a row for a function, its entry made from it.
#pragma once

#include <quillfen/host.h>

#include "entry.h"
#include "function_rows.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// The row of the function F: its name and where start-up puts it, written;
// its entry, what it takes and gives, the interface it needs and what it
// answers without it, read from F's parameters and result.
template <auto F>
constexpr FunctionRow row(const char* name, Place place) {
    using Shape = FunctionShape<decltype(F)>;
    return FunctionRow{name, entered<F>, place, Shape::takes, Shape::gives, Shape::needs, Shape::without};
}

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
