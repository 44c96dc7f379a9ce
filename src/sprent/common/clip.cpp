/*
 * Intersects two sparse strip lists by merging their runs, row by row, into a target that may
 * already hold earlier strips. A Walker turns each list into runs in rising x; intersect()
 * overlaps the two streams and writes strips and coverage bytes. pass_inside_solid() is a shortcut
 * with the same result for lists that lie wholly in solid runs: it checks everything before it
 * writes, so after false the target can still go to intersect(). A row is four pixels high (y /
 * 4), and coverage takes four bytes per column. control_point_bbox() stands apart and only bounds
 * a path.
 */
#include "sprent/common/clip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "sprent/common/fault.h"
#include "sprent/common/strip_generator.h"

namespace sprent_common::clip {
namespace {

using strip::Strip;

// One run of a row: a strip's columns with coverage bytes from `alpha`, or a
// solid run between a strip and the next one of the row.
struct Run {
    // Half-open: x1 is the first column after the run.
    std::uint32_t x0 = 0, x1 = 0;
    bool solid = false;
    // Index of the first byte of column x0 in the list's coverage bytes; a solid run has none and
    // leaves it 0.
    std::uint32_t alpha = 0;
};

// Walks the runs of one row of a strip list; the cursor only moves forward.
class Walker {
public:
    explicit Walker(StripsRef r) : ref_(r) {}

    // The rows of a strip list come in order, so the row's first strip is
    // found by bisection: a small path inside a large clip reads only the
    // clip's strips of its own rows.
    void start_row(std::uint32_t row) {
        // The search starts at the cursor, so rows must be asked for in rising order. Runs of an
        // earlier row that were not read are skipped here.
        row_ = row;
        gap_next_ = false;
        const auto& s = ref_.strips;
        i_ = std::size_t(std::partition_point(s.begin() + std::ptrdiff_t(i_), s.end(),
                                              [row](const Strip& x) { return x.y / 4u < row; }) -
                         s.begin());
    }

    bool next(Run& out) {
        const auto& s = ref_.strips;
        while (true) {
            // A strip stores no width: it follows from the next strip's alpha index, so the last
            // strip can only end a run.
            if (i_ + 1 >= s.size()) return false;
            const Strip& a = s[i_];
            if (a.is_end() || a.y / 4u != row_) return false;
            const Strip& n = s[i_ + 1];
            // Without this check the unsigned subtraction below could wrap, and the run could
            // point past the coverage bytes.
            if (n.alpha_idx() < a.alpha_idx() || n.alpha_idx() > ref_.alphas.size())
                internal_fault("index out of bounds");
            // Indexes 0 and 16 give 16 bytes, so 4 columns.
            const std::uint32_t w = (n.alpha_idx() - a.alpha_idx()) / 4;
            // Each strip is visited twice: first for its own columns, then for the gap up to the
            // next strip. A strip of zero width gives no run but still has its gap looked at.
            if (!gap_next_) {
                gap_next_ = true;
                if (w > 0) {
                    out = {a.x, std::uint32_t(a.x) + w, false, a.alpha_idx()};
                    return true;
                }
                continue;
            }
            gap_next_ = false;
            ++i_;
            // The fill flag sits on the strip to the right of the gap, and that may be the end
            // strip, whose x then closes the run. The row test keeps a flag from filling across
            // two rows.
            if (n.fill_gap() && n.y / 4u == row_ && n.x > a.x + w) {
                out = {std::uint32_t(a.x) + w, n.x, true, 0};
                return true;
            }
        }
    }

