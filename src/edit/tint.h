// Tint transforms of Separation and DeviceN spaces that colour conversion
// evaluates besides the exponential one: sampled functions of one input and
// PostScript calculator functions. Reading and evaluating are bounded; a
// function that cannot be read or evaluated gives nothing, and the caller
// falls back to its coarse gray. Calculators run with the renderer's
// calculator and its stack and step limits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cos/object.h"

namespace dovel_cos::document {
class Document;
}
namespace dovel_cos::budget {
class DecodeBudget;
}

namespace dovel_edit::colour::tint {

// Decoded bytes of a sampled table or a calculator program.
inline constexpr std::uint64_t kStreamLimit = 1'048'576;
// Sample positions of a sampled function.
inline constexpr std::uint64_t kMaxSamples = 65'536;
// Outputs of a sampled function.
inline constexpr std::size_t kMaxOutputs = 32;

class Function {
  public:
    virtual ~Function() = default;
    // The outputs, clamped to the function's Range, or nothing when the
    // evaluation fails.
    virtual std::optional<std::vector<double>> eval(std::span<const double> inputs) const = 0;
};

// The function of a tint transform object (a stream), or null when it is
// neither a usable sampled nor a usable calculator function.
std::shared_ptr<const Function> read(const dovel_cos::document::Document& doc,
                                     const dovel_cos::object::Object& object,
                                     dovel_cos::budget::DecodeBudget* budget);

}  // namespace dovel_edit::colour::tint
