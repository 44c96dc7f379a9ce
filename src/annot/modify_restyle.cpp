// Restyling comments (colour, opacity, width, endings, fill, border colour
// and shape, part opacities), their font size and their rectangle.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "annot/appearance.h"
#include "annot/create.h"
#include "annot/draw.h"
#include "annot/info.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/text_style.h"
#include "cos/utf8.h"

namespace dovel_annot::modify {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// A dictionary with no Subtype name gives an empty string, which matches none of the kinds
// compared against, so such a comment falls through to the refusals.
std::string rs_subtype(const Dict& d) {
    const auto s = d.name("Subtype");
    return s ? dovel_cos::utf8::lossy(*s) : std::string();
}

// Finite and strictly inside the edit limit on both sides. Colour components go through the same
// test, so it vouches for usable numbers and not for a 0 to 1 range.
bool rs_valid(double v) { return std::isfinite(v) && std::abs(v) < kMaxEditCoordinate; }
bool rs_valid_rgb(const types::Rgb& c) { return rs_valid(c[0]) && rs_valid(c[1]) && rs_valid(c[2]); }

AnnotError rs_invalid(std::string s) { return AnnotError::invalid(std::move(s)); }
AnnotError rs_locked() { return rs_invalid("the comment is locked"); }
AnnotError rs_cannot(const Dict& d) { return AnnotError(AnnotError::CannotRestyle{rs_subtype(d)}); }

// Shared by set_fill and set_part_opacity, so both accept the same kinds.
bool rs_fillable(std::string_view s) {
    return s == "Square" || s == "Circle" || s == "Polygon" || s == "FreeText";
}

// Accepts opposite corners in any order: {30, 40, 10, 20} becomes {10, 20, 30, 40}, so later code
// can rely on r[0] <= r[2] and r[1] <= r[3].
types::Rect rs_normalised(const types::Rect& r) {
    return {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

// Callers read the style before they edit, because the restyling step needs the old size, colour
// and face to carry over whichever of them isn't being changed.
text_style::TextStyle rs_text_style(const Document& doc, const Dict& d) {
    return text_style::text_style(d, text_style::dr_face(doc, d));
}

// The located, unlocked comment and its dictionary.
struct RsTarget {
    ObjRef ref;
    // A copy taken before any edit. It serves both for the checks and as the saved state a failed
    // redraw goes back to, so it must not be updated along the way.
    Dict dict;
};
std::expected<RsTarget, AnnotError> rs_target(Document& doc, std::uint64_t page, std::uint64_t index) {
    auto found = lookup::annot_ref(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const ObjRef ref = found->second;
    // Tested here so that each setter going through rs_target refuses a locked comment before it
    // checks or writes anything else.
    if (flags(doc, ref) & kLocked) return std::unexpected(rs_locked());
    return RsTarget{ref, lookup::annot_dict(doc, ref)};
}

// draw::redraw_or_restore with the saved dictionary copied only when it is
// put back: the comment redrawn, or `saved` stored again if it can't be.
std::expected<void, AnnotError> rs_redraw(Document& doc, ObjRef ref, const Dict& saved) {
    auto r = draw::set_appearance(doc, ref);
    // Stored under the same number and generation, so references to the comment stay valid. The
    // redraw's error is still returned to the caller.
    if (!r) doc.set(ref.num, ref.generation, Object(saved));
    return r;
}

// The change written, M set and stored, then the comment redrawn with the
// old dictionary put back if it can't be.
std::expected<void, AnnotError> rs_write(Document& doc, const RsTarget& t, const std::function<void(Dict&)>& change,
                                         const types::Meta& meta) {
    if (auto s = edit_step(doc, t.ref, [&](Dict& d) {
            change(d);
            touch(d, meta);
        });
        !s) {
        // The redraw hasn't started at this point, so the error goes back without a restore.
        return s;
    }
    // t.dict predates both the change and the new M, so putting it back undoes the two together.
    return rs_redraw(doc, t.ref, t.dict);
}

// Puts the saved dictionary back (a stream keeps its bytes).
void rs_restore(Document& doc, ObjRef ref, const Dict& saved) {
    (void)edit_step(doc, ref, [&](Dict& d) { d = saved; });
}

}  // namespace

namespace {

static_assert(kStyleDirectBudget >= draw::kValueAllowance,
              "the restyle's direct values are the drawability check's own");

// style_one on the comment's object as resolved now (`held`) and its
// dictionary `d` (annot_dict's copy of it): each is read once, and the
// drawability check and the border width take the same direct values.
std::expected<void, AnnotError> rs_style_held(Document& doc, ObjRef ref, const Object* held, const Dict& d,
                                              const StyleChange& change, const types::Meta& meta) {
    // Repeated here because style_one reaches this function with a bare reference, without passing
    // through rs_target.
    if (flags_of_object(doc, held) & kLocked) return std::unexpected(rs_locked());
    std::uint64_t budget = kStyleDirectBudget;
    const auto resolved = draw::with_direct_values_within(doc, d, budget);
    if (!draw::can_draw(doc, d, resolved)) return std::unexpected(rs_cannot(d));
    // Opacity and width need only be finite at this point; a negative width is treated as 0 where
    // the box growth is worked out below.
    if ((change.colour && !rs_valid_rgb(*change.colour)) || (change.opacity && !std::isfinite(*change.opacity)) ||
        (change.width && !std::isfinite(*change.width))) {
        return std::unexpected(rs_invalid("invalid style"));
    }
    const std::string subtype = rs_subtype(d);
    const bool free_text = subtype == "FreeText";
    if (change.endings) {
        // A Line or PolyLine takes exactly two endings, a FreeText with a CL entry takes one, and
        // other comments take none. Two endings sent to a callout are therefore refused.
        const std::size_t wanted = subtype == "Line" || subtype == "PolyLine" ? 2 : free_text && d.contains("CL") ? 1 : 0;
        // The test for 0 stands on its own because an empty list would otherwise match a wanted
        // count of 0 and pass on, say, a Square.
        if (wanted == 0 || change.endings->size() != wanted) {
            return std::unexpected(rs_invalid("this comment has no line endings to change"));
        }
    }
    if (auto r = refuse_foreign_text(doc, d); !r) return std::unexpected(r.error());
    text_style::TextStyle style;
    types::BorderShape shape;
    // Both are taken from the dictionary as it was before the edit, and the callbacks below work
    // from these old values.
    if (free_text) {
        style = rs_text_style(doc, d);
        shape = types::BorderShape::of(d);
    }
    // Border values are read from the resolved form, so a BS held through a reference is seen like
    // one written in place.
    const Dict& direct = resolved.of(d);
    const double w0 = appearance::border_width(direct);
    // Holds its own copy of the border style, whether BS is a dictionary or a stream's dictionary,
    // and stays empty when there is neither.
    std::optional<Dict> bs;
    if (const Object* b = direct.get("BS")) {
        if (const Dict* bd = b->as_dict()) {
            bs = *bd;
        } else if (const auto* st = b->as_stream()) {
            bs = st->dict;
        }
    }
    std::optional<types::Rect> grown;
    // Set only when a new width must also move the text box: never for callouts, and otherwise
    // just for oval or circle borders and typewriter text. Other boxes keep their rectangle.
    if (change.width && free_text && !d.contains("CL")) {
        const Object* it = d.get("IT");
        const bool grows = shape == types::BorderShape::Oval || shape == types::BorderShape::Circle ||
                           (it && it->is_name("FreeTextTypeWriter"));
        // With neither BS nor Border the old width counts as 0, whatever border_width reports. A
        // new width of 3 then grows the box by 3 a side, while over a stated width of 1 it grows
        // by 2.
        const double old_width = d.contains("BS") || d.contains("Border") ? w0 : 0.0;
        const double delta = std::max(*change.width, 0.0) - old_width;
        if (grows && delta != 0) {
            if (auto tb = text_box_of(d)) {
                // The box moves by delta on all four sides: {10, 10, 110, 60} with delta 2 becomes
                // {8, 8, 112, 62}. A thinner border gives a negative delta and shrinks it. If a
                // side would fall below 1, or a coordinate is out of range, `grown` stays empty
                // and the box is left alone.
                const types::Rect g{(*tb)[0] - delta, (*tb)[1] - delta, (*tb)[2] + delta, (*tb)[3] + delta};
                if (std::all_of(g.begin(), g.end(), rs_valid) && g[2] - g[0] >= 1 && g[3] - g[1] >= 1) grown = g;
            }
        }
    }
    StyleContext context;
    context.border = std::move(bs);
    context.border_width = w0;
    // These callbacks capture locals by reference, so the context must not outlive this call; it
    // is used up in the edit_step below.
    context.resize_text_box = [&](Dict& dict, double width) {
        if (grown) shape_text_box(dict, *grown, shape, std::max(width, 0.0));
    };
    // Only the text colour changes. The border colour is read back from the dictionary being
    // edited and passed in again, so recolouring the text keeps it.
    context.text_colour = [&](Dict& dict, const types::Rgb& colour) {
        restyle_text_bordered(dict, text_style::TextStyle{style.size, colour, style.face}, appearance::da_border(dict));
    };
    // `d` is not what gets edited here: it still holds the old state, which is what lets rs_redraw
    // put it back.
    if (auto s = edit_step(doc, ref, [&](Dict& dict) { style_step(dict, change, context, meta); }); !s) return s;
    return rs_redraw(doc, ref, d);
}

}  // namespace

std::expected<void, AnnotError> style_one(Document& doc, ObjRef ref, const StyleChange& change,
                                          const types::Meta& meta) {
    const auto held = doc.resolve(Object(ref));
    const Dict* own = lookup::dict_of(held.get());
    // The dictionary copy is a temporary that lives until the call returns, long enough for the
    // reference taken to it. `held` keeps the resolved object alive for the same time.
    return rs_style_held(doc, ref, held.get(), own ? *own : Dict(), change, meta);
}

// A caret and the comments tied to it by replaced_by are restyled as one group, whichever of them
// was picked. Either the whole group takes the change or the ones already changed are put back.
std::expected<void, AnnotError> set_style(Document& doc, std::uint64_t page, std::uint64_t index,
                                          const StyleChange& change, const types::Meta& meta) {
    auto found = lookup::annot_ref(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const auto [page_ref, ref] = *found;
    // The comment as it stands, read once: its kind, its saved dictionary
    // and its restyle all come from it.
    const auto held = doc.resolve(Object(ref));
    const Dict* own = lookup::dict_of(held.get());
    // The head is the comment this one is tied to, or the comment itself when it is a Caret.
    // Without a head, `members` stays empty and only the picked comment is restyled.
    std::optional<ObjRef> head = replaced_by(doc, Object(ref));
    if (!head && own && own->name("Subtype") == "Caret") head = ref;
    std::vector<ObjRef> members;
    if (head) {
        if (*head != ref) members.push_back(*head);
        // Starts with the head in it, so the scan can't add the head again, and a reference listed
        // twice on the page is restyled once.
        RefSet seen(members.begin(), members.end());
        for (const Object& entry : lookup::annots(doc, page_ref)) {
            const auto r = entry.as_ref();
            if (!r || *r == ref || seen.contains(*r)) continue;
            if (replaced_by(doc, entry) == head) {
                seen.insert(*r);
                members.push_back(*r);
            }
        }
    }
    // All members are checked before the first write, so a locked one stops the change with
    // nothing to undo. The picked comment's own lock is checked in rs_style_held.
    for (ObjRef m : members) {
        if (flags(doc, m) & kLocked) return std::unexpected(rs_locked());
    }
    // Each member's dictionary as it stands, kept by holding its object:
    // a stored object never changes, so it is copied only to be put back.
    struct Saved {
        ObjRef ref;
        dovel_cos::document::SharedObject held;
        const Dict* dict;
    };
    // Stands in where an object has no dictionary, so Saved::dict is never null and can be
    // dereferenced freely.
    static const Dict kNoDict;
    std::vector<Saved> saved;
    saved.reserve(1 + members.size());
    // The picked comment takes slot 0, so members[i] is found at saved[i + 1]; the loops below
    // depend on that offset.
    saved.push_back({ref, held, own ? own : &kNoDict});
    for (ObjRef m : members) {
        auto object = doc.resolve(Object(m));
        const Dict* d = lookup::dict_of(object.get());
        saved.push_back({m, std::move(object), d ? d : &kNoDict});
    }
    // The picked comment goes first and gets the full change. If it is refused, no member has been
    // touched yet.
    if (auto s = rs_style_held(doc, ref, held.get(), *saved.front().dict, change, meta); !s) return s;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const bool caret = saved[i + 1].dict->name("Subtype") == "Caret";
        // A member with nothing to change is skipped, so its M isn't updated. With a change of
        // width alone, only a Caret member goes on.
        if (!change.colour && !change.opacity && !(caret && change.width)) continue;
        // Endings are never passed on to members, and width goes only to a Caret.
        StyleChange part{change.colour, change.opacity, caret ? change.width : std::nullopt, std::nullopt};
        if (auto s = style_one(doc, members[i], part, meta); !s) {
            // Walks back from the last member that succeeded to the picked comment. If members[2]
            // fails, slots 2, 1 and 0 are restored; slot 3 is the failed one, which style_one puts
            // back itself when its redraw fails.
            for (std::size_t k = i + 1; k-- > 0;) rs_restore(doc, saved[k].ref, *saved[k].dict);
            return s;
        }
    }
    return {};
}

std::expected<void, AnnotError> set_border_color(Document& doc, std::uint64_t page, std::uint64_t index,
                                                 const std::optional<types::Rgb>& colour, const types::Meta& meta) {
    auto t = rs_target(doc, page, index);
    if (!t) return std::unexpected(t.error());
    if (rs_subtype(t->dict) != "FreeText") {
        return std::unexpected(rs_invalid("only text boxes, typewriter text and callouts have a border colour"));
    }
    // An empty colour is a valid request: it skips the number check and is handed on as empty.
    if (colour && !rs_valid_rgb(*colour)) return std::unexpected(rs_invalid("invalid colour"));
    if (auto r = refuse_foreign_text(doc, t->dict); !r) return std::unexpected(r.error());
    const auto style = rs_text_style(doc, t->dict);
    return rs_write(doc, *t, [&](Dict& d) { restyle_text_bordered(d, style, colour); }, meta);
}

std::expected<void, AnnotError> set_border_shape(Document& doc, std::uint64_t page, std::uint64_t index,
                                                 types::BorderShape shape, const types::Meta& meta) {
    auto t = rs_target(doc, page, index);
    if (!t) return std::unexpected(t.error());
    // Callouts are turned away along with other kinds, as a FreeText with a CL entry is treated as
    // one.
    if (rs_subtype(t->dict) != "FreeText" || t->dict.contains("CL")) {
        return std::unexpected(rs_invalid("only text boxes and typewriter text have a border shape"));
    }
    auto box = text_box_of(t->dict);
    if (!box) return std::unexpected(rs_invalid("the text box can't be read"));
    if (auto r = refuse_foreign_text(doc, t->dict); !r) return std::unexpected(r.error());
    const double w = appearance::border_width(t->dict);
    // Only a circle needs a new box, fitted to the text within the displayed side less the border
    // and 2 units at both ends. With a border of 1, 2 * (1 + 2) = 6 units come off. Other shapes
    // are applied to the box as it is.
    if (shape == types::BorderShape::Circle) {
        box = snug_text_box(t->dict, *box, w, displayed_sides(t->dict, *box) - 2 * (w + 2)).first;
    }
    return rs_write(doc, *t, [&](Dict& d) { shape_text_box(d, *box, shape, w); }, meta);
}

std::expected<void, AnnotError> set_part_opacity(Document& doc, std::uint64_t page, std::uint64_t index,
                                                 std::optional<double> fill, std::optional<double> text,
                                                 const types::Meta& meta) {
    auto t = rs_target(doc, page, index);
    if (!t) return std::unexpected(t.error());
    const std::string subtype = rs_subtype(t->dict);
    // Each opacity is checked against the kind only when it is given, so a Square accepts a fill
    // opacity but refuses a text one.
    if (fill && !rs_fillable(subtype)) {
        return std::unexpected(rs_invalid("only rectangles, ovals, polygons and text boxes have a fill of their own"));
    }
    if (text && subtype != "FreeText") {
        return std::unexpected(rs_invalid("only text boxes, typewriter text and callouts have text of their own"));
    }
    if ((fill && !std::isfinite(*fill)) || (text && !std::isfinite(*text))) {
        return std::unexpected(rs_invalid("invalid opacity"));
    }
    if (!draw::can_draw(doc, t->dict)) return std::unexpected(rs_cannot(t->dict));
    if (auto r = refuse_foreign_text(doc, t->dict); !r) return std::unexpected(r.error());
    return rs_write(doc, *t, [&](Dict& d) { opacity_step(d, fill, text, meta); }, meta);
}

std::expected<void, AnnotError> set_fill(Document& doc, std::uint64_t page, std::uint64_t index,
                                         const std::optional<types::Rgb>& colour, const types::Meta& meta) {
    auto t = rs_target(doc, page, index);
    if (!t) return std::unexpected(t.error());
    if (!rs_fillable(rs_subtype(t->dict))) {
        return std::unexpected(rs_invalid("only rectangles, ovals, polygons and text boxes can be filled"));
    }
    if (!draw::can_draw(doc, t->dict)) return std::unexpected(rs_cannot(t->dict));
    // An empty colour passes this check and reaches fill_step as empty.
    if (colour && !rs_valid_rgb(*colour)) return std::unexpected(rs_invalid("invalid fill colour"));
    if (auto r = refuse_foreign_text(doc, t->dict); !r) return std::unexpected(r.error());
    return rs_write(doc, *t, [&](Dict& d) { fill_step(d, colour, meta); }, meta);
}

std::expected<void, AnnotError> set_font_size(Document& doc, std::uint64_t page, std::uint64_t index, double size,
                                              const types::Meta& meta) {
    auto t = rs_target(doc, page, index);
    if (!t) return std::unexpected(t.error());
    if (rs_subtype(t->dict) != "FreeText") {
        return std::unexpected(rs_invalid("only text boxes, typewriter text and callouts have a font size"));
    }
    // NaN compares false with both limits, so the range test alone would let it through.
    if (!std::isfinite(size) || size < kMinFontSize || size > kMaxFontSize) {
        return std::unexpected(rs_invalid("font size must be 1–400 pt"));
    }
    if (auto r = refuse_foreign_text(doc, t->dict); !r) return std::unexpected(r.error());
    // Whether the box hugged its text is asked of the old dictionary, since the answer must
    // describe the box at the old font size.
    const bool snug = is_snug(t->dict);
    const auto style = rs_text_style(doc, t->dict);
    // Done without rs_write, because the drawing has to wait until the box has been refitted to
    // the new size. The border colour is read back and passed in again so that it survives.
    if (auto s = edit_step(doc, t->ref, [&](Dict& d) {
            restyle_text_bordered(d, text_style::TextStyle{size, style.colour, style.face}, appearance::da_border(d));
            touch(d, meta);
        });
        !s) {
        return s;
    }
    const std::string text = info::text_value(doc, t->dict, "Contents").value_or("");
    std::expected<void, AnnotError> refit;
    if (snug) {
        if (auto box = snug_refit(doc, t->ref)) {
            refit = place_text_box(doc, t->ref, *box, std::nullopt, meta, false);
        } else {
            // What it is given to fall back on is read after the size edit, so this call alone
            // can't undo the new size; the rs_restore further down does.
            refit = draw::redraw_or_restore(doc, t->ref, lookup::annot_dict(doc, t->ref));
        }
    } else if (auto box = fitted_box(doc, t->ref, text)) {
        if (!t->dict.contains("CL")) {
            // The bottom edge may move down but not up, so a box the user made taller keeps its
            // height. With the current bottom at 100, a fitted bottom of 120 becomes 100, while
            // one of 80 stays 80. Callouts take the fitted box unchanged.
            if (auto current = text_box_of(t->dict)) (*box)[1] = std::min((*box)[1], (*current)[1]);
        }
        refit = place_text_box(doc, t->ref, *box, std::nullopt, meta, false);
    } else {
        refit = draw::redraw_or_restore(doc, t->ref, lookup::annot_dict(doc, t->ref));
    }
    // The new size is already stored by now, so a failed refit has to go back to the dictionary
    // from before both steps.
    if (!refit) {
        rs_restore(doc, t->ref, t->dict);
        return refit;
    }
    return {};
}

std::expected<void, AnnotError> set_rect(Document& doc, std::uint64_t page, std::uint64_t index,
                                         const types::Rect& rect, const types::Meta& meta) {
    auto t = rs_target(doc, page, index);
    if (!t) return std::unexpected(t.error());
    const Dict& d = t->dict;
    const std::string subtype = rs_subtype(d);
    const types::Rect r = rs_normalised(rect);
    const AnnotError too_small = rs_invalid("invalid rectangle (too small)");
    if (subtype == "FreeText") {
        const types::BorderShape shape = types::BorderShape::of(d);
        const auto tb = text_box_of(d);
        types::Rect box = r;
        // The text box keeps its proportions and is centred in the new rectangle, its longer side
        // scaled to the rectangle's shorter one. A 100 by 50 box put into 80 by 40 has hx 50 and
        // hy 25, so f is 20 / 50 = 0.4 and the result is 40 by 20.
        if (shape == types::BorderShape::Circle && tb) {
            const double hx = ((*tb)[2] - (*tb)[0]) / 2, hy = ((*tb)[3] - (*tb)[1]) / 2;
            // The tiny floor avoids dividing by zero for a box with no extent, and the 0.5 minimum
            // below keeps both sides at least 1 long.
            const double f = std::min(r[2] - r[0], r[3] - r[1]) / 2 / std::max({hx, hy, 0.000001});
            const double nx = std::max(hx * f, 0.5), ny = std::max(hy * f, 0.5);
            const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
            box = {cx - nx, cy - ny, cx + nx, cy + ny};
        } else if (shape == types::BorderShape::Oval && tb) {
            // The given rectangle is taken as the outside of the oval, and the text box is derived
            // from it and the border width.
            box = types::BorderShape::inside(r, appearance::border_width(d));
        }
        return place_text_box(doc, t->ref, box, std::nullopt, meta, false);
    }
    if (subtype == "Square" || subtype == "Circle") return place_text_box(doc, t->ref, r, std::nullopt, meta, false);
    if (subtype == "Stamp") {
        if (!std::all_of(r.begin(), r.end(), rs_valid) || !(r[0] < r[2]) || !(r[1] < r[3])) {
            return std::unexpected(too_small);
        }
        // A stamp has just its dictionary edited; unlike the Ink path, no redraw follows here.
        return edit_step(doc, t->ref, [&](Dict& dict) { rect_step(dict, r, meta); });
    }
    if (subtype != "Ink") return std::unexpected(rs_invalid(fmt::format("{} comments can't be resized", subtype)));
    auto strokes = ink_strokes(doc, d);
    if (!strokes) return std::unexpected(strokes.error());
    std::vector<types::Point> all;
    for (const auto& s : *strokes) all.insert(all.end(), s.begin(), s.end());
    // Bounds of the stroke points themselves, which can differ from the comment's Rect.
    const auto b = create::bounds(all);
    if (!b) return std::unexpected(rs_invalid("the drawing has no strokes"));
    // Falls back to the stroke bounds, meaning no margin, when Rect is absent, isn't an array or
    // doesn't hold exactly four numbers. Its entries are resolved one by one because each may be a
    // reference.
    types::Rect r0 = *b;
    if (const Object* entry = d.get("Rect")) {
        if (auto v = doc.resolve(*entry); v && v->as_array()) {
            std::vector<double> numbers;
            for (const Object& e : *v->as_array()) {
                auto x = doc.resolve(e);
                if (x && (x->kind() == Object::Kind::Integer || x->kind() == Object::Kind::Real)) {
                    numbers.push_back(x->as_f64().value_or(0));
                }
            }
            if (numbers.size() == 4) r0 = rs_normalised({numbers[0], numbers[1], numbers[2], numbers[3]});
        }
    }
    if (!std::all_of(r.begin(), r.end(), rs_valid) || !(r[2] - r[0] >= 1) || !(r[3] - r[1] >= 1)) {
        return std::unexpected(too_small);
    }
    types::Rect inner{};
    for (int k = 0; k < 2; ++k) {
        // Keeps the gap between strokes and Rect at its old size instead of scaling it. Strokes
        // spanning 12 to 98 in a Rect of 10 to 100 have a margin of 2, so a new span of 10 to 200
        // gives 12 to 198. Strokes that reach beyond the Rect count as margin 0.
        inner[k] = r[k] + std::max((*b)[k] - r0[k], 0.0);
        inner[k + 2] = r[k + 2] - std::max(r0[k + 2] - (*b)[k + 2], 0.0);
        // The fixed margins can use up more than the new side, which would turn the strokes inside
        // out.
        if (!(inner[k] <= inner[k + 2])) return std::unexpected(too_small);
    }
    std::vector<types::Stroke> mapped = std::move(*strokes);
    for (auto& s : mapped) {
        for (auto& p : s) {
            for (int k = 0; k < 2; ++k) {
                const double span = (*b)[k + 2] - (*b)[k];
                // Maps each axis linearly from the old bounds to the inner ones: 55, halfway
                // between 12 and 98, lands on 105, halfway between 12 and 198. A perfectly
                // horizontal or vertical drawing has a span of 0 on one axis, so its points go to
                // the middle there instead of dividing by zero.
                p[k] = span > 0 ? inner[k] + (p[k] - (*b)[k]) / span * (inner[k + 2] - inner[k])
                                : (inner[k] + inner[k + 2]) / 2;
            }
        }
    }
    if (auto s = edit_step(doc, t->ref, [&](Dict& dict) { ink_step(dict, mapped, r, meta); }); !s) return s;
    // `d` refers to the copy in `t`, untouched by the edit above, so a failed redraw brings back
    // the old strokes and Rect together.
    return rs_redraw(doc, t->ref, d);
}

}  // namespace dovel_annot::modify
