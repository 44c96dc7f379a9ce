// The records of the listing tools: one JSON value per engine item, with
// positions in the page view (see view.h). The tools build their envelopes
// ("page", "count" ...) around these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "automation/view.h"

namespace dovel_edit::text::lines {
struct TextLine;
}
namespace dovel_edit::text::blocks {
struct TextBlock;
}
namespace dovel_edit::images {
struct PageImage;
}

namespace dovel_automation::records {

using dispatch::PageInfo;
using dispatch::Rect4;

// A text line: "font", "line" (`number`, 1-based), "rect" and "size"
// rounded to 2 decimals, "text".
nlohmann::json text_line(const dovel_edit::text::lines::TextLine& line, std::size_t number, const PageInfo& page);

// A paragraph: "editor_text", "font", "lines" and "rows" (1-based line
// numbers), "paragraph" (`number`), "rect", "size", "text".
nlohmann::json paragraph(const dovel_edit::text::blocks::TextBlock& block, std::size_t number,
                         const PageInfo& page);

// An image or Form drawn on the page: "has_editor_crop", "image"
// (`number`), "kind", "name", "pixels", "rect" and "visible_rect" (null
// when wholly hidden). Without a page view the rectangles stay in user
// space.
nlohmann::json page_image(const dovel_edit::images::PageImage& image, std::size_t number, const PageInfo* page);

// The 1-based numbers of the images whose placement and clips hold the
// user-space point, in drawing order.
nlohmann::json image_hits(const std::vector<dovel_edit::images::PageImage>& images, std::array<float, 2> at);

// The view rectangle of a user-space box as four single-precision numbers,
// unrounded; null for each that is not finite.
nlohmann::json exact_view_rect(const PageInfo& page, const std::array<double, 4>& user);

// User-space corners as the flat view list [x1, y1, ... x4, y4], each
// rounded to 2 decimals in single precision.
nlohmann::json view_corners(const PageInfo& page, const std::array<std::array<double, 2>, 4>& corners);

// 0-based indexes as 1-based numbers.
template <class Index>
nlohmann::json one_based(const std::vector<Index>& indexes) {
    nlohmann::json out = nlohmann::json::array();
    for (const Index i : indexes) out.push_back(i + 1);
    return out;
}

}  // namespace dovel_automation::records
