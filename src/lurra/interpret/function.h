// PDF functions: sampled (type 0), exponential (type 2), stitching (type 3)
// and PostScript calculator (type 4), built from a dictionary or stream under
// limits on nesting, cycles, total builds and sample counts, and evaluated in
// 32-bit floats.
//
// Mapping of names: `Function::new` is `Function::make`.
//
// One top-level build builds each function object once and shares it between
// the places that name it (each use still counts one build attempt), so a
// stitching function that names one sampled stream thousands of times holds
// one table. The sampled values of one top-level build are capped (a shared
// table counted once), and decoded tables are shared through the
// interpreter's cache by the content of their stream.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/util.h"


namespace lurra_interpret::function {

using lurra_syntax::object::Object;
using lurra_syntax::object::array::F32Pair;

template <class T>
using ShortVec = lurra_syntax::util::SmallVec<T, 4>;
using Values = ShortVec<float>;
using Pairs = ShortVec<F32Pair>;

// Levels of nested functions built (0 to 63).
inline constexpr int FUNCTION_DEPTH_LIMIT = 64;
// Build attempts of one top-level build.
inline constexpr std::uint32_t FUNCTION_BUILD_LIMIT = 10'000;
// Sample positions of one sampled function.
inline constexpr std::uint64_t TYPE0_POSITION_LIMIT = 2'097'152;
// Sample values of one sampled function, and of one top-level build.
inline constexpr std::uint64_t TYPE0_VALUE_LIMIT = 8'388'608;
// Operand stack, token and step budgets of the calculator.
inline constexpr std::size_t TYPE4_STACK_LIMIT = 64;
inline constexpr std::uint64_t TYPE4_TOKEN_LIMIT = 10'000;
inline constexpr std::uint64_t TYPE4_STEP_LIMIT = 10'000;
inline constexpr int TYPE4_NESTING_LIMIT = 64;
// How far a type 3 function's first and last intervals reach past its Domain.
inline constexpr float STITCHING_WIDENING = 0.0001f;

// Domain and Range of a function.
struct Clamper {
    Pairs domain;
    std::optional<Pairs> range;

    // Each input with a Domain pair clamped to it (a NaN becomes the max).
    void clamp_input(std::span<float> inputs) const;
    // Each output with a Range pair clamped to it; NaN bounds are ignored,
    // a NaN value becomes the max, then at least the min.
    void clamp_output(Values& outputs) const;
};

// One output clamped to its Range pair as `Clamper::clamp_output` clamps
// it: NaN bounds are ignored, a NaN value becomes the max, then at least the
// min.
inline float clamp_to_range(float v, float lo, float hi) {
    if (std::isnan(v)) v = hi;
    if (!std::isnan(hi)) v = std::min(v, hi);
    if (!std::isnan(lo)) v = std::max(v, lo);
    return v;
}

class FunctionType;

// The identity of a function object: where its dictionary text lies.
struct FunctionIdentity {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    friend bool operator==(const FunctionIdentity&, const FunctionIdentity&) = default;
};
struct FunctionIdentityHash {
    std::size_t operator()(const FunctionIdentity& id) const noexcept {
        return std::hash<const void*>()(id.data) ^ (id.size * 0x9E3779B97F4A7C15ULL);
    }
};

class Function;

// Shared by one top-level build and all sub-functions built within it.
struct BuildState {
    std::vector<FunctionIdentity> in_progress;
    std::uint32_t remaining_builds = FUNCTION_BUILD_LIMIT;
    // Sample values held by the sampled tables of this build.
    std::uint64_t samples_used = 0;
    // Tables already counted, by the content key of their stream.
    std::unordered_set<cache::Key128, cache::Key128Hash> counted_tables;
    // Functions built so far, with the levels they span below themselves.
    struct Built {
        std::shared_ptr<const FunctionType> function;
        int height = 0;
    };
    std::unordered_map<FunctionIdentity, Built, FunctionIdentityHash> built;
    // Where decoded sample tables are shared; may be null.
    cache::Cache* cache = nullptr;
};

class Function {
public:
    // Builds with a fresh build state at depth 0.
    static std::optional<Function> make(const Object& object, cache::Cache* cache = nullptr);
    static std::optional<Function> new_inner(const Object& object, BuildState& state, int depth);

    // The outputs, or nothing when the evaluation fails.
    std::optional<Values> eval(std::span<const float> inputs) const;
    // Sorted stitching points of a type 3 function; empty for other kinds.
    std::vector<float> stitching_bounds() const;
    // Whether a PostScript calculator program computes any of the outputs
    // (itself, or one of a stitching function's pieces).
    bool holds_calculator() const;

    const FunctionType& type() const { return *type_; }
    // Levels of sub-functions below this one.
    int height() const;
    friend bool operator==(const Function& a, const Function& b) { return a.type_ == b.type_; }

    explicit Function(std::shared_ptr<const FunctionType> t) : type_(std::move(t)) {}

private:
    std::shared_ptr<const FunctionType> type_;
};

}  // namespace lurra_interpret::function
