/*
 * Builds the operator lists needed to draw an image at another point of the content under its own
 * matrix, clip and state, and to keep the state that removed content leaves behind. The unit
 * builder tracks the matrix in force as `current` and reaches each wanted matrix with a relative
 * `cm`, made by way of `strict_inverse`, `product` and `placing_cm`. Each of these can refuse, and
 * the first refusal ends the build with an error and no operations. The scan and the clip writer
 * work on their arguments alone and can be called in either order.
 */
#include "edit/images/common.h"
#include "edit/images/relocate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "content/writer.h"

namespace dovel_edit::images {

namespace {

using detail::one_of;
using detail::is_identity;
using detail::finite_matrix;


using dovel_content::num;




// `a` applies first, then `b`; an overflow is refused here, before it can become an operand.
std::expected<Matrix, EditError> product(const Matrix& a, const Matrix& b) {
    const Matrix r = a.then(b);
    if (!finite_matrix(r)) return std::unexpected(EditError::message(kInvalidTransform));
    return r;
}

}  // namespace

Op cm_op(const Matrix& m) {
    return Op("cm", dovel_content::matrix_operands({m.a, m.b, m.c, m.d, m.e, m.f}));
}

std::expected<Matrix, EditError> strict_inverse(const Matrix& m) {
    const double det = m.a * m.d - m.b * m.c;
    // The threshold is relative: a uniform scale of 0.00001 passes, since its determinant 1e-10 is
    // as large as the products it is made of, while nearly parallel axes fail because the
    // subtraction cancels almost everything.
    if (!std::isnormal(det) || !(std::fabs(det) > 1e-12 * (std::fabs(m.a * m.d) + std::fabs(m.b * m.c))))
        return std::unexpected(EditError::message(kNonInvertible));
    // For [2 0 0 4 10 20] the determinant is 8 and the inverse [0.5 0 0 0.25 -5 -5].
    const Matrix inv{m.d / det,
                     -m.b / det,
                     -m.c / det,
                     m.a / det,
                     (m.c * m.f - m.d * m.e) / det,
                     (m.b * m.e - m.a * m.f) / det};
    if (!finite_matrix(inv) || !finite_matrix(m)) return std::unexpected(EditError::message(kInvalidTransform));
    return inv;
}

namespace {

// The "cm" that places the image, refused when its numbers as written no
// longer make an invertible matrix: a transformation far from the unit
// scale can invert to numbers the writer rounds to nothing, and an image
// drawn through them would have no size.
std::expected<Op, EditError> placing_cm(const Matrix& m) {
    Op op = cm_op(m);
    // The check runs on the operands, not on `m`: a scale of 0.00001 inverts as a double but is
    // written as 0.
    std::array<double, 6> v{};
    for (std::size_t k = 0; k < 6; ++k) {
        auto x = k < op.operands.size() ? op.operands[k].as_f64() : std::nullopt;
        if (!x) return std::unexpected(EditError::message(kNonInvertible));
        v[k] = *x;
    }
    if (!strict_inverse(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}))
        return std::unexpected(EditError::message(kNonInvertible));
    return op;
}

}  // namespace

std::expected<std::vector<Op>, EditError> build_relocated_unit_ops(const std::optional<Op>& marked,
                                                                   std::span<const RecordedGs> gs,
                                                                   std::span<const Op> inherited,
                                                                   const ExtractedScopeState& scope,
                                                                   const Matrix& destination_ctm,
                                                                   const Matrix& image_ctm, bool close_marked) {
    std::vector<Op> out;
    if (marked) out.push_back(*marked);
    out.push_back(Op("q", {}));
    Matrix current = destination_ctm;
    for (const RecordedGs& g : gs) {
        if (g.ctm == current) {
            out.push_back(g.op);
            continue;
        }
        auto inv = strict_inverse(current);
        if (!inv) return std::unexpected(inv.error());
        // The written matrix followed by `current` must give `g.ctm`. With `current` doubling and
        // [100 0 0 50 20 10] wanted, it is [50 0 0 25 10 5].
        auto r = product(g.ctm, *inv);
        if (!r) return std::unexpected(r.error());
        if (!is_identity(*r)) {
            auto placed = placing_cm(*r);
            if (!placed) return std::unexpected(placed.error());
            out.push_back(std::move(*placed));
            // Moves only when a `cm` is written, so it keeps matching the output.
            current = g.ctm;
        }
        out.push_back(g.op);
    }
    out.insert(out.end(), inherited.begin(), inherited.end());
    // `gs` is left out because the recorded ones were already written above, each under its own
    // matrix.
    for (const Op& op : scope.state_ops)
        if (op.operator_ != "gs") out.push_back(op);
    if (!scope.clip_ops.empty()) {
        // The clip's coordinates are meant for the identity matrix, so `current` is undone first.
        // After that `image_ctm` is written as it stands, not as a relative step.
        if (!is_identity(current)) {
            auto inv = strict_inverse(current);
            if (!inv) return std::unexpected(inv.error());
            auto placed = placing_cm(*inv);
            if (!placed) return std::unexpected(placed.error());
            out.push_back(std::move(*placed));
        }
        out.insert(out.end(), scope.clip_ops.begin(), scope.clip_ops.end());
        if (!is_identity(image_ctm)) {
            auto placed = placing_cm(image_ctm);
            if (!placed) return std::unexpected(placed.error());
            out.push_back(std::move(*placed));
        }
    } else if (!(image_ctm == current)) {
        auto inv = strict_inverse(current);
        if (!inv) return std::unexpected(inv.error());
        auto r = product(image_ctm, *inv);
        if (!r) return std::unexpected(r.error());
        if (!is_identity(*r)) {
            auto placed = placing_cm(*r);
            if (!placed) return std::unexpected(placed.error());
            out.push_back(std::move(*placed));
        }
    }
    out.push_back(scope.image_op);
    out.push_back(Op("Q", {}));
    // After the `Q`, so that the `q` pair nests wholly inside the marked content.
    if (close_marked) out.push_back(Op("EMC", {}));
    return out;
}

