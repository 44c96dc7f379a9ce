/*
 * Finds the measurement scale in effect at a point of a page, appends viewports that carry scales,
 * and converts points between the displayed page and user space. Lookup and storing both fetch the
 * page by index and read its VP array through one helper, while the two conversions share one that
 * supplies the page's matrix and displayed height. Failures travel back as MeasureError values.
 * Coordinates are checked before the page is looked up, and only set_scale changes the document,
 * after its own checks have passed.
 */
#include "measure/viewport.h"

#include <cmath>
#include <optional>
#include <utility>

#include "model/document_source.h"

namespace dovel_measure {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

// The four finite numbers of a viewport's BBox, as stored.
std::optional<Rect> bbox(const dovel_cos::document::Document& doc, const Dict& viewport) {
    // Every failure here gives nullopt, which makes scale_at_or skip the viewport rather than
    // report an error.
    const Object* entry = viewport.get("BBox");
    if (!entry) return std::nullopt;
    const auto r = doc.resolve(*entry);
    const Array* a = r ? r->as_array() : nullptr;
    if (!a || a->size() != 4) return std::nullopt;
    Rect out{};
    for (std::size_t i = 0; i < 4; ++i) {
        // Each element is resolved on its own, since a number may be stored as a reference. The
        // kind is tested before as_f64() is dereferenced, so a string such as (1) rejects the
        // whole box.
        const auto v = doc.resolve((*a)[i]);
        if (!v || (v->kind() != Object::Kind::Integer && v->kind() != Object::Kind::Real)) return std::nullopt;
        out[i] = *v->as_f64();
        if (!std::isfinite(out[i])) return std::nullopt;
    }
    return out;
}

// The box is kept as stored, so its corners may be swapped: [100 100 0 0] holds (40, 60) because
// min and max put each axis in order. Points on an edge count as inside.
bool contains(const Rect& r, const Point& p) {
    return std::min(r[0], r[2]) <= p[0] && p[0] <= std::max(r[0], r[2]) && std::min(r[1], r[3]) <= p[1] &&
           p[1] <= std::max(r[1], r[3]);
}

// The page's VP resolved to an array: none without VP, an error when it is
// no array.
std::expected<std::optional<Array>, MeasureError> viewports(const dovel_cos::document::Document& doc,
                                                            const dovel_model::Page& page) {
    // The two layers of the result differ in meaning: an empty optional lets callers go on without
    // viewports, an error stops them. A VP reference that resolves to nothing is an error too. The
    // array is returned as a copy, so callers may change it without touching the document.
    const Object* vp = page.dict.get("VP");
    if (!vp) return std::nullopt;
    const auto r = doc.resolve(*vp);
    const Array* a = r ? r->as_array() : nullptr;
    if (!a) return std::unexpected(invalid("invalid page viewports"));
    return std::optional<Array>(*a);
}

// Whether a page of the walk other than `self` names `vp` as its VP.
bool shared_elsewhere(const dovel_cos::document::Document& doc, ObjRef self, ObjRef vp) {
    // Pages are told apart by their object reference, so a page object listed twice in the walk
    // doesn't count as sharing with itself. Only a VP entry that is itself the same reference
    // matches.
    for (const auto& other : dovel_model::pages(doc)) {
        if (other.reference == self) continue;
        const Object* entry = other.dict.get("VP");
        if (entry && entry->as_ref() == vp) return true;
    }
    return false;
}

// What both conversions need: m takes displayed coordinates with y pointing up to user space, and
// height turns the downward y of the view into that upward one.
struct ViewFrame {
    dovel_content::Matrix m;
    double height = 0;
};

std::expected<ViewFrame, MeasureError> frame(const dovel_cos::document::Document& doc, std::uint64_t page_index,
                                             const Point& p) {
    // The point is tested first, so an unusable point gives the geometry message even when the
    // page index is out of range.
    if (!usable_point(p)) return std::unexpected(invalid(kGeometryMessage));
    auto pg = page(doc, page_index);
    if (!pg) return std::unexpected(pg.error());
    return ViewFrame{pg->view_matrix(doc), pg->display_size(doc).second};
}

}  // namespace

std::expected<dovel_model::Page, MeasureError> page(const dovel_cos::document::Document& doc, std::uint64_t index) {
    auto p = dovel_model::page_at(doc, static_cast<std::size_t>(index));
    if (!p) return std::unexpected(invalid("measurement page does not exist"));
    return std::move(*p);
}

std::expected<Scale, MeasureError> scale_at_or(const dovel_cos::document::Document& doc, std::uint64_t page_index,
                                               const Point& point, double fallback_factor,
                                               std::string_view fallback_unit) {
    if (!usable_point(point)) return std::unexpected(invalid(kGeometryMessage));
    auto pg = page(doc, page_index);
    if (!pg) return std::unexpected(pg.error());
    auto list = viewports(doc, *pg);
    if (!list) return std::unexpected(list.error());
    if (*list) {
        const Array& a = **list;
        // With 1025 entries stop is 1: the loop reads a[1024] down to a[1] and leaves a[0] out.
        // With 1024 or fewer, stop is 0 and the whole array is searched.
        const std::size_t stop = a.size() > kMaxViewports ? a.size() - kMaxViewports : 0;
        for (std::size_t i = a.size(); i > stop; --i) {
            const auto viewport = dict_of(doc, a[i - 1]);
            if (!viewport) continue;
            const auto box = bbox(doc, *viewport);
            // Unreadable boxes and boxes elsewhere are passed over, but the first hit from the end
            // decides for good: if it has no Measure or a bad one, the call fails instead of
            // trying an earlier viewport.
            if (!box || !contains(*box, point)) continue;
            const Object* measure = viewport->get("Measure");
            if (!measure) return std::unexpected(invalid("viewport has no measurement scale"));
            return Scale::read(doc, *measure);
        }
    }
    // The user unit scales the fallback: 1/72 inch with a user unit of 2 gives 2/72, about 0.0278
    // inch per unit.
    return Scale::make(fallback_factor * pg->user_unit(doc), fallback_unit, 2);
}

