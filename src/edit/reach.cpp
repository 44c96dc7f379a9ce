// The small placement tests: stencil images, the reach of rewritten text,
// and the stream a found backdrop lies in.
#include <algorithm>
#include <cmath>
#include <limits>

#include "edit/backdrop.h"
#include "edit/place.h"

namespace dovel_edit::place {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Rect kUnbounded = {-kInf, -kInf, kInf, kInf};
// The most rows counted.
constexpr std::uint64_t kMaxRows = 4294967295u;

// fmin and fmax ignore a NaN operand.
double lo(double a, double b) { return std::fmin(a, b); }
double hi(double a, double b) { return std::fmax(a, b); }

}  // namespace

// A false or non-boolean value under the first key does not end the search, so a true boolean
// under either key is enough.
bool is_stencil(const Dict& image) {
    for (const char* key : {"IM", "ImageMask"})
        if (const Object* v = image.get(key))
            if (v->as_bool() == true) return true;
    return false;
}

Rect Reach::bounds() const {
    // Every input is tested before any arithmetic because lo and hi drop a NaN operand and would
    // return a plausible finite box. Unknown reach becomes the whole plane.
    const bool finite = std::all_of(rect.begin(), rect.end(), [](double v) { return std::isfinite(v); }) &&
                        std::isfinite(shift[0]) && std::isfinite(shift[1]) && std::isfinite(width) &&
                        std::isfinite(row_height);
    if (!finite) return kUnbounded;
    const double w = std::fabs(width), h = std::fabs(row_height);
    const double n = static_cast<double>(std::min(rows, kMaxRows));
    const double total = n * h;
    const double mx0 = rect[0] + shift[0], my0 = rect[1] + shift[1];
    const double mx1 = rect[2] + shift[0], my1 = rect[3] + shift[1];
    double x_lo, y_lo, x_hi, y_hi;
    // A row may hang from either side of the moved box, so each side is widened by w from the
    // opposite edge: a box from 0 to 10 with w 30 spans -20 to 30. Rows run down from the top,
    // with one row height kept above it.
    if (upright) {
        x_lo = lo(mx0, mx1 - w);
        y_lo = lo(my0, my1 - total);
        x_hi = hi(mx1, mx0 + w);
        y_hi = my1 + h;
    } else {
        // Turned rows may run in any direction, so each side grows by the block's diagonal: width
        // 3 and 4 rows of 1 give 5.
        const double r = std::hypot(w, total);
        x_lo = mx0 - r;
        y_lo = my0 - r;
        x_hi = mx1 + r;
        y_hi = my1 + r;
    }
    const Rect out = {lo(rect[0], x_lo), lo(rect[1], y_lo), hi(rect[2], x_hi), hi(rect[3], y_hi)};
    // Finite inputs can still overflow when added.
    if (!std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); }))
        return kUnbounded;
    return out;
}

}  // namespace dovel_edit::place

namespace dovel_edit::backdrop {

std::optional<std::pair<std::size_t, std::size_t>> Found::place() const {
    // Counts the ends at or before the position, so a position equal to an end belongs to the next
    // stream: with ends 100 and 200, position 100 gives 1.
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), position) - ends.begin());
    const std::size_t index = ends.empty() ? 0 : std::min(k, ends.size() - 1);
    // This test also keeps the unsigned subtraction below from wrapping.
    if (index >= starts.size() || position < starts[index]) return std::nullopt;
    return std::make_pair(index, position - starts[index]);
}

}  // namespace dovel_edit::backdrop
