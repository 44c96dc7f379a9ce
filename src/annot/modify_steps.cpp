// The dictionary change of every annotation edit: which keys are written or
// removed, in which order and form, and the small readers the edits share.
// The operations check their requests and redraw; the steps never refuse.
#include <algorithm>
#include <cmath>
#include <limits>

#include "annot/appearance.h"
#include "annot/create.h"
#include "annot/info.h"
#include "annot/lookup.h"
#include "annot/modify.h"

namespace dovel_annot::modify {

namespace {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// A reference to a number does not count as a number here, so readers that may meet references
// resolve first. The as_f64 fallbacks of zero in this file come after this test has passed.
bool is_number(const Object& o) { return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real; }

Array reals(std::span<const double> v) { return create::num_array(v); }

// Lays the points out as x, y, x, y in one array, the form of L, Vertices and each InkList stroke.
// Whole coordinates become reals too: {1, 2} and {3, 4} give four reals.
Array flat(std::span<const types::Point> points) {
    Array out;
    out.reserve(points.size() * 2);
    for (const auto& p : points) {
        out.push_back(Object::real(p[0]));
        out.push_back(Object::real(p[1]));
    }
    return out;
}

// A copy of the dictionary with the `replaced` keys in their places holding
// null: their values are not copied.
Dict copy_replacing(const Dict& from, std::span<const std::string_view> replaced) {
    // The skipped keys keep their position, so setting one later writes it where it stood before.
    // The change function has to set or remove each of them, because the old value is gone from
    // the copy.
    std::vector<Dict::Entry> entries;
    entries.reserve(from.len());
    for (const auto& [key, value] : from) {
        const bool skip = std::ranges::find(replaced, std::string_view(key)) != replaced.end();
        entries.emplace_back(key, skip ? Object() : Object(value));
    }
    return Dict::from_pairs(std::move(entries));
}

}  // namespace

std::expected<void, AnnotError> edit_step(Document& doc, ObjRef ref, const std::function<void(Dict&)>& change) {
    // The handle returned by doc.get lives until the end of this full expression, which keeps the
    // raw pointer valid through the whole call. Split into two statements, it would need a named
    // variable to hold it.
    return edit_step_from(doc, ref, doc.get(ref.num, ref.generation).get(), change);
}

std::expected<Object, AnnotError> edited_copy(ObjRef ref, const Object* held, const std::function<void(Dict&)>& change,
                                              std::span<const std::string_view> replaced) {
    // Builds the changed object without touching any document. With no replaced keys the object is
    // copied whole; otherwise only the dictionary, or the dictionary part of a stream, is rebuilt
    // without the values about to be overwritten.
    Object copy;
    // A missing object leaves the copy null, so it ends in the same "not a dictionary" error as an
    // array or a number would.
    if (!held) {
    } else if (const Dict* from = replaced.empty() ? nullptr : held->as_dict()) {
        copy = Object(copy_replacing(*from, replaced));
    } else if (const auto* stream = replaced.empty() ? nullptr : held->as_stream()) {
        // Only the stream's dictionary is rebuilt; its data is handed on unchanged.
        copy = Object(dovel_cos::object::Stream{copy_replacing(stream->dict, replaced), stream->data});
    } else {
        copy = *held;
    }
    // A stream counts as a dictionary here: the change then works on the stream's own dictionary,
    // and the whole stream is returned.
    Dict* d = copy.as_dict_mut();
    if (!d) {
        if (auto* s = copy.as_stream_mut()) d = &s->dict;
    }
    if (!d) return std::unexpected(AnnotError(CosError::not_dictionary(ref)));
    // Runs after the refusals above, so the change function is not called for an object that
    // cannot be edited.
    change(*d);
    return copy;
}

std::expected<void, AnnotError> edit_step_from(Document& doc, ObjRef ref, const Object* held,
                                               const std::function<void(Dict&)>& change,
                                               std::span<const std::string_view> replaced) {
    // The copy is complete before anything is stored. A refusal returns here with the document
    // untouched, and held may point into the very object that set_existing then replaces.
    auto copy = edited_copy(ref, held, change, replaced);
    if (!copy) return std::unexpected(copy.error());
    if (auto s = doc.set_existing(ref.num, ref.generation, std::move(*copy)); !s) {
        return std::unexpected(AnnotError(s.error()));
    }
    return {};
}

// NaN needs its own case because std::clamp compares with less-than, which is false for NaN, and
// would hand it back. Infinities clamp normally: 1.7 gives 1, and minus infinity gives 0.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

Array clamped_rgb(const types::Rgb& c) {
    return Array{Object::real(clamp01(c[0])), Object::real(clamp01(c[1])), Object::real(clamp01(c[2]))};
}

// All or nothing: one element that is not a number gives nullopt, while an empty array gives an
// empty vector, so callers can tell the two apart. References are not followed;
// resolved_number_array does that.
std::optional<std::vector<double>> number_array(const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    const Array* items = v ? v->as_array() : nullptr;
    if (!items) return std::nullopt;
    std::vector<double> out;
    out.reserve(items->size());
    for (const Object& e : *items) {
        if (!is_number(e)) return std::nullopt;
        out.push_back(e.as_f64().value_or(0));
    }
    return out;
}

// Follows a reference both for the array itself and for each of its elements, then applies the
// same all-or-nothing rule as number_array.
std::optional<std::vector<double>> resolved_number_array(const Document& doc, const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return std::nullopt;
    // Kept in a variable because items points into the resolved object and is read throughout the
    // loop.
    auto value = doc.resolve(*v);
    const Array* items = value ? value->as_array() : nullptr;
    if (!items) return std::nullopt;
    std::vector<double> out;
    out.reserve(items->size());
    for (const Object& e : *items) {
        auto x = doc.resolve(e);
        if (!x || !is_number(*x)) return std::nullopt;
        out.push_back(x->as_f64().value_or(0));
    }
    return out;
}

std::optional<Array> array_copy(const Document& doc, const Object& value) {
    auto v = doc.resolve(value);
    const Array* items = v ? v->as_array() : nullptr;
    if (!items) return std::nullopt;
    // Only the outer value was resolved; elements that are references are copied as references.
    return *items;
}

// Adds dx at even positions and dy at odd ones. Without all, only the first four elements move:
// [10 20 110 70 9] shifted by 5, -5 becomes [15 15 115 65 9]. The input is left alone and a new
// array returned.
std::optional<Array> shifted_array(const Object& value, double dx, double dy, bool all) {
    const Array* items = value.as_array();
    if (!items) return std::nullopt;
    Array out;
    out.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        const Object& e = (*items)[i];
        if ((all || i < 4) && is_number(e)) {
            out.push_back(Object::real(e.as_f64().value_or(0) + (i % 2 == 0 ? dx : dy)));
        } else {
            // An element that is not a number is kept and still takes up its position, so the x
            // and y turns of the elements after it do not swap.
            out.push_back(e);
        }
    }
    return out;
}

