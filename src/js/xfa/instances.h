// Instance managers of repeated subforms: the objects through which scripts
// read and change a set of same-named siblings (their count, occurrence
// limits, adding and removing instances). Every change goes to the run's
// host, which checks the limits and records it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "duktape.h"

namespace dovel_js::xfa::instances {

// What a change past the set's limits, or a move it cannot make, throws (a
// RangeError); {} the subform's name and the limit.
inline constexpr const char* kAtMostInstances = "{} has its most instances already ({})";
inline constexpr const char* kAtLeastInstances = "{} has its fewest instances already ({})";
inline constexpr const char* kCannotMove =
    "{}: moveInstance needs two positions of the set, between instances of the same fields";

// Pushes the instance manager of `name` under `parent`. Throws "the XFA
// script host is not set up" without a host.
void manager(duk_context* ctx, std::uint64_t parent, std::string_view name);
// The (parent, name) a manager's hidden record at `idx` names: the parent
// converted to an index (negative 0, saturated, the fraction dropped), the
// name as text. Conversion errors pass on.
std::pair<std::uint64_t, std::string> target_of(duk_context* ctx, duk_idx_t idx);

}  // namespace dovel_js::xfa::instances