Leaked scan_leaking_ops(std::span<const Op> ops, std::size_t first, std::size_t end) {
    Leaked out;
    // A reversed or overlong range gives an empty result, the same as content that leaves nothing.
    if (end < first || end > ops.size()) return out;
    std::size_t depth = 0;
    std::vector<Op> pending;
    bool clip_pending = false;
    for (std::size_t i = first; i < end; ++i) {
        const Op& op = ops[i];
        const std::string_view o = op.operator_;
        if (o == "q") {
            ++depth;
            continue;
        }
        if (o == "Q") {
            // Without the test an unmatched `Q` would wrap the unsigned depth, and everything
            // after it would be skipped.
            if (depth > 0) --depth;
            continue;
        }
        // The closing `Q` undoes what was set inside: `q 1 w Q 2 w` leaves only `2 w`.
        if (depth > 0) continue;
        if (one_of(o, {"G", "J", "K", "M", "d", "g", "i", "j", "k", "w", "CS", "RG", "SC", "Tc", "Tf", "TL", "Tr",
                       "Ts", "Tw", "Tz", "cs", "gs", "rg", "ri", "sc", "SCN", "scn", "cm"})) {
            // Repeats are kept in order, since each `cm` builds on the one before; for plain
            // settings the last one wins on replay.
            out.ops.push_back(op);
        } else if (one_of(o, {"c", "h", "l", "m", "v", "y", "re"})) {
            // Held back until the path ends: `0 0 10 10 re W n` is copied whole, while the same
            // path ended by `f` or a bare `n` is dropped.
            pending.push_back(op);
        } else if (o == "W" || o == "W*") {
            if (!pending.empty()) {
                pending.push_back(op);
                clip_pending = true;
            }
        } else if (o == "n") {
            if (clip_pending) {
                pending.push_back(op);
                out.ops.insert(out.ops.end(), pending.begin(), pending.end());
                out.clip = true;
            }
            pending.clear();
            clip_pending = false;
        } else if (one_of(o, {"BDC", "BMC", "EMC"})) {
            // marked content leaves nothing behind
        } else if (!clip_pending) {
            pending.clear();
        }
    }
    return out;
}

std::optional<std::vector<Op>> clip_path_to_ops(const ClipPath& clip) {
    std::vector<Op> out;
    if (clip.editor_crop) out.push_back(crop_marker());
    if (clip.path) {
        for (const Element& e : *clip.path) {
            switch (e.kind) {
                case Element::Kind::Move: out.push_back(Op("m", {num(e.p[0].x), num(e.p[0].y)})); break;
                case Element::Kind::Line: out.push_back(Op("l", {num(e.p[0].x), num(e.p[0].y)})); break;
                case Element::Kind::Cubic:
                    out.push_back(Op("c", {num(e.p[0].x), num(e.p[0].y), num(e.p[1].x), num(e.p[1].y), num(e.p[2].x),
                                           num(e.p[2].y)}));
                    break;
                case Element::Kind::Close: out.push_back(Op("h", {})); break;
            }
        }
    }
    // A clip takes effect only once its path is ended, hence the `n`, which paints nothing. With
    // neither marker nor path the list stays empty.
    if (!out.empty()) {
        out.push_back(Op(clip.even_odd ? "W*" : "W", {}));
        out.push_back(Op("n", {}));
    }
    return out;
}

}  // namespace dovel_edit::images