Dict border_style(double width) {
    Dict bs;
    // Zero and negative widths become 0, and so does NaN, because the comparison is false for it.
    bs.set("W", Object::real(width > 0 ? width : 0.0));
    bs.set("S", Object::name("S"));
    return bs;
}

std::string rich_text_paragraph(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Each input character is escaped once and the output is not scanned again, so the ampersand
    // of an added entity is not escaped a second time. Carriage returns are dropped only at the
    // end of the line; one in the middle stays.
    std::string out = "<p dir=\"ltr\">";
    for (char c : line) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out + "</p>";
}

std::optional<std::size_t> position_of(const Array& items, ObjRef ref) {
    // Number and generation must both match, and the first of several equal references wins.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].as_ref() == ref) return i;
    }
    return std::nullopt;
}

bool is_group_member(const Dict& d, const RefSet& set) {
    // Both keys are needed: RT must be the name Group, and IRT must refer to an object in the set.
    // A reply without RT is therefore not a member.
    const Object* rt = d.get("RT");
    const auto irt = d.reference("IRT");
    return rt && rt->is_name("Group") && irt && set.contains(*irt);
}

// Picks the middle of one side of the box as the place where a callout line meets it. The corners
// may come in either order, so they are sorted first.
types::Point callout_anchor(const types::Rect& box, const types::Point& p) {
    const double lx = std::min(box[0], box[2]), hx = std::max(box[0], box[2]);
    const double ly = std::min(box[1], box[3]), hy = std::max(box[1], box[3]);
    const double mx = (lx + hx) / 2, my = (ly + hy) / 2;
    constexpr double kNear = 0.01;
    // NaN would fail every comparison below; it is sent straight to the bottom side.
    if (std::isnan(p[0]) || std::isnan(p[1])) return {mx, ly};
    // Outside the box, x is tested before y, so a point beyond a corner goes to the left or right
    // side. For a box from 0 to 10 on both axes, (-1, 12) gives (0, 5), not (5, 10).
    if (p[0] < lx) return {lx, my};
    if (p[0] > hx) return {hx, my};
    if (p[1] > hy) return {mx, hy};
    if (p[1] < ly) return {mx, ly};
    // From here the point is inside the box or on its edge, so the differences are not negative. A
    // point within 0.01 of a side takes that side; any other point inside gets the bottom.
    if (p[0] - lx < kNear) return {lx, my};
    if (hx - p[0] < kNear) return {hx, my};
    if (hy - p[1] < kNear) return {mx, hy};
    return {mx, ly};
}