    std::span<const std::uint8_t> alphas() const { return ref_.alphas; }

private:
    StripsRef ref_;
    std::size_t i_ = 0;
    std::uint32_t row_ = 0;
    // False when the columns of strip i_ are due, true when the gap after it is.
    bool gap_next_ = false;
};

// An output strip that is still growing. It is pushed only when closed; its width is whatever
// bytes were added since alpha_start.
struct Open {
    std::uint32_t x = 0;
    bool fill_gap = false;
    std::size_t alpha_start = 0;
};

}  // namespace

void intersect(Level, StripsRef a, StripsRef b, strip_generator::StripStorage& target) {
    if (a.strips.empty() || b.strips.empty()) return;
    auto& strips = target.strips;
    auto& alphas = target.alphas;
    // Only rows both lists reach are walked. With a on row 0 and b on row 2, first is 2 and last
    // is 0, so the loop does not run and the end strip goes to y 0.
    const std::uint32_t first = std::max(a.strips.front().y / 4u, b.strips.front().y / 4u);
    const std::uint32_t last = std::min(a.strips.back().y / 4u, b.strips.back().y / 4u);
    Walker wa(a), wb(b);
    for (std::uint32_t row = first; row <= last; ++row) {
        wa.start_row(row);
        wb.start_row(row);
        const auto y = static_cast<std::uint16_t>(row * 4);
        std::optional<Open> open;
        auto close = [&] {
            if (!open) return;
            strips.push_back(Strip::make(std::uint16_t(open->x), y, open->alpha_start, open->fill_gap));
            open.reset();
        };
        // First column after the bytes written so far; needs an open strip.
        auto open_end = [&] { return open->x + std::uint32_t((alphas.size() - open->alpha_start) / 4); };
        Run r1, r2;
        bool h1 = wa.next(r1), h2 = wb.next(r2);
        while (h1 && h2) {
            // Runs that only touch do not overlap. The one on the left is dropped, since nothing
            // further right can meet it.
            if (r1.x1 <= r2.x0) {
                h1 = wa.next(r1);
                continue;
            }
            if (r2.x1 <= r1.x0) {
                h2 = wb.next(r2);
                continue;
            }
            const std::uint32_t ox0 = std::max(r1.x0, r2.x0), ox1 = std::min(r1.x1, r2.x1);
            if (r1.solid && r2.solid) {
                close();
                // A solid overlap writes no bytes. It opens an empty strip at its right end with
                // the fill flag set, which makes everything back to the previous strip solid.
                open = Open{ox1, true, alphas.size()};
            } else {
                // Bytes that start exactly where the open strip ends are added to it, also after a
                // solid gap, so one strip then carries both flag and coverage. Only a hole between
                // them starts a new strip.
                if (!open || open_end() < ox0) {
                    close();
                    open = Open{ox0, false, alphas.size()};
                }
                const std::size_t n = std::size_t(ox1 - ox0) * 4;
                strip::make_room(alphas, n);
                if (r1.solid || r2.solid) {
                    const Run& s = r1.solid ? r2 : r1;
                    const auto src = (r1.solid ? wb : wa).alphas();
                    // Skips the columns left of the overlap: a run from column 0 that is cut at
                    // column 4 starts 16 bytes later.
                    const std::size_t from = s.alpha + std::size_t(ox0 - s.x0) * 4;
                    if (from + n > src.size()) internal_fault("index out of bounds");
                    alphas.insert(alphas.end(), src.begin() + std::ptrdiff_t(from),
                                  src.begin() + std::ptrdiff_t(from + n));
                } else {
                    const std::size_t f1 = r1.alpha + std::size_t(ox0 - r1.x0) * 4;
                    const std::size_t f2 = r2.alpha + std::size_t(ox0 - r2.x0) * 4;
                    const auto s1 = wa.alphas(), s2 = wb.alphas();
                    if (f1 + n > s1.size() || f2 + n > s2.size()) internal_fault("index out of bounds");
                    // Adding 255 before the shift keeps full coverage neutral: 255 * 255 gives 255
                    // and 255 * 128 gives 128, while 128 * 128 gives 64.
                    for (std::size_t k = 0; k < n; ++k)
                        alphas.push_back(
                            static_cast<std::uint8_t>((std::uint32_t(s1[f1 + k]) * s2[f2 + k] + 255) >> 8));
                }
            }
            // Both ends are compared before either walker moves, because next() overwrites the
            // run. The longer run stays for the next overlap; equal ends move both.
            const bool end1 = r1.x1 <= r2.x1, end2 = r2.x1 <= r1.x1;
            if (end1) h1 = wa.next(r1);
            if (end2) h2 = wb.next(r2);
        }
        close();
    }
    // A solid gap that reaches the end column has already left an end strip, and a second one must
    // not follow.
    if (strips.empty() || !strips.back().is_end())
        strips.push_back(Strip::make(strip::kEndStripX, static_cast<std::uint16_t>(last * 4), alphas.size(), false));
}

namespace {

// Whether row `row` of `b` has one solid run covering [x0, x1); `from` is a
// strip index at or before the row's first strip, moved forward to it.
bool solid_over(StripsRef b, std::uint32_t row, std::uint32_t x0, std::uint32_t x1, std::size_t& from) {
    const auto& s = b.strips;
    from = std::size_t(std::partition_point(s.begin() + std::ptrdiff_t(from), s.end(),
                                            [row](const Strip& x) { return x.y / 4u < row; }) -
                       s.begin());
    for (std::size_t i = from; i + 1 < s.size(); ++i) {
        const Strip &a = s[i], &n = s[i + 1];
        if (a.is_end() || a.y / 4u != row) return false;
        if (n.alpha_idx() < a.alpha_idx() || n.alpha_idx() > b.alphas.size()) return false;
        const std::uint32_t end = std::uint32_t(a.x) + (n.alpha_idx() - a.alpha_idx()) / 4;
        // Later gaps start further right still, so none can cover x0. With a strip on columns 8 to
        // 12 and a gap to 60, the span 20 to 30 is covered, 10 to 30 fails here, and 50 to 70
        // fails below.
        if (end > x0) return false;  // the strip's own columns reach into the span
        if (n.fill_gap() && n.y / 4u == row && n.x > end) {
            if (n.x >= x1) return true;
            if (n.x > x0) return false;
        }
    }
    return false;
}

}  // namespace

bool pass_inside_solid(StripsRef a, StripsRef b, strip_generator::StripStorage& target) {
    const auto& as = a.strips;
    if (as.size() < 2 || b.strips.empty()) return false;
    const Strip& last = as.back();
    if (!last.is_end() || last.fill_gap() || last.alpha_idx() > a.alphas.size()) return false;
    // Check the list's shape and that each row's span lies in a solid run.
    std::size_t from = 0;
    // Index of the current row's first strip; its x is where the span to be covered begins.
    std::size_t row_first = 0;
    for (std::size_t i = 0; i + 1 < as.size(); ++i) {
        const Strip &s = as[i], &n = as[i + 1];
        // Empty strips are refused along with broken ones, because the copy below takes over each
        // strip one for one.
        if (s.is_end() || n.alpha_idx() < s.alpha_idx() || (n.alpha_idx() - s.alpha_idx()) % 4 != 0 ||
            n.alpha_idx() == s.alpha_idx())
            return false;
        const bool first_in_row = i == row_first;
        if (first_in_row && s.fill_gap()) return false;
        const std::uint32_t end = std::uint32_t(s.x) + (n.alpha_idx() - s.alpha_idx()) / 4;
        const bool row_ends = n.is_end() || n.y / 4u != s.y / 4u;
        if (!row_ends) {
            // A strip that touches the one before is refused too: intersect() would join the two,
            // and the copy would keep them apart.
            if (n.y < s.y || n.x <= end) return false;
            continue;
        }
        if (!n.is_end() && n.y / 4u < s.y / 4u) return false;
        if (n.is_end() && n.y / 4u != s.y / 4u) return false;
        // One test covers the whole row, from its first strip to the end of its last, gaps
        // included.
        if (!solid_over(b, s.y / 4u, as[row_first].x, end, from)) return false;
        row_first = i + 1;
    }
    // The strips as the intersection makes them: each opens where its
    // columns start, after a solid gap when the list's strip did; the bytes
    // are the runs' bytes in order, then one end strip on the last row.
    auto& strips = target.strips;
    auto& alphas = target.alphas;
    const std::uint32_t first_alpha = as.front().alpha_idx();
    const std::size_t base = alphas.size(), first_strip = strips.size();
    strips.resize(first_strip + as.size() - 1);
    for (std::size_t i = 0; i + 1 < as.size(); ++i) {
        const Strip& s = as[i];
        // y is rounded down to the row's top, as intersect() writes it, and the alpha index is
        // rebased: with 16 bytes already in the target, index 32 of a list that starts at 0
        // becomes 48.
        strips[first_strip + i] = Strip::make(s.x, std::uint16_t(s.y / 4u * 4u),
                                              base + (s.alpha_idx() - first_alpha), s.fill_gap());
    }
    const std::size_t n = last.alpha_idx() - first_alpha;
    strip::make_room(alphas, n);
    alphas.insert(alphas.end(), a.alphas.begin() + first_alpha, a.alphas.begin() + last.alpha_idx());
    const std::uint32_t last_row = std::min(last.y / 4u, b.strips.back().y / 4u);
    if (strips.empty() || !strips.back().is_end())
        strips.push_back(Strip::make(strip::kEndStripX, std::uint16_t(last_row * 4), alphas.size(), false));
    return true;
}

RectF64 control_point_bbox(std::span<const flatten::PathEl> path, const flatten::Affine& t) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Inside out, so the first number met replaces each bound.
    RectF64 r{inf, inf, -inf, -inf};
    for (const auto& e : path) {
        int n = 0;
        switch (e.verb) {
            case flatten::PathVerb::MoveTo:
            case flatten::PathVerb::LineTo: n = 1; break;
            case flatten::PathVerb::QuadTo: n = 2; break;
            case flatten::PathVerb::CubicTo: n = 3; break;
            case flatten::PathVerb::ClosePath: n = 0; break;
        }
        for (int k = 0; k < n; ++k) {
            // Points are mapped first, so the box is in the space `t` maps to. A Bézier curve
            // stays within the hull of its control points, so bounding these bounds the curve.
            const auto p = t.apply(e.p[std::size_t(k)]);
            // fmin and fmax return the other operand when one is NaN, which is what leaves such
            // coordinates out.
            r.x0 = std::fmin(r.x0, p.x);
            r.y0 = std::fmin(r.y0, p.y);
            r.x1 = std::fmax(r.x1, p.x);
            r.y1 = std::fmax(r.y1, p.y);
        }
    }
    return r;
}

}  // namespace sprent_common::clip
