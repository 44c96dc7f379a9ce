/*
 * Edits the images on a PDF page by rewriting operators in its content. The content streams are
 * joined and parsed into a Content, an image is found by the index of its "Do", and the range of
 * operators to change is chosen from the clips around it. The edits made here queue byte-range
 * replacements on a Splicer, and write_back turns them into a new Contents entry. Indices and
 * offsets refer to the content as it was parsed, so replacements are worked out against the old
 * bytes and applied together at the end.
 */
#include "edit/images/change.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "content/pieces.h"
#include "content/writer.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "edit/images/arrange.h"
#include "edit/images/common.h"
#include "edit/ungroup/ungroup.h"

namespace dovel_edit::images {

namespace {

using dovel_content::Pieces;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
namespace lines = dovel_edit::text::lines;
using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<void, EditError>;

std::unexpected<EditError> refuse(const char* text) { return std::unexpected(EditError::message(text)); }

// NaN, infinities and magnitudes above the limit all fail, so one test on a computed coordinate or
// matrix also catches overflow in the arithmetic before it.
bool finite_within(double v, double limit = kMaxGeometry) { return std::isfinite(v) && std::fabs(v) <= limit; }
bool finite_within(const Matrix& m) {
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!finite_within(v)) return false;
    return true;
}

Op cm(const Matrix& m) {
    return Op("cm", {Object::real(m.a), Object::real(m.b), Object::real(m.c), Object::real(m.d),
                     Object::real(m.e), Object::real(m.f)});
}
Op bare(std::string_view o) { return Op(o, {}); }

// Empty both for another operator and for a "cm" whose operands don't make a matrix, so callers
// can test for a usable "cm" in one step.
std::optional<Matrix> six(const Op& op) {
    if (op.operator_ != "cm") return std::nullopt;
    return Matrix::from_operands(op.operands);
}

bool is_white(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Replacements of byte ranges of the joined content, applied in one pass.
class Splicer {
public:
    // Only a reference is kept, so the joined content must outlive the Splicer.
    explicit Splicer(const Pieces& joined) : joined_(joined) {}
    // An empty list deletes the operator. before() and after() pass an empty range, so they insert
    // and remove nothing.
    void replace(const Op& op, const std::vector<Op>& ops) { put(op.start, op.end, ops); }
    void before(const Op& op, const std::vector<Op>& ops) { put(op.start, op.start, ops); }
    void after(const Op& op, const std::vector<Op>& ops) { put(op.end, op.end, ops); }
    std::vector<Bytes> done() {
        // Replacements may be queued in any order, but the splice gets them by rising offset. The
        // sort is stable so that those starting at the same byte keep the order in which they were
        // queued.
        std::stable_sort(reps_.begin(), reps_.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        return joined_.splice(reps_);
    }

private:
    // Operators can touch without white space, as in "Q/Im1 Do", where the second starts right
    // after the "Q". The newline keeps a "q" written there from being read as "Qq". A pure
    // deletion adds no bytes.
    void put(std::size_t start, std::size_t end, const std::vector<Op>& ops) {
        dovel_content::Replacement r{start, end, {}};
        if (!ops.empty()) {
            if (start > 0 && start <= joined_.bytes.size() && !is_white(joined_.bytes[start - 1]))
                r.bytes.push_back('\n');
            for (const Op& o : ops) dovel_content::write_op(o, r.bytes);
        }
        reps_.push_back(std::move(r));
    }
    const Pieces& joined_;
    std::vector<dovel_content::Replacement> reps_;
};

// A page's content as read for editing.
struct Content {
    // Not owned: the caller's streams must live as long as this object.
    std::span<const ContentStream> streams;
    Pieces joined;
    std::vector<Op> ops;
    // An index into ops, not a byte offset. Passing ops.size() in its place makes a search treat
    // nothing as damaged, as uncrop_on does.
    std::size_t damage = 0;

    explicit Content(std::span<const ContentStream> s) : streams(s), joined(lines::joined(s)) {
        ops = joined.parse().ops;
        damage = lines::first_op_after_damage(streams, joined, ops);
    }
};

// The page entry is set only after the new contents have been built, so an error in building them
// leaves Contents as it was.
Result write_back(Document& doc, ObjRef page, const Content& content, Splicer& splicer) {
    const auto fresh = splicer.done();
    auto contents = lines::rewritten_contents(doc, content.streams, fresh);
    if (!contents) return std::unexpected(contents.error());
    auto set = lines::set_page_entry(doc, page, "Contents", std::move(*contents));
    if (!set) return std::unexpected(EditError(set.error()));
    return {};
}

// Operator indices, both inclusive. When start equals end the target is the "Do" alone; otherwise
// they are the "q" and "Q" of a scope. scope_ctm is the matrix in force at the target, used to
// carry page coordinates into its space.
struct Target {
    std::size_t start = 0, end = 0;
    Matrix scope_ctm;
};

// Where an edit writes: the image's own scope when a clip applies, else
// the "Do" itself.
Target target_scope(const ImageScopes& s, const PageImage& image) {
    if (!s.clipped) return {image.op_index, image.op_index, s.ctm};
    if (s.isolating_scope) return {s.isolating_scope->q, s.isolating_scope->Q, s.isolating_scope->ctm};
    if (s.outer_scope) return {s.outer_scope->q, s.outer_scope->Q, s.outer_scope->ctm};
    // Clipped, but with no scope to act on: the edit falls back to the "Do", using the image's own
    // matrix.
    return {image.op_index, image.op_index, image.ctm};
}

std::expected<void, EditError> located(const Content& c, std::size_t index) {
    if (index >= c.ops.size() || c.ops[index].operator_ != "Do")
        return refuse("the image operation could not be located");
    return {};
}

// Builds a clip from four corners given in order around the box, already in the target's space.
// The marker goes first. The clip lasts until the enclosing "Q", so callers must put these
// operators inside a "q"/"Q" pair.
std::vector<Op> crop_ops(const std::array<Point, 4>& p) {
    std::vector<Op> out{crop_marker()};
    // Two corner orders count as a rectangle: the first side may run along x, or along y when the
    // target's matrix holds a quarter turn. A skewed or freely rotated box fails both and is
    // written as a four-sided path.
    const bool rect = (std::fabs(p[0].y - p[1].y) < 1e-4 && std::fabs(p[1].x - p[2].x) < 1e-4 &&
                       std::fabs(p[2].y - p[3].y) < 1e-4 && std::fabs(p[3].x - p[0].x) < 1e-4) ||
                      (std::fabs(p[0].x - p[1].x) < 1e-4 && std::fabs(p[1].y - p[2].y) < 1e-4 &&
                       std::fabs(p[2].x - p[3].x) < 1e-4 && std::fabs(p[3].y - p[0].y) < 1e-4);
    if (rect) {
        // Flips can put any corner first, so the smallest and largest coordinates are taken, which
        // keeps the width and height from being negative.
        double x0 = p[0].x, y0 = p[0].y, x1 = p[0].x, y1 = p[0].y;
        for (const Point& q : p) {
            x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
        }
        out.push_back(Op("re", {Object::real(x0), Object::real(y0), Object::real(x1 - x0), Object::real(y1 - y0)}));
    } else {
        out.push_back(Op("m", {Object::real(p[0].x), Object::real(p[0].y)}));
        for (int k = 1; k < 4; ++k) out.push_back(Op("l", {Object::real(p[k].x), Object::real(p[k].y)}));
        out.push_back(bare("h"));
    }
    // "W" takes effect only with the path-painting operator after it; "n" ends the path without
    // drawing it.
    out.push_back(bare("W"));
    out.push_back(bare("n"));
    return out;
}

// The "q"/"Q" pair keeps the added matrix or clip from reaching whatever is drawn after the image.
std::vector<Op> wrapped(const Op& image, std::vector<Op> inner_before) {
    std::vector<Op> out{bare("q")};
    for (Op& o : inner_before) out.push_back(std::move(o));
    out.push_back(image);
    out.push_back(bare("Q"));
    return out;
}

// Maps a point by the PDF rule, x' = ax + cy + e and y' = bx + dy + f.
Point through(const Matrix& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

}  // namespace

// The name depends on the object number alone, so object 12 gives "DVImg12" each time, and placing
// the same image twice on a page reuses one resource entry.
std::string replacement_name(ObjRef image) { return fmt::format("DVImg{}", image.num); }

// ---- crop and transform ----

std::optional<std::pair<std::size_t, Matrix>> enclosing_transform(std::span<const Op> ops, std::size_t start,
                                                                  std::size_t end, std::size_t damage) {
    // Looks for exactly "q cm target Q", where nothing else is under the "cm", so rewriting it
    // moves only the target. With "q" at 4, "cm" at 5, "Do" at 6 and "Q" at 7, start and end are 6
    // and the result holds index 5. The "Q" must come before any damage, or the pairing can't be
    // relied on.
    if (start < 2 || end + 1 >= ops.size() || end + 1 >= damage) return std::nullopt;
    if (ops[start - 2].operator_ != "q" || ops[end + 1].operator_ != "Q") return std::nullopt;
    const Op& c = ops[start - 1];
    if (c.operator_ != "cm" || c.operands.size() != 6) return std::nullopt;
    auto m = Matrix::from_operands(c.operands);
    if (!m) return std::nullopt;
    for (double v : {m->a, m->b, m->c, m->d, m->e, m->f})
        if (!std::isfinite(v)) return std::nullopt;
    return std::pair{start - 1, *m};
}

namespace {

Result crop_on(Document& doc, ObjRef page, const Content& c, const PageImage& image, const Rect& box) {
    if (image.form) return refuse("cropping grouped Form artwork is not supported");
    if (!std::all_of(box.begin(), box.end(), [](double v) { return finite_within(v); }))
        return refuse("the crop box must be finite and no larger than 1e12");
    // The box may be given by any two opposite corners: {300, 200, 100, 50} becomes x 100 to 300
    // and y 50 to 200.
    const double minx = std::min(box[0], box[2]), maxx = std::max(box[0], box[2]);
    const double miny = std::min(box[1], box[3]), maxy = std::max(box[1], box[3]);
    if (maxx - minx < 0.000001 || maxy - miny < 0.000001) return refuse("the crop box has no area");
    // The overlap is only a test; the clip written below uses the whole box. A box that merely
    // touches the image's edge is refused, since the comparison is strict.
    const double ix0 = std::max(minx, image.rect[0]), iy0 = std::max(miny, image.rect[1]);
    const double ix1 = std::min(maxx, image.rect[2]), iy1 = std::min(maxy, image.rect[3]);
    if (!std::isfinite(ix0) || !std::isfinite(iy0) || !std::isfinite(ix1) || !std::isfinite(iy1) || !(ix1 > ix0) ||
        !(iy1 > iy0))
        return refuse("the crop box does not intersect the image");
    if (auto r = located(c, image.op_index); !r) return r;
    auto scopes = image_scopes(c.ops, image.op_index, "cropped", c.damage);
    if (!scopes) return std::unexpected(scopes.error());
    const Target t = target_scope(*scopes, image);
    auto inv = t.scope_ctm.invert();
    if (!inv) return refuse("the image has no area");
    // The box is in page space while the clip is read under the target's matrix, so the corners go
    // through its inverse. They are mapped one by one because a rotation may leave the box's sides
    // off the axes.
    std::array<Point, 4> p{through(*inv, minx, miny), through(*inv, maxx, miny), through(*inv, maxx, maxy),
                           through(*inv, minx, maxy)};
    for (const Point& q : p)
        if (!finite_within(q.x) || !finite_within(q.y))
            return refuse("the crop box is too large for the image's placement");
    const auto ops = crop_ops(p);
    Splicer s(c.joined);
    if (t.start == t.end) {
        s.replace(c.ops[t.start], wrapped(c.ops[t.start], ops));
    } else {
        // Clips intersect, so an earlier crop left in place would stop a new, larger one from
        // showing more of the image. Earlier crop ranges in the scope are therefore removed as the
        // new one goes in.
        const auto earlier = app_crop_ranges(c.ops, t.start, image.op_index);
        auto in_earlier = [&](std::size_t i) {
            return std::any_of(earlier.begin(), earlier.end(), [i](const auto& r) { return i >= r.first && i < r.second; });
        };
        // The new clip goes right after the scope's "q". If an old crop starts there, its first
        // operator is replaced by the new clip and skipped in the loop below, so that operator
        // isn't also queued for deletion.
        const std::size_t first = t.start + 1;
        if (in_earlier(first)) s.replace(c.ops[first], ops);
        else s.before(c.ops[first], ops);
        for (const auto& [from, to] : earlier)
            for (std::size_t i = from; i < to; ++i)
                if (i != first) s.replace(c.ops[i], {});
    }
    return write_back(doc, page, c, s);
}

Result uncrop_on(Document& doc, ObjRef page, const Content& c, std::size_t op_index) {
    // Finds the crop ranges between the scope's "q" and the image, with the damage limit as a
    // parameter. An empty result means there is no clip, no scope, or no crop range in it.
    auto search = [&](std::size_t damage) -> std::expected<std::vector<std::pair<std::size_t, std::size_t>>, EditError> {
        auto scopes = image_scopes(c.ops, op_index, "cropped", damage);
        if (!scopes) return std::unexpected(scopes.error());
        std::optional<std::size_t> from;
        if (scopes->clipped) {
            if (scopes->isolating_scope) from = scopes->isolating_scope->q;
            else if (scopes->outer_scope) from = scopes->outer_scope->q;
        }
        if (!from) return std::vector<std::pair<std::size_t, std::size_t>>{};
        return app_crop_ranges(c.ops, *from, op_index);
    };
    auto found = search(c.damage);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) {
        // The second search ignores damage and only picks the message: a crop found now but not
        // before was held back by the damage, otherwise there is none.
        auto ignoring = search(c.ops.size());
        if (!ignoring) return std::unexpected(ignoring.error());
        if (!ignoring->empty())
            return refuse(
                "the image's crop may also clip what a content stream that is damaged or can't be decoded draws, so it "
                "isn't removed");
        return refuse("the image has no Dovel crop to remove");
    }
    Splicer s(c.joined);
    std::size_t done = 0;
    for (const auto& [from, to] : *found)
        for (std::size_t i = std::max(from, done); i < to; ++i) s.replace(c.ops[i], {});
    for (const auto& r : *found) done = std::max(done, r.second);
    return write_back(doc, page, c, s);
}

Result transform_on(Document& doc, ObjRef page, const Content& c, const PageImage& image, const Matrix& transform) {
    if (!finite_within(transform)) return refuse("the image transform must be finite and no larger than 1e12");
    if (auto r = located(c, image.op_index); !r) return r;
    auto scopes = image_scopes(c.ops, image.op_index, "transformed", c.damage);
    if (!scopes) return std::unexpected(scopes.error());
    const Target t = target_scope(*scopes, image);
    auto inv = t.scope_ctm.invert();
    if (!inv) return refuse("the image has no area");
    // Restates a page-space change in the target's space: out to the page, change, back again.
    // Under a scale of 2, a page shift of 10 becomes a local shift of 5, since p goes to 2p, then
    // 2p + 10, then p + 5.
    const Matrix x = t.scope_ctm.then(transform).then(*inv);
    if (!finite_within(x)) return refuse("the image transform is too large");
    Splicer s(c.joined);
    // An existing wrapper is folded into one "cm", so repeated transforms don't nest ever deeper.
    // The new matrix is applied before the old one, because it is expressed in the space inside
    // that "cm".
    if (auto wrapper = enclosing_transform(c.ops, t.start, t.end, c.damage)) {
        const Matrix composed = x.then(wrapper->second);
        if (!finite_within(composed)) return refuse("the image transform is too large");
        s.replace(c.ops[wrapper->first], {cm(composed)});
    } else if (t.start == t.end) {
        s.replace(c.ops[t.start], wrapped(c.ops[t.start], {cm(x)}));
    } else {
        // The matrix goes outside the scope's own "q", so the clip inside it moves together with
        // the image.
        s.before(c.ops[t.start], {bare("q"), cm(x)});
        s.after(c.ops[t.end], {bare("Q")});
    }
    return write_back(doc, page, c, s);
}

}  // namespace

// For callers that have already read the streams. The image's operator index must come from a
// parse of these same streams, as they are parsed again here. The temporary Content lives until
// the call returns.
std::expected<void, EditError> crop_image_impl(Document& doc, ObjRef page, std::span<const ContentStream> streams,
                                               const PageImage& image, const Rect& box) {
    return crop_on(doc, page, Content(streams), image, box);
}

std::expected<void, EditError> remove_image_crop(Document& doc, ObjRef page, std::span<const ContentStream> streams,
                                                 std::size_t op_index) {
    return uncrop_on(doc, page, Content(streams), op_index);
}

std::expected<void, EditError> transform_image(Document& doc, ObjRef page, std::span<const ContentStream> streams,
                                               const PageImage& image, const Matrix& transform) {
    return transform_on(doc, page, Content(streams), image, transform);
}

// Turns clockwise, with y pointing up, then flips, keeping the centre fixed. For {0, 0, 4, 2} and
// one quarter the centre is (2, 1), the matrix is 0 -1 1 0 1 3, and the corner (0, 0) goes to (1,
// 3). Quarters wrap, so 5 acts as 1.
Matrix turn_about_centre(const Rect& r, std::uint32_t quarters, bool flip_h, bool flip_v) {
    // Tables give exact zeros and ones, where computing the cosine of 90 degrees would leave a
    // tiny remainder in the matrix.
    static constexpr double kSin[] = {0, 1, 0, -1};
    static constexpr double kCos[] = {1, 0, -1, 0};
    const unsigned q = quarters % 4;
    const double cx = (r[0] + r[2]) * 0.5, cy = (r[1] + r[3]) * 0.5;
    const double sx = flip_h ? -1 : 1, sy = flip_v ? -1 : 1;
    Matrix m;
    m.a = sx * kCos[q];
    m.b = -sy * kSin[q];
    m.c = sx * kSin[q];
    m.d = sy * kCos[q];
    m.e = cx - m.a * cx - m.c * cy;
    m.f = cy - m.b * cx - m.d * cy;
    return m;
}

// Positive angles turn clockwise with y up, as in turn_about_centre, and the rectangle supplies
// only the centre. A NaN or infinite angle gives no matrix.
std::optional<Matrix> turn_by_degrees(const Rect& r, double degrees) {
    if (!std::isfinite(degrees)) return std::nullopt;
    // Whole turns are dropped while still in degrees, where 450 becomes exactly 90, before the
    // conversion to radians rounds. The sign is kept.
    const double t = std::fmod(degrees, 360.0) * 0.017453292519943295;
    const double cx = (r[0] + r[2]) * 0.5, cy = (r[1] + r[3]) * 0.5;
    const double cs = std::cos(t), sn = std::sin(t);
    return Matrix{cs, -sn, sn, cs, cx - cx * cs - cy * sn, cy + cx * sn - cy * cs};
}

// ---- the entry ----

std::expected<void, EditError> change_image(Document& doc, std::uint64_t page, std::size_t image,
                                            const ImageChange& change) {
    // The page is read and parsed once: the listing and the edit share it.
    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error());
    dovel_cos::budget::DecodeBudget budget = dovel_cos::budget::DecodeBudget::page();
    auto streams = lines::content_streams_within(doc, found->dict, budget);
    if (!streams) return std::unexpected(streams.error());
    const Content c(*streams);
    auto listed = list_page(doc, *found, c.ops, c.joined.ends);
    if (!listed) return std::unexpected(listed.error());
    // Page and image count from zero; the message shows them counted from one.
    if (image >= listed->size())
        return std::unexpected(EditError::message(fmt::format("page {} has no image {}", page + 1, image + 1)));
    const PageImage entry = (*listed)[image];
    const ObjRef ref = found->reference;
    if (entry.op_index >= c.ops.size() || c.ops[entry.op_index].operator_ != "Do") return refuse(kOperationMissing);
    if (const auto* t = std::get_if<Transform>(&change)) return transform_on(doc, ref, c, entry, t->matrix);
    if (const auto* k = std::get_if<Crop>(&change)) return crop_on(doc, ref, c, entry, k->box);
    if (std::holds_alternative<RemoveCrop>(change)) return uncrop_on(doc, ref, c, entry.op_index);
    if (std::holds_alternative<Ungroup>(change) && !entry.form)
        return refuse("only grouped Form artwork can be ungrouped");
    if (const auto* a = std::get_if<Arrange>(&change))
        return arrange_image(doc, *found, *streams, c.joined, c.ops, entry, a->direction);

    // Stands in for the "Do". A change that matches none of the cases tested here leaves it empty,
    // which deletes the image from the content.
    std::vector<Op> replacement;
    std::optional<Dict> resources;
    if (std::holds_alternative<Ungroup>(change)) {
        const Dict page_resources = detail::dict_of(doc, found->dict.get("Resources")).value_or(Dict());
        const auto space = ungroup::page_blend_space(doc, found->dict);
        dovel_cos::budget::DecodeBudget allowance(ungroup::kUngroupBudget, 0);
        auto done = ungroup::ungroup_ops(doc, page_resources, c.ops, entry.op_index, space, entry.matrix, allowance);
        if (!done) return std::unexpected(done.error().error);
        replacement = std::move(done->ops);
        resources = std::move(done->resources);
        // Each new pattern becomes an object of its own, and the names are merged into the Pattern
        // dictionary of the returned resources, keeping those already there.
        if (!done->new_patterns.empty()) {
            Dict patterns = detail::dict_of(doc, resources->get("Pattern")).value_or(Dict());
            for (auto& [name, pattern] : done->new_patterns)
                patterns.set(name, Object::reference(doc.add(std::move(pattern)), 0));
            resources->set("Pattern", Object(std::move(patterns)));
        }
    }
    if (const auto* r = std::get_if<Replace>(&change)) {
        if (entry.form)
            return refuse(
                "grouped Form artwork can be moved, resized, rotated, flipped or deleted; replacing it with a bitmap is "
                "not supported");
        // Only the name given to "Do" changes, so the new image takes on the old one's matrix and
        // clip. Resources are copied and extended, so other names on the page still resolve.
        const std::string name = replacement_name(r->image);
        resources = detail::dict_of(doc, found->dict.get("Resources")).value_or(Dict());
        Dict xobjects = detail::dict_of(doc, resources->get("XObject")).value_or(Dict());
        xobjects.set(name, Object(r->image));
        resources->set("XObject", Object(std::move(xobjects)));
        replacement.push_back(Op("Do", {Object::name(name)}));
    }
    Splicer s(c.joined);
    s.replace(c.ops[entry.op_index], replacement);
    if (auto w = write_back(doc, ref, c, s); !w) return w;
    // Written after the contents, so a failed content write doesn't alter the page's resources. A
    // plain deletion leaves them untouched.
    if (resources) {
        auto set = lines::set_page_entry(doc, ref, "Resources", Object(std::move(*resources)));
        if (!set) return std::unexpected(EditError(set.error()));
    }
    return {};
}

// ---- moving several images ----

std::expected<void, EditError> translate_images(Document& doc, std::uint64_t page, std::span<const std::size_t> numbers,
                                                double dx, double dy) {
    if (numbers.empty()) return {};
    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error());
    dovel_cos::budget::DecodeBudget budget = dovel_cos::budget::DecodeBudget::page();
    auto streams = lines::content_streams_within(doc, found->dict, budget);
    if (!streams) return std::unexpected(streams.error());
    const Content c(*streams);
    auto listed = list_page(doc, *found, c.ops, c.joined.ends);
    if (!listed) return std::unexpected(listed.error());
    const Matrix T{1, 0, 0, 1, dx, dy};