void points_step(Dict& d, std::string_view key, std::span<const types::Point> points, const types::Rect& rect,
                 const types::Meta& meta) {
    // The caller supplies a Rect that fits the points; the two are written together and nothing is
    // computed here. touch then writes M when meta has a date and leaves it alone when it has
    // none.
    d.set(key, Object(flat(points)));
    d.set("Rect", Object(reals(rect)));
    touch(d, meta);
}

void move_step(Dict& d, double dx, double dy, const types::Meta& meta) {
    for (const char* key : {"Rect", "L"}) {
        if (const Object* v = d.get(key)) {
            // shifted_array returns its own array before d.set runs, so v is not read after the
            // set, which may move the entries.
            if (auto moved = shifted_array(*v, dx, dy, false)) d.set(key, Object(std::move(*moved)));
        }
    }
    // Unlike Rect and L, these keys can hold any number of points, so every number in them moves.
    for (const char* key : {"QuadPoints", "CL", "Vertices"}) {
        if (const Object* v = d.get(key)) {
            if (auto moved = shifted_array(*v, dx, dy, true)) d.set(key, Object(std::move(*moved)));
        }
    }
    if (const Object* ink = d.get("InkList"); ink && ink->as_array()) {
        Array strokes;
        for (const Object& stroke : *ink->as_array()) {
            auto moved = shifted_array(stroke, dx, dy, true);
            // A stroke that is not an array goes back in unchanged, so the number and order of
            // strokes stay the same.
            strokes.push_back(moved ? Object(std::move(*moved)) : stroke);
        }
        d.set("InkList", Object(std::move(strokes)));
    }
    touch(d, meta);
}

// Shifts the pop-up's Rect without calling touch, so the pop-up's own M stays as it was.
void popup_move_step(Dict& popup, double dx, double dy) {
    if (const Object* r = popup.get("Rect")) {
        if (auto moved = shifted_array(*r, dx, dy, false)) popup.set("Rect", Object(std::move(*moved)));
    }
}

