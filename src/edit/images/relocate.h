// Content written for an image drawing moved elsewhere in the painting
// order: the drawing itself with the state it had (`build_relocated_unit_ops`),
// the state a removed stretch of content leaves behind for what follows it
// (`scan_leaking_ops`), and a clipping path written back as operators
// (`clip_path_to_ops`). Numbers are written whole when whole, else rounded
// to four decimals.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "edit/images/listing.h"
#include "edit/images/tracking.h"

namespace dovel_edit::images {

inline constexpr const char* kNonInvertible = "unsupported graphics state: non-invertible CTM";
inline constexpr const char* kInvalidTransform = "unsupported graphics state: invalid transform coordinates";

// The inverse of a matrix under the builders' rule: a normal determinant
// well away from cancellation, and a finite result.
std::expected<Matrix, EditError> strict_inverse(const Matrix& m);

// "q", the recorded states each under its own transform, the inherited
// operations, the scope's state and clip, the image's transform, the "Do",
// "Q"; wrapped in the carried marked-content operation when given.
std::expected<std::vector<Op>, EditError> build_relocated_unit_ops(const std::optional<Op>& marked,
                                                                   std::span<const RecordedGs> gs,
                                                                   std::span<const Op> inherited,
                                                                   const ExtractedScopeState& scope,
                                                                   const Matrix& destination_ctm,
                                                                   const Matrix& image_ctm, bool close_marked);

struct Leaked {
    std::vector<Op> ops;
    bool clip = false;  // a clipping path is among them
};

// What the operations [first, end) leave in effect for the content after them.
Leaked scan_leaking_ops(std::span<const Op> ops, std::size_t first, std::size_t end);

// The clip as path operators, "W"/"W*" and "n", behind the crop marker when
// the editor made it.
std::optional<std::vector<Op>> clip_path_to_ops(const ClipPath& clip);

// A "cm" with the matrix, each number under the writing rule.
Op cm_op(const Matrix& m);

}  // namespace dovel_edit::images
