// Page geometry derived from a page dictionary; wrong or missing values fall
// back to fixed defaults, so none of it fails.
#include <cmath>

#include "model/pages.h"

namespace dovel_model {

namespace {

constexpr Rect kLetter{0, 0, 612, 792};

// rect puts the corners in order, so neither difference is negative; a side exactly kMinBoxSide
// long still fails.
bool usable(const Rect& r) { return r[2] - r[0] > kMinBoxSide && r[3] - r[1] > kMinBoxSide; }

}  // namespace

Rect Page::crop(const Source& doc) const {
    auto media = rect(doc, dict.get("MediaBox"));
    Rect box = media && usable(*media) ? *media : kLetter;
    if (auto c = rect(doc, dict.get("CropBox"))) {
        const double x0 = std::max(box[0], (*c)[0]), x1 = std::min(box[2], (*c)[2]);
        const double y0 = std::max(box[1], (*c)[1]), y1 = std::min(box[3], (*c)[3]);
        // A crop box that misses the media box, or only touches its edge, is ignored, so the
        // result always has an area.
        if (x1 > x0 && y1 > y0) box = {x0, y0, x1, y1};
    }
    return box;
}

unsigned Page::rotation(const Source& doc) const {
    const Object* value = dict.get("Rotate");
    if (!value) return 0;
    SharedObject r = doc.resolve(*value);
    std::int64_t degrees = 0;
    if (r->kind() == Object::Kind::Integer || r->kind() == Object::Kind::Real)
        degrees = r->as_int().value_or(0);
    // Reducing before adding 360 avoids overflow at extreme values: -90 becomes 270, 450 becomes
    // 90, and 45 ends as 0.
    std::int64_t reduced = degrees % 360;
    if (reduced < 0) reduced += 360;
    return reduced % 90 == 0 ? static_cast<unsigned>(reduced) : 0;
}

double Page::user_unit(const Source& doc) const {
    const Object* value = dict.get("UserUnit");
    if (!value) return 1;
    SharedObject u = doc.resolve(*value);
    if (u->kind() != Object::Kind::Integer && u->kind() != Object::Kind::Real) return 1;
    const double v = *u->as_f64();
    // A NaN fails the comparison and so also gives 1.
    return v >= 1 ? std::min(v, kMaxUserUnit) : 1;
}

std::pair<double, double> Page::display_size(const Source& doc) const {
    const Rect box = crop(doc);
    const double unit = user_unit(doc);
    const double w = (box[2] - box[0]) * unit, h = (box[3] - box[1]) * unit;
    const unsigned rot = rotation(doc);
    return rot == 90 || rot == 270 ? std::pair{h, w} : std::pair{w, h};
}

dovel_content::Matrix Page::view_matrix(const Source& doc) const {
    const auto [llx, lly, urx, ury] = crop(doc);
    dovel_content::Matrix m;
    // The translation is the crop corner that shows at the lower left after the turn, for 90 the
    // lower-right one (urx, lly).
    switch (rotation(doc)) {
        case 90: m = {0, 1, -1, 0, urx, lly}; break;
        case 180: m = {-1, 0, 0, -1, urx, ury}; break;
        case 270: m = {0, -1, 1, 0, llx, ury}; break;
        default: m = {1, 0, 0, 1, llx, lly}; break;
    }
    const double u = user_unit(doc);
    // Only the linear part is scaled, since the translation is already a user-space point: with a
    // unit of 2, a displayed length of 2 covers 1 in user space.
    if (u != 1) m.a /= u, m.b /= u, m.c /= u, m.d /= u;
    return m;
}

}  // namespace dovel_model
