// Exponential interpolation functions.
#pragma once

#include <optional>

#include "lurra/interpret/function.h"

namespace lurra_interpret::function::type2 {

struct Type2 {
    Clamper clamper;
    // Holds {0} when the dictionary yields no C0, as c1 then holds {1}; the shorter of the two
    // sets the output count.
    Values c0;
    Values c1;
    float n = 1;

    static std::optional<Type2> make(const lurra_syntax::object::Dict& dict);
    std::optional<Values> eval(std::span<const float> inputs) const;
};

}  // namespace lurra_interpret::function::type2