std::expected<Scale, MeasureError> scale_at(const dovel_cos::document::Document& doc, std::uint64_t page_index,
                                            const Point& point) {
    return scale_at_or(doc, page_index, point, 1.0 / 72, "in");
}

std::expected<void, MeasureError> set_scale(dovel_cos::document::Document& doc, std::uint64_t page_index,
                                            const Rect& rect, std::string_view name, const Scale& scale) {
    for (const double v : rect)
        if (!usable_coordinate(v)) return std::unexpected(invalid(kGeometryMessage));
    // Equal or swapped corners are refused here, although contains() copes with swapped ones in
    // stored boxes.
    if (name.size() > kMaxViewportName || !(rect[0] < rect[2]) || !(rect[1] < rect[3]))
        return std::unexpected(invalid("viewport needs a positive rectangle and a name of at most 256 bytes"));
    auto pg = page(doc, page_index);
    if (!pg) return std::unexpected(pg.error());
    auto list = viewports(doc, *pg);
    if (!list) return std::unexpected(list.error());
    Array items = *list ? std::move(**list) : Array{};
    // A page with 1023 viewports may still get one; at 1024 another would push the first out of
    // the range that scale_at_or searches.
    if (items.size() >= kMaxViewports) return std::unexpected(invalid("page has too many measurement viewports"));
    // The scale can still be refused at this point, so this has to come before the document is
    // touched.
    auto measure = scale.dictionary();
    if (!measure) return std::unexpected(measure.error());
    Dict viewport;
    viewport.set("Type", Object::name("Viewport"));
    viewport.set("BBox", Object(Array{Object::real(rect[0]), Object::real(rect[1]), Object::real(rect[2]),
                                      Object::real(rect[3])}));
    viewport.set("Name", Object(PdfString::text(name)));
    viewport.set("Measure", Object(std::move(*measure)));
    // The new viewport goes last, so it wins over older ones wherever they overlap.
    items.push_back(Object(std::move(viewport)));

    // A VP array object of this page alone is replaced; one that other pages
    // name too stays as it is for them, and this page gets its own copy.
    const Object* stored = pg->dict.get("VP");
    const auto vp_ref = stored ? stored->as_ref() : std::nullopt;
    if (vp_ref && !shared_elsewhere(doc, pg->reference, *vp_ref)) {
        // Writing to the array's own object number leaves the page dictionary as it is, still
        // naming the same reference.
        doc.set(vp_ref->num, vp_ref->generation, Object(std::move(items)));
        return {};
    }
    // Taken for a missing, direct or shared VP: the page dictionary gets the whole list as a
    // direct array, earlier viewports included.
    auto updated = doc.update_dict(pg->reference, [&](Dict& d) { d.set("VP", Object(std::move(items))); });
    if (!updated) return std::unexpected(invalid(updated.error().message()));
    return {};
}

std::expected<Point, MeasureError> view_to_user(const dovel_cos::document::Document& doc, std::uint64_t page_index,
                                                const Point& view) {
    auto f = frame(doc, page_index, view);
    if (!f) return std::unexpected(f.error());
    const auto& m = f->m;
    // On an upright 612 by 792 page the view's (0, 0) gives y = 792, and the matrix then yields
    // user point (0, 792).
    const double y = f->height - view[1];
    const Point out{m.a * view[0] + m.c * y + m.e, m.b * view[0] + m.d * y + m.f};
    // A usable input can still land outside the limit once the page's offset is added, so the
    // result is checked as well.
    if (!usable_point(out)) return std::unexpected(invalid(kGeometryMessage));
    return out;
}

std::expected<Point, MeasureError> user_to_view(const dovel_cos::document::Document& doc, std::uint64_t page_index,
                                                const Point& user) {
    auto f = frame(doc, page_index, user);
    if (!f) return std::unexpected(f.error());
    const auto& m = f->m;
    const double det = m.a * m.d - m.b * m.c;
    // The determinant is judged against the size of its two products, so the test doesn't depend
    // on the page's scale: products of 1 and 0 give 1, far above 1e-12, while two nearly equal
    // products cancel and are refused. The negated comparison also catches NaN.
    if (!std::isfinite(det) || det == 0 || !(std::fabs(det) > 1e-12 * (std::fabs(m.a * m.d) + std::fabs(m.b * m.c))))
        return std::unexpected(invalid("invalid page transform"));
    const double inv[6] = {m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                           (m.b * m.e - m.a * m.f) / det};
    // Dividing by a small determinant can overflow even after the test above.
    for (const double v : inv)
        if (!std::isfinite(v)) return std::unexpected(invalid("invalid page transform"));
    // This undoes view_to_user in reverse order: first the inverse matrix, then the flip of y
    // against the displayed height.
    const double x = inv[0] * user[0] + inv[2] * user[1] + inv[4];
    const double y = inv[1] * user[0] + inv[3] * user[1] + inv[5];
    return Point{x, f->height - y};
}

}  // namespace dovel_measure