void opacity_step(Dict& d, std::optional<double> fill, std::optional<double> text, const types::Meta& meta) {
    // All three opacities are read before any is rewritten, since a part without its own key
    // follows another. With CA 0.5 alone and a new fill of 0.25, the text keeps 0.5 and gets a key
    // of its own.
    auto o = appearance::part_opacity(d);
    if (fill) o.fill = clamp01(*fill);
    if (text) o.text = clamp01(*text);
    set_part_keys(d, o.stroke, o.fill, o.text);
    touch(d, meta);
}

void fill_step(Dict& d, const std::optional<types::Rgb>& colour, const types::Meta& meta) {
    const Object* subtype = d.get("Subtype");
    // In a text box C holds the fill, while other subtypes keep it in IC and use C for their main
    // colour. style_step relies on the same split.
    const char* key = subtype && subtype->is_name("FreeText") ? "C" : "IC";
    if (colour) {
        d.set(key, Object(clamped_rgb(*colour)));
    } else {
        d.remove(key);
    }
    touch(d, meta);
}

void rect_step(Dict& d, const types::Rect& rect, const types::Meta& meta) {
    d.set("Rect", Object(reals(rect)));
    touch(d, meta);
}

void ink_step(Dict& d, std::span<const types::Stroke> strokes, const types::Rect& rect, const types::Meta& meta) {
    Array list;
    list.reserve(strokes.size());
    for (const auto& s : strokes) list.push_back(Object(flat(s)));
    d.set("InkList", Object(std::move(list)));
    d.set("Rect", Object(reals(rect)));
    touch(d, meta);
}

// Same result as the copying overload, but it takes the caller's strokes apart on the way, so the
// points and their PDF objects are not all in memory at once.
void ink_step(Dict& d, std::vector<types::Stroke>&& strokes, const types::Rect& rect, const types::Meta& meta) {
    Array list;
    list.reserve(strokes.size());
    for (auto& s : strokes) {
        list.push_back(Object(flat(s)));
        // Swapping with an empty temporary frees the memory now; clear would keep the capacity.
        types::Stroke().swap(s);
    }
    std::vector<types::Stroke>().swap(strokes);
    d.set("InkList", Object(std::move(list)));
    d.set("Rect", Object(reals(rect)));
    touch(d, meta);
}

std::optional<types::Rect> erased_ink_rect(const Dict& d, std::span<const types::Stroke> strokes) {
    // The bounds of all points, taken stroke by stroke.
    std::optional<types::Rect> box;
    for (const auto& s : strokes) {
        // Empty strokes have no bounds and are skipped. An axis with only NaN comes back as
        // reversed infinities, which the min and max below absorb as soon as another stroke has
        // real numbers.
        const auto b = create::bounds(s);
        if (!b) continue;
        if (!box) {
            box = b;
            continue;
        }
        for (int axis = 0; axis < 2; ++axis) {
            (*box)[axis] = std::min((*box)[axis], (*b)[axis]);
            (*box)[axis + 2] = std::max((*box)[axis + 2], (*b)[axis + 2]);
        }
    }
    // No points are left in any stroke, so there is nothing to draw a box around.
    if (!box) return std::nullopt;
    // The margin is half the line width plus 1. The starting 1.5 is that sum for a width of 1 and
    // holds when BS is not a direct dictionary with a numeric W; W 4 gives 3.
    double grow = 1.5;
    const Object* bs = d.get("BS");
    if (const Dict* b = bs ? bs->as_dict() : nullptr) {
        if (const Object* w = b->get("W"); w && is_number(*w)) grow = w->as_f64().value_or(0) / 2 + 1;
    }
    return types::Rect{(*box)[0] - grow, (*box)[1] - grow, (*box)[2] + grow, (*box)[3] + grow};
}

void popup_step(Dict& popup, const std::optional<types::Rect>& rect, std::optional<bool> open) {
    // Each value is written only if given, and M is left alone because touch is not called.
    if (rect) popup.set("Rect", Object(reals(*rect)));
    if (open) popup.set("Open", Object(*open));
}

