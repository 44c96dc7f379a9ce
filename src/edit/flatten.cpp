// Flattening: what each annotation is (kind, reply, optional content that
// can be carried), the retained set of a page, the appearance chosen and
// its placement matrix, and the refusal text.
#include "edit/flatten.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "annot/info.h"
#include "annot/lookup.h"
#include "cos/document/document.h"
#include "cos/utf8.h"

namespace dovel_edit::flatten {

namespace {

// The dictionary of a resolved Dictionary or Stream.
const Dict* fl_dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// Does not resolve: a name held by reference reads as empty, like a missing key or a value of
// another type. The view points into the dictionary and must not outlive it.
std::string_view fl_direct_name(const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return {};
    return v->as_name().value_or(std::string_view{});
}

bool fl_link_popup_widget(std::string_view subtype) {
    return subtype == "Link" || subtype == "Popup" || subtype == "Widget";
}

}  // namespace

// An indirect annotation is known by its reference and a direct one only by its place, so
// `position` must be an index into the same array that retained_annotations was given.
bool Retained::contains(std::size_t position, const Object& entry) const {
    if (positions.contains(position)) return true;
    if (auto r = entry.as_ref(); r && entry.kind() == Object::Kind::Reference) return refs.contains(*r);
    return false;
}

// A whole real counts as an integer, so 4.0 gives 4, while 4.5, an infinity or a value of another
// type gives 0. The bound keeps the cast inside 64 bits, where a larger value would be undefined
// behaviour.
std::int64_t flags(const Document& doc, const Dict& annot) {
    const Object* f = annot.get("F");
    if (!f) return 0;
    auto v = doc.resolve(*f);
    if (v->kind() == Object::Kind::Integer) return *v->as_int();
    if (v->kind() == Object::Kind::Real) {
        const double r = *v->as_f64();
        if (std::isfinite(r) && std::floor(r) == r && std::fabs(r) < 9.2e18) return static_cast<std::int64_t>(r);
    }
    return 0;
}

// ---- kind, reply, optional content ----

bool selected(const Document& doc, const Dict& annot, std::uint8_t comments, bool fields) {
    // In the fill-and-sign mode `fields` plays no part: widgets are turned away together with
    // links and popups. In the other modes widgets depend on `fields` alone.
    const std::string_view subtype = fl_direct_name(annot, "Subtype");
    if (comments == kFillSignOnly) {
        if (fl_link_popup_widget(subtype)) return false;
        return dovel_annot::lookup::is_fill_sign(doc, annot);
    }
    if (subtype == "Widget") return fields;
    return comments == kComments && dovel_annot::info::is_comment_subtype(subtype);
}

// IRT has to lead to a dictionary or stream, so a dangling one makes no reply. Without RT the
// annotation is a reply, and with it anything but Group is.
bool is_reply(const Document& doc, const Dict& annot) {
    if (fl_link_popup_widget(fl_direct_name(annot, "Subtype"))) return false;
    const Object* irt = annot.get("IRT");
    if (!irt) return false;
    if (!fl_dict_of(*doc.resolve(*irt))) return false;
    const Object* rt = annot.get("RT");
    if (!rt) return true;
    return !doc.resolve(*rt)->is_name("Group");
}

// An annotation without OC can always be carried over. Otherwise page content names its group
// through the Properties resource, so that must be usable. A group is identified by its object and
// has to be a reference, while a membership dictionary may be direct but must be valid.
bool transferable(const Document& doc, const Dict& annot, bool properties_usable) {
    const Object* oc = annot.get("OC");
    if (!oc) return true;
    if (!properties_usable) return false;
    auto resolved = doc.resolve(*oc);
    const Dict* d = resolved->as_dict();
    if (!d) return false;
    const std::string_view type = fl_direct_name(*d, "Type");
    if (type == "OCG") return oc->kind() == Object::Kind::Reference;
    if (type == "OCMD") return valid_ocmd(doc, *d);
    return false;
}

// Both entries are optional and checked only when present. The budget starts afresh for each
// expression and is then shared by all of its parts.
bool valid_ocmd(const Document& doc, const Dict& membership) {
    if (const Object* p = membership.get("P")) {
        auto v = doc.resolve(*p);
        auto name = v->as_name();
        if (!name || (*name != "AllOn" && *name != "AnyOn" && *name != "AnyOff" && *name != "AllOff"))
            return false;
    }
    if (const Object* ve = membership.get("VE")) {
        std::uint32_t budget = kVeBudget;
        return valid_ve(doc, *ve, 0, budget);
    }
    return true;
}

// The depth limit ends an array that contains itself, and the budget, passed by reference, caps
// the total work across siblings. [/And g1 [/Not g2]] uses four units, one for each array and each
// group, and reaches depth 2.
bool valid_ve(const Document& doc, const Object& expression, unsigned depth, std::uint32_t& budget) {
    if (depth >= kMaxVeDepth || budget == 0) return false;
    --budget;
    auto resolved = doc.resolve(expression);
    if (const auto* arr = resolved->as_array()) {
        if (arr->empty()) return false;
        auto head = doc.resolve((*arr)[0]);
        auto op = head->as_name();
        if (!op) return false;
        const std::size_t operands = arr->size() - 1;
        if (*op == "Not") return operands == 1 && valid_ve(doc, (*arr)[1], depth + 1, budget);
        if (*op == "And" || *op == "Or") {
            if (operands == 0) return false;
            for (std::size_t i = 1; i < arr->size(); ++i)
                if (!valid_ve(doc, (*arr)[i], depth + 1, budget)) return false;
            return true;
        }
        return false;
    }
    // A bare group is valid only as an operand, not as the whole expression, and only by
    // reference.
    if (depth == 0 || expression.kind() != Object::Kind::Reference) return false;
    const Dict* d = resolved->as_dict();
    return d && fl_direct_name(*d, "Type") == "OCG";
}

// Stored values replace those in the copy, and keys found only in `page` stay. If the stored
// object is no dictionary or stream, the page comes back as it was given.
Page refreshed(const Document& doc, const Page& page) {
    Page out = page;
    auto stored = doc.get(page.reference.num, page.reference.generation);
    if (const Dict* d = fl_dict_of(*stored))
        for (const auto& [key, value] : d->iter()) out.dict.set(key, value);
    return out;
}

// Finds the annotations that must stay: those that can't be carried over, and whatever hangs on
// them as a reply (IRT) or popup (Parent), at any distance. Links are gathered first and followed
// afterwards because a reply may be listed before its parent. If A can't be carried, B replies to
// A and C is B's popup, all three stay.
Retained retained_annotations(const Document& doc, std::span<const Object> entries, bool properties_usable) {
    Retained out;
    std::vector<ObjRef> pending;
    std::unordered_map<ObjRef, std::vector<ObjRef>, RefHash> dependants;
    std::unordered_map<ObjRef, std::vector<std::size_t>, RefHash> direct_dependants;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Object& entry = entries[i];
        auto resolved = doc.resolve(entry);
        const Dict* d = fl_dict_of(*resolved);
        if (!d) continue;
        const bool t = transferable(doc, *d, properties_usable);
        std::optional<ObjRef> irt, popup_parent;
        if (const Object* v = d->get("IRT"); v && v->kind() == Object::Kind::Reference) irt = v->as_ref();
        if (fl_direct_name(*d, "Subtype") == "Popup")
            if (const Object* v = d->get("Parent"); v && v->kind() == Object::Kind::Reference)
                popup_parent = v->as_ref();
        if (entry.kind() == Object::Kind::Reference) {
            const ObjRef r = *entry.as_ref();
            if (!t) pending.push_back(r);
            if (irt) dependants[*irt].push_back(r);
            if (popup_parent) dependants[*popup_parent].push_back(r);
        } else {
            // A direct annotation has no reference for others to point at, so nothing can depend
            // on it and it never enters `pending`.
            if (!t) out.positions.insert(i);
            if (irt) direct_dependants[*irt].push_back(i);
            if (popup_parent) direct_dependants[*popup_parent].push_back(i);
        }
    }
    while (!pending.empty()) {
        const ObjRef r = pending.back();
        pending.pop_back();
        // Skipping references already seen ends the walk when two annotations reply to each other.
        if (!out.refs.insert(r).second) continue;
        if (auto it = dependants.find(r); it != dependants.end())
            pending.insert(pending.end(), it->second.begin(), it->second.end());
        if (auto it = direct_dependants.find(r); it != direct_dependants.end())
            out.positions.insert(it->second.begin(), it->second.end());
    }
    return out;
}

