// Rewritten text drawn on top of a page when later painting could cover it.
#include <algorithm>
#include <cmath>

#include "content/writer.h"
#include "cos/document/document.h"
#include "edit/images/listing.h"
#include "edit/place.h"

namespace dovel_edit::place {

namespace {

// The larger of two low edges, a NaN of the reach ignored.
double low(double item, double reach) { return std::isnan(reach) ? item : std::max(item, reach); }
// The smaller of two high edges. When the item's edge is NaN, min compares false and returns it
// unchanged, so overlaps rejects it.
double high(double item, double reach) { return std::isnan(reach) ? item : std::min(item, reach); }

// A NaN side of reach sets no bound there, so the item's own edge counts. Touching is no overlap:
// an item from x 0 to 10 against a reach from 10 to 20 gives x0 = 10 and x1 = 10, and x1 > x0
// fails.
bool overlaps(const Rect& item, const Rect& reach) {
    const double x0 = low(item[0], reach[0]), y0 = low(item[1], reach[1]);
    const double x1 = high(item[2], reach[2]), y1 = high(item[3], reach[3]);
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) &&
           x1 > x0 && y1 > y0;
}

}  // namespace

ImageListing page_listing() {
    return [](const Document& doc, std::uint64_t page) -> std::expected<std::vector<DrawnItem>, EditError> {
        auto listed = images::page_images(doc, page);
        if (!listed) return std::unexpected(listed.error());
        std::vector<DrawnItem> out;
        out.reserve(listed->size());
        for (const auto& image : *listed) out.push_back({image.op_index, image.visible_rect});
        return out;
    };
}

// Looks only at operations from index on, as earlier ones cannot cover what is drawn there. An
// inline image or a shading counts wherever it lies; a Do counts only through a listed image that
// meets reach.
bool revealed_under_paint(const Document& doc, std::uint64_t page, bool allowed, const Rect& reach,
                          std::span<const Op> ops, std::size_t index,
                          const ImageListing& images) {
    if (!allowed || index >= ops.size()) return false;
    const auto later = ops.subspan(index);
    auto is = [&](std::string_view o) {
        return std::any_of(later.begin(), later.end(), [&](const Op& op) { return op.operator_ == o; });
    };
    if (is("BI") || is("sh")) return true;
    if (!is("Do")) return false;
    auto listed = images(doc, page);
    // Without a listing the places of the images are unknown, so cover is assumed.
    if (!listed) return true;
    return std::any_of(listed->begin(), listed->end(), [&](const DrawnItem& item) {
        return item.rect && item.op_index >= index && overlaps(*item.rect, reach);
    });
}

std::expected<void, EditError> draw_on_top(Document& doc, const Page& page,
                                           const std::array<double, 6>& matrix,
                                           std::span<const Op> ops) {
    if (ops.empty()) return {};
    Bytes bytes;
    // The q and the closing Q confine the matrix and any state the operations set to this piece of
    // content.
    dovel_content::write_op(Op("q", {}), bytes);
    dovel_content::write_op(Op("cm", dovel_content::matrix_operands(matrix)), bytes);
    for (const Op& op : ops) dovel_content::write_op(op, bytes);
    dovel_content::write_op(Op("Q", {}), bytes);
    auto placed = place_tagged(doc, page, kEdited, bytes, false);
    if (!placed) return std::unexpected(placed.error());
    return {};
}

}  // namespace dovel_edit::place
