// The one closest-name rule behind every "did you mean": the scenario
// loader's hint for a misspelt k_E name, and quillfen-host's warning about a
// misspelt event. Header-only, and nothing is allocated: the host's warning
// is written from inside hook.Add.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace steamsim {

// Names longer than this are never the closest.
inline constexpr size_t kLongestClosestName = 127;

namespace closest_name_detail {

constexpr char folded(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace closest_name_detail

// The number of one-letter edits (insert, delete, replace) from `a` to `b`,
// case aside (ASCII letters) unless `caseCounts`; SIZE_MAX when `b` is longer
// than kLongestClosestName.
inline size_t editDistance(std::string_view a, std::string_view b, bool caseCounts = false) {
    auto folded = [caseCounts](char c) { return caseCounts ? c : closest_name_detail::folded(c); };
    size_t row[kLongestClosestName + 1];
    if (b.size() > kLongestClosestName) return SIZE_MAX;
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Of `count` names (`nameOf(i)` the i-th, a C text), the one fewest edits
// from `name`, each taken whole or without `prefix` ("Online" is
// k_EPersonaStateOnline's when the prefix is "k_EPersonaState"); of names
// as close, the one fewer edits away with case counted, then the first.
// `meant`: it is close enough to be what `name` meant, which
// a name more than half of whose letters (one at the least) must change is
// not.
struct ClosestName {
    const char* name = nullptr;  // null: there are no names
    bool meant = false;
};

template <typename NameOf>
ClosestName closestName(std::string_view name, size_t count, NameOf nameOf, std::string_view prefix = {}) {
    ClosestName closest;
    size_t best = SIZE_MAX, bestWithCase = SIZE_MAX;
    for (size_t i = 0; i < count; ++i) {
        const char* candidate = nameOf(i);
        const std::string_view full(candidate);
        const std::string_view shortened = full.substr(std::min(prefix.size(), full.size()));
        size_t d = editDistance(name, full), withCase = editDistance(name, full, true);
        if (!prefix.empty()) {
            d = std::min(d, editDistance(name, shortened));
            withCase = std::min(withCase, editDistance(name, shortened, true));
        }
        if (d < best || (d == best && withCase < bestWithCase)) best = d, bestWithCase = withCase, closest.name = candidate;
    }
    closest.meant = closest.name != nullptr && best <= std::max<size_t>(1, name.size() / 2);
    return closest;
}

}  // namespace steamsim