// The nearest V decides, starting at the widget and climbing its parents. An empty string on the
// widget gives false even if the parent holds text; a null V ends the search as well.
bool field_has_value(const Document& doc, const Dict& widget) {
    RefSet visited;
    const Dict* current = &widget;
    dovel_cos::document::SharedObject hold;
    for (unsigned moves = 0;; ++moves) {
        if (const Object* v = current->get("V")) {
            auto value = doc.resolve(*v);
            if (value->is_null()) return false;
            if (const auto* a = value->as_array()) return !a->empty();
            if (const auto* s = value->as_string()) return !s->to_text().empty();
            return true;
        }
        // After the permitted number of steps the field counts as having a value, whereas a parent
        // chain that loops back, handled below, counts as having none.
        if (moves == kMaxValueParents) return true;
        const Object* parent = current->get("Parent");
        if (!parent || parent->kind() != Object::Kind::Reference) return false;
        const ObjRef r = *parent->as_ref();
        if (!visited.insert(r).second) return false;
        auto next = doc.get(r.num, r.generation);
        const Dict* d = next->as_dict();
        if (!d) return false;
        // `current` points into the parent object, so `hold` keeps that object alive for the next
        // round. The object it replaces is no longer needed, as the reference was copied out of it
        // beforehand.
        hold = std::move(next);
        current = d;
    }
}

