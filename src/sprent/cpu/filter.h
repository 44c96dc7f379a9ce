// Filter execution in 8 bits on a layer's pixmap, in place: flood, offset,
// Gaussian blur (decimated by halving for wide deviations, then a separable
// kernel of at most 13 taps, then doubled back) and drop shadow (the layer
// over a shifted, blurred and recoloured copy of itself). The scratch pixmap
// is shared by the filters of one rasterisation and only grows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sprent/common/filter.h"
#include "sprent/common/pixmap.h"

namespace sprent_cpu::filter {

using sprent_common::pixmap::Pixmap;

// Prepares `filter` for `transform` and runs it on `pixmap`.
void filter_lowp(const sprent_common::filter::Filter& filter, Pixmap& pixmap, std::optional<Pixmap>& scratch,
                 const sprent_common::flatten::Affine& transform);
void execute_lowp(const sprent_common::filter::PreparedFilter& prepared, Pixmap& pixmap,
                  std::optional<Pixmap>& scratch);

// Shifts the image by (dx, dy) rounded (halves away from zero); pixels moved
// in from outside are transparent black.
void offset_pixels(Pixmap& pixmap, float dx, float dy);

// Blurs the top-left corner of `pixmap` in place with `steps` halvings first.
void apply_blur(Pixmap& pixmap, Pixmap& scratch, std::size_t steps, std::span<const float> kernel,
                sprent_common::filter::EdgeMode edge_mode);
// One separable pass pair over the w × h corner: rows into the scratch, then
// columns back into the source.
void convolve(Pixmap& source, Pixmap& scratch, std::uint16_t w, std::uint16_t h, std::span<const float> kernel,
              std::size_t radius, sprent_common::filter::EdgeMode edge_mode);

}  // namespace sprent_cpu::filter
