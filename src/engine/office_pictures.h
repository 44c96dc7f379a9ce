// The pictures of office export: where the images of a page land on the
// exported page, and the files they are written as. One `PictureStep` lives
// for one export: each image object is extracted once however many pages
// draw it, its file is shared by every placement, the files together stay
// within a byte allowance, and the extraction spends one image budget.
//
// Also here: the mapping from a page's user space to the displayed page
// (points, origin at the bottom left) that every part of the export model
// uses. It works in single precision, as the displayed page sizes are.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/obj_ref.h"
#include "create/extract.h"
#include "edit/images/listing.h"
#include "export/layout.h"
#include "render/inspect/model.h"

namespace dovel_engine::office_pictures {

// The bytes of picture files one export may hold.
inline constexpr std::uint64_t kPictureAllowance = 536870912;

// The smaller and the larger of two values as the maths library's fmin and
// fmax give them (a NaN gives way to the other value; of two equal values,
// signed zeros included, the second), without a call into it: the export
// takes them for every glyph of a page.
template <class T>
inline T least_of(T a, T b) {
    if (a < b || std::isnan(b)) return a;
    return b;
}
template <class T>
inline T greatest_of(T a, T b) {
    if (a > b || std::isnan(b)) return a;
    return b;
}

// User space to the displayed page of one page: the box's fractions (a box
// side below 0.001, or not a number, counts as 0.001), turned by the page's
// rotation (values other than 90, 180 and 270 count as 0), times the
// displayed size.
struct DisplayMap {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width = 0, height = 0;
    unsigned rotation = 0;

    static DisplayMap of(const dovel_render::inspect::model::PageInfo& page);
    // (from the left, from the top) as fractions of the displayed page.
    std::pair<float, float> fractions(double x, double y) const {
        const float w = greatest_of(x1 - x0, 0.001f);
        const float h = greatest_of(y1 - y0, 0.001f);
        const float u = (static_cast<float>(x) - x0) / w;
        const float v = (y1 - static_cast<float>(y)) / h;
        switch (rotation) {
            case 90: return {1 - v, u};
            case 180: return {1 - u, 1 - v};
            case 270: return {v, 1 - u};
            default: return {u, v};
        }
    }
    // The rectangle with these two corners on the displayed page; a NaN
    // coordinate gives way to the other corner's.
    dovel_export::layout::Rect rect(double ax, double ay, double bx, double by) const {
        const auto [p0, q0] = fractions(ax, ay);
        const auto [p1, q1] = fractions(bx, by);
        const float left = width * least_of(p0, p1);
        const float right = width * greatest_of(p0, p1);
        const float bottom = height - height * greatest_of(q0, q1);
        const float top = height - height * least_of(q0, q1);
        return {left, bottom, right, top};
    }
    dovel_export::layout::Rect rect(const std::array<double, 4>& r) const { return rect(r[0], r[1], r[2], r[3]); }
    // Displayed points per user-space unit along the box's horizontal side;
    // 1 when that can't be told.
    double scale() const;
};

class PictureStep {
  public:
    // `decode_limit` bounds each stream an extraction decodes.
    explicit PictureStep(const dovel_cos::document::Document& doc, std::uint64_t allowance = kPictureAllowance,
                         std::uint64_t decode_limit = dovel_create::extract::kMaxDecoded);

    // The placed pictures of one page, in drawing order. Images without an
    // object reference are skipped, and so are those whose extraction
    // failed; `truncated` is set when one of them was left out for lack of
    // allowance or image budget, for more pixels than are decoded or for a
    // stream decoding past the limit, or was placed without a mask past
    // one of those limits (on every page that draws it).
    // A stencil mask (/ImageMask) is painted in the fill colour in effect
    // where it is drawn (`fills`, one per image; black past its end): its
    // file is that colour over transparency, its /Decode honoured.
    std::vector<dovel_export::layout::Image> place(std::span<const dovel_edit::images::PageImage> images,
                                                   const DisplayMap& map, double scale, bool& truncated,
                                                   std::span<const dovel_export::layout::Rgb> fills = {});

    // Extractions tried so far (each image object once, a stencil mask once
    // per colour).
    std::size_t extractions() const { return cache_.size() + stencils_.size(); }
    std::uint64_t allowance_left() const { return allowance_; }

  private:
    struct Cached {
        std::string_view ext;
        std::shared_ptr<const std::vector<std::uint8_t>> data;  // null for an image that shows nowhere
        bool flagged = false;                                    // left out, or shown without its mask, at a limit
        bool stencil = false;  // a stencil mask: its files are in `stencils_`, one per colour and turn
        bool upright = false;  // written as the page shows it: placed on its rectangle unturned
    };
    // How a stencil's samples land on the displayed page when it is drawn
    // along the page's axes: its columns along the page's height (`swap`),
    // its columns and its rows taken from the far end. The file is written
    // upright in that orientation.
    struct Turn {
        bool swap = false, flip_columns = false, flip_rows = false;
        std::uint8_t key() const { return static_cast<std::uint8_t>(swap | flip_columns << 1 | flip_rows << 2); }
    };
    static std::optional<Turn> turn_on_page(const dovel_edit::images::Matrix& m, unsigned rotation);
    const Cached& extracted(const dovel_cos::object::ObjRef& ref, const dovel_export::layout::Rgb& fill,
                            const std::optional<Turn>& turn);
    Cached stencil(const dovel_cos::object::Stream& mask, const std::array<std::uint8_t, 3>& colour, const Turn& turn);
    static std::vector<std::uint8_t> stencil_png(std::span<const std::uint8_t> bits, std::uint64_t width,
                                                 std::uint64_t height, const Turn& turn,
                                                 const std::array<std::uint8_t, 3>& colour, const bool paints[2]);

    const dovel_cos::document::Document& doc_;
    dovel_cos::budget::ImageBudget budget_;
    std::uint64_t allowance_;
    std::uint64_t decode_limit_;
    std::map<dovel_cos::object::ObjRef, Cached> cache_;
    // Stencil masks, one file per colour they are painted in.
    std::map<std::tuple<dovel_cos::object::ObjRef, std::array<std::uint8_t, 3>, std::uint8_t>, Cached> stencils_;
};

}  // namespace dovel_engine::office_pictures