namespace {

// The numeric elements of the key's array.
std::vector<double> numbers_in(const Dict& d, std::string_view key) {
    // More lenient than number_array: elements that are not numbers are dropped and the rest close
    // up, so [1 /x 2] gives 1 and 2. A missing key gives an empty list, so callers check the size
    // before indexing.
    std::vector<double> out;
    const Object* v = d.get(key);
    if (const Array* items = v ? v->as_array() : nullptr) {
        for (const Object& e : *items) {
            if (is_number(e)) out.push_back(e.as_f64().value_or(0));
        }
    }
    return out;
}

// At least four numbers and an even count, as points.
std::optional<std::vector<types::Point>> pairs_of(const Dict& d, std::string_view key) {
    const auto n = numbers_in(d, key);
    if (n.size() < 4 || n.size() % 2 != 0) return std::nullopt;
    std::vector<types::Point> out;
    for (std::size_t i = 0; i < n.size(); i += 2) out.push_back({n[i], n[i + 1]});
    return out;
}

// min and max that ignore a value that is not a number.
double lower(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
// With NaN on one side the other value is returned; only two NaNs give NaN.
double upper(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Fits the Rect of an ink annotation to a new line width. The free space beyond the old half width
// is kept, at least 1 on each side, and the new half width added. Ink from 0 to 10 in a Rect from
// -3 to 13 with width 4 has a space of 1; width 6 then gives -4 to 14.
void refit_ink(Dict& d, double old_width, double w) {
    const Object* ink = d.get("InkList");
    const Array* list = ink ? ink->as_array() : nullptr;
    if (!list) return;
    std::vector<types::Stroke> strokes;
    for (const Object& s : *list) {
        const Array* items = s.as_array();
        // One stroke that cannot be read stops the whole refit and leaves Rect as it is, since
        // bounds from the remaining strokes could cut ink off.
        if (!items) return;
        types::Stroke stroke;
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (!is_number((*items)[i])) return;
        }
        // An odd last number has no partner and is left out of the bounds.
        for (std::size_t i = 0; i + 1 < items->size(); i += 2) {
            stroke.push_back({(*items)[i].as_f64().value_or(0), (*items)[i + 1].as_f64().value_or(0)});
        }
        strokes.push_back(std::move(stroke));
    }
    auto b = create::ink_bounds(strokes);
    if (!b) return;
    const auto r = numbers_in(d, "Rect");
    const double half = w / 2;
    if (r.size() >= 4) {
        types::Rect out{};
        for (int axis = 0; axis < 2; ++axis) {
            // The stored corners may be in either order, so they are sorted per axis.
            const double lo = std::min(r[axis], r[axis + 2]), hi = std::max(r[axis], r[axis + 2]);
            const double below = std::max((*b)[axis] - lo - old_width / 2, 1.0);
            const double above = std::max(hi - (*b)[axis + 2] - old_width / 2, 1.0);
            out[axis] = (*b)[axis] - below - half;
            out[axis + 2] = (*b)[axis + 2] + above + half;
        }
        d.set("Rect", Object(reals(out)));
    } else {
        // Without four numbers in Rect there is no old spacing to keep, so the minimum of 1 is
        // used on each side.
        d.set("Rect", Object(reals(types::Rect{(*b)[0] - half - 1, (*b)[1] - half - 1, (*b)[2] + half + 1,
                                               (*b)[3] + half + 1})));
    }
}

// Grows the Rect of a line or polyline so that its arrowheads or other endings fit. It works from
// what the dictionary holds at the time of the call, so endings and width must already be set.
void room_for_endings(Dict& d) {
    const Object* subtype = d.get("Subtype");
    const bool line = subtype && subtype->is_name("Line");
    const bool polyline = subtype && subtype->is_name("PolyLine");
    if (!line && !polyline) return;
    const auto endings = info::line_endings_of(d);
    if (!endings || std::all_of(endings->begin(), endings->end(),
                                [](types::LineEnding e) { return e == types::LineEnding::None; })) {
        return;
    }
    const auto points = pairs_of(d, line ? "L" : "Vertices");
    if (!points) return;
    auto bb = create::bounds(*points);
    if (!bb) return;
    const double bw = appearance::border_width(d);
    // Three widths plus 6, then half a width and 1 more. Width 2 gives 6 + 6 + 1 + 1 = 14, and
    // width 1 gives 10.5.
    const double pad = 3 * std::max(bw, 0.0) + 6 + bw / 2 + 1;
    const auto r = numbers_in(d, "Rect");
    if (r.size() < 4) return;
    const std::array<double, 4> grown{lower(r[0], (*bb)[0] - pad), lower(r[1], (*bb)[1] - pad),
                                      upper(r[2], (*bb)[2] + pad), upper(r[3], (*bb)[3] + pad)};
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && (grown[i] == r[i]);
    // Skipped when nothing grew, so the stored Rect keeps its exact form, integers included.
    if (!same) d.set("Rect", Object(reals(grown)));
}

}  // namespace

void ensure_ending_room(Dict& d) { room_for_endings(d); }

void style_step(Dict& d, const StyleChange& change, const StyleContext& context, const types::Meta& meta) {
    // Read before any key is set: setting keys may move the entries.
    const Object* subtype = d.get("Subtype");
    const bool text_box = subtype && subtype->is_name("FreeText");
    const bool ink = subtype && subtype->is_name("Ink");
    // Comes before BS is written, so the callback still finds the old border in the dictionary.
    if (change.width && text_box && context.resize_text_box) context.resize_text_box(d, *change.width);
    if (change.colour) {
        if (text_box) {
            // The colour of a text box is its text colour, and C would change the fill instead.
            // Without a callback the colour is left as it is.
            if (context.text_colour) context.text_colour(d, *change.colour);
        } else {
            d.set("C", Object(clamped_rgb(*change.colour)));
        }
    }
    if (change.opacity) {
        const double o = clamp01(*change.opacity);
        set_part_keys(d, o, o, o);
    }
    if (change.width) {
        const double w = *change.width > 0 ? *change.width : 0.0;
        // Starts from the border in the context, so entries such as a dash style survive and only
        // W changes. The result is stored directly, even where BS was a reference.
        Dict bs = context.border.value_or(Dict());
        bs.set("W", Object::real(w));
        d.set("BS", Object(std::move(bs)));
        d.remove("Border");
        // The old width has to come from the context, because BS already holds the new one.
        if (ink) refit_ink(d, context.border_width, w);
    }
    if (change.endings && !change.endings->empty()) {
        const auto& e = *change.endings;
        // A single ending is written as a plain name. Otherwise the first two make a pair and any
        // further ones are ignored.
        if (e.size() == 1) {
            d.set("LE", Object::name(e[0].name()));
        } else {
            d.set("LE", Object(create::ending_pair(e[0], e[1])));
        }
    }
    // Has to come after the width and endings are set, as it reads both back. It runs for every
    // style change, so a new colour alone can also grow a Rect that is too small.
    room_for_endings(d);
    touch(d, meta);
}

}  // namespace dovel_annot::modify

namespace dovel_annot::create {

std::optional<Rect> bounds(std::span<const Point> points) {
    if (points.empty()) return std::nullopt;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Starts inside out, so the first real number on an axis becomes both its minimum and its
    // maximum.
    Rect out{kInf, kInf, -kInf, -kInf};
    for (const auto& p : points) {
        for (int axis = 0; axis < 2; ++axis) {
            // NaN is skipped per axis, so the other coordinate of the same point still counts: (3,
            // NaN), (1, 4) and (NaN, -2) give 1, -2, 3, 4. An axis without any number keeps its
            // reversed infinities.
            if (std::isnan(p[axis])) continue;
            out[axis] = std::min(out[axis], p[axis]);
            out[axis + 2] = std::max(out[axis + 2], p[axis]);
        }
    }
    return out;
}

}  // namespace dovel_annot::create
