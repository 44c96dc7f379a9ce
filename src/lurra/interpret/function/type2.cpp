/*
 * Blends two lists of values by a power of the first input, which is first clamped to the domain.
 * A dictionary without a domain or an exponent builds nothing, so evaluation can rely on having
 * both.
 */
#include "lurra/interpret/function/type2.h"

#include <algorithm>
#include <cmath>

namespace lurra_interpret::function::type2 {

std::optional<Type2> Type2::make(const lurra_syntax::object::Dict& dict) {
    Type2 t;
    auto domain = dict.get<Pairs>("Domain");
    if (!domain) return std::nullopt;
    t.clamper.domain = *domain;
    t.clamper.range = dict.get<Pairs>("Range");
    t.c0 = dict.get<Values>("C0").value_or(Values{0.0f});
    t.c1 = dict.get<Values>("C1").value_or(Values{1.0f});
    auto n = dict.get<float>("N");
    if (!n) return std::nullopt;
    t.n = *n;
    return t;
}

std::optional<Values> Type2::eval(std::span<const float> inputs) const {
    if (inputs.empty()) return std::nullopt;
    float x = inputs[0];
    clamper.clamp_input({&x, 1});
    // pow(x, 1) is x: the common linear case skips the power.
    const float p = n == 1.0f ? x : std::pow(x, n);
    Values out;
    // The shorter list sets the number of outputs. With C0 [1 0 0], C1 [0 1] and N 1, an input of
    // 0.25 gives two values, the first 1 + 0.25 * (0 - 1) = 0.75.
    const std::size_t k = std::min(c0.size(), c1.size());
    for (std::size_t j = 0; j < k; ++j) out.push_back(c0[j] + p * (c1[j] - c0[j]));
    clamper.clamp_output(out);
    return out;
}

}  // namespace lurra_interpret::function::type2
