// The room transform of headers and footers that shrink the page content.
#include <cmath>

#include "cos/document/document.h"
#include "edit/marks.h"
#include "edit/place.h"

namespace dovel_edit::place {

namespace {

using M = std::array<double, 6>;

// A then B.
M then(const M& a, const M& b) {
    // Points are row vectors, so the left matrix acts first. Moving by 5 and then doubling gives
    // an offset of 10; doubling first gives 5.
    return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
            a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
            a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

}  // namespace

std::expected<std::optional<std::array<double, 6>>, EditError> shrink_transform(
    const marks::HeaderFooter& settings, const Document& doc, const Page& page) {
    if (!settings.shrink) return std::nullopt;
    const double t = settings.font_size;
    const auto [w, h] = page.display_size(doc);
    const auto [header, footer] = settings.bands();
    // Margin, first line, 1.2 font sizes for each further line, and half a size of gap. Margin 36,
    // size 10 and two lines give 36 + 10 + 12 + 5 = 63.
    const double top =
        header ? settings.margins[0] + t + static_cast<double>(*header - 1) * 1.2 * t + 0.5 * t : 0.0;
    const double bottom =
        footer ? settings.margins[1] + 0.8 * t + static_cast<double>(*footer - 1) * 1.2 * t + 0.5 * t : 0.0;
    const double room = h - top - bottom;
    // The negated comparisons also refuse NaN, which fails every ordering.
    if (!(w > 0 && std::isfinite(w)) || !std::isfinite(room) || !(room >= 1))
        return std::unexpected(EditError::message(kNoRoom));
    const auto v = page.view_matrix(doc);
    const double det = v.a * v.d - v.b * v.c;
    if (!std::isfinite(det) || std::fabs(det) <= 1e-12) return std::unexpected(EditError::message(kDegenerateView));
    const double s = room / h;
    // Centres the narrower content: with w 600 and s 0.875 it is 525 wide, leaving 37.5 on each
    // side.
    const double dx = (w - w * s) / 2;
    const M d{s, 0, 0, s, dx, bottom};
    const M view{v.a, v.b, v.c, v.d, v.e, v.f};
    const M inverse{v.d / det, -v.b / det, -v.c / det, v.a / det, (v.c * v.f - v.d * v.e) / det,
                    (v.b * v.e - v.a * v.f) / det};
    // `inverse` takes page coordinates to displayed ones, where `d` shrinks, and `view` takes them
    // back. A rotated page thus makes room at its displayed top and bottom.
    return then(then(inverse, d), view);
}

}  // namespace dovel_edit::place
