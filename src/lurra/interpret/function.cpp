/*
 * Builds PDF functions of types 0, 2, 3 and 4 from a dictionary or stream, and evaluates them by
 * dispatch on the kind built. One `BuildState` per `make` call is handed down through stitching
 * functions: it refuses cycles, limits the number of builds, and lets a dictionary met twice share
 * one immutable function. Heights are recorded with built functions so that sharing cannot exceed
 * the depth limit.
 */
#include "lurra/interpret/function.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "lurra/interpret/function/kinds.h"

namespace lurra_interpret::function {

using lurra_syntax::object::Dict;
using lurra_syntax::object::Stream;

namespace {

// Without the test a NaN would come out as `lo`, since comparisons with it are false; with bounds
// 0 and 1 it gives 1.
float clamp_nan_max(float v, float lo, float hi) {
    if (std::isnan(v)) return hi;
    return std::max(lo, std::min(v, hi));
}

// Removes the identity from the in-progress list when the build ends.
struct InProgress {
    BuildState& state;
    // Builds nest, so an inner one has removed its entry before this runs and the last entry is
    // this build's own.
    ~InProgress() { state.in_progress.pop_back(); }
};

std::optional<std::uint8_t> function_type(const Dict& dict) {
    return dict.get<std::uint8_t>("FunctionType");
}

}  // namespace

void Clamper::clamp_input(std::span<float> inputs) const {
    // Inputs beyond the domain's pairs are left as they are.
    const std::size_t n = std::min(inputs.size(), domain.size());
    for (std::size_t i = 0; i < n; ++i)
        inputs[i] = clamp_nan_max(inputs[i], domain[i].first, domain[i].second);
}

void Clamper::clamp_output(Values& outputs) const {
    if (!range) return;
    const std::size_t n = std::min(outputs.size(), range->size());
    for (std::size_t i = 0; i < n; ++i) {
        outputs[i] = clamp_to_range(outputs[i], (*range)[i].first, (*range)[i].second);
    }
}

std::optional<Function> Function::make(const Object& object, cache::Cache* cache) {
    BuildState state;
    state.cache = cache;
    return new_inner(object, state, 0);
}

std::optional<Function> Function::new_inner(const Object& object, BuildState& state, int depth) {
    if (depth >= FUNCTION_DEPTH_LIMIT) return std::nullopt;
    if (state.remaining_builds == 0) return std::nullopt;
    // Spent before the object is looked at, so failed and shared builds count too.
    --state.remaining_builds;
    const Dict* dict = nullptr;
    const Stream* stream = object.as<Stream>();
    if (stream)
        dict = &stream->dict;
    else
        dict = object.as<Dict>();
    if (!dict) return std::nullopt;
    const auto text = dict->text();
    // Identity is the place and length of the dictionary's text, not its content; an equal
    // dictionary elsewhere is built separately.
    const FunctionIdentity id{text.data(), text.size()};
    if (std::find(state.in_progress.begin(), state.in_progress.end(), id) != state.in_progress.end())
        return std::nullopt;
    // Built before in this build: shared, where its levels still fit.
    if (auto it = state.built.find(id); it != state.built.end()) {
        if (!it->second.function) return std::nullopt;  // a leaf that cannot be built
        // Were the limit 8, a function of height 2 could be shared at depth 5 (5 + 2 < 8) but not
        // at 6; there it is built again and meets the limit itself.
        if (depth + it->second.height < FUNCTION_DEPTH_LIMIT) return Function(it->second.function);
    }
    state.in_progress.push_back(id);
    InProgress guard{state};

    const auto type = function_type(*dict);
    if (!type) return std::nullopt;
    std::optional<FunctionType::Value> built;
    bool leaf = true;
    switch (*type) {
        case 0:
            // Types 0 and 4 need a stream; given a bare dictionary they leave `built` empty and
            // are recorded as failed leaves.
            if (stream)
                if (auto t = type0::Type0::make(*stream, state)) built.emplace(std::move(*t));
            break;
        case 2:
            if (auto t = type2::Type2::make(*dict)) built.emplace(std::move(*t));
            break;
        case 3:
            leaf = false;
            if (auto t = type3::Type3::make(*dict, state, depth)) built.emplace(std::move(*t));
            break;
        case 4:
            if (stream)
                if (auto t = type4::Type4::make(*stream)) built.emplace(std::move(*t));
            break;
        default: break;
    }
    if (!built) {
        // A leaf fails whatever the path to it; a stitching function may
        // fail only because of where it was reached.
        if (leaf) state.built[id] = BuildState::Built{nullptr, 0};
        return std::nullopt;
    }
    auto shared = std::make_shared<const FunctionType>(std::move(*built));
    Function f(shared);
    state.built[id] = BuildState::Built{shared, f.height()};
    return f;
}

int Function::height() const {
    if (const auto* t3 = std::get_if<type3::Type3>(&type_->value)) return t3->height;
    return 0;
}

std::optional<Values> Function::eval(std::span<const float> inputs) const {
    return std::visit([&](const auto& f) { return f.eval(inputs); }, type_->value);
}

std::vector<float> Function::stitching_bounds() const {
    if (const auto* t3 = std::get_if<type3::Type3>(&type_->value)) return t3->stitching_bounds();
    return {};
}

// Looks through nested stitching functions, so a type 4 at any level counts.
bool Function::holds_calculator() const {
    if (std::holds_alternative<type4::Type4>(type_->value)) return true;
    if (const auto* t3 = std::get_if<type3::Type3>(&type_->value))
        return std::any_of(t3->functions.begin(), t3->functions.end(),
                           [](const Function& f) { return f.holds_calculator(); });
    return false;
}

}  // namespace lurra_interpret::function