// ---- placement ----

std::optional<ObjRef> appearance(const Document& doc, const Dict& annot) {
    const Object* ap = annot.get("AP");
    if (!ap) return std::nullopt;
    auto ap_resolved = doc.resolve(*ap);
    const Dict* ap_dict = fl_dict_of(*ap_resolved);
    if (!ap_dict) return std::nullopt;
    const Object* n = ap_dict->get("N");
    if (!n) return std::nullopt;
    auto n_resolved = doc.resolve(*n);
    // A normal appearance that is itself a stream is used whatever AS says. Otherwise N is a
    // dictionary of states and AS names the one to take.
    if (n->kind() == Object::Kind::Reference && n_resolved->as_stream()) return n->as_ref();
    const Dict* states = fl_dict_of(*n_resolved);
    if (!states) return std::nullopt;
    const Object* as = annot.get("AS");
    auto state = as ? as->as_name() : std::nullopt;
    if (!state) return std::nullopt;
    const Object* chosen = states->get(*state);
    // Callers get an object reference, so a state that isn't one can't be returned.
    if (!chosen || chosen->kind() != Object::Kind::Reference) return std::nullopt;
    if (!doc.resolve(*chosen)->as_stream()) return std::nullopt;
    return chosen->as_ref();
}

// One element that isn't a number fails the whole array. An empty array gives an empty list, so
// callers have to check the size themselves.
std::optional<std::vector<double>> nums(const Document& doc, const Object* object) {
    if (!object) return std::nullopt;
    auto resolved = doc.resolve(*object);
    const auto* arr = resolved->as_array();
    if (!arr) return std::nullopt;
    std::vector<double> out;
    out.reserve(arr->size());
    for (const Object& e : *arr) {
        auto v = doc.resolve(e);
        if (v->kind() == Object::Kind::Integer)
            out.push_back(static_cast<double>(*v->as_int()));
        else if (v->kind() == Object::Kind::Real)
            out.push_back(*v->as_f64());
        else
            return std::nullopt;
    }
    return out;
}

// An empty dictionary means the page has no properties yet; nothing means Resources or Properties
// exists but is no dictionary.
std::optional<Dict> properties(const Document& doc, const Dict& page) {
    const Object* resources = page.get("Resources");
    if (!resources) return Dict{};
    auto r = doc.resolve(*resources);
    const Dict* rd = r->as_dict();
    if (!rd) return std::nullopt;
    const Object* props = rd->get("Properties");
    if (!props) return Dict{};
    auto p = doc.resolve(*props);
    const Dict* pd = p->as_dict();
    if (!pd) return std::nullopt;
    return *pd;
}

