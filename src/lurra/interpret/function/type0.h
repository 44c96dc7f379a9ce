// Sampled functions: the table read from the stream, unpacked to 32-bit
// integers, and its multilinear interpolation.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "lurra/interpret/function.h"

namespace lurra_interpret::function::type0 {

inline constexpr std::uint8_t VALID_BITS_PER_SAMPLE[] = {1, 2, 4, 8, 16, 24, 32};
// Outputs that `eval_small` evaluates over fixed arrays.
inline constexpr std::size_t SMALL_OUTPUTS = 8;

struct Type0;

// What `Type0::eval_small_into` may reuse between calls of two inputs: the
// interpolation along the second input at the last grid columns it asked
// for, while the second input's sample coordinate stays the same (as it does
// along a row of a function-based shading). Reused values are the ones the
// call would compute: the answers stay the same bit for bit.
struct SmallRowCache {
    const Type0* owner = nullptr;
    // The second input last seen (its bits) and its sample coordinate with
    // the grid lines either side.
    bool has_input = false;
    std::uint32_t input_bits = 0;
    std::uint32_t y_bits = 0;
    std::uint32_t y_lo = 0, y_hi = 0;
    struct Column {
        std::uint64_t index = ~std::uint64_t{0};
        bool ok = false;
        float v[SMALL_OUTPUTS] = {};
    };
    Column columns[2];
    std::uint8_t next = 0;
};

// An unpacked table shared by every function built from the same stream.
using SampleTable = std::shared_ptr<const std::vector<std::uint32_t>>;

struct Type0 {
    Clamper clamper;
    std::uint8_t bits_per_sample = 8;
    ShortVec<std::uint32_t> size;
    ShortVec<std::uint64_t> strides;
    Pairs encode;
    Pairs decode;
    std::uint32_t outputs = 0;
    SampleTable samples;

    // Builds from a stream; nothing when it is not a usable sampled function.
    static std::optional<Type0> make(const lurra_syntax::object::Stream& stream, BuildState& state);

    std::optional<Values> eval(std::span<const float> inputs) const;
    // `eval` for one or two inputs and at most eight outputs: the same
    // arithmetic in the same order over fixed arrays.
    std::optional<Values> eval_small(std::span<const float> inputs) const;
    // `eval_small` into `out` (room for SMALL_OUTPUTS values): the number of
    // outputs, or -1 where `eval_small` gives nothing.
    int eval_small_into(std::span<const float> inputs, float* out) const;
    // `eval_small_into` reusing and keeping column interpolations in `cache`
    // (a function that does not `evaluates_small(2)` keeps nothing there).
    int eval_small_into(std::span<const float> inputs, float* out, SmallRowCache& cache) const;
    // `eval_small_into({xs[i], y}, out + i * SMALL_OUTPUTS, cache)` for each
    // i < count, its answer at counts[i]: the same values, with what stays
    // the same along the row worked out once.
    void eval_small_row(const float* xs, std::size_t count, float y, float* out, int* counts,
                        SmallRowCache& cache) const;
    // Whether `eval` goes through `eval_small` for this many inputs.
    bool evaluates_small(std::size_t inputs) const {
        return inputs == size.size() && inputs >= 1 && inputs <= 2 && outputs <= SMALL_OUTPUTS &&
               inputs <= strides.size();
    }

    // The interpolated values at sample coordinates x between the grid
    // indices lo and hi; key holds one grid index per input.
    std::optional<Values> interpolate(std::span<const float> x, std::span<const std::uint32_t> lo,
                                      std::span<const std::uint32_t> hi,
                                      std::span<std::uint32_t> key, std::size_t depth) const;
};

}  // namespace lurra_interpret::function::type0