    // local is the shift to apply just before the "Do", in the image's own space; ctm is the
    // matrix in force there.
    struct Move {
        Matrix local;
        Matrix ctm;
    };
    std::map<std::size_t, Move> table;
    for (std::size_t n : numbers) {
        if (n >= listed->size()) return refuse("a selected image no longer exists");
        const Matrix& m = (*listed)[n].ctm;
        const double det = m.a * m.d - m.b * m.c;
        // The determinant is judged against the size of its two products, so a tiny but sound
        // image passes while a nearly flat one fails. With a = b = c = 1 and d = 1 + 1e-13 it is
        // about 1e-13, below the limit of about 2e-12.
        if (det == 0 || !std::isfinite(det) || std::fabs(det) <= 1e-12 * (std::fabs(m.a * m.d) + std::fabs(m.b * m.c)))
            return refuse("a selected image has no area");
        const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
        if (!std::isfinite(ia) || !std::isfinite(ib) || !std::isfinite(ic) || !std::isfinite(id))
            return refuse("a selected image has no area");
        // Solves for the local shift that the matrix turns into (dx, dy). For an image 100 wide
        // and 50 high, a move of (10, 5) gives 500/5000 and 500/5000, so (0.1, 0.1).
        const double lx = (m.d * dx - m.c * dy) / det, ly = (m.a * dy - m.b * dx) / det;
        if (!finite_within(lx) || !finite_within(ly)) return refuse("the image move is too large");
        // Keyed by operator index, so a number listed twice still moves its image once.
        table[(*listed)[n].op_index] = Move{Matrix{1, 0, 0, 1, lx, ly}, m};
    }
    bool in_text = false;
    // PDF doesn't allow "q", "Q" or "cm" between "BT" and "ET", so the wrapper used for moving
    // can't be written there.
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
        const std::string_view o = c.ops[i].operator_;
        if (o == "BT") in_text = true;
        else if (o == "ET") in_text = false;
        else if (in_text && table.contains(i)) return refuse("an image inside a text object cannot be moved in a group");
    }

    std::map<std::size_t, Matrix> openings;     // "q" and "cm" before the operation
    std::map<std::size_t, bool> closings;       // "Q" after the operation
    std::map<std::size_t, Matrix> replace_cm;   // a "cm" rewritten
    std::map<std::size_t, Matrix> insert_cm;    // a "cm" inserted before the operation
    // First pass: images with an editor crop. The move is applied to the whole scope, so the crop
    // travels with the picture. Entries are assigned, not multiplied up, so two images sharing a
    // scope don't shift it twice.
    for (const PageImage& img : *listed) {
        if (!img.has_editor_crop() || !table.contains(img.op_index)) continue;
        auto scopes = image_scopes(c.ops, img.op_index, "moved", c.damage);
        if (!scopes) return std::unexpected(scopes.error());
        if (scopes->clipped && !scopes->isolating_scope && !scopes->outer_scope)
            return refuse("the image crop cannot be moved independently");
        const Target t = target_scope(*scopes, img);
        auto inv = t.scope_ctm.invert();
        if (!inv) return refuse("a selected image has no area");
        const Matrix x = t.scope_ctm.then(T).then(*inv);
        if (!finite_within(x)) return refuse("the image move is too large");
        // A "cm" right after the scope's "q" governs all that follows in it, so it can carry the
        // move without another wrapper.
        std::optional<Matrix> inner = t.start != t.end && t.start + 1 < c.ops.size() ? six(c.ops[t.start + 1]) : std::nullopt;
        if (auto wrapper = enclosing_transform(c.ops, t.start, t.end, c.damage)) {
            const Matrix composed = x.then(wrapper->second);
            if (!finite_within(composed)) return refuse("the image move is too large");
            replace_cm[wrapper->first] = composed;
        } else if (inner) {
            // The move comes second here, the reverse of the wrapper case, because x is expressed
            // in the space outside this inner "cm".
            const Matrix composed = inner->then(x);
            if (!finite_within(composed)) return refuse("the image move is too large");
            replace_cm[t.start + 1] = composed;
        } else {
            openings[t.start] = x;
            closings[t.end] = true;
        }
        table.erase(img.op_index);
    }
    // Second pass: the pattern "q", any number of "cm", "re", "W" or "W*", "n", "cm", "Do", "Q".
    // Shifting the "Do" alone would slide the picture behind a fixed clip window, so the move has
    // to go in before the "re".
    for (auto it = table.begin(); it != table.end();) {
        const std::size_t w = it->first;
        bool shape = w >= 5 && w + 1 < c.ops.size() && c.ops[w - 4].operator_ == "re" &&
                     (c.ops[w - 3].operator_ == "W" || c.ops[w - 3].operator_ == "W*") && c.ops[w - 2].operator_ == "n" &&
                     c.ops[w + 1].operator_ == "Q";
        std::optional<Matrix> n = shape ? six(c.ops[w - 1]) : std::nullopt;
        if (shape && n) {
            // Steps back over the matrices ahead of the clip; the first other operator must be the
            // "q" that opens the scope.
            std::size_t k = w - 5;
            while (k > 0 && c.ops[k].operator_ == "cm") --k;
            shape = c.ops[k].operator_ == "q";
        }
        if (!shape || !n) {
            ++it;
            continue;
        }
        auto ninv = n->invert();
        std::optional<Matrix> sinv;
        Matrix sm;
        if (ninv) {
            // Takes the last "cm" back out of the image's matrix, leaving the one under which the
            // clip rectangle is read.
            sm = ninv->then(it->second.ctm);
            sinv = sm.invert();
        }
        if (!ninv || !sinv) return refuse("the image move is too large");
        const Matrix r = sm.then(T).then(*sinv);
        if (!finite_within(r)) return refuse("the image move is too large");
        // A "cm" directly before the "re" is rewritten; without one, or if the product grows too
        // large, a new "cm" is inserted instead.
        std::optional<Matrix> before = six(c.ops[w - 5]);
        std::optional<Matrix> composed = before ? std::optional(r.then(*before)) : std::nullopt;
        if (composed && finite_within(*composed)) replace_cm[w - 5] = *composed;
        else insert_cm[w - 4] = r;
        it = table.erase(it);
    }
    // Third pass: an image alone in "q cm Do Q" has its existing matrix rewritten.
    for (auto it = table.begin(); it != table.end();) {
        auto wrapper = enclosing_transform(c.ops, it->first, it->first, c.damage);
        if (!wrapper) {
            ++it;
            continue;
        }
        const Matrix composed = it->second.local.then(wrapper->second);
        if (!finite_within(composed)) return refuse("the image move is too large");
        replace_cm[wrapper->first] = composed;
        it = table.erase(it);
    }
    for (const auto& [w, move] : table)
        if (w >= c.ops.size() || c.ops[w].operator_ != "Do") return refuse("a selected image operation is missing");

    Splicer s(c.joined);
    // An index found in both maps means the target is one operator, which is replaced by a wrapped
    // copy in one go. The rest are scopes, opened before their "q" here and closed after their "Q"
    // below.
    for (const auto& [i, m] : openings) {
        if (closings.contains(i)) {
            s.replace(c.ops[i], wrapped(c.ops[i], {cm(m)}));
            closings.erase(i);
        } else {
            s.before(c.ops[i], {bare("q"), cm(m)});
        }
    }
    for (const auto& [i, unused] : closings) s.after(c.ops[i], {bare("Q")});
    for (const auto& [i, m] : replace_cm) s.replace(c.ops[i], {cm(m)});
    for (const auto& [i, m] : insert_cm) s.before(c.ops[i], {cm(m)});
    // Images no pass has claimed get their own "q cm Do Q", with the shift in image space.
    for (const auto& [w, move] : table) s.replace(c.ops[w], wrapped(c.ops[w], {cm(move.local)}));
    return write_back(doc, found->reference, c, s);
}

}  // namespace dovel_edit::images
