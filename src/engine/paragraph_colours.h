// The colours of a paragraph edit: before a paragraph is rewritten without
// colours of its own, its area of the page is rendered and the colour of its
// text (the darkest eighth of the pixels inside it) and of what lies behind
// it (the median of the pixels around it) are written into the edit; a
// replacement with the same words and no style change is found here too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/edit.h"
#include "render/inspect/model.h"

namespace dovel_engine::document {
struct Document;
}

namespace dovel_engine::paragraph_colours {

using Rgb = std::array<double, 3>;

// Pixels per point the area is rendered at, at most.
inline constexpr double kScale = 3;
// Pixels one sampling renders at most.
inline constexpr double kMaxPixels = 4000000;
// Points rendered around the paragraph.
inline constexpr double kMargin = 4;
// Luminance the ink must stand off the background by to be used.
inline constexpr double kMinContrast = 0.25;

double luminance(const Rgb& c);

// A point of PDF user space in displayed points (the page box, rotation
// and displayed size of the inspection model; box sides at least 0.001).
std::array<double, 2> displayed_point(const dovel_render::inspect::model::PageInfo& page, double x, double y);
// The paragraph's box in displayed points.
std::optional<std::array<double, 4>> displayed_rect(const dovel_render::inspect::model::PageInfo& page,
                                                    const std::array<double, 4>& box);

// A rendered region: RGBA pixels, their width, and where the region lies
// (its first pixel, and the scale in pixels per displayed point).
struct Region {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t x0 = 0, y0 = 0;
    double scale = kScale;
};

struct Sample {
    Rgb background{1, 1, 1};
    Rgb ink{0, 0, 0};
};

// The background and ink of the paragraph `rect` (displayed points) in the
// region: the median of the pixels around it and the mean of the darkest
// eighth inside it, pixels ordered by luminance.
Sample classify(const Region& region, const std::array<double, 4>& rect);
// The same by sorting every pixel.
Sample classify_sorted(const Region& region, const std::array<double, 4>& rect);

// Fills the edit's colours from the document's page; true when the edit
// changes nothing (the same words and no style asked for).
bool fill(const document::Document& doc, edit::RewriteParagraph& e);

}  // namespace dovel_engine::paragraph_colours