// Scales and moves the appearance's box, after its own Matrix, onto the annotation's Rect. With
// BBox [0 0 10 20], no Matrix and Rect [100 200 120 240], both scales are 2 and the result is {2,
// 0, 0, 2, 100, 200}.
std::optional<std::array<double, 6>> placement(const Document& doc, const Dict& annot, std::int64_t flags,
                                               unsigned rotation) {
    auto rect = nums(doc, annot.get("Rect"));
    if (!rect || rect->size() != 4) return std::nullopt;
    const auto& r = *rect;
    // The corners of Rect may come in either order.
    const double llx = std::fmin(r[0], r[2]), lly = std::fmin(r[1], r[3]);
    const double urx = std::fmax(r[0], r[2]), ury = std::fmax(r[1], r[3]);
    auto ap = appearance(doc, annot);
    if (!ap) return std::nullopt;
    auto form_object = doc.get(ap->num, ap->generation);
    static const Dict kEmpty;
    const Dict* fd = fl_dict_of(*form_object);
    const Dict& form = fd ? *fd : kEmpty;
    auto bbox = nums(doc, form.get("BBox"));
    if (!bbox || bbox->size() != 4) return std::nullopt;
    std::array<double, 6> m = {1, 0, 0, 1, 0, 0};
    if (auto given = nums(doc, form.get("Matrix")); given && given->size() == 6)
        std::copy(given->begin(), given->end(), m.begin());
    const auto& b = *bbox;
    // All four corners are needed because Matrix may turn the box: with {0, 1, -1, 0, 0, 0} a box
    // of 10 by 20 becomes 20 wide and 10 high.
    const double corners[4][2] = {{b[0], b[1]}, {b[2], b[1]}, {b[0], b[3]}, {b[2], b[3]}};
    double min_x = DBL_MAX, min_y = DBL_MAX, max_x = -DBL_MAX, max_y = -DBL_MAX;
    for (const auto& c : corners) {
        const double x = m[0] * c[0] + m[2] * c[1] + m[4];
        const double y = m[1] * c[0] + m[3] * c[1] + m[5];
        min_x = std::fmin(min_x, x);
        min_y = std::fmin(min_y, y);
        max_x = std::fmax(max_x, x);
        max_y = std::fmax(max_y, y);
    }
    const double w = max_x - min_x, h = max_y - min_y;
    // Guards the divisions below. Written with a negated comparison so that a NaN side is refused
    // too.
    if (!(w >= kMinPlacedSide) || !(h >= kMinPlacedSide)) return std::nullopt;
    const double sx = (urx - llx) / w, sy = (ury - lly) / h;
    const double tx = llx - min_x * sx, ty = lly - min_y * sy;
    std::array<double, 6> p = {sx, 0, 0, sy, tx, ty};
    if ((flags & kNoRotateFlag) != 0 && (rotation == 90 || rotation == 180 || rotation == 270)) {
        const double cos_t = rotation == 180 ? -1 : 0;
        const double sin_t = rotation == 90 ? 1 : rotation == 270 ? -1 : 0;
        // Turns about the upper left corner of Rect, which x0 and y0 keep in place. For the Rect
        // above on a page rotated by 90, they are 340 and 140 and the matrix becomes {0, 2, -2, 0,
        // 140, 240}; the box's upper left corner (0, 20) still lands on (100, 240).
        const double x0 = llx - llx * cos_t + ury * sin_t;
        const double y0 = ury - llx * sin_t - ury * cos_t;
        p = {sx * cos_t, sx * sin_t, -sy * sin_t, sy * cos_t, tx * cos_t - ty * sin_t + x0,
             tx * sin_t + ty * cos_t + y0};
    }
    // A placement that overflows (or a rectangle of infinities) has no
    // written form; such an appearance is treated as one that can't be placed.
    for (double v : p)
        if (!std::isfinite(v)) return std::nullopt;
    return p;
}

// ---- the refusal ----

std::string quoted_char(char32_t c) {
    std::string out = "\"";
    switch (c) {
        case 0: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default: {
            const auto cp = static_cast<UChar32>(c);
            const auto category = static_cast<UCharCategory>(u_charType(cp));
            const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
            const bool white = c != ' ' && u_isUWhiteSpace(cp);
            // A combining mark would attach itself to the opening quote, so it is written as a
            // number.
            const bool mark = (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
                               category == U_COMBINING_SPACING_MARK) &&
                              c != 0xFF9E && c != 0xFF9F;
            const bool ignorable = u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
                                   category == U_FORMAT_CHAR;
            if (control || white || mark || ignorable || category == U_PRIVATE_USE_CHAR ||
                category == U_UNASSIGNED || category == U_SURROGATE || c > 0x10FFFF) {
                // The doubled braces are literal ones around the hexadecimal value. Values past
                // the Unicode range also come here, as UTF-8 can't hold them.
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            } else {
                dovel_cos::utf8::append(c, out);
            }
        }
    }
    out += '"';
    return out;
}

// `page` counts from 0 and is shown from 1. The character appears twice, quoted and as a code of
// at least four digits, as in "A" (U+0041), so that look-alikes can be told apart.
EditError undrawn_refusal(bool widget, std::uint64_t page, char32_t c) {
    return EditError::message(fmt::format(
        "can't flatten {} on page {}: it shows ? in place of {} (U+{:04X}), which its font can't draw, "
        "and flattening would make that permanent (nothing was flattened); change or remove that text first",
        widget ? "a form field" : "a comment", page + 1, quoted_char(c), static_cast<std::uint32_t>(c)));
}

}  // namespace dovel_edit::flatten
