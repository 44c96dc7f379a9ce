// Stitching functions: sub-functions over the intervals of the first input's
// Domain (widened by 0.0001 at both ends), each with its Encode pair.
#pragma once

#include <optional>
#include <vector>

#include "lurra/interpret/function.h"

namespace lurra_interpret::function::type3 {

struct Type3 {
    Clamper clamper;
    std::vector<Function> functions;
    std::vector<float> bounds;  // widened Domain min, Bounds, widened Domain max
    Pairs encode;
    int height = 1;

    static std::optional<Type3> make(const lurra_syntax::object::Dict& dict, BuildState& state,
                                     int depth);
    std::optional<Values> eval(std::span<const float> inputs) const;
    std::vector<float> stitching_bounds() const;
};

}  // namespace lurra_interpret::function::type3
