/*
 * Picks the interval that holds the clamped first input, maps the input through that interval's
 * Encode pair and passes it to the matching sub-function. Building recurses through
 * Function::new_inner with the caller's state and a growing depth, and one sub-function that fails
 * to build fails the whole. Points where nested functions are stitched are mapped back to the
 * outer input and merged into one sorted list.
 */
#include "lurra/interpret/function/type3.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "lurra/interpret/function/kinds.h"

namespace lurra_interpret::function::type3 {

using lurra_syntax::object::Array;

std::optional<Type3> Type3::make(const lurra_syntax::object::Dict& dict, BuildState& state,
                                 int depth) {
    Type3 t;
    auto domain = dict.get<Pairs>("Domain");
    if (!domain || domain->empty()) return std::nullopt;
    t.clamper.domain = *domain;
    t.clamper.range = dict.get<Pairs>("Range");
    auto functions = dict.get<Array>("Functions");
    if (!functions) return std::nullopt;
    auto it = functions->raw_iter();
    auto flex = functions->flex_iter();
    while (it.next()) {
        auto element = flex.next<Object>();
        if (!element) return std::nullopt;
        auto f = Function::new_inner(*element, state, depth + 1);
        if (!f) return std::nullopt;
        t.height = std::max(t.height, f->height() + 1);
        t.functions.push_back(std::move(*f));
    }
    if (t.functions.empty()) return std::nullopt;
    t.bounds.push_back((*domain)[0].first - STITCHING_WIDENING);
    if (auto bounds = dict.get<Array>("Bounds")) {
        auto numbers = bounds->iter<float>();
        while (auto v = numbers.next()) t.bounds.push_back(*v);
    }
    // Without the widening, an input equal to the domain maximum would find no bound above it in
    // eval and give nothing.
    t.bounds.push_back((*domain)[0].second + STITCHING_WIDENING);
    auto encode = dict.get<Pairs>("Encode");
    if (!encode) return std::nullopt;
    t.encode = *encode;
    return t;
}

std::optional<Values> Type3::eval(std::span<const float> inputs) const {
    if (inputs.empty()) return std::nullopt;
    float x = inputs[0];
    clamper.clamp_input({&x, 1});
    // The first bound above x closes its interval, so an x on an inner bound belongs to the
    // right-hand side: with bounds -0.0001, 0.5 and 1.0001, x = 0.5 gives k = 2 and i = 1.
    const std::size_t k = static_cast<std::size_t>(
        std::upper_bound(bounds.begin(), bounds.end(), x) - bounds.begin());
    if (k == 0 || k == bounds.size()) return std::nullopt;
    const std::size_t i = k - 1;
    if (i >= encode.size() || i >= functions.size()) return std::nullopt;
    const float b0 = bounds[i], b1 = bounds[i + 1];
    const float t = encode[i].first + (x - b0) * (encode[i].second - encode[i].first) / (b1 - b0);
    auto out = functions[i].eval({&t, 1});
    if (!out) return std::nullopt;
    clamper.clamp_output(*out);
    return out;
}

namespace {
constexpr float STITCH_EPSILON = 1.1920929e-7f;

// The IEEE 754 total order of 32-bit floats.
bool total_less(float a, float b) {
    // Flipping the low 31 bits of negative values makes integer order match float order. NaN gets
    // a fixed place too, so std::sort has the strict ordering it needs, which plain < would not
    // give.
    auto key = [](float v) {
        std::int32_t i = std::bit_cast<std::int32_t>(v);
        return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
    };
    return key(a) < key(b);
}
}  // namespace

std::vector<float> Type3::stitching_bounds() const {
    std::vector<float> points;
    if (bounds.size() >= 2) points.assign(bounds.begin() + 1, bounds.end() - 1);
    for (std::size_t i = 0; i < functions.size(); ++i) {
        if (i + 1 >= bounds.size() || i >= encode.size()) continue;
        const float e0 = encode[i].first, e1 = encode[i].second;
        // A flat Encode pair cannot be inverted: the division below would be by about zero. The
        // negated test also skips a NaN difference.
        if (!(std::fabs(e1 - e0) > STITCH_EPSILON)) continue;
        const float b0 = bounds[i], b1 = bounds[i + 1];
        for (float w : functions[i].stitching_bounds()) {
            // Inverts the mapping in eval: w = 0.5 with Encode 0 1 on the interval 0.5 to 1.0001
            // gives 0.5 * 0.5001 + 0.5 = 0.75005.
            const float b = (w - e0) * (b1 - b0) / (e1 - e0) + b0;
            if (b > b0 && b < b1) points.push_back(b);
        }
    }
    std::sort(points.begin(), points.end(), total_less);
    std::vector<float> kept;
    for (float p : points)
        if (kept.empty() || !(std::fabs(p - kept.back()) <= STITCH_EPSILON)) kept.push_back(p);
    return kept;
}

}  // namespace lurra_interpret::function::type3
