// Typed signatures and Fill & Sign boxes: a typed name set in the built-in
// handwriting face as vector outlines (never as text), placed as a comment
// shape or used as a signature appearance's graphic; and the box of Fill &
// Sign text anchored at its displayed top-left corner.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "annot/types.h"
#include "sign/graphic.h"

namespace dovel_engine::fill_sign {

// The typed name's outlines in a box `height` points tall whose left edge's
// middle is at `at` (user space) on a page turned `rotation` degrees; none
// when the text draws nothing or the box is not finite.
std::optional<dovel_annot::types::Shape> typed_signature_shape(std::array<double, 2> at, std::string_view text,
                                                               double height, std::int64_t rotation);

// The outlines in em units as a signature graphic; none when no polygon
// has three points.
std::optional<dovel_sign::graphic::Graphic> typed_signature_graphic(std::string_view text);

// The rectangle of a W × H box whose displayed top-left corner is `corner`.
std::optional<std::array<double, 4>> text_box_at(std::int64_t rotation, std::array<double, 2> corner, double width,
                                                 double height);

}  // namespace dovel_engine::fill_sign
