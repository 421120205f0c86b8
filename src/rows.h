// The row maker: a row for a function, its entry made from it.
#pragma once

#include <quillfen/host.h>

#include "entry.h"
#include "function_rows.h"

#if !defined(_WIN32)
#pragma GCC visibility push(hidden)
#endif

namespace quillfen {

// A row for the function F (function_rows.h), its entry made from it, and
// what its parameters and result say beside what the row says.
template <auto F>
constexpr FunctionRow row(const char* name, Place place, const char* takes, Gives gives, Needs needs,
                          Without without) {
    using Shape = FunctionShape<decltype(F)>;
    return FunctionRow{name, entered<F>, place, takes, gives, needs, without, Shape::takes, Shape::gives};
}

}  // namespace quillfen

#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
